// WAV files as the page downloads them and as plughost writes them (the
// layout libsndfile gives a file without a PEAK chunk: fmt, for float data a
// fact chunk and a PAD chunk, then the data), and a reader for the float and
// PCM files the tests feed in.

const kFormatPcm = 1;
const kFormatFloat = 3;

// A 32-bit sample as a 24-bit code the way libsndfile writes it with
// clipping on (so plughost's 24-bit files): scaled to 32 bits, rounded to
// nearest (ties to even), and the top 24 bits kept, which rounds the 24-bit
// value down; full scale and beyond clip to the end codes, and a NaN gives
// what x86's conversion of it gives, the most negative code.
export function pcm24Code(v) {
  const s = v * 2147483648;
  if (s >= 2147483647) return 8388607;
  if (s <= -2147483648 || s !== s) return -8388608;
  let r = Math.round(s);
  if (r - s === 0.5 && r % 2 !== 0) r -= 1;
  return Math.floor(r / 256);
}

// channels: Float32Array or Float64Array each, the same length. format:
// 'float' (32-bit float), 'double' (64-bit float) or 'pcm24' (24-bit, by
// pcm24Code).
export function encodeWav(channels, sampleRate, format = 'float') {
  const count = channels.length;
  const frames = count ? channels[0].length : 0;
  const bytesPerSample = { float: 4, double: 8, pcm24: 3 }[format];
  if (!bytesPerSample) throw new Error(`unknown WAV format '${format}'`);
  const isFloat = format !== 'pcm24';
  const dataBytes = frames * count * bytesPerSample;
  // libsndfile writes the fact and PAD chunks for float data only.
  const headerBytes = 12 + 24 + (isFloat ? 12 + 32 : 0) + 8;
  const out = new ArrayBuffer(headerBytes + dataBytes);
  const view = new DataView(out);
  let at = 0;
  const tag = (text) => { for (let i = 0; i < 4; i++) view.setUint8(at++, text.charCodeAt(i)); };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  tag('RIFF'); u32(headerBytes + dataBytes - 8); tag('WAVE');
  tag('fmt '); u32(16); u16(isFloat ? kFormatFloat : kFormatPcm); u16(count); u32(sampleRate);
  u32(sampleRate * count * bytesPerSample); u16(count * bytesPerSample); u16(bytesPerSample * 8);
  if (isFloat) {
    tag('fact'); u32(4); u32(frames);
    tag('PAD '); u32(24); at += 24;
  }
  tag('data'); u32(dataBytes);
  // Float data is copied as bits where the arrays hold the file's type: a
  // NaN read into a JavaScript number may lose its payload.
  const Same = { float: Float32Array, double: Float64Array }[format];
  if (Same && channels.every((ch) => ch instanceof Same)) {
    const bytes = new Uint8Array(out);
    const sources = channels.map((ch) => new Uint8Array(ch.buffer, ch.byteOffset, ch.byteLength));
    for (let i = 0, src = 0; i < frames; i++, src += bytesPerSample) {
      for (let c = 0; c < count; c++, at += bytesPerSample) bytes.set(sources[c].subarray(src, src + bytesPerSample), at);
    }
    return bytes;
  }
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < count; c++) {
      const v = channels[c][i];
      if (format === 'float') { view.setFloat32(at, v, true); at += 4; }
      else if (format === 'double') { view.setFloat64(at, v, true); at += 8; }
      else {
        const r = pcm24Code(v);
        view.setUint8(at, r & 0xff); view.setUint8(at + 1, (r >> 8) & 0xff); view.setUint8(at + 2, (r >> 16) & 0xff);
        at += 3;
      }
    }
  }
  return new Uint8Array(out);
}

// Float WAV data only (32- or 64-bit) with its bits exactly as stored (a
// NaN's payload included, which an AudioBuffer would not keep), or 16/24-bit
// PCM scaled to [-1, 1): { sampleRate, channels: [typed arrays] }.
export function decodeWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new Error('not a WAV file');
  let at = 12;
  let fmt = null;
  while (at + 8 <= bytes.length) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      fmt = { code: view.getUint16(body, true), channels: view.getUint16(body + 2, true),
        rate: view.getUint32(body + 4, true), bits: view.getUint16(body + 14, true) };
      if (fmt.code === 0xfffe) fmt.code = view.getUint16(body + 24, true);
    } else if (id === 'data') {
      if (!fmt) throw new Error('WAV data before its format');
      const width = fmt.bits / 8;
      const frames = Math.floor(Math.min(size, bytes.length - body) / (width * fmt.channels));
      const Sample = fmt.code === kFormatFloat && fmt.bits === 64 ? Float64Array : Float32Array;
      const channels = Array.from({ length: fmt.channels }, () => new Sample(frames));
      let p = body;
      for (let i = 0; i < frames; i++) {
        for (let c = 0; c < fmt.channels; c++, p += width) {
          if (fmt.code === kFormatFloat && fmt.bits === 32) {
            // Copied as bits: a DataView read would give a NaN's bits to the engine.
            new Uint8Array(channels[c].buffer, i * 4, 4).set(bytes.subarray(p, p + 4));
          } else if (fmt.code === kFormatFloat && fmt.bits === 64) {
            new Uint8Array(channels[c].buffer, i * 8, 8).set(bytes.subarray(p, p + 8));
          } else if (fmt.code === kFormatPcm && fmt.bits === 16) {
            channels[c][i] = view.getInt16(p, true) / 32768;
          } else if (fmt.code === kFormatPcm && fmt.bits === 24) {
            channels[c][i] = ((view.getUint8(p) | (view.getUint8(p + 1) << 8) | (view.getInt8(p + 2) << 16))) / 8388608;
          } else {
            throw new Error(`WAV format ${fmt.code} with ${fmt.bits} bits is not read here`);
          }
        }
      }
      return { sampleRate: fmt.rate, channels };
    }
    at = body + size + (size & 1);
  }
  throw new Error('WAV file without data');
}

// The channel count, sample rate, format code and bits of a WAV file's fmt
// chunk, or null when the bytes are not a RIFF/WAVE file.
export function wavInfo(bytes) {
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    if (tag(at) === 'fmt ' && at + 24 <= bytes.length) {
      return { channels: view.getUint16(at + 10, true), sampleRate: view.getUint32(at + 12, true),
        code: view.getUint16(at + 8, true), bits: view.getUint16(at + 22, true) };
    }
    at += 8 + size + (size & 1);
  }
  return null;
}

// The name of the page's download for input file `name`: the file's name
// without its extension, then "-brimtone" or "-brimtone-steady" (the
// plug-in), ".wav": song.flac gives song-brimtone.wav; a name that is only
// an extension gives audio-brimtone.wav.
export function downloadName(name, plugin) {
  const stem = String(name).replace(/\.[^.]*$/, '') || 'audio';
  return `${stem}-${plugin === 'steady' ? 'brimtone-steady' : 'brimtone'}.wav`;
}
