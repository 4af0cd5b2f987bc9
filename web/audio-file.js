// The sample rate an audio file's own header gives, for the containers and
// codecs browsers decode, so that the page can have the browser decode a
// file at its own rate (a context at another rate resamples it): WAV, FLAC,
// Ogg (Vorbis, Opus, FLAC), MPEG audio (MP3, MP2; after an ID3v2 tag),
// AAC in ADTS, MP4/M4A, and Matroska/WebM. Plain JavaScript, no browser API.
//
// headerSampleRate(bytes) answers { format, sampleRate } or null when the
// bytes are none of these or their header is damaged. Opus always decodes
// at 48 kHz, whatever rate its header says the original had. AAC with SBR
// (HE-AAC) decodes at the doubled rate when its header says so; where it
// does not (implicit SBR) the rate given is the core's.

import { wavInfo } from './wav.js';

const ascii = (bytes, at, n) => String.fromCharCode(...bytes.subarray(at, at + n));
const u16be = (b, at) => (b[at] << 8) | b[at + 1];
const u32be = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const u32le = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

// A rate worth answering: a positive whole number of hertz.
const rate = (format, sampleRate) => (Number.isInteger(sampleRate) && sampleRate > 0 ? { format, sampleRate } : null);

// FLAC's STREAMINFO block body (34 bytes) at `at`: its 20-bit sample rate.
function streamInfoRate(b, at) {
  if (at + 18 > b.length) return 0;
  return (b[at + 10] << 12) | (b[at + 11] << 4) | (b[at + 12] >> 4);
}

// "fLaC", then metadata blocks, STREAMINFO (type 0) first.
function flac(b, at) {
  if (at + 8 > b.length || (b[at + 4] & 0x7f) !== 0) return null;
  return rate('FLAC', streamInfoRate(b, at + 8));
}

// The first packet of each stream that starts on the Ogg file's first pages
// (several, for a file of more than one stream): the first one of a codec
// known here gives the rate.
function ogg(b) {
  for (let at = 0; at + 27 <= b.length && ascii(b, at, 4) === 'OggS';) {
    if ((b[at + 5] & 0x02) === 0) break;  // past the pages that begin streams
    const segments = b[at + 26];
    const data = at + 27 + segments;
    let size = 0;
    for (let i = 0; i < segments; i++) size += b[at + 27 + i];
    if (data + size > b.length) return null;
    const packet = b.subarray(data, data + size);
    if (packet.length >= 16 && ascii(packet, 0, 7) === '\x01vorbis') return rate('Ogg Vorbis', u32le(packet, 12));
    if (packet.length >= 19 && ascii(packet, 0, 8) === 'OpusHead') return rate('Ogg Opus', 48000);
    if (packet.length >= 13 + 34 && ascii(packet, 0, 5) === '\x7fFLAC' && ascii(packet, 9, 4) === 'fLaC') {
      return rate('Ogg FLAC', streamInfoRate(packet, 17));
    }
    at = data + size;
  }
  return null;
}

// MPEG audio frame headers (Layer I, II, III of MPEG-1, 2 and 2.5) and
// ADTS headers (AAC), which share the sync word. A header is taken when the
// next frame's header follows it where its length says, with the same
// version, layer and rate.
const kMpegRates = [44100, 48000, 32000];
const kAdtsRates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];
const kBitrates = {
  // kbit/s by bitrate index, for MPEG-1 layers I, II, III and MPEG-2/2.5 layer I, and II/III.
  v1l1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
  v1l2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
  v1l3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  v2l1: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
  v2l23: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};

