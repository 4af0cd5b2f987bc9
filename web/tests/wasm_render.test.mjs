// brimtone.wasm and brimtone-simd.wasm in Node, on the edge input
// (near-silence, subnormals, infinities, NaNs of both signs and several
// payloads): every render, written as a WAV file, equals plughost's render
// of the native plug-in byte for byte, at 48 kHz and with the same samples
// at 44.1 and 96 kHz.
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
// The other rates, with fewer block sizes: the same samples in files at them.
const otherRates = [44100, 96000];
const otherRateBlocks = [128, 333];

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

    for (const rate of otherRates) {
      test(`at ${rate} Hz: both plug-ins, 32- and 64-bit, Dry/Wet ${settings.join(' and ')}, blocks ${otherRateBlocks.join(' ')}`, () => {
        for (const precision of precisions) {
          const { wav } = inputs[precision];
          const format = precision === 64 ? 'double' : 'float';
          const file = path.join(dir, `edge-f${precision}-${rate}.wav`);
          fs.writeFileSync(file, encodeWav(wav.channels, rate, format));
          for (const plugin of plugins) {
            for (const dryWet of settings) {
              for (const blockSize of otherRateBlocks) {
                const out = renderChannels(module, wav.channels, { plugin, dryWet, blockSize, precision });
                const want = plughostRender(file, path.join(dir, `${plugin}_${dryWet}_${blockSize}_${precision}_${rate}.wav`),
                  { plugin, dryWet, blockSize, precision });
                const diff = firstDifference(encodeWav(out, rate, format), want);
                assert.equal(diff, null, `${plugin}, ${precision}-bit, Dry/Wet ${dryWet}, block ${blockSize}: differs from plughost at ${diff}`);
              }
            }
          }
        }
      });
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
      const h = engine.handle;
      const kMax = 2 ** 31 - 1;
      const kMin = -(2 ** 31);
      // A freed handle, and one whose slot a later instance has taken.
      const freed = x.brimtone_create(1, 16);
      assert.equal(x.brimtone_free(freed), 0);
      const reused = x.brimtone_create(0, 16);
      const taken = x.brimtone_create(0, 16);
      assert.equal(x.brimtone_free(taken), 0);
      const retaken = x.brimtone_create(1, 32);
      assert.notEqual(retaken, taken);
      const handles = [[0, 'handle 0'], [-1, 'negative handle'], [kMin, 'smallest int'], [kMax, 'largest int'],
        [257, 'past the table'], [h + 7, 'an empty slot'], [freed, 'freed'], [taken, 'freed, slot taken again']];
      const cases = [];
      for (const [bad, what] of handles) {
        cases.push([`${what}: process_f32`, () => x.brimtone_process_f32(bad, 2, 16), -1],
          [`${what}: process_f64`, () => x.brimtone_process_f64(bad, 1, 16), -1],
          [`${what}: set_dry_wet`, () => x.brimtone_set_dry_wet(bad, 0.5), -1],
          [`${what}: reset`, () => x.brimtone_reset(bad), -1],
          [`${what}: latency`, () => x.brimtone_latency(bad), -1],
          [`${what}: max_frames`, () => x.brimtone_max_frames(bad), -1],
          [`${what}: save_state`, () => x.brimtone_save_state(bad), -1],
          [`${what}: load_state`, () => x.brimtone_load_state(bad, 4), -1],
          [`${what}: buffer`, () => x.brimtone_buffer(bad, 0), 0],
          [`${what}: state_buffer`, () => x.brimtone_state_buffer(bad), 0],
          [`${what}: get_dry_wet`, () => x.brimtone_get_dry_wet(bad), 0],
          [`${what}: gain_db`, () => x.brimtone_gain_db(bad, 2), NaN],
          [`${what}: free`, () => x.brimtone_free(bad), -1]);
      }
      cases.push(
        ['three channels', () => x.brimtone_process_f32(h, 3, 16), -2],
        ['no channels', () => x.brimtone_process_f64(h, 0, 16), -2],
        ['block above the buffers', () => x.brimtone_process_f32(h, 2, 65), -2],
        ['block of the largest int', () => x.brimtone_process_f64(h, 2, kMax), -2],
        ['negative block', () => x.brimtone_process_f64(h, 2, -1), -2],
        ['block of the smallest int', () => x.brimtone_process_f32(h, 1, kMin), -2],
        ['unknown plug-in', () => x.brimtone_create(2, 64), -2],
        ['buffers of no frames', () => x.brimtone_create(0, 0), -2],
        ['buffers above 65536 frames', () => x.brimtone_create(0, 65537), -2],
        ['buffers of the largest int', () => x.brimtone_create(1, kMax), -2],
        ['state of three bytes', () => x.brimtone_load_state(h, 3), -2],
        ['state past its buffer', () => x.brimtone_load_state(h, 5), -2],
        ['state of the largest int', () => x.brimtone_load_state(h, kMax), -2],
        ['negative state size', () => x.brimtone_load_state(h, -1), -2],
        ['buffer index 4', () => x.brimtone_buffer(h, 4), 0],
        ['buffer index -1', () => x.brimtone_buffer(h, -1), 0],
        ['meter channel 3', () => x.brimtone_gain_db(h, 3), NaN],
        ['meter channel -1', () => x.brimtone_gain_db(h, -1), NaN],
        ['meter channel of the smallest int', () => x.brimtone_gain_db(h, kMin), NaN],
        ['loudness at 7999 Hz', () => x.brimtone_loudness_create(7999, 2, 64), -2],
        ['loudness at 384001 Hz', () => x.brimtone_loudness_create(384001, 2, 64), -2],
        ['loudness of three channels', () => x.brimtone_loudness_create(48000, 3, 64), -2],
        ['loudness of no channels', () => x.brimtone_loudness_create(48000, 0, 64), -2],
        ['loudness buffers of no frames', () => x.brimtone_loudness_create(48000, 2, 0), -2],
        ['loudness buffers past 65536 frames', () => x.brimtone_loudness_create(48000, 1, 65537), -2],
        ...[0, -1, kMax, kMin, h].flatMap((bad) => [
          [`loudness handle ${bad}: add`, () => x.brimtone_loudness_add(bad, 1), -1],
          [`loudness handle ${bad}: figure`, () => x.brimtone_loudness_figure(bad, 0), NaN],
          [`loudness handle ${bad}: buffer`, () => x.brimtone_loudness_buffer(bad, 0), 0],
          [`loudness handle ${bad}: free`, () => x.brimtone_loudness_free(bad), -1],
        ]),
      );
      for (const [what, call, code] of cases) assert.equal(call(), code, what);
      // What the interface hands out: buffers of doubles, aligned for them,
      // apart and inside the memory; the state buffer likewise.
      const memory = x.memory.buffer.byteLength;
      const starts = [0, 1, 2, 3].map((i) => x.brimtone_buffer(h, i)).sort((a, b) => a - b);
      for (const [i, at] of starts.entries()) {
        assert.ok(at > 0 && at % 8 === 0, `buffer at ${at}`);
        assert.ok(at + 64 * 8 <= (starts[i + 1] ?? memory), `buffer at ${at} overlaps the next or leaves the memory`);
      }
      const stateAt = x.brimtone_state_buffer(h);
      assert.ok(stateAt > 0 && stateAt % 4 === 0 && stateAt + 4 <= memory);
      assert.equal(x.brimtone_max_frames(reused), 16, 'the instance created after a free works');
      assert.equal(x.brimtone_max_frames(retaken), 32, 'the instance in a reused slot works');
      // A measure's own bad calls, and a freed measure.
      const measure = x.brimtone_loudness_create(44100, 1, 32);
      assert.ok(measure > 0);
      for (const [what, call, code] of [
        ['frames past the buffer', () => x.brimtone_loudness_add(measure, 33), -2],
        ['negative frames', () => x.brimtone_loudness_add(measure, -1), -2],
        ['second channel of a mono measure', () => x.brimtone_loudness_buffer(measure, 1), 0],
        ['figure 4', () => x.brimtone_loudness_figure(measure, 4), NaN],
        ['figure -1', () => x.brimtone_loudness_figure(measure, -1), NaN],
        ['frames of a whole buffer', () => x.brimtone_loudness_add(measure, 32), 0],
        ['silence so far', () => x.brimtone_loudness_figure(measure, 0), -Infinity],
        ['free', () => x.brimtone_loudness_free(measure), 0],
        ['add after free', () => x.brimtone_loudness_add(measure, 1), -1],
        ['figure after free', () => x.brimtone_loudness_figure(measure, 2), NaN],
      ]) assert.equal(call(), code, `measure: ${what}`);
      x.brimtone_free(reused);
      x.brimtone_free(retaken);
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
      assert.equal(x.brimtone_process_f32(h, 2, 64), 0);
      engine.free();
      assert.equal(x.brimtone_process_f32(h, 2, 16), -1, 'after free');
    });
  });
}
