// In Chromium and Firefox: the page opens cleanly; the AudioWorklet renders
// the edge input in an OfflineAudioContext equal to `plughost render --block
// 128` (the render quantum), with Dry/Wet fixed and with Dry/Wet automated
// on its AudioParam; render() equals `plughost render --block N` at every
// block size, in both modules.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { decodeWav, encodeWav } from '../../wav.js';
import { firstDifference, plughostRender } from '../native.mjs';
import { audioThreadInput, audioThreadTakes, float32FromBase64, inEachBrowser, openPage, pageHelpers, toBase64 } from './browsers.mjs';

const bytesOf = (channels) => channels.map((c) => new Uint8Array(c.buffer, c.byteOffset, c.byteLength));

function assertSameChannels(got, want, what) {
  assert.equal(got.length, want.length, `${what}: channels`);
  const [g, w] = [bytesOf(got), bytesOf(want)];
  for (let c = 0; c < got.length; c++) {
    assert.equal(firstDifference(g[c], w[c]), null, `${what}: channel ${c}`);
  }
}

// Dry/Wet changes for the automated render, as [frame, value]: on render
// quantum boundaries and inside quanta (two in one quantum: the later one
// holds). The values are exact in a float, as the AudioParam keeps them.
const kAutomation = [[640, 0.75], [1189, 0.875], [1242, 0.5], [2560, 0], [3969, 0.125], [6400, 0.875], [9087, 0.625],
  [11776, 0.375]];

// The worklet reads the k-rate parameter once per quantum, at its first
// frame: a change inside a quantum is heard from the next one, which is
// where plughost is told to make it.
const plughostAutomation = (changes) =>
  changes.flatMap(([frame, value]) => ['--automate', `${Math.ceil(frame / 128) * 128}:Dry/Wet=${value}`]);

// The worklet in an OfflineAudioContext, inside the page: the output with
// the plug-in's latency lined up as plughost does.
async function workletRender(page, channels, plugin, dryWet, automation, rate) {
  return page.evaluate(async (left, right, plugin, dryWet, automation, rate) => {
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
    const param = node.parameters.get('dryWet');
    for (const [frame, value] of automation) param.setValueAtTime(value, frame / rate);
    source.connect(node).connect(context.destination);
    source.start(0);
    const rendered = await context.startRendering();
    return [0, 1].map((c) => window.__toBase64(rendered.getChannelData(c).subarray(latency)));
  }, toBase64(channels[0]), toBase64(channels[1]), plugin, dryWet, automation, rate);
}

inEachBrowser((fixture) => {
  test('the page opens with no console error and loads the module', async () => {
    const { page, errors } = await openPage(fixture.browser);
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

  const cases = [
    ['brimtone', 0.3, []], ['steady', 0.3, []], ['brimtone', 1, []],
    ['brimtone', 0.25, kAutomation], ['steady', 0.25, kAutomation],
  ];
  for (const [plugin, dryWet, automation] of cases.filter(([, dryWet]) => audioThreadTakes(fixture, dryWet))) {
    const how = automation.length ? `Dry/Wet from ${dryWet} automated` : `Dry/Wet ${dryWet}`;
    test(`the worklet (${plugin}, ${how}) in an OfflineAudioContext equals plughost --block 128`, async () => {
      // Whole render quanta: plughost's last block is as long as the file.
      const frames = Math.floor(fixture.edge.channels[0].length / 128) * 128;
      const channels = audioThreadInput(fixture, fixture.edge.channels.map((c) => c.slice(0, frames)));
      const key = `${plugin}-${dryWet}-${automation.length}`;
      const input = path.join(fixture.dir, `quanta-${key}.wav`);
      fs.writeFileSync(input, encodeWav(channels, fixture.edge.sampleRate, 'float'));
      const want = decodeWav(plughostRender(input, path.join(fixture.dir, `worklet-${key}.wav`),
        { plugin, dryWet, blockSize: 128, extra: plughostAutomation(automation) })).channels;

      const { page, errors } = await openPage(fixture.browser);
      await page.evaluate(pageHelpers);
      const got = await workletRender(page, channels, plugin, dryWet, automation, fixture.edge.sampleRate);
      assertSameChannels(got.map(float32FromBase64), want, 'worklet');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  // Each module loaded by name, through an instance of brimtone.js of its
  // own (a query gives one: load() keeps the first module it compiles, and
  // the page has loaded one already).
  const blockSizes = [1, 128, 333, 512, 4096];
  for (const module of ['brimtone.wasm', 'brimtone-simd.wasm']) {
    test(`render() with ${module} equals plughost --block ${blockSizes.join(' ')}, both plug-ins`, async () => {
      const { page, errors } = await openPage(fixture.browser);
      await page.evaluate(pageHelpers);
      const loaded = await page.evaluate(async (module) => (await (await import(`/brimtone.js?${module}`)).load(`/${module}`)).url,
        module);
      assert.match(loaded, new RegExp(`/${module.replace('.', '\\.')}$`));
      for (const [plugin, dryWet] of [['brimtone', 0.3], ['steady', 1]]) {
        for (const blockSize of blockSizes) {
          const want = decodeWav(plughostRender(path.join(fixture.dir, 'edge-f32.wav'),
            path.join(fixture.dir, `render-${plugin}-${blockSize}.wav`), { plugin, dryWet, blockSize })).channels;
          const got = await page.evaluate(async (left, right, plugin, dryWet, blockSize, module) => {
            const { render } = await import(`/brimtone.js?${module}`);
            const out = await render([window.__fromBase64(left), window.__fromBase64(right)], { plugin, dryWet, blockSize });
            return out.map((c) => window.__toBase64(c));
          }, toBase64(fixture.edge.channels[0]), toBase64(fixture.edge.channels[1]), plugin, dryWet, blockSize, module);
          assertSameChannels(got.map(float32FromBase64), want, `render() ${plugin} block ${blockSize}`);
        }
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
