// The page's WAV writer (wav.js) against plughost's: a table of samples
// (ties, full scale and past it, just under full scale, small values of both
// signs, subnormals, ±0, NaNs and infinities) in a float file goes through
// Brimtone at Dry/Wet 0, which passes every sample that is not near-silent
// unchanged; plughost writes the render as 32-bit float and as 24-bit, and
// wav.js's encoders give the same bytes for the samples plughost wrote.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { decodeWav, encodeWav } from '../wav.js';
import { firstDifference, plughostRender } from './native.mjs';

const f32 = (bits) => new Float32Array(new Uint32Array([bits]).buffer)[0];
const ulp = 2 ** -24;
// Each value on its own, and at every 24-bit code's edges: x.5 ties (even
// and odd codes), just above and below them, both signs.
const kValues = [
  0.5, -0.5, 1, -1, 1 - ulp, -(1 - ulp), 1 - 2 * ulp, -(1 - 2 * ulp), 2, -2, 1.5, -8,
  0.5 + ulp, 0.5 + 3 * ulp, -(0.5 + ulp), -(0.5 + 3 * ulp), 0.75 + ulp, -(0.75 + ulp),
  3 * 2 ** -24, -3 * 2 ** -24, 2 ** -24, -(2 ** -24), 2 ** -23, -(2 ** -23), 1.5 * 2 ** -23, -1.5 * 2 ** -23,
  2 ** -8 + 2 ** -32, -(2 ** -8 + 2 ** -32), 0.1, -0.1, 0.3, -0.3, 1e-3, -1e-3,
  0, -0, f32(1), f32(0x80000001), f32(0x007fffff), f32(0x807fffff), 2 ** -126, -(2 ** -126),
  Infinity, -Infinity, f32(0x7fc00000), f32(0xffc00000), f32(0x7f800001), f32(0xffa5a5a5), 3.4028234663852886e38,
];

let dir;
let table;
let rendered;
let file24;
let file32;

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimtone-wav-'));
  // Each value in both channels, the right one with the values reversed.
  table = [Float32Array.from(kValues), Float32Array.from(kValues).reverse()];
  const input = path.join(dir, 'table.wav');
  fs.writeFileSync(input, encodeWav(table, 48000, 'float'));
  const options = { plugin: 'brimtone', dryWet: 0, blockSize: 512 };
  file32 = plughostRender(input, path.join(dir, 'out-float.wav'), { ...options, extra: ['--format', 'float'] });
  file24 = plughostRender(input, path.join(dir, 'out-pcm24.wav'), { ...options, extra: ['--format', 'pcm24'] });
  rendered = decodeWav(file32).channels;
});

after(() => fs.rmSync(dir, { recursive: true, force: true }));

const bitsOf = (f, i) => new Uint32Array(f.buffer, f.byteOffset, f.length)[i];

test('the table reaches plughost\'s writer unchanged, but for the near-silent samples', () => {
  for (let c = 0; c < 2; c++) {
    for (let i = 0; i < kValues.length; i++) {
      const v = table[c][i];
      if (Math.abs(v) < 2 ** -20) continue;
      assert.equal(bitsOf(rendered[c], i), bitsOf(table[c], i), `channel ${c}, sample ${i} (${v})`);
    }
  }
});

test('the 32-bit float encoder writes plughost\'s bytes', () => {
  assert.equal(firstDifference(encodeWav(rendered, 48000, 'float'), file32), null);
  // Float64 channels (the 64-bit render) go through the same float file.
  assert.equal(firstDifference(encodeWav(rendered.map((ch) => Float64Array.from(ch)), 48000, 'float'), file32), null);
});

test('the 24-bit encoder writes plughost\'s bytes for every sample of the table', () => {
  const mine = encodeWav(rendered, 48000, 'pcm24');
  assert.equal(mine.length, file24.length, 'header and size');
  const header = mine.length - kValues.length * 2 * 3;
  assert.equal(firstDifference(mine.subarray(0, header), file24.subarray(0, header)), null, 'header');
  for (let i = 0; i < kValues.length; i++) {
    for (let c = 0; c < 2; c++) {
      const at = header + (i * 2 + c) * 3;
      assert.deepEqual([...mine.subarray(at, at + 3)], [...file24.subarray(at, at + 3)],
        `channel ${c}, sample ${i}: ${rendered[c][i]}`);
    }
  }
});
