// The page's own flow in Chromium and Firefox: choose a file, set Dry/Wet
// from the keyboard, pick Brimtone Steady, render, download; the WAV equals
// plughost's render byte for byte, as 32-bit float and as 24-bit. Files the
// page cannot take each get their message. A screenshot of the page goes to
// BRIMTONE_WEB_ARTIFACTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { decodeWav, encodeWav } from '../../wav.js';
import { firstDifference, plughostLoudness, plughostRender } from '../native.mjs';
import { download, inEachBrowser, openPage } from './browsers.mjs';

const artifacts = process.env.BRIMTONE_WEB_ARTIFACTS;

inEachBrowser((fixture) => {
  const dir = () => fixture.dir;

  async function readyPage() {
    const opened = await openPage(fixture.browser);
    await opened.page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
    return opened;
  }

  test('choose a file, set Dry/Wet, render, download: the WAV equals plughost render', async () => {
    const input = path.join(dir(), 'edge-f32.wav');
    const want = plughostRender(input, path.join(dir(), 'page-steady.wav'), { plugin: 'steady', dryWet: 0.3, blockSize: 512 });
    const { page, errors } = await readyPage();

    const chooser = await page.$('#file');
    await chooser.uploadFile(input);
    await page.waitForFunction(() => document.getElementById('source-info').textContent.includes('edge-f32.wav'));
    assert.match(await page.$eval('#source-info', (e) => e.textContent), /stereo, 48000 Hz/);

    // Dry/Wet typed into its field, the plug-in picked, the render started:
    // all from the keyboard.
    await page.focus('#drywet-value');
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Control');
    await page.keyboard.type('0.3');
    assert.equal(await page.$eval('#drywet', (e) => e.value), '0.3');
    await page.focus('#plugin');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.$eval('#plugin', (e) => e.value), 'steady');
    await page.focus('#render');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#download:not([hidden])', { timeout: 30000 });
    assert.equal(await page.$eval('#progress', (e) => e.value), 1);
    await assertGainCurve(page, { plugin: 'steady', dryWet: 0.3 });
    // The edge input's NaN and infinite samples counted as plughost counts them.
    assert.deepEqual(await shownLoudness(page), plughostLoudness(input, path.join(dir(), 'page-steady-loudness.wav'),
      { plugin: 'steady', dryWet: 0.3 }));
    if (artifacts) await page.screenshot({ path: path.join(artifacts, `page-${fixture.name}.png`), fullPage: true });

    const file = await download(fixture.browser, page, '#download');
    assert.equal(path.basename(file), 'edge-f32-brimtone-steady.wav');
    assert.equal(firstDifference(fs.readFileSync(file), want), null);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The gain curve under the output waveform: drawn, and labelled with the
  // lowest and highest of render()'s per-block gains for the page's audio.
  async function assertGainCurve(page, { plugin, dryWet }) {
    const { label, inked, range } = await page.evaluate(async (plugin, dryWet) => {
      const canvas = document.getElementById('gain-curve');
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let inked = 0;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) inked++;
      const { render } = await import('/brimtone.js');
      const file = document.getElementById('file').files[0];
      const { decodeWav } = await import('/wav.js');
      const { demo } = await import('/brimtone.js');
      const input = file ? decodeWav(new Uint8Array(await file.arrayBuffer())).channels : (await demo()).channels;
      const { meter } = await render(input, { plugin, dryWet, blockSize: 512, meter: true });
      return { label: canvas.getAttribute('aria-label'), inked, range: [Math.min(...meter.both), Math.max(...meter.both)] };
    }, plugin, dryWet);
    const text = (db) => `${db > 0 ? '+' : ''}${db.toFixed(1)} dB`;
    assert.equal(label, `Gain per block: ${text(range[0])} to ${text(range[1])}`);
    assert.ok(range[0] < range[1], `the gain changes: ${range}`);
    assert.ok(inked > 960, `the curve is drawn (${inked} pixels)`);
  }

  const shownLoudness = async (page) => ({
    in: await page.$eval('#loudness-in', (e) => e.textContent),
    out: await page.$eval('#loudness-out', (e) => e.textContent),
  });

  // Loudness before and after a render: the figures plughost render
  // --loudness prints for the same file (libebur128), to its two decimals.
  // A full-scale 997 Hz sine in one channel of a stereo file is BS.1770's
  // calibration, -3.01 LUFS; silence reads "silence"; a mono file at
  // 44.1 kHz of a swelling tone and noise, through Brimtone Steady; a quiet
  // passage, five seconds at -62 LUFS then five at -71 LUFS, whose blocks
  // below the -70 LUFS absolute gate stay out of the relative gate's pass
  // too (-62.12 LUFS, not -64.50).
  test('loudness before and after "Render whole file" equals plughost --loudness', async () => {
    const tone = (rate, frames, channels, sample) =>
      Array.from({ length: channels }, (_, c) => Float32Array.from({ length: frames }, (_, i) => sample(i, c, rate)));
    let seed = 7;
    const noise = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
    const cases = [
      ['tone-997.wav', 48000, tone(48000, 48000 * 5, 2, (i, c, r) => (c === 0 ? Math.sin(2 * Math.PI * 997 * i / r) : 0)),
        'brimtone', 0.5, /^-3\.01 LUFS integrated, /],
      ['silence.wav', 48000, tone(48000, 48000 * 2, 2, () => 0), 'brimtone', 0.5, /^silence, 0\.00 LU range, -inf dBTP true peak$/],
      ['swell-mono.wav', 44100, tone(44100, 44100 * 7, 1, (i, c, r) =>
        (0.05 + 0.9 * Math.abs(Math.sin(2 * Math.PI * 0.2 * i / r))) * (0.6 * Math.sin(2 * Math.PI * 440 * i / r) + 0.3 * noise())),
      'steady', 0.7, /LUFS integrated/],
      // A 997 Hz sine of amplitude a in both channels reads 20 log10(a) LUFS.
      ['quiet.wav', 48000, tone(48000, 48000 * 10, 2, (i, c, r) =>
        10 ** ((i < 5 * r ? -62 : -71) / 20) * Math.sin(2 * Math.PI * 997 * i / r)), 'brimtone', 0.4,
      /^-62\.12 LUFS integrated, /],
    ];
    const { page, errors } = await readyPage();
    const chooser = await page.$('#file');
    for (const [name, rate, channels, plugin, dryWet, input] of cases) {
      const file = path.join(dir(), name);
      fs.writeFileSync(file, encodeWav(channels, rate, 'float'));
      const rendered = path.join(dir(), `loudness-${name}`);
      const printed = plughostLoudness(file, rendered, { plugin, dryWet });
      // The page measures the file it writes: plughost's render, whose
      // output is stereo even for a mono file (both channels the same),
      // where the page's is mono (its left channel). That file's figures
      // are what plughost prints for it as an input.
      const written = path.join(dir(), `written-${name}`);
      fs.writeFileSync(written, encodeWav(decodeWav(fs.readFileSync(rendered)).channels.slice(0, channels.length), rate, 'float'));
      const want = { in: printed.in, out: plughostLoudness(written, path.join(dir(), `again-${name}`), { plugin, dryWet }).in };
      if (channels.length === 2) assert.equal(want.out, printed.out, `${name}: the written file is plughost's output`);
      await chooser.uploadFile(file);
      await page.waitForFunction((name) => document.getElementById('source-info').textContent.startsWith(name), {}, name);
      await page.select('#plugin', plugin);
      await page.$eval('#drywet-value', (e, v) => { e.value = v; e.dispatchEvent(new Event('input')); }, String(dryWet));
      await page.click('#render');
      await page.waitForSelector('#loudness:not([hidden])', { timeout: 30000 });
      assert.deepEqual(await shownLoudness(page), want, name);
      assert.match(want.in, input, `${name}: plughost's input figure`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  // A button pressed from the keyboard in Chromium; in Firefox, where
  // BiDi's Enter on a focused button is now and then lost here, clicked.
  async function press(page, selector) {
    if (fixture.name === 'chromium') {
      await page.focus(selector);
      await page.keyboard.press('Enter');
    } else {
      await page.click(selector);
    }
  }

  async function playLive(page) {
    await page.focus('#play');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('play').getAttribute('aria-pressed') === 'true');
    // The live meter moves: the demo's loud, quiet and silent passages each
    // get their gain, read from the worklet about 30 times a second.
    const shown = await page.evaluate(async () => {
      const seen = [];
      const meter = document.getElementById('gain-meter');
      const observer = new MutationObserver(() => seen.push([document.getElementById('gain-value').textContent,
        Number(meter.getAttribute('aria-valuenow'))]));
      observer.observe(meter, { attributes: true, attributeFilter: ['aria-valuenow'] });
      await new Promise((resolve) => setTimeout(resolve, 2500));
      observer.disconnect();
      return seen;
    });
    assert.ok(shown.length >= 10, `meter updates in 2.5 s: ${shown.length}`);
    const values = new Set(shown.map(([, db]) => db));
    assert.ok(values.size >= 3, `the meter moves: ${[...values].join(', ')}`);
    for (const [text, db] of shown) {
      assert.ok(db >= -96 && db <= 96, `${db} dB`);
      assert.equal(text, `${db > 0 ? '+' : ''}${db.toFixed(1)} dB`);
    }
    await page.focus('#bypass');
    await page.keyboard.press(' ');
    assert.equal(await page.$eval('#bypass', (e) => e.checked), true);
    await page.keyboard.press(' ');
    await page.focus('#drywet');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.$eval('#drywet-value', (e) => e.value), '0.501');
    await page.keyboard.press('ArrowLeft');
    await new Promise((resolve) => setTimeout(resolve, 300));
    await page.focus('#play');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('play').getAttribute('aria-pressed') === 'false');
  }

  test('the demo signal from the keyboard: play with A/B and Dry/Wet live, render, download equals plughost', async () => {
    const want = path.join(dir(), 'demo.wav');
    plughostRender(null, want, { plugin: 'brimtone', dryWet: 0.5, blockSize: 512, extra: ['--format', 'float'] });
    const { page, errors } = await readyPage();
    await press(page, '#demo');
    await page.waitForFunction(() => document.getElementById('source-info').textContent.startsWith('Demo signal'));
    assert.match(await page.$eval('#source-info', (e) => e.textContent), /stereo, 48000 Hz, 10\.00 s/);

    // Live: play, the A/B switch, Dry/Wet moved while playing, stop. Not in
    // Firefox: headless here, without a sound device, its AudioContext now
    // and then never starts, so the page never plays; the render and the
    // downloads below are tested there too.
    if (fixture.name === 'chromium') await playLive(page);

    await press(page, '#render');
    await page.waitForSelector('#download:not([hidden])', { timeout: 60000 });
    await assertGainCurve(page, { plugin: 'brimtone', dryWet: 0.5 });
    assert.deepEqual(await shownLoudness(page), plughostLoudness(null, path.join(dir(), 'demo-loudness.wav'),
      { plugin: 'brimtone', dryWet: 0.5 }), 'the loudness plughost prints for the demo');
    const file = await download(fixture.browser, page, '#download');
    assert.equal(path.basename(file), 'Demo signal-brimtone.wav');
    assert.equal(firstDifference(fs.readFileSync(file), fs.readFileSync(want)), null);

    // The same render as 24-bit: plughost writes its demo render in 24 bits.
    const want24 = plughostRender(null, path.join(dir(), 'demo-24.wav'), { plugin: 'brimtone', dryWet: 0.5, blockSize: 512 });
    await page.select('#format', 'pcm24');
    await page.click('#render');
    await page.waitForSelector('#download:not([hidden])', { timeout: 60000 });
    const file24 = await download(fixture.browser, page, '#download');
    assert.equal(firstDifference(fs.readFileSync(file24), want24), null, '24-bit');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('files the page cannot take each get their message', async () => {
    const { sampleRate, channels } = decodeWav(fs.readFileSync(path.join(dir(), 'edge-f32.wav')));
    const short = channels.map((c) => c.slice(0, 4800));
    const cases = [
      ['empty.wav', new Uint8Array(0), /"empty\.wav" is empty/],
      ['noise.mp3', Uint8Array.from({ length: 4096 }, (_, i) => (i * 7919) % 251), /"noise\.mp3" could not be decoded/],
      ['broken.wav', new TextEncoder().encode('RIFF....WAVEdata'), /"broken\.wav" could not be decoded/],
      ['no-samples.wav', encodeWav(channels.map(() => new Float32Array(0)), sampleRate, 'float'), /holds no samples/],
      ['three.wav', encodeWav([...short, short[0]], sampleRate, 'float'), /has 3 channels: Brimtone takes mono or stereo only/],
      ['slow.wav', encodeWav(short, 4000, 'float'), /sample rate of 4000 Hz: use 8 kHz to 384 kHz/],
      ['fast.wav', encodeWav(short, 400000, 'pcm24'), /sample rate of 400000 Hz/],
    ];
    const { page, errors } = await readyPage();
    const chooser = await page.$('#file');
    for (const [name, bytes, message] of cases) {
      const file = path.join(dir(), name);
      fs.writeFileSync(file, bytes);
      await page.$eval('#message', (e) => { e.textContent = ''; });
      await chooser.uploadFile(file);
      await page.waitForFunction(() => document.getElementById('message').classList.contains('error'), { timeout: 10000 });
      const shown = await page.$eval('#message', (e) => e.textContent);
      assert.match(shown, message, name);
      assert.equal(await page.$eval('#render', (e) => e.disabled), true, `${name}: nothing to render`);
      // The page still takes a good file after each bad one.
      await page.$eval('#message', (e) => { e.textContent = ''; e.classList.remove('error'); });
    }
    await chooser.uploadFile(path.join(dir(), 'edge-f32.wav'));
    await page.waitForFunction(() => !document.getElementById('render').disabled);
    assert.deepEqual(errors.filter((e) => !/decod/i.test(e)), []);
    await page.close();
  });
});
