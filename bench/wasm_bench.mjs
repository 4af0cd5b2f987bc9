// ns per stereo frame of brimtone.wasm and brimtone-simd.wasm in Node, the
// cases of wasm_cases.mjs (the process call alone, and with the copy of
// each block into the module as the AudioWorklet makes it), the SIMD
// module's figures also as a multiple of the scalar module's:
//
//   node bench/wasm_bench.mjs [build/wasm/web] [repetitions]
//
// bench/wasm_bench_browser.mjs runs the same cases in Chromium.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { runCases } from './wasm_cases.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const dir = process.argv[2] ?? path.join(here, '..', 'build', 'wasm', 'web');
const repetitions = Number(process.argv[3] ?? 9);
const modules = ['brimtone.wasm', 'brimtone-simd.wasm'].map(
  (name) => [name, new WebAssembly.Module(fs.readFileSync(path.join(dir, name)))]);
console.log(`node ${process.version}, ${repetitions} repetitions`);
for (const line of runCases(modules, repetitions)) console.log(line);
