// One instance of Brimtone or Brimtone Steady in a WebAssembly instance of
// brimtone.wasm (or brimtone-simd.wasm), and the offline render that equals
// `plughost render`. Plain JavaScript with no browser API, so the page, the
// AudioWorklet, the Web Audio Module and Node all run this same code.

export const kPlugins = Object.freeze({ brimtone: 0, steady: 1 });

// The gain meter's readings: each channel's, and the one value for both.
export const kMeter = Object.freeze({ left: 0, right: 1, both: 2 });

// The largest block the module takes in one call.
export const kMaxFrames = 65536;

const kErrors = { '-1': 'unknown instance', '-2': 'bad argument', '-3': 'out of memory', '-4': 'too many instances' };

export class BrimtoneError extends Error {}

function pluginCode(plugin) {
  const code = kPlugins[plugin ?? 'brimtone'];
  if (code === undefined) throw new BrimtoneError(`unknown plug-in '${plugin}': use 'brimtone' or 'steady'`);
  return code;
}

function check(code, what) {
  if (code < 0) throw new BrimtoneError(`${what}: ${kErrors[code] ?? `error ${code}`}`);
  return code;
}

export class BrimtoneEngine {
  // module: a compiled WebAssembly.Module. Each engine has its own
  // WebAssembly instance, so its noise generators start where a freshly
  // loaded plug-in's do, as in plughost.
  constructor(module, { plugin = 'brimtone', maxFrames = 4096 } = {}) {
    const code = pluginCode(plugin);
    this.exports = null;
    const imports = {
      env: { emscripten_notify_memory_growth: () => this.#views() },
      // Only reached if the C++ runtime gives up; a thrown error stops the
      // call instead of the page.
      wasi_snapshot_preview1: { proc_exit: (status) => { throw new BrimtoneError(`module stopped (${status})`); } },
    };
    const instance = new WebAssembly.Instance(module, imports);
    this.exports = instance.exports;
    this.exports._initialize?.();
    this.plugin = plugin;
    this.handle = check(this.exports.brimtone_create(code, maxFrames), 'cannot create the plug-in');
    this.maxFrames = maxFrames;
    this.#views();
  }

  #views() {
    if (!this.exports || !this.handle) return;
    const { memory } = this.exports;
    if (this.buffer === memory.buffer) return;
    this.buffer = memory.buffer;
    this.f32 = [];
    this.f64 = [];
    for (let i = 0; i < 4; i++) {
      const at = this.exports.brimtone_buffer(this.handle, i);
      this.f32.push(new Float32Array(memory.buffer, at, this.maxFrames));
      this.f64.push(new Float64Array(memory.buffer, at, this.maxFrames));
    }
    this.state = new Uint8Array(memory.buffer, this.exports.brimtone_state_buffer(this.handle), 4);
  }

