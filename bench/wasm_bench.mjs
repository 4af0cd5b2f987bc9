// ns per stereo frame of brimtone.wasm and brimtone-simd.wasm in Node, at
// blocks of 32 and 512 frames, in 32-bit and 64-bit precision, through the
// modules' process calls as the AudioWorklet makes them (web/engine.js), on
// a music-like stereo signal at Dry/Wet 0.7.
//
//   node bench/wasm_bench.mjs [build/wasm/web] [repetitions]
//
// After a warm-up (so that the engine has compiled the modules with its
// optimising tier), the repetitions of every case run in turn, so that a
// change of load affects them alike; the table gives each case's median and
// lowest figure, and the SIMD module's as a multiple of the scalar module's.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { BrimtoneEngine } from '../web/engine.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const dir = process.argv[2] ?? path.join(here, '..', 'build', 'wasm', 'web');
const repetitions = Number(process.argv[3] ?? 9);
const modules = ['brimtone.wasm', 'brimtone-simd.wasm'];
const blocks = [32, 512];
const precisions = [32, 64];
const kSignalFrames = 8192;

function musicLike(frames) {
  const left = new Float64Array(frames);
  const right = new Float64Array(frames);
  for (let k = 0; k < frames; k++) {
    const swell = 0.6 + 0.4 * Math.sin(0.0007 * k);
    left[k] = 0.5 * swell * (Math.sin(0.031 * k) + 0.3 * Math.sin(0.173 * k));
    right[k] = 0.45 * swell * (Math.sin(0.029 * k + 1) + 0.25 * Math.sin(0.191 * k));
  }
  return [left, right];
}

const signal = musicLike(kSignalFrames);

function makeCase(module, precision, n) {
  const engine = new BrimtoneEngine(module, { maxFrames: 4096 });
  engine.setDryWet(0.7);
  let at = 0;
  // One call: the next n frames of the signal into the input buffers, then
  // the process call, as a worklet does per render quantum.
  const [inL, inR] = precision === 64 ? [() => engine.inputs64()[0], () => engine.inputs64()[1]]
    : [() => engine.inputs32()[0], () => engine.inputs32()[1]];
  const render = precision === 64 ? (count) => engine.process64(2, count) : (count) => engine.process32(2, count);
  const call = () => {
    inL().set(signal[0].subarray(at, at + n));
    inR().set(signal[1].subarray(at, at + n));
    render(n);
    at = (at + n) % (kSignalFrames - n);
  };
  return { call, n };
}

// ns per frame over about `ms` milliseconds of calls.
function measure({ call, n }, ms) {
  let frames = 0;
  const start = process.hrtime.bigint();
  const until = start + BigInt(ms * 1e6);
  let now = start;
  while (now < until) {
    for (let i = 0; i < 64; i++) call();
    frames += 64 * n;
    now = process.hrtime.bigint();
  }
  return Number(now - start) / frames;
}

const cases = [];
for (const name of modules) {
  const module = new WebAssembly.Module(fs.readFileSync(path.join(dir, name)));
  for (const precision of precisions) {
    for (const n of blocks) {
      cases.push({ name, precision, n, bench: makeCase(module, precision, n), times: [] });
    }
  }
}
for (const c of cases) measure(c.bench, 600);  // warm-up
for (let r = 0; r < repetitions; r++) {
  for (const c of cases) c.times.push(measure(c.bench, 200));
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const find = (name, precision, n) => cases.find((c) => c.name === name && c.precision === precision && c.n === n);
console.log(`node ${process.version}, ${repetitions} repetitions`);
console.log('module               samples  block  median ns/frame  lowest  x brimtone.wasm (median)');
for (const c of cases) {
  const scalar = find('brimtone.wasm', c.precision, c.n);
  console.log(`${c.name.padEnd(20)} ${String(c.precision).padStart(2)}-bit  ${String(c.n).padStart(5)}  ` +
    `${median(c.times).toFixed(2).padStart(15)}  ${Math.min(...c.times).toFixed(2).padStart(6)}  ` +
    `${(median(c.times) / median(scalar.times)).toFixed(2).padStart(6)}`);
}
