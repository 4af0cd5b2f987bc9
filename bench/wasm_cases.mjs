// The cases of the WebAssembly benchmarks, shared by Node (wasm_bench.mjs)
// and Chromium (wasm_bench_browser.mjs): ns per stereo frame of each module
// at blocks of 32 and 512 frames, in 32-bit and 64-bit precision, on a
// music-like stereo signal at Dry/Wet 0.7, two ways:
// - `process`: the process call alone, on frames already in the module's
//   input buffers (as plughost bench calls a plug-in): the module's cost;
// - `call`: each block's frames first copied into those buffers from arrays
//   of the same precision, then the process call, as the AudioWorklet makes
//   them (web/engine.js), so that the copy is a plain byte copy.
// After a warm-up (so that the engine has compiled the modules with its
// optimising tier), the repetitions of every case run in turn, so that a
// change of load affects them alike.
import { BrimtoneEngine } from '../web/engine.js';

export const kBlocks = [32, 512];
export const kPrecisions = [32, 64];
export const kWays = ['process', 'call'];
const kSignalFrames = 8192;

function musicLike(frames, Sample) {
  const left = new Sample(frames);
  const right = new Sample(frames);
  for (let k = 0; k < frames; k++) {
    const swell = 0.6 + 0.4 * Math.sin(0.0007 * k);
    left[k] = 0.5 * swell * (Math.sin(0.031 * k) + 0.3 * Math.sin(0.173 * k));
    right[k] = 0.45 * swell * (Math.sin(0.029 * k + 1) + 0.25 * Math.sin(0.191 * k));
  }
  return [left, right];
}

function makeCase(module, precision, n, way) {
  const engine = new BrimtoneEngine(module, { maxFrames: 4096 });
  engine.setDryWet(0.7);
  const signal = musicLike(kSignalFrames, precision === 64 ? Float64Array : Float32Array);
  const [inL, inR] = precision === 64 ? engine.inputs64() : engine.inputs32();
  const render = precision === 64 ? () => engine.process64(2, n) : () => engine.process32(2, n);
  inL.set(signal[0].subarray(0, n));
  inR.set(signal[1].subarray(0, n));
  let at = 0;
  const call = way === 'process' ? render : () => {
    inL.set(signal[0].subarray(at, at + n));
    inR.set(signal[1].subarray(at, at + n));
    render();
    at = (at + n) % (kSignalFrames - n);
  };
  return { call, n };
}

// ns per frame over about `ms` milliseconds of calls.
function measure({ call, n }, ms) {
  let frames = 0;
  const start = performance.now();
  const until = start + ms;
  let now = start;
  while (now < until) {
    for (let i = 0; i < 64; i++) call();
    frames += 64 * n;
    now = performance.now();
  }
  return ((now - start) * 1e6) / frames;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// modules: [[name, WebAssembly.Module], ...], the first the one the others
// are compared with. Returns the table's lines.
export function runCases(modules, repetitions) {
  const cases = [];
  for (const [name, module] of modules) {
    for (const way of kWays) {
      for (const precision of kPrecisions) {
        for (const n of kBlocks) {
          cases.push({ name, way, precision, n, bench: makeCase(module, precision, n, way), times: [] });
        }
      }
    }
  }
  for (const c of cases) measure(c.bench, 600);  // warm-up
  for (let r = 0; r < repetitions; r++) {
    for (const c of cases) c.times.push(measure(c.bench, 200));
  }
  const base = modules[0][0];
  const find = (c) => cases.find((d) => d.name === base && d.way === c.way && d.precision === c.precision && d.n === c.n);
  const lines = [`module               way      samples  block  median ns/frame  lowest  x ${base} (median)`];
  for (const c of cases) {
    lines.push(`${c.name.padEnd(20)} ${c.way.padEnd(8)} ${String(c.precision).padStart(2)}-bit  ${String(c.n).padStart(5)}  ` +
      `${median(c.times).toFixed(2).padStart(15)}  ${Math.min(...c.times).toFixed(2).padStart(6)}  ` +
      `${(median(c.times) / median(find(c).times)).toFixed(2).padStart(6)}`);
  }
  return lines;
}
