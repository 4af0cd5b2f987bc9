// The Web Audio Modules in Chromium and Firefox, loaded by a WAM 2.0 host
// set up with the SDK's initializeWamHost: descriptor, the dryWet parameter,
// the four-byte state, and a render in an OfflineAudioContext equal to the
// AudioWorklet's (plughost --block 128, the render quantum) byte for byte;
// and Dry/Wet automated by WAM events that split every render quantum, on
// distinct left and right inputs, equal to plughost's blocks of the slices;
// and the node's gain meter.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { decodeWav, encodeWav } from '../../wav.js';
import { firstDifference, plughostRender } from '../native.mjs';
import { assertMeterUpdates, audioThreadInput, audioThreadTakes, float32FromBase64, inEachBrowser, openPage, pageHelpers, toBase64 } from './browsers.mjs';

inEachBrowser((fixture) => {
  // Dry/Wet set through the parameter, or through the state's four bytes;
  // at 48 kHz, and the same samples at 44.1 and 96 kHz.
  const cases = [['brimtone', 0.3, 'parameter', 48000], ['steady', 0.75, 'state', 48000], ['steady', 1, 'state', 48000],
    ['brimtone', 1, 'state', 48000], ['brimtone', 0.3, 'parameter', 44100], ['steady', 0.75, 'state', 96000]];
  for (const [plugin, dryWet, how, rate] of cases.filter(([, dryWet]) => audioThreadTakes(fixture, dryWet))) {
    test(`WAM ${plugin}: Dry/Wet ${dryWet} set by ${how}, ${rate} Hz, render equals the worklet's`, async () => {
      const frames = Math.floor(fixture.edge.channels[0].length / 128) * 128;
      const channels = audioThreadInput(fixture, fixture.edge.channels.map((c) => c.slice(0, frames)));
      const input = path.join(fixture.dir, `wam-in-${plugin}-${rate}.wav`);
      fs.writeFileSync(input, encodeWav(channels, rate, 'float'));
      const want = decodeWav(plughostRender(input, path.join(fixture.dir, `wam-${plugin}-${dryWet}-${rate}.wav`),
        { plugin, dryWet, blockSize: 128 })).channels;

      const { page, errors } = await openPage(fixture.browser);
      await page.evaluate(pageHelpers);
      const result = await page.evaluate(async (left, right, plugin, dryWet, how, rate) => {
        const { initializeWamHost } = await import('/node_modules/@webaudiomodules/sdk/dist/index.js');
        const input = [window.__fromBase64(left), window.__fromBase64(right)];
        const latency = plugin === 'steady' ? 512 : 0;
        const context = new OfflineAudioContext({ numberOfChannels: 2, length: input[0].length + latency, sampleRate: rate });
        const [hostGroupId] = await initializeWamHost(context);
        const { default: Wam } = await import(`/wam/${plugin}.js`);
        const wam = await Wam.createInstance(hostGroupId, context);
        const node = wam.audioNode;
        const info = await node.getParameterInfo();
        const stateBytes = new Uint8Array(new Float32Array([dryWet]).buffer);
        if (how === 'parameter') {
          await node.setParameterValues({ dryWet: { id: 'dryWet', value: dryWet, normalized: false } });
        } else {
          await node.setState(stateBytes);
        }
        const values = await node.getParameterValues(false);
        const state = await node.getState();
        const delay = await node.getCompensationDelay();
        const buffer = context.createBuffer(2, input[0].length, rate);
        buffer.copyToChannel(input[0], 0);
        buffer.copyToChannel(input[1], 1);
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.connect(node).connect(context.destination);
        source.start(0);
        const rendered = await context.startRendering();
        return {
          descriptor: wam.descriptor,
          info: { ...info.dryWet },
          value: values.dryWet.value,
          state: [...new Uint8Array(state)],
          wantState: [...stateBytes],
          delay,
          out: [0, 1].map((c) => window.__toBase64(rendered.getChannelData(c).subarray(latency))),
        };
      }, toBase64(channels[0]), toBase64(channels[1]), plugin, dryWet, how, rate);

      assert.equal(result.descriptor.identifier, plugin === 'steady' ? 'com.marrowlynx.brimtone-steady' : 'com.marrowlynx.brimtone');
      assert.equal(result.descriptor.name, plugin === 'steady' ? 'Brimtone Steady' : 'Brimtone');
      assert.equal(result.descriptor.apiVersion, '2.0.0');
      assert.equal(result.descriptor.hasAudioInput && result.descriptor.hasAudioOutput, true);
      assert.equal(result.info.label, 'Dry/Wet');
      assert.deepEqual([result.info.minValue, result.info.maxValue, result.info.defaultValue], [0, 1, 0]);
      assert.equal(Math.fround(result.value), Math.fround(dryWet));
      assert.deepEqual(result.state, result.wantState, 'the state is the four bytes of the Dry/Wet float');
      assert.equal(result.delay, plugin === 'steady' ? 512 / rate : 0);
      const got = result.out.map(float32FromBase64);
      for (let c = 0; c < 2; c++) {
        assert.equal(firstDifference(new Uint8Array(got[c].buffer), new Uint8Array(want[c].buffer)), null, `channel ${c}`);
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  // Every render quantum split at frame 64 by a WAM automation event (some
  // change Dry/Wet, some repeat it), and a few events on quantum boundaries:
  // the processor renders each slice as one block, which is plughost's render
  // in blocks of 64 with the same changes. The node's meter events come at
  // the slice ends every 1600 frames (48 kHz, 30 a second), a slice's first
  // frame counted from its own start, whichever half of a quantum it is;
  // each reading is the plug-in's gain after that slice, as plughost's
  // --meter gives it for the CLAP plug-in's block ending there.
  test('WAM brimtone: events that split every quantum render as plughost --block 64 with those changes, meter every 1600 frames', async () => {
    const frames = Math.floor(fixture.edge.channels[0].length / 128) * 128;
    const channels = audioThreadInput(fixture, fixture.edge.channels.map((c) => c.slice(0, frames)));
    // A slice that reads the wrong channel must change the output.
    assert.notEqual(firstDifference(new Uint8Array(channels[0].buffer), new Uint8Array(channels[1].buffer)), null);
    const kValues = [0.25, 0.25, 1, 0.5, 0.75, 0, 0.125, 1, 1, 0.625];
    const events = [];
    for (let q = 0; q < frames / 128; q++) {
      events.push([q * 128 + 64, kValues[q % kValues.length]]);
      if (q % 7 === 3) events.push([q * 128, kValues[(q + 5) % kValues.length]]);
    }
    events.sort((a, b) => a[0] - b[0]);
    const input = path.join(fixture.dir, 'wam-split-in.wav');
    fs.writeFileSync(input, encodeWav(channels, fixture.edge.sampleRate, 'float'));
    const want = decodeWav(plughostRender(input, path.join(fixture.dir, 'wam-split.wav'), {
      plugin: 'brimtone', dryWet: 0.5, blockSize: 64,
      extra: events.flatMap(([frame, value]) => ['--automate', `${frame}:Dry/Wet=${value}`]),
    })).channels;

    const meterCsv = path.join(fixture.dir, 'wam-split-meter.csv');
    plughostRender(input, path.join(fixture.dir, 'wam-split-clap.wav'), {
      plugin: 'brimtone', format: 'clap', dryWet: 0.5, blockSize: 64,
      extra: ['--meter', meterCsv, ...events.flatMap(([frame, value]) => ['--automate', `${frame}:Dry/Wet=${value}`])],
    });
    // The gain after each block, by the output frame after it.
    const gainAfter = new Map(fs.readFileSync(meterCsv, 'utf8').trim().split('\n').slice(1).map((row) => {
      const [frame, n, db] = row.split(',').map(Number);
      return [frame + n, db];
    }));

    const { page, errors } = await openPage(fixture.browser);
    await page.evaluate(pageHelpers);
    const { out, updates } = await page.evaluate(async (left, right, events, rate) => {
      const { initializeWamHost } = await import('/node_modules/@webaudiomodules/sdk/dist/index.js');
      const input = [window.__fromBase64(left), window.__fromBase64(right)];
      const context = new OfflineAudioContext({ numberOfChannels: 2, length: input[0].length, sampleRate: rate });
      const [hostGroupId] = await initializeWamHost(context);
      const { default: Wam } = await import('/wam/brimtone.js');
      const wam = await Wam.createInstance(hostGroupId, context);
      const node = wam.audioNode;
      await node.setParameterValues({ dryWet: { id: 'dryWet', value: 0.5, normalized: false } });
      node.scheduleEvents(...events.map(([frame, value]) => ({
        type: 'wam-automation', time: frame / rate, data: { id: 'dryWet', value, normalized: false },
      })));
      const updates = [];
      node.addEventListener('meter', ({ detail }) => updates.push({ ...detail }));
      // A round trip through the processor's port: the events before it
      // have arrived when it answers.
      await node.getParameterValues(false);
      const buffer = context.createBuffer(2, input[0].length, rate);
      buffer.copyToChannel(input[0], 0);
      buffer.copyToChannel(input[1], 1);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(node).connect(context.destination);
      source.start(0);
      const rendered = await context.startRendering();
      const expected = Math.floor(input[0].length / 1600);
      for (let wait = 0; wait < 100 && updates.length < expected; wait++) await new Promise((r) => setTimeout(r, 50));
      return { out: [0, 1].map((c) => window.__toBase64(rendered.getChannelData(c))), updates };
    }, toBase64(channels[0]), toBase64(channels[1]), events, fixture.edge.sampleRate);
    const got = out.map(float32FromBase64);
    for (let c = 0; c < 2; c++) {
      assert.equal(firstDifference(new Uint8Array(got[c].buffer), new Uint8Array(want[c].buffer)), null, `channel ${c}`);
    }
    assert.equal(fixture.edge.sampleRate, 48000);
    assert.deepEqual(updates.map((u) => u.frame), Array.from({ length: Math.floor(frames / 1600) }, (_, k) => (k + 1) * 1600),
      'a meter event at the slice end every 1600 frames');
    const moved = new Set();
    for (const u of updates) {
      const db = gainAfter.get(u.frame);
      assert.ok(Math.abs(u.both - db) <= 1e-6 * Math.max(1, Math.abs(db)), `meter at ${u.frame}: ${u.both} dB, plughost ${db} dB`);
      moved.add(u.both);
    }
    assert.ok(moved.size > 3, `the meter moves: ${[...moved].join(', ')}`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The node's gain meter: a 'meter' event about 30 times a second, at the
  // first slice end past each 1600 frames (48 kHz; 1470 at 44.1 kHz; with
  // no events a slice is the render quantum), each reading equal to render()'s at that frame
  // with 128-frame blocks; node.gainMeter holds the last one.
  for (const [plugin, dryWet, rate] of [['brimtone', 0.3, 48000], ['steady', 0.5, 48000], ['brimtone', 0.3, 44100]]) {
    test(`WAM ${plugin}: the node's gain meter at ${rate} Hz, each reading equal to render()'s at its frame`, async () => {
      const frames = Math.floor(fixture.edge.channels[0].length / 128) * 128;
      const channels = audioThreadInput(fixture, fixture.edge.channels.map((c) => c.slice(0, frames)));
      const { page, errors } = await openPage(fixture.browser);
      await page.evaluate(pageHelpers);
      const { updates, last, rendered, meter } = await page.evaluate(async (left, right, plugin, dryWet, rate) => {
        const { initializeWamHost } = await import('/node_modules/@webaudiomodules/sdk/dist/index.js');
        const { render } = await import('/brimtone.js');
        const input = [window.__fromBase64(left), window.__fromBase64(right)];
        const latency = plugin === 'steady' ? 512 : 0;
        const context = new OfflineAudioContext({ numberOfChannels: 2, length: input[0].length + latency, sampleRate: rate });
        const [hostGroupId] = await initializeWamHost(context);
        const { default: Wam } = await import(`/wam/${plugin}.js`);
        const wam = await Wam.createInstance(hostGroupId, context);
        const node = wam.audioNode;
        await node.setParameterValues({ dryWet: { id: 'dryWet', value: dryWet, normalized: false } });
        const updates = [];
        node.addEventListener('meter', ({ detail }) => updates.push({ ...detail }));
        const buffer = context.createBuffer(2, input[0].length, rate);
        buffer.copyToChannel(input[0], 0);
        buffer.copyToChannel(input[1], 1);
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.connect(node).connect(context.destination);
        source.start(0);
        await context.startRendering();
        const quanta = Math.ceil((input[0].length + latency) / 128);
        const expected = Math.floor((quanta * 128) / Math.round(rate / 30));
        for (let wait = 0; wait < 100 && updates.length < expected; wait++) await new Promise((r) => setTimeout(r, 50));
        const { meter } = await render(input, { plugin, dryWet, blockSize: 128, meter: true });
        return { updates, last: node.gainMeter, rendered: quanta * 128,
          meter: { end: [...meter.end], left: [...meter.left], right: [...meter.right], both: [...meter.both] } };
      }, toBase64(channels[0]), toBase64(channels[1]), plugin, dryWet, rate);
      assertMeterUpdates(updates, meter, { frames, rendered, latency: plugin === 'steady' ? 512 : 0, rate });
      assert.deepEqual(last, updates.at(-1));
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