  // The planar buffers: input left, input right, output left, output right.
  // Valid until the module's memory grows (only create and the demo grow it).
  inputs32() { this.#views(); return [this.f32[0], this.f32[1]]; }
  outputs32() { this.#views(); return [this.f32[2], this.f32[3]]; }
  inputs64() { this.#views(); return [this.f64[0], this.f64[1]]; }
  outputs64() { this.#views(); return [this.f64[2], this.f64[3]]; }

  get latency() { return check(this.exports.brimtone_latency(this.handle), 'latency'); }
  get dryWet() { return this.exports.brimtone_get_dry_wet(this.handle); }
  setDryWet(value) { check(this.exports.brimtone_set_dry_wet(this.handle, Number(value)), 'Dry/Wet'); }
  reset() { check(this.exports.brimtone_reset(this.handle), 'reset'); }

  // The gain meter after the last process call, in dB (-96 to +96): the
  // channel `which` (kMeter.left, .right) or the one value for both
  // (kMeter.both, the channel that changes the level more). Reads a number
  // the module returns: nothing is allocated.
  gainDb(which = kMeter.both) {
    const db = this.exports.brimtone_gain_db(this.handle, which);
    if (Number.isNaN(db)) throw new BrimtoneError(`gain meter: ${this.handle > 0 ? 'bad channel' : 'unknown instance'}`);
    return db;
  }

  // Renders n frames of `channels` (1 or 2) input channels from the input
  // buffers into the output buffers, 32-bit or through the 64-bit path.
  process32(channels, n) { check(this.exports.brimtone_process_f32(this.handle, channels, n), 'process'); }
  process64(channels, n) { check(this.exports.brimtone_process_f64(this.handle, channels, n), 'process'); }

  saveState() {
    const size = check(this.exports.brimtone_save_state(this.handle), 'save state');
    this.#views();
    return this.state.slice(0, size);
  }

  // Takes a saved state (a Uint8Array, an ArrayBuffer or an array of
  // bytes) by the plug-in's rule; fewer than four bytes are refused.
  loadState(bytes) {
    this.#views();
    const data = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);
    const size = Math.min(data.length, 4);
    this.state.set(data.subarray(0, size));
    check(this.exports.brimtone_load_state(this.handle, size), 'load state');
  }

  free() {
    if (this.handle > 0) this.exports.brimtone_free(this.handle);
    this.handle = 0;
  }
}

// The longest real-time block (a render quantum, or a WAM's slice of one)
// that the AudioWorklet and the Web Audio Module render in one call: room
// for render quanta longer than today's 128 frames.
export const kMaxQuantum = 4096;

// The AudioWorkletNode options both the worklet and the Web Audio Module use:
// one input of up to two channels, one stereo output.
export const kStereoNodeOptions = Object.freeze({
  numberOfInputs: 1,
  numberOfOutputs: 1,
  outputChannelCount: [2],
  channelCount: 2,
  channelCountMode: 'clamped-max',
  channelInterpretation: 'speakers',
});

// Real-time blocks for an audio-thread processor: frames [start, start + n)
// of the Web Audio input channels through an engine into the same frames of
// the output channels, 32-bit. Nothing is allocated per block: typed arrays
// of one type copy as bytes (NaN payloads stay), a whole quantum copies
// without views, and views of the output buffers are made again only when
// the block's length changes.
export class RealtimeBlocks {
  constructor(module, plugin) {
    this.engine = new BrimtoneEngine(module, { plugin, maxFrames: kMaxQuantum });
    [this.inL, this.inR] = this.engine.inputs32();
    [this.outL, this.outR] = this.engine.outputs32();
    this.lastDryWet = NaN;
    this.viewLength = 0;
    this.viewL = null;
    this.viewR = null;
  }

  // Hands the engine a Dry/Wet value only when it changed.
  setDryWet(value) {
    if (!Object.is(value, this.lastDryWet)) {
      this.engine.setDryWet(value);
      this.lastDryWet = value;
    }
  }

  // No input connected is silence, which the plug-in still renders; a mono
  // input's render goes to both outputs.
  render(input, output, start, n) {
    const whole = start === 0 && n === output[0].length;
    const channels = input.length === 1 ? 1 : 2;
    if (input.length === 0) {
      this.inL.fill(0, 0, n);
      this.inR.fill(0, 0, n);
    } else {
      this.inL.set(whole ? input[0] : input[0].subarray(start, start + n));
      if (channels === 2) this.inR.set(whole ? input[1] : input[1].subarray(start, start + n));
    }
    this.engine.process32(channels, n);
    if (this.viewLength !== n) {
      this.viewLength = n;
      this.viewL = this.outL.subarray(0, n);
      this.viewR = this.outR.subarray(0, n);
    }
    output[0].set(this.viewL, start);
    if (output.length > 1) output[1].set(channels === 2 ? this.viewR : this.viewL, start);
  }
}

// The live meter of an audio-thread processor: after each block, once about
// 1/rate seconds of audio (rate updates a second) have been rendered since
// the last update, send(reading) gets one reused object { type: 'meter',
// left, right, both } in dB and frame, now() + n: the frame after the
// block, now() answering the block's first. Per block this adds a count to
// a small integer and compares it: nothing is allocated per block. At an
// update it makes three calls that return numbers and stores them in the
// object; what send does with it (a port's postMessage copies it) happens
// at the update rate, not per block.
export class MeterUpdates {
  constructor(engine, sampleRate, send, now, rate = 30) {
    this.engine = engine;
    this.send = send;
    this.now = now;
    this.interval = Math.max(1, Math.round(sampleRate / rate));
    this.pending = 0;
    // Made with fractional values, so that the engine stores the dB in
    // place from the first update on.
    this.reading = { type: 'meter', left: 0.5, right: 0.5, both: 0.5, frame: 0 };
  }

  afterBlock(n) {
    this.pending += n;
    if (this.pending < this.interval) return;
    this.pending %= this.interval;
    const { reading, engine } = this;
    reading.left = engine.gainDb(kMeter.left);
    reading.right = engine.gainDb(kMeter.right);
    reading.both = engine.gainDb(kMeter.both);
    reading.frame = this.now() + n;
    this.send(reading);
  }
}

// Renders whole channels (one or two Float32Arrays, or Float64Arrays with
// precision 64) as `plughost render --block blockSize` does: blocks of
// blockSize frames, the last one at its real length; a plug-in's latency
// (Brimtone Steady's 512 frames) lined up by dropping that many frames at
// the start and rendering as many frames of silence after the input.
// Answers output channels as long as the input; a mono input gives the
// render's left channel (a mono track's mono output). With meter: true it
// answers { channels, meter }: the gain meter after each host block whose
// output lands in the file, meter.end[i] the output frame after that
// block's last (latency lined up), meter.left, .right and .both its dB.
export function renderChannels(module, channels, options = {}) {
  const steps = renderSteps(module, channels, options);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// The same, giving the event loop a turn between slices of the render and
// calling onProgress(fraction done) after each.
export async function renderChannelsAsync(module, channels, { onProgress, ...options } = {}) {
  const steps = renderSteps(module, channels, options);
  for (;;) {
    const step = steps.next();
    if (step.done) {
      onProgress?.(1);
      return step.value;
    }
    onProgress?.(step.value);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

// The render, yielding the fraction done after each slice of about
// sliceFrames frames.
function* renderSteps(module, channels, { plugin = 'brimtone', dryWet = 0, blockSize = 512, precision = 32,
  sliceFrames = 1 << 18, meter = false } = {}) {
  const count = channels.length;
  if (count !== 1 && count !== 2) throw new BrimtoneError(`${count} channels: only mono and stereo are supported`);
  const frames = channels[0].length;
  if (count === 2 && channels[1].length !== frames) throw new BrimtoneError('the channels differ in length');
  if (!(blockSize >= 1 && blockSize <= kMaxFrames && Number.isInteger(blockSize))) {
    throw new BrimtoneError(`bad block size ${blockSize}: use 1 to ${kMaxFrames} frames`);
  }
  if (precision !== 32 && precision !== 64) throw new BrimtoneError(`bad precision ${precision}: use 32 or 64`);
  const Sample = precision === 64 ? Float64Array : Float32Array;
  const engine = new BrimtoneEngine(module, { plugin, maxFrames: blockSize });
  try {
    engine.setDryWet(dryWet);
    const latency = engine.latency;
    const input = precision === 64 ? engine.inputs64() : engine.inputs32();
    const output = precision === 64 ? engine.outputs64() : engine.outputs32();
    const out = Array.from({ length: count }, () => new Sample(frames));
    // One entry per block that writes output: at most this many.
    const entries = meter ? Math.ceil(frames / blockSize) + 2 : 0;
    const gains = meter ? { end: new Int32Array(entries), left: new Float32Array(entries),
      right: new Float32Array(entries), both: new Float32Array(entries) } : null;
    let blocks = 0;
    let read = 0;
    let padded = 0;
    let skipped = 0;
    let written = 0;
    let sliceEnd = sliceFrames;
    for (;;) {
      // Typed arrays of one type copy as bytes, so NaN payloads stay.
      let got = Math.min(blockSize, frames - read);
      if (got > 0) {
        for (let c = 0; c < count; c++) input[c].set(channels[c].subarray(read, read + got));
        read += got;
      } else {
        got = Math.min(blockSize, latency - padded);
        if (got <= 0) break;
        for (let c = 0; c < count; c++) input[c].fill(0, 0, got);
        padded += got;
      }
      if (precision === 64) engine.process64(count, got);
      else engine.process32(count, got);
      const first = Math.min(got, latency - skipped);
      skipped += first;
      for (let c = 0; c < count; c++) out[c].set(output[c].subarray(first, got), written);
      written += got - first;
      if (gains && got > first) {
        gains.end[blocks] = written;
        gains.left[blocks] = engine.gainDb(kMeter.left);
        gains.right[blocks] = engine.gainDb(kMeter.right);
        gains.both[blocks] = engine.gainDb(kMeter.both);
        blocks++;
      }
      if (read >= sliceEnd) {
        sliceEnd += sliceFrames;
        yield read / frames;
      }
    }
    if (!gains) return out;
    const meterOut = {};
    for (const key of ['end', 'left', 'right', 'both']) meterOut[key] = gains[key].slice(0, blocks);
    return { channels: out, meter: meterOut };
  } finally {
    engine.free();
  }
}

// Loudness as EBU R 128 measures it, measured by the module (see
// web/wasm/loudness.h) over whole channels (one or two Float32Arrays) at
// sampleRate: { integrated (LUFS, -Infinity for silence), range (LU),
// truePeak (dBTP, -Infinity for digital silence), nonFinite (NaN and
// infinite samples, measured as silence) }.
const kLoudnessSlice = 65536;
export function measureLoudness(module, channels, sampleRate) {
  const steps = loudnessSteps(module, channels, sampleRate);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// The same, giving the event loop a turn after each 2^20 frames.
export async function measureLoudnessAsync(module, channels, sampleRate) {
  const steps = loudnessSteps(module, channels, sampleRate);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

function* loudnessSteps(module, channels, sampleRate) {
  const count = channels.length;
  if (count !== 1 && count !== 2) throw new BrimtoneError(`${count} channels: only mono and stereo are measured`);
  const instance = new WebAssembly.Instance(module, {
    env: { emscripten_notify_memory_growth: () => {} },
    wasi_snapshot_preview1: { proc_exit: (status) => { throw new BrimtoneError(`module stopped (${status})`); } },
  });
  const x = instance.exports;
  x._initialize?.();
  const measure = check(x.brimtone_loudness_create(sampleRate, count, kLoudnessSlice), 'cannot measure loudness');
  try {
    const buffers = Array.from({ length: count },
      (_, c) => new Float32Array(x.memory.buffer, x.brimtone_loudness_buffer(measure, c), kLoudnessSlice));
    const frames = channels[0].length;
    for (let at = 0; at < frames; at += kLoudnessSlice) {
      const n = Math.min(kLoudnessSlice, frames - at);
      for (let c = 0; c < count; c++) buffers[c].set(channels[c].subarray(at, at + n));
      check(x.brimtone_loudness_add(measure, n), 'loudness');
      if ((at + n) % (16 * kLoudnessSlice) === 0 && at + n < frames) yield (at + n) / frames;
    }
    const [integrated, range, truePeak, nonFinite] = [0, 1, 2, 3].map((which) => x.brimtone_loudness_figure(measure, which));
    return { integrated, range, truePeak, nonFinite };
  } finally {
    x.brimtone_loudness_free(measure);
  }
}

// The figures as plughost prints them: "-23.00 LUFS integrated, 4.10 LU
// range, -1.20 dBTP true peak", "silence" for the integrated figure of
// silence.
export function loudnessText({ integrated, range, truePeak, nonFinite }) {
  const figure = (value, unit) => `${Number.isFinite(value) ? value.toFixed(2) : `${value < 0 ? '-' : ''}inf`} ${unit}`;
  let text = integrated === -Infinity ? 'silence' : `${figure(integrated, 'LUFS')} integrated`;
  text += `, ${figure(range, 'LU')} range, ${figure(truePeak, 'dBTP')} true peak`;
  if (nonFinite > 0) text += ` (${nonFinite} NaN or infinite samples measured as silence)`;
  return text;
}

// The demo signal plughost renders when given no input file (ten seconds of
// stereo at 48 kHz), made by the module from the same code, as the 32-bit
// samples plughost's 32-bit render reads.
export function demoSignal(module) {
  const instance = new WebAssembly.Instance(module, {
    env: { emscripten_notify_memory_growth: () => {} },
    wasi_snapshot_preview1: { proc_exit: (status) => { throw new BrimtoneError(`module stopped (${status})`); } },
  });
  instance.exports._initialize?.();
  const at = instance.exports.brimtone_demo_render();
  if (!at) throw new BrimtoneError('no memory for the demo signal');
  const frames = instance.exports.brimtone_demo_frames();
  const interleaved = new Float64Array(instance.exports.memory.buffer, at, frames * 2);
  const channels = [new Float32Array(frames), new Float32Array(frames)];
  for (let i = 0; i < frames; i++) {
    channels[0][i] = interleaved[2 * i];
    channels[1][i] = interleaved[2 * i + 1];
  }
  return { sampleRate: 48000, channels };
}
