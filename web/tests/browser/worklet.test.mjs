// In Chromium and Firefox: the page opens cleanly; the AudioWorklet renders
// the edge input in an OfflineAudioContext equal to `plughost render --block
// 128` (the render quantum), with Dry/Wet fixed and with Dry/Wet automated
// on its AudioParam; render() equals `plughost render --block N` at every
// block size, in both modules. The gain meter: render()'s per-block gains
// against the gains worked out from each block's peak, and the worklet's
// live updates (30 a second) against render()'s at the same frames.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { decodeWav, encodeWav } from '../../wav.js';
import { firstDifference, plughostRender } from '../native.mjs';
import { assertMeterUpdates, audioThreadInput, audioThreadTakes, float32FromBase64, inEachBrowser, openPage, pageHelpers, toBase64 } from './browsers.mjs';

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

// A stereo signal whose 512-frame blocks each have a level of their own per
// channel (a 441 Hz sine at a table's amplitudes, clipping ones included),
// 12 blocks and 200 frames more.
function steppedSine(sampleRate) {
  const amplitudes = [[0.5, 0.02], [0.05, 1], [1, 0.25], [2.5, 0.7], [0.2, 4], [4, 0.1], [0.01, 0.6], [0.8, 0.8],
    [0.3, 1.5], [1.25, 0.03], [0.6, 0.2], [0.09, 2], [0.7, 0.4]];
  const frames = 12 * 512 + 200;
  return [0, 1].map((c) => Float32Array.from({ length: frames },
    (_, i) => amplitudes[Math.floor(i / 512)][c] * Math.sin(2 * Math.PI * 441 * (i + 37 * c) / sampleRate + 0.3)));
}

