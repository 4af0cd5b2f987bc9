// The page's demo signal is plughost's: brimtone.wasm makes it from the
// same code, and its render equals `plughost render` of the built-in demo.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { demoSignal, renderChannels } from '../engine.js';
import { encodeWav } from '../wav.js';
import { firstDifference, plughost, pluginModules, requireFiles, wasmDir } from './native.mjs';

test('the demo rendered from brimtone.wasm equals plughost render of its demo', () => {
  const file = path.join(wasmDir, 'brimtone.wasm');
  requireFiles(file, plughost, pluginModules.brimtone);
  const module = new WebAssembly.Module(fs.readFileSync(file));
  const demo = demoSignal(module);
  assert.equal(demo.channels[0].length, 480000);
  const out = renderChannels(module, demo.channels, { plugin: 'brimtone', dryWet: 0.5, blockSize: 512 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimtone-demo-'));
  try {
    const output = path.join(dir, 'demo.wav');
    execFileSync(plughost, ['render', pluginModules.brimtone, output, '--set', 'Dry/Wet=0.5', '--format', 'float'],
      { stdio: 'ignore' });
    assert.equal(firstDifference(encodeWav(out, demo.sampleRate, 'float'), fs.readFileSync(output)), null);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
