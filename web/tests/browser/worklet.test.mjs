// In Chromium: the page opens cleanly; the AudioWorklet renders the edge
// input in an OfflineAudioContext equal to `plughost render --block 128`
// (the render quantum); render() equals `plughost render --block 512`.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { decodeWav, encodeWav } from '../../wav.js';
import { firstDifference, plughostRender } from '../native.mjs';
import { edgeInputAndChromium, float32FromBase64, openPage, pageHelpers, toBase64 } from './chromium.mjs';

const fixture = edgeInputAndChromium();

const bytesOf = (channels) => channels.map((c) => new Uint8Array(c.buffer, c.byteOffset, c.byteLength));

function assertSameChannels(got, want, what) {
  assert.equal(got.length, want.length, `${what}: channels`);
  const [g, w] = [bytesOf(got), bytesOf(want)];
  for (let c = 0; c < got.length; c++) {
    assert.equal(firstDifference(g[c], w[c]), null, `${what}: channel ${c}`);
  }
}

test('the page opens with no console error and loads the module', async () => {
  const { page, errors } = await openPage(fixture.chromium.browser);
  const loaded = await page.evaluate(async () => {
    const { load } = await import('/brimtone.js');
    const { url, simd } = await load();
    return { url, simd };
  });
  assert.match(loaded.url, loaded.simd ? /brimtone-simd\.wasm$/ : /brimtone\.wasm$/);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(errors, []);
  await page.close();
});

for (const [plugin, dryWet] of [['brimtone', 0.3], ['steady', 0.3], ['brimtone', 1]]) {
  test(`the worklet (${plugin}, Dry/Wet ${dryWet}) in an OfflineAudioContext equals plughost --block 128`, async () => {
    // Whole render quanta: plughost's last block is as long as the file.
    const frames = Math.floor(fixture.edge.channels[0].length / 128) * 128;
    const channels = fixture.edge.channels.map((c) => c.slice(0, frames));
    const input = path.join(fixture.dir, `quanta-${plugin}-${dryWet}.wav`);
    fs.writeFileSync(input, encodeWav(channels, fixture.edge.sampleRate, 'float'));
    const want = decodeWav(plughostRender(input, path.join(fixture.dir, `worklet-${plugin}-${dryWet}.wav`),
      { plugin, dryWet, blockSize: 128 })).channels;

    const { page, errors } = await openPage(fixture.chromium.browser);
    await page.evaluate(pageHelpers);
    const got = await page.evaluate(async (left, right, plugin, dryWet, rate) => {
      const { createNode } = await import('/brimtone.js');
      const input = [window.__fromBase64(left), window.__fromBase64(right)];
      const latency = plugin === 'steady' ? 512 : 0;
      const context = new OfflineAudioContext({ numberOfChannels: 2, length: input[0].length + latency, sampleRate: rate });
      const buffer = context.createBuffer(2, input[0].length, rate);
      buffer.copyToChannel(input[0], 0);
      buffer.copyToChannel(input[1], 1);
      const source = context.createBufferSource();
      source.buffer = buffer;
      const node = await createNode(context, { plugin, dryWet });
      source.connect(node).connect(context.destination);
      source.start(0);
      const rendered = await context.startRendering();
      // The plug-in's latency lined up as plughost does.
      return [0, 1].map((c) => window.__toBase64(rendered.getChannelData(c).subarray(latency)));
    }, toBase64(channels[0]), toBase64(channels[1]), plugin, dryWet, fixture.edge.sampleRate);
    assertSameChannels(got.map(float32FromBase64), want, 'worklet');
    assert.deepEqual(errors, []);
    await page.close();
  });
}

for (const [plugin, dryWet] of [['brimtone', 0.3], ['steady', 1]]) {
  test(`render() (${plugin}, Dry/Wet ${dryWet}) equals plughost --block 512`, async () => {
    const want = decodeWav(plughostRender(path.join(fixture.dir, 'edge-f32.wav'), path.join(fixture.dir, `render-${plugin}.wav`),
      { plugin, dryWet, blockSize: 512 })).channels;
    const { page, errors } = await openPage(fixture.chromium.browser);
    await page.evaluate(pageHelpers);
    const got = await page.evaluate(async (left, right, plugin, dryWet) => {
      const { render } = await import('/brimtone.js');
      const out = await render([window.__fromBase64(left), window.__fromBase64(right)], { plugin, dryWet });
      return out.map((c) => window.__toBase64(c));
    }, toBase64(fixture.edge.channels[0]), toBase64(fixture.edge.channels[1]), plugin, dryWet);
    assertSameChannels(got.map(float32FromBase64), want, 'render()');
    assert.deepEqual(errors, []);
    await page.close();
  });
}