// The frame at `at`: { kind, key (what the next frame shares), sampleRate,
// length } or null.
function frameAt(b, at) {
  if (at + 7 > b.length || b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) return null;
  const version = (b[at + 1] >> 3) & 3;  // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const layer = (b[at + 1] >> 1) & 3;    // 0: ADTS's, 1: III, 2: II, 3: I
  if (layer === 0) {
    if ((b[at + 1] & 0xf0) !== 0xf0) return null;
    const index = (b[at + 2] >> 2) & 0xf;
    const length = ((b[at + 3] & 3) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5);
    if (index >= kAdtsRates.length || length < 7) return null;
    return { kind: 'AAC (ADTS)', key: `adts${index}`, sampleRate: kAdtsRates[index], length };
  }
  const bitrateIndex = b[at + 2] >> 4;
  const rateIndex = (b[at + 2] >> 2) & 3;
  if (version === 1 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const sampleRate = kMpegRates[rateIndex] / (version === 3 ? 1 : version === 2 ? 2 : 4);
  const padding = (b[at + 2] >> 1) & 1;
  const table = version === 3 ? ['', 'v1l3', 'v1l2', 'v1l1'][layer] : (layer === 3 ? 'v2l1' : 'v2l23');
  const bitrate = kBitrates[table][bitrateIndex] * 1000;
  const length = layer === 3
    ? (Math.floor((12 * bitrate) / sampleRate) + padding) * 4
    : Math.floor(((layer === 1 && version !== 3 ? 72 : 144) * bitrate) / sampleRate) + padding;
  return { kind: ['', 'MP3', 'MP2', 'MPEG Layer I'][layer], key: `mpeg${version}${layer}${rateIndex}`, sampleRate, length };
}

// The first frame, within 64 KiB of `from`, that the next frame follows.
function mpegOrAdts(b, from) {
  for (let at = from; at < Math.min(b.length, from + 65536); at++) {
    const frame = frameAt(b, at);
    if (!frame) continue;
    const next = frameAt(b, at + frame.length);
    if (next && next.key === frame.key) return rate(frame.kind, frame.sampleRate);
  }
  return null;
}

// An ID3v2 tag's length (header, body and footer), or 0.
function id3Length(b) {
  if (b.length < 10 || ascii(b, 0, 3) !== 'ID3') return 0;
  const size = ((b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f);
  return 10 + size + (b[5] & 0x10 ? 10 : 0);
}

// MP4 (ISO base media) boxes in [from, to): [type, body start, end].
function* boxes(b, from, to) {
  for (let at = from; at + 8 <= to;) {
    let size = u32be(b, at);
    const type = ascii(b, at + 4, 4);
    let body = at + 8;
    if (size === 1) {
      if (at + 16 > to) return;
      size = u32be(b, at + 8) * 2 ** 32 + u32be(b, at + 12);
      body = at + 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < body - at || at + size > to) return;
    yield [type, body, at + size];
    at += size;
  }
}

const child = (b, [, from, to], type) => {
  for (const box of boxes(b, from, to)) if (box[0] === type) return box;
  return null;
};

// MPEG-4 descriptors: the tag at `at`, its body and end.
function descriptor(b, at, end) {
  if (at >= end) return null;
  const tag = b[at];
  let size = 0;
  let p = at + 1;
  for (let i = 0; i < 4 && p < end; i++) {
    const byte = b[p++];
    size = (size << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) break;
  }
  return p + size <= end ? { tag, body: p, end: p + size } : null;
}

// The rate an AAC AudioSpecificConfig gives its decoder's output: the SBR
// extension's where it is signalled.
function audioSpecificConfigRate(b, at, end) {
  let bit = at * 8;
  const read = (n) => {
    let v = 0;
    for (let i = 0; i < n; i++, bit++) {
      if (bit >> 3 >= end) throw new RangeError('short AudioSpecificConfig');
      v = (v << 1) | ((b[bit >> 3] >> (7 - (bit & 7))) & 1);
    }
    return v;
  };
  const objectType = () => {
    const t = read(5);
    return t === 31 ? 32 + read(6) : t;
  };
  const frequency = () => {
    const index = read(4);
    return index === 15 ? read(24) : (kAdtsRates[index] ?? 0);
  };
  try {
    const type = objectType();
    let sampleRate = frequency();
    if (type === 5 || type === 29) {
      read(4);  // channel configuration
      sampleRate = frequency();
    }
    return sampleRate;
  } catch {
    return 0;
  }
}

// The first sound track's sample entry: its codec's own header where it has
// one (AAC's AudioSpecificConfig, FLAC's STREAMINFO; Opus decodes at 48 kHz),
// else the entry's rate, else the track's time scale.
function mp4(b) {
  let moov = null;
  for (const box of boxes(b, 0, b.length)) if (box[0] === 'moov') moov = box;
  if (!moov) return null;
  for (const trak of boxes(b, moov[1], moov[2])) {
    if (trak[0] !== 'trak') continue;
    const mdia = child(b, trak, 'mdia');
    const hdlr = mdia && child(b, mdia, 'hdlr');
    if (!hdlr || hdlr[1] + 12 > hdlr[2] || ascii(b, hdlr[1] + 8, 4) !== 'soun') continue;
    const mdhd = child(b, mdia, 'mdhd');
    const timescale = mdhd && mdhd[1] + 24 <= mdhd[2] ? u32be(b, mdhd[1] + (b[mdhd[1]] === 1 ? 20 : 12)) : 0;
    const stsd = [['minf'], ['stbl'], ['stsd']].reduce((box, [type]) => box && child(b, box, type), mdia);
    if (!stsd || stsd[1] + 8 + 36 > stsd[2]) return rate('MP4', timescale);
    const entry = stsd[1] + 8;
    const entryEnd = Math.min(stsd[2], entry + u32be(b, entry));
    const codec = ascii(b, entry + 4, 4);
    const version = u16be(b, entry + 16);
    // Version 2 (QuickTime) keeps the rate as a double past the fields.
    const entryRate = version === 2 && entry + 48 <= entryEnd
      ? Math.round(new DataView(b.buffer, b.byteOffset + entry + 40, 8).getFloat64(0))
      : u32be(b, entry + 32) >>> 16;
    // The entry's own boxes follow its fields (more of them in versions 1 and 2).
    const inner = [entry, entry + 36 + (version === 1 ? 16 : version === 2 ? 36 : 0), entryEnd];
    if (codec === 'Opus') return rate('MP4 Opus', 48000);
    if (codec === 'fLaC') {
      const dfla = child(b, inner, 'dfLa');
      if (dfla) return rate('MP4 FLAC', streamInfoRate(b, dfla[1] + 8));
    }
    if (codec === 'mp4a') {
      const esds = child(b, inner, 'esds');
      // ES_Descriptor (3), DecoderConfigDescriptor (4), DecoderSpecificInfo (5).
      const es = esds && descriptor(b, esds[1] + 4, esds[2]);
      if (es?.tag === 3) {
        const flags = b[es.body + 2];
        let at = es.body + 3 + (flags & 0x80 ? 2 : 0);
        if (flags & 0x40) at += 1 + b[at];
        if (flags & 0x20) at += 2;
        const config = descriptor(b, at, es.end);
        const info = config?.tag === 4 ? descriptor(b, config.body + 13, config.end) : null;
        // Object types 0x40 (MPEG-4 audio) and 0x66 to 0x68 (MPEG-2 AAC),
        // which an AudioSpecificConfig describes.
        if (info?.tag === 5 && [0x40, 0x66, 0x67, 0x68].includes(b[config.body])) {
          const sampleRate = audioSpecificConfigRate(b, info.body, info.end);
          if (sampleRate) return rate('MP4 AAC', sampleRate);
        }
      }
    }
    return rate('MP4', entryRate || timescale);
  }
  return null;
}

// Matroska and WebM: EBML elements, their IDs kept with the length bits.
function vint(b, at, keepMarker) {
  const first = b[at];
  if (first === undefined || first === 0) return null;
  const length = Math.clz32(first) - 23;
  if (at + length > b.length) return null;
  let value = keepMarker ? first : first & (0xff >> length);
  let allOnes = value === (0xff >> length);
  for (let i = 1; i < length; i++) {
    value = value * 256 + b[at + i];
    if (b[at + i] !== 0xff) allOnes = false;
  }
  return { value, length, unknown: !keepMarker && allOnes };
}

const kEbml = { header: 0x1a45dfa3, segment: 0x18538067, tracks: 0x1654ae6b, cluster: 0x1f43b675, trackEntry: 0xae,
  trackType: 0x83, codecId: 0x86, audio: 0xe1, samplingFrequency: 0xb5, outputSamplingFrequency: 0x78b5 };

function* elements(b, from, to) {
  for (let at = from; at < to;) {
    const id = vint(b, at, true);
    const size = id && vint(b, at + id.length, false);
    if (!size) return;
    const body = at + id.length + size.length;
    const end = size.unknown ? to : body + size.value;
    if (end > to) {
      // A file cut short: the rest of what is there, marked.
      yield { id: id.value, body, end: to, cut: true };
      return;
    }
    yield { id: id.value, body, end, cut: false };
    at = end;
  }
}

function ebmlFloat(b, { body, end }) {
  const view = new DataView(b.buffer, b.byteOffset + body, end - body);
  return end - body === 4 ? view.getFloat32(0) : end - body === 8 ? view.getFloat64(0) : NaN;
}

function matroska(b) {
  for (const segment of elements(b, 0, b.length)) {
    if (segment.id !== kEbml.segment) continue;
    for (const tracks of elements(b, segment.body, segment.end)) {
      if (tracks.id === kEbml.cluster) return null;
      if (tracks.id !== kEbml.tracks) continue;
      for (const entry of elements(b, tracks.body, tracks.end)) {
        if (entry.id !== kEbml.trackEntry) continue;
        // A track entry cut short may have lost its rate.
        if (entry.cut) return null;
        let type = 0;
        let codec = '';
        let sampling = 8000;  // Matroska's default
        let output = 0;
        for (const e of elements(b, entry.body, entry.end)) {
          if (e.id === kEbml.trackType && e.end > e.body) type = b[e.end - 1];
          else if (e.id === kEbml.codecId) codec = ascii(b, e.body, e.end - e.body).replace(/\0+$/, '');
          else if (e.id === kEbml.audio) {
            for (const a of elements(b, e.body, e.end)) {
              if (a.id === kEbml.samplingFrequency) sampling = ebmlFloat(b, a);
              else if (a.id === kEbml.outputSamplingFrequency) output = ebmlFloat(b, a);
            }
          }
        }
        if (type !== 2) continue;
        if (codec === 'A_OPUS') return rate('WebM/Matroska Opus', 48000);
        return rate('WebM/Matroska', Math.round(output || sampling));
      }
      return null;
    }
  }
  return null;
}

export function headerSampleRate(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const wav = wavInfo(b);
  if (wav) return rate('WAV', wav.sampleRate);
  if (b.length >= 4 && u32be(b, 0) === kEbml.header) return matroska(b);
  if (b.length >= 4 && ascii(b, 0, 4) === 'OggS') return ogg(b);
  if (b.length >= 12 && ascii(b, 4, 4) === 'ftyp') return mp4(b);
  // FLAC and MPEG audio may follow an ID3v2 tag.
  const start = id3Length(b);
  if (start + 4 <= b.length && ascii(b, start, 4) === 'fLaC') return flac(b, start);
  return mpegOrAdts(b, start);
}
