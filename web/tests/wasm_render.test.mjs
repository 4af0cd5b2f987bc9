// brimtone.wasm and brimtone-simd.wasm in Node, on the edge input
// (near-silence, subnormals, infinities, NaNs of both signs and several
// payloads): every render, written as a WAV file, equals plughost's render
// of the native plug-in byte for byte.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BrimtoneEngine, renderChannels } from '../engine.js';
import { decodeWav, encodeWav } from '../wav.js';
import { edgeInputDir, firstDifference, plughostRender, requireFiles, wasmDir } from './native.mjs';

const modules = ['brimtone.wasm', 'brimtone-simd.wasm'];
const plugins = ['brimtone', 'steady'];
const blockSizes = [1, 128, 333, 512, 4096];
const precisions = [32, 64];
// 0.3 mixes; at 1 the dry share is 0, so an infinite input sample makes a NaN.
const settings = [0.3, 1];

let dir;
const inputs = {};
const expected = new Map();

before(() => {
  dir = edgeInputDir();
  for (const precision of precisions) {
    const file = path.join(dir, `edge-f${precision}.wav`);
    inputs[precision] = { file, wav: decodeWav(fs.readFileSync(file)) };
  }
});

after(() => fs.rmSync(dir, { recursive: true, force: true }));

function nativeRender(plugin, dryWet, blockSize, precision) {
  const key = `${plugin}_${dryWet}_${blockSize}_${precision}`;
  if (!expected.has(key)) {
    expected.set(key, plughostRender(inputs[precision].file, path.join(dir, `${key}.wav`),
      { plugin, dryWet, blockSize, precision }));
  }
  return expected.get(key);
}

for (const name of modules) {
  describe(name, () => {
    const file = path.join(wasmDir, name);
    let module;
    before(() => {
      requireFiles(file);
      module = new WebAssembly.Module(fs.readFileSync(file));
      assert.deepEqual(WebAssembly.Module.imports(module).map((i) => i.name).sort(),
        ['emscripten_notify_memory_growth', 'proc_exit']);
    });

    for (const plugin of plugins) {
      for (const precision of precisions) {
        for (const dryWet of settings) {
          test(`${plugin}, ${precision}-bit, Dry/Wet ${dryWet}, blocks ${blockSizes.join(' ')}`, () => {
            const { wav } = inputs[precision];
            for (const blockSize of blockSizes) {
              const out = renderChannels(module, wav.channels, { plugin, dryWet, blockSize, precision });
              const bytes = encodeWav(out, wav.sampleRate, precision === 64 ? 'double' : 'float');
              const want = nativeRender(plugin, dryWet, blockSize, precision);
              const diff = firstDifference(bytes, want);
              assert.equal(diff, null, `block ${blockSize}: differs from plughost at ${diff}`);
            }
          });
        }
      }
    }

    test('a mono input renders as plughost renders a mono file', () => {
      const { wav } = inputs[32];
      const mono = [wav.channels[1]];
      const monoFile = path.join(dir, `mono-${name}.wav`);
      fs.writeFileSync(monoFile, encodeWav(mono, wav.sampleRate, 'float'));
      for (const plugin of plugins) {
        const out = renderChannels(module, mono, { plugin, dryWet: 0.3, blockSize: 333 });
        assert.equal(out.length, 1);
        // plughost's VST 2.4 host feeds the file's one channel to both
        // inputs and writes both outputs: the mono output is the left one.
        const want = decodeWav(plughostRender(monoFile, path.join(dir, `mono-${plugin}-${name}.wav`),
          { plugin, dryWet: 0.3, blockSize: 333 })).channels[0];
        assert.equal(firstDifference(new Uint8Array(out[0].buffer), new Uint8Array(want.buffer)), null);
      }
    });

    test('bad calls answer an error code and leave the instance working', () => {
      const engine = new BrimtoneEngine(module, { plugin: 'brimtone', maxFrames: 64 });
      const x = engine.exports;
      const cases = [
        ['unknown handle', () => x.brimtone_process_f32(engine.handle + 7, 2, 16), -1],
        ['handle 0', () => x.brimtone_set_dry_wet(0, 0.5), -1],
        ['freed-range handle', () => x.brimtone_reset(100000), -1],
        ['three channels', () => x.brimtone_process_f32(engine.handle, 3, 16), -2],
        ['no channels', () => x.brimtone_process_f64(engine.handle, 0, 16), -2],
        ['block above the buffers', () => x.brimtone_process_f32(engine.handle, 2, 65), -2],
        ['negative block', () => x.brimtone_process_f64(engine.handle, 2, -1), -2],
        ['unknown plug-in', () => x.brimtone_create(2, 64), -2],
        ['buffers of no frames', () => x.brimtone_create(0, 0), -2],
        ['buffers above 65536 frames', () => x.brimtone_create(0, 65537), -2],
        ['state of three bytes', () => x.brimtone_load_state(engine.handle, 3), -2],
        ['buffer index 4', () => x.brimtone_buffer(engine.handle, 4), 0],
      ];
      for (const [what, call, code] of cases) assert.equal(call(), code, what);
      // Values out of range are taken as hosts give them.
      for (const [given, taken] of [[NaN, 0], [-1, 0], [3, 1], [0.25, 0.25]]) {
        engine.setDryWet(given);
        assert.equal(engine.dryWet, taken, `Dry/Wet ${given}`);
      }
      engine.setDryWet(0.625);
      const state = engine.saveState();
      assert.deepEqual([...state], [...new Uint8Array(new Float32Array([0.625]).buffer)]);
      engine.setDryWet(0);
      engine.loadState(state);
      assert.equal(engine.dryWet, 0.625);
      assert.equal(x.brimtone_process_f32(engine.handle, 2, 64), 0);
      engine.free();
      assert.equal(x.brimtone_process_f32(1, 2, 16), -1, 'after free');
    });
  });
}
