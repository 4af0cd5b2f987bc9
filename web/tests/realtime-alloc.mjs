// Run by realtime-alloc.test.mjs under node --trace-gc: what the audio
// thread does per render quantum (RealtimeBlocks.render, then the live
// meter's MeterUpdates.afterBlock), over many quanta after a warm-up,
// between two marker lines. Arguments: quanta, meter updates a second (0:
// none in the measured stretch), and "allocate" to make one small array per
// quantum (the control that shows a collection is seen).
import fs from 'node:fs';
import path from 'node:path';

import { MeterUpdates, RealtimeBlocks } from '../engine.js';
import { wasmDir } from './native.mjs';

const [quanta, rate, control] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4] === 'allocate'];
const module = new WebAssembly.Module(fs.readFileSync(path.join(wasmDir, 'brimtone.wasm')));
const blocks = new RealtimeBlocks(module, 'brimtone');
blocks.setDryWet(0.5);
let frame = 0;
let updates = 0;
// A rate of 0 updates once in a thousand hours: never while measured.
const meter = new MeterUpdates(blocks.engine, 48000, () => { updates++; }, () => frame, rate > 0 ? rate : 1 / 3.6e6);
const input = [new Float32Array(128), new Float32Array(128)];
for (let i = 0; i < 128; i++) {
  input[0][i] = 0.3 * Math.sin(i / 7);
  input[1][i] = 0.2 * Math.cos(i / 5);
}
const output = [new Float32Array(128), new Float32Array(128)];
let kept = null;
function run(count) {
  for (let q = 0; q < count; q++) {
    blocks.render(input, output, 0, 128);
    meter.afterBlock(128);
    if (control) kept = new Float64Array(4);
    frame += 128;
  }
}
run(20000);
console.log('--- measured');
run(quanta);
// kept is read, so the control's arrays are not optimized away.
console.log(`--- end: ${updates} updates${kept !== null && kept.length === 0 ? ' (none)' : ''}`);