// The meter from first principles: Dry/Wet A mixes a dry share of
// (1 - A)^3 with a wet share of 1 minus that; a block whose loudest sample
// is p has the target gain 1 / max(dry, p), which holds to its end; so the
// block's last frame gets wet / max(dry, p) + dry, in dB.
function expectedMeterDb(samples, from, to, dryWet) {
  let peak = 0;
  for (let i = from; i < Math.min(to, samples.length); i++) peak = Math.max(peak, Math.abs(samples[i]));
  const dry = (1 - Math.fround(dryWet)) ** 3;
  return 20 * Math.log10((1 - dry) / Math.max(dry, peak) + dry);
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

  // The edge input's samples at 48 kHz, and in contexts (and files) at
  // 44.1 and 96 kHz.
  const cases = [
    ['brimtone', 0.3, [], 48000], ['steady', 0.3, [], 48000], ['brimtone', 1, [], 48000],
    ['brimtone', 0.25, kAutomation, 48000], ['steady', 0.25, kAutomation, 48000],
    ['brimtone', 0.3, [], 44100], ['steady', 0.25, kAutomation, 44100],
    ['steady', 0.3, [], 96000], ['brimtone', 0.25, kAutomation, 96000],
  ];
  for (const [plugin, dryWet, automation, rate] of cases.filter(([, dryWet]) => audioThreadTakes(fixture, dryWet))) {
    const how = automation.length ? `Dry/Wet from ${dryWet} automated` : `Dry/Wet ${dryWet}`;
    test(`the worklet (${plugin}, ${how}, ${rate} Hz) in an OfflineAudioContext equals plughost --block 128`, async () => {
      // Whole render quanta: plughost's last block is as long as the file.
      const frames = Math.floor(fixture.edge.channels[0].length / 128) * 128;
      const channels = audioThreadInput(fixture, fixture.edge.channels.map((c) => c.slice(0, frames)));
      const key = `${plugin}-${dryWet}-${automation.length}-${rate}`;
      const input = path.join(fixture.dir, `quanta-${key}.wav`);
      fs.writeFileSync(input, encodeWav(channels, rate, 'float'));
      const want = decodeWav(plughostRender(input, path.join(fixture.dir, `worklet-${key}.wav`),
        { plugin, dryWet, blockSize: 128, extra: plughostAutomation(automation) })).channels;

      const { page, errors } = await openPage(fixture.browser);
      await page.evaluate(pageHelpers);
      const got = await workletRender(page, channels, plugin, dryWet, automation, rate);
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

  test('render() with meter: each block\'s gain from first principles, both plug-ins, three block sizes and Dry/Wet', async () => {
    const rate = 48000;
    const input = steppedSine(rate);
    const { page, errors } = await openPage(fixture.browser);
    await page.evaluate(pageHelpers);
    for (const plugin of ['brimtone', 'steady']) {
      for (const blockSize of [64, 512, 1000]) {
        for (const dryWet of [0, 0.3, 1]) {
          const what = `${plugin}, block ${blockSize}, Dry/Wet ${dryWet}`;
          const got = await page.evaluate(async (left, right, plugin, dryWet, blockSize) => {
            const { render } = await import('/brimtone.js');
            const { channels, meter } = await render([window.__fromBase64(left), window.__fromBase64(right)],
              { plugin, dryWet, blockSize, meter: true });
            return { frames: channels[0].length, end: [...meter.end], left: [...meter.left], right: [...meter.right],
              both: [...meter.both] };
          }, toBase64(input[0]), toBase64(input[1]), plugin, dryWet, blockSize);
          assert.equal(got.frames, input[0].length, what);
          // One entry per host block that writes output, ending where it ends.
          const ends = [];
          for (let end = Math.min(blockSize, input[0].length); ; end = Math.min(end + blockSize, input[0].length)) {
            ends.push(end);
            if (end === input[0].length) break;
          }
          if (plugin === 'steady') {
            // The latency's blocks write nothing; the first that does ends
            // where its output past the 512 frames of latency ends.
            assert.equal(got.end.at(-1), input[0].length, `${what}: last entry`);
          } else {
            assert.deepEqual(got.end, ends, `${what}: entries`);
          }
          for (let i = 0; i < got.end.length; i++) {
            // Brimtone: the host block itself. Steady: the fixed 512-frame
            // block whose output holds the block's last output frame.
            const [from, to] = plugin === 'steady'
              ? [Math.floor((got.end[i] - 1) / 512) * 512, Math.floor((got.end[i] - 1) / 512) * 512 + 512]
              : [i === 0 ? 0 : got.end[i - 1], got.end[i]];
            const want = input.map((c) => expectedMeterDb(c, from, to, dryWet));
            for (const [c, key] of [[0, 'left'], [1, 'right']]) {
              assert.ok(Math.abs(got[key][i] - want[c]) < 1e-3,
                `${what}: block ${i} (frames ${from} to ${to}) ${key} ${got[key][i]} dB, want ${want[c]} dB`);
            }
            if (dryWet === 0) assert.ok(got.left[i] === 0 && got.right[i] === 0, `${what}: exactly 0 dB`);
            const larger = Math.abs(got.right[i]) > Math.abs(got.left[i]) ? got.right[i] : got.left[i];
            assert.equal(got.both[i], larger, `${what}: block ${i}, the channel that changes the level more`);
          }
        }
      }
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The live meter's updates, from an OfflineAudioContext: one every 1600
  // frames at 48 kHz (30 a second; 1470 at 44.1 kHz, 735 at 22.05 kHz),
  // each the reading render() gives at the same frame with 128-frame blocks.
  for (const [plugin, dryWet, rate] of [['brimtone', 0.3, 48000], ['steady', 0.5, 48000], ['brimtone', 0.3, 44100],
    ['steady', 0.5, 22050]]) {
    test(`the worklet's meter (${plugin}, Dry/Wet ${dryWet}, ${rate} Hz): 30 updates a second, each equal to render()'s at its frame`, async () => {
      const frames = Math.floor(fixture.edge.channels[0].length / 128) * 128;
      const channels = audioThreadInput(fixture, fixture.edge.channels.map((c) => c.slice(0, frames)));
      const { page, errors } = await openPage(fixture.browser);
      await page.evaluate(pageHelpers);
      const { updates, rendered, meter } = await page.evaluate(async (left, right, plugin, dryWet, rate) => {
        const { createNode, render } = await import('/brimtone.js');
        const input = [window.__fromBase64(left), window.__fromBase64(right)];
        const latency = plugin === 'steady' ? 512 : 0;
        const context = new OfflineAudioContext({ numberOfChannels: 2, length: input[0].length + latency, sampleRate: rate });
        const buffer = context.createBuffer(2, input[0].length, rate);
        buffer.copyToChannel(input[0], 0);
        buffer.copyToChannel(input[1], 1);
        const source = context.createBufferSource();
        source.buffer = buffer;
        const node = await createNode(context, { plugin, dryWet });
        const updates = [];
        node.port.onmessage = ({ data }) => { if (data.type === 'meter') updates.push({ ...data }); };
        source.connect(node).connect(context.destination);
        source.start(0);
        await context.startRendering();
        const quanta = Math.ceil((input[0].length + latency) / 128);
        const expected = Math.floor((quanta * 128) / Math.round(rate / 30));
        for (let wait = 0; wait < 100 && updates.length < expected; wait++) await new Promise((r) => setTimeout(r, 50));
        const { meter } = await render(input, { plugin, dryWet, blockSize: 128, meter: true });
        return { updates, rendered: quanta * 128,
          meter: { end: [...meter.end], left: [...meter.left], right: [...meter.right], both: [...meter.both] } };
      }, toBase64(channels[0]), toBase64(channels[1]), plugin, dryWet, rate);
      assertMeterUpdates(updates, meter, { frames, rendered, latency: plugin === 'steady' ? 512 : 0, rate });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
