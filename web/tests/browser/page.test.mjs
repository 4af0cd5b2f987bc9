// The page's own flow in Chromium and Firefox: choose a file, set Dry/Wet
// from the keyboard, pick Brimtone Steady, render, download; the WAV equals
// plughost's render byte for byte, as 32-bit float and as 24-bit. Files the
// browser decodes (FLAC, Ogg Vorbis, MP3, AAC) keep their own sample rate.
// Files the page cannot take each get their message beside the file control,
// and the audio loaded before stays. Dry/Wet typed out of range shows the
// value used; the waveforms have a time axis and name their channels, and
// the output waveform follows playback. A screenshot of the page goes to
// BRIMTONE_WEB_ARTIFACTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { decodeWav, encodeWav } from '../../wav.js';
import { timeTicks } from '../../timeline.js';
import { ffmpegEncode, firstDifference, plughostLoudness, plughostRender } from '../native.mjs';
import { download, float32FromBase64, inEachBrowser, openPage, pageHelpers } from './browsers.mjs';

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
    // The render's length as time: the edge input's 12007 frames at 48 kHz.
    assert.match(await page.$eval('#message', (e) => e.textContent), /^Rendered 0\.25 s of audio in \d+\.\d s\.$/);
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

  // The same through the page at other rates: the edge input's samples in
  // files at 44.1, 96 and 22.05 kHz, both plug-ins, both WAV formats; each
  // download equals plughost's render of that file.
  test('at 44.1, 96 and 22.05 kHz the page\'s downloads equal plughost render', async () => {
    const cases = [[44100, 'steady', 0.3, 'float'], [44100, 'brimtone', 0.7, 'pcm24'], [96000, 'brimtone', 0.3, 'float'],
      [96000, 'steady', 1, 'pcm24'], [22050, 'brimtone', 1, 'float']];
    const { page, errors } = await readyPage();
    const chooser = await page.$('#file');
    for (const [rate, plugin, dryWet, format] of cases) {
      const what = `${rate} Hz, ${plugin}, Dry/Wet ${dryWet}, ${format}`;
      const input = path.join(dir(), `edge-${rate}.wav`);
      fs.writeFileSync(input, encodeWav(fixture.edge.channels, rate, 'float'));
      const want = plughostRender(input, path.join(dir(), `rate-${rate}-${plugin}-${format}.wav`),
        { plugin, dryWet, blockSize: 512, extra: ['--format', format] });
      await chooser.uploadFile(input);
      await page.waitForFunction((rate) => document.getElementById('source-info').textContent === `edge-${rate}.wav: stereo, ` +
        `${rate} Hz, ${(12007 / rate).toFixed(2)} s`, {}, rate);
      await page.select('#plugin', plugin);
      await page.select('#format', format);
      await page.$eval('#drywet-value', (e, v) => { e.value = v; e.dispatchEvent(new Event('input')); }, String(dryWet));
      await page.click('#render');
      await page.waitForSelector('#download:not([hidden])', { timeout: 30000 });
      const file = await download(fixture.browser, page, '#download');
      assert.equal(firstDifference(fs.readFileSync(file), want), null, what);
    }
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

  // The output waveform while playing, before any render: its columns
  // drawn (a waveform's colour in them) from the start up to the playhead,
  // none past it, more of them and the playhead further on a moment later.
  async function assertOutputFollows(page) {
    const look = () => page.evaluate(() => {
      const canvas = document.getElementById('output-wave');
      const { width, height } = canvas;
      const d = canvas.getContext('2d').getImageData(0, 0, width, height).data;
      let count = 0;
      let last = -1;
      for (let x = 0; x < width; x++) {
        for (let y = 0; y < height; y++) {
          const i = (y * width + x) * 4;
          if (d[i + 3] > 0 && !(d[i] === d[i + 1] && d[i + 1] === d[i + 2])) {
            count++;
            last = x;
            break;
          }
        }
      }
      const heads = [...document.querySelectorAll('.playhead')].map((e) => (e.hidden ? null : Number.parseFloat(e.style.left)));
      return { count, last, width, heads };
    });
    await page.waitForFunction(() => Number.parseFloat(document.querySelector('.playhead').style.left) > 3, { timeout: 5000 });
    const first = await look();
    await new Promise((resolve) => setTimeout(resolve, 800));
    const later = await look();
    for (const seen of [first, later]) {
      assert.equal(new Set(seen.heads).size, 1, `one playhead position on every lane: ${seen.heads}`);
      assert.ok(seen.heads[0] > 0, `the playhead shows: ${seen.heads}`);
      assert.ok(seen.count > 0 && seen.count >= seen.last, `columns from the start drawn: ${JSON.stringify(seen)}`);
      assert.ok(((seen.last + 1) / seen.width) * 100 <= seen.heads[0] + 0.5, `nothing past the playhead: ${JSON.stringify(seen)}`);
    }
    assert.ok(later.heads[0] > first.heads[0] && later.count > first.count, `it follows: ${JSON.stringify([first, later])}`);
  }

  async function playLive(page) {
    await page.focus('#play');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('play').getAttribute('aria-pressed') === 'true');
    await assertOutputFollows(page);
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
    assert.deepEqual(await page.$$eval('.playhead', (all) => all.map((e) => e.hidden)), [true, true, true], 'stopped: no playhead');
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

  // Each file the page cannot take gets its message, beside the file
  // control (the line under it, which the control names as its
  // description); nothing is loaded by it: with nothing loaded before there
  // is nothing to render, and audio loaded before stays, rendering as
  // plughost renders it. A good file clears the message.
  test('files the page cannot take each get their message beside the file control, and the audio loaded before stays', async () => {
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
    const shown = () => page.evaluate(() => ({
      error: document.getElementById('file-error').textContent,
      info: document.getElementById('source-info').textContent,
      message: document.getElementById('message').textContent,
      messageIsError: document.getElementById('message').classList.contains('error'),
      renderDisabled: document.getElementById('render').disabled,
      playDisabled: document.getElementById('play').disabled,
    }));
    async function refused(kept) {
      for (const [name, bytes, message] of cases) {
        const file = path.join(dir(), name);
        fs.writeFileSync(file, bytes);
        await page.$eval('#file-error', (e) => { e.textContent = ''; });
        await chooser.uploadFile(file);
        await page.waitForFunction(() => document.getElementById('file-error').textContent !== '', { timeout: 10000 });
        const now = await shown();
        assert.match(now.error, message, name);
        assert.equal(now.messageIsError, false, `${name}: the error is beside the file control, not below the page`);
        if (kept) {
          assert.match(now.error, new RegExp(` Still loaded: ${kept.name.replace('.', '\\.')}\\.$`), `${name}: says what stays`);
          assert.equal(now.info, kept.info, `${name}: the audio loaded before stays`);
          assert.deepEqual([now.renderDisabled, now.playDisabled], [false, false], `${name}: it still renders and plays`);
        } else {
          assert.deepEqual([now.renderDisabled, now.playDisabled], [true, true], `${name}: nothing to render or play`);
        }
      }
    }
    await refused(null);
    const good = path.join(dir(), 'edge-f32.wav');
    await chooser.uploadFile(good);
    await page.waitForFunction(() => !document.getElementById('render').disabled);
    const loaded = await shown();
    assert.equal(loaded.error, '', 'a good file clears the error');
    await refused({ name: 'edge-f32.wav', info: loaded.info });

    // Beside the file control: the line right under the drop zone that
    // holds it, and the control's description.
    const layout = await page.evaluate(() => {
      const drop = document.getElementById('drop').getBoundingClientRect();
      const error = document.getElementById('file-error');
      const box = error.getBoundingClientRect();
      return { next: document.getElementById('drop').nextElementSibling.id,
        describedBy: document.getElementById('file').getAttribute('aria-describedby'),
        gap: box.top - drop.bottom, height: box.height, left: box.left - drop.left };
    });
    assert.equal(layout.next, 'file-error');
    assert.equal(layout.describedBy, 'file-error');
    assert.ok(layout.gap >= 0 && layout.gap < 24 && layout.height > 0 && Math.abs(layout.left) < 2, JSON.stringify(layout));

    // What stays is the file loaded before: its render equals plughost's.
    const want = plughostRender(good, path.join(dir(), 'kept.wav'), { plugin: 'brimtone', dryWet: 0.5, blockSize: 512 });
    await page.click('#render');
    await page.waitForSelector('#download:not([hidden])', { timeout: 30000 });
    const file = await download(fixture.browser, page, '#download');
    assert.equal(firstDifference(fs.readFileSync(file), want), null);
    assert.deepEqual(errors.filter((e) => !/decod/i.test(e)), []);
    await page.close();
  });
  // Half a second per 1000 frames at most: a 440 Hz tone swelling on the
  // left, noise on the right, stereo at `rate`.
  function testSignal(rate, seconds) {
    let seed = 3;
    const noise = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
    const frames = Math.round(rate * seconds);
    return [
      Float32Array.from({ length: frames }, (_, i) => (0.1 + 0.8 * Math.abs(Math.sin(Math.PI * i / frames))) *
        Math.sin(2 * Math.PI * 440 * i / rate)),
      Float32Array.from({ length: frames }, () => 0.3 * noise()),
    ];
  }

  // The browser's own decoder at `rate` in the page: what the page must
  // hold when it keeps the file's rate.
  async function decodedAt(page, file, rate) {
    await page.evaluate(pageHelpers);
    const bytes = fs.readFileSync(file).toString('base64');
    const got = await page.evaluate(async (text, rate) => {
      const s = atob(text);
      const b = new Uint8Array(s.length);
      for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i);
      const buffer = await new OfflineAudioContext(1, 1, rate).decodeAudioData(b.buffer);
      return { rate: buffer.sampleRate,
        channels: Array.from({ length: buffer.numberOfChannels }, (_, c) => window.__toBase64(buffer.getChannelData(c))) };
    }, bytes, rate);
    assert.equal(got.rate, rate);
    return got.channels.map(float32FromBase64);
  }

  // FLAC (24-bit, which both browsers decode to the file's exact samples, and
  // 16-bit), Ogg Vorbis, MP3 and AAC in MP4, made by ffmpeg: each shows its
  // own rate with no notice, renders and downloads at it, and the download
  // and the loudness figures are plughost's for the browser's decode of the
  // file at that rate (for 24-bit FLAC, plughost's for the file itself: the
  // same samples).
  test('FLAC, Ogg Vorbis, MP3 and AAC files keep their own sample rate: shown, rendered, measured and downloaded at it', async () => {
    const flac24 = ['-c:a', 'flac', '-sample_fmt', 's32', '-bits_per_raw_sample', '24'];
    const cases = [
      ['tone-44100.flac', 44100, flac24, true],
      ['tone-96000.flac', 96000, flac24, true],
      ['tone-44100-16bit.flac', 44100, ['-c:a', 'flac', '-sample_fmt', 's16'], false],
      ['tone-44100.ogg', 44100, ['-c:a', 'libvorbis'], false],
      ['tone-22050.mp3', 22050, ['-c:a', 'libmp3lame', '-b:a', '96k'], false],
      ['tone-44100.m4a', 44100, ['-c:a', 'aac'], false],
    ];
    const { page, errors } = await readyPage();
    const chooser = await page.$('#file');
    await page.$eval('#drywet-value', (e) => { e.value = '0.4'; e.dispatchEvent(new Event('input')); });
    for (const [name, rate, options, lossless] of cases) {
      const source = testSignal(rate, 2);
      const sourceFile = path.join(dir(), `source-${name}.wav`);
      fs.writeFileSync(sourceFile, encodeWav(source, rate, 'float'));
      const file = path.join(dir(), name);
      ffmpegEncode(sourceFile, file, options);

      await chooser.uploadFile(file);
      await page.waitForFunction((name) => document.getElementById('source-info').textContent.startsWith(name), {}, name);
      const shown = await page.evaluate(() => ({ info: document.getElementById('source-info').textContent,
        notice: document.getElementById('source-notice')?.hidden ?? true }));
      const decoded = await decodedAt(page, file, rate);
      assert.equal(shown.info, `${name}: stereo, ${rate} Hz, ${(decoded[0].length / rate).toFixed(2)} s`, name);
      assert.equal(shown.notice, true, `${name}: no notice of resampling`);
      if (lossless) {
        // The browser's decode is the file's samples: as long, and each
        // within a 24-bit step of the source's.
        assert.equal(decoded[0].length, source[0].length, `${name}: frames`);
        for (let c = 0; c < 2; c++) {
          let worst = 0;
          for (let i = 0; i < source[c].length; i++) worst = Math.max(worst, Math.abs(decoded[c][i] - source[c][i]));
          assert.ok(worst <= 2 ** -23, `${name}: channel ${c} within ${worst} of the source`);
        }
      }
      const samples = path.join(dir(), `decoded-${name}.wav`);
      fs.writeFileSync(samples, encodeWav(decoded, rate, 'float'));
      const want = plughostRender(samples, path.join(dir(), `want-${name}.wav`), { plugin: 'brimtone', dryWet: 0.4, blockSize: 512 });
      const loudnessWanted = plughostLoudness(samples, path.join(dir(), `loud-${name}.wav`), { plugin: 'brimtone', dryWet: 0.4 });

      await page.click('#render');
      await page.waitForSelector('#download:not([hidden])', { timeout: 30000 });
      const got = fs.readFileSync(await download(fixture.browser, page, '#download'));
      assert.equal(decodeWav(got).sampleRate, rate, `${name}: the download's rate`);
      assert.equal(firstDifference(got, want), null, `${name}: the download is plughost's render of the decoded samples`);
      assert.deepEqual(await shownLoudness(page), loudnessWanted, `${name}: loudness`);
      if (lossless) {
        const ofFile = plughostRender(file, path.join(dir(), `file-${name}.wav`),
          { plugin: 'brimtone', dryWet: 0.4, blockSize: 512, extra: ['--format', 'float'] });
        assert.equal(firstDifference(got, ofFile), null, `${name}: the download is plughost's render of the file`);
        assert.deepEqual(await shownLoudness(page),
          plughostLoudness(file, path.join(dir(), `file-loud-${name}.wav`), { plugin: 'brimtone', dryWet: 0.4 }),
          `${name}: loudness equals plughost --loudness on the file`);
      }
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  // A FLAC file whose STREAMINFO gives no sample rate (0, which is invalid):
  // Firefox decodes it from its frames' headers, at the rate the page asks,
  // and the page says it decoded it at 48000 Hz, resampled if its rate
  // differs; Chromium's decoder refuses it, and the page says that.
  test('a file whose rate the page cannot read: the page says it was decoded, resampled, at 48000 Hz', async () => {
    const rate = 44100;
    const sourceFile = path.join(dir(), 'no-rate-source.wav');
    fs.writeFileSync(sourceFile, encodeWav(testSignal(rate, 1), rate, 'float'));
    const file = path.join(dir(), 'no-rate.flac');
    ffmpegEncode(sourceFile, file, ['-c:a', 'flac', '-sample_fmt', 's16']);
    const bytes = fs.readFileSync(file);
    bytes[18] = 0;
    bytes[19] = 0;
    bytes[20] &= 0x0f;
    fs.writeFileSync(file, bytes);
    const { page, errors } = await readyPage();
    await (await page.$('#file')).uploadFile(file);
    await page.waitForFunction(() => document.getElementById('source-info').textContent.startsWith('no-rate.flac') ||
      document.getElementById('file-error').textContent !== '', { timeout: 10000 });
    const shown = await page.evaluate(() => ({ info: document.getElementById('source-info').textContent,
      error: document.getElementById('file-error').textContent,
      notice: document.getElementById('source-notice').hidden ? null : document.getElementById('source-notice').textContent }));
    if (fixture.name === 'firefox') {
      assert.match(shown.info, /^no-rate\.flac: stereo, 48000 Hz, /);
      assert.equal(shown.notice, 'Resampled to 48000 Hz if its own rate differs: the page could not read the file\'s ' +
        'sample rate from its header, so the browser decoded it at 48000 Hz.');
      await page.click('#render');
      await page.waitForSelector('#download:not([hidden])', { timeout: 30000 });
      assert.equal(decodeWav(fs.readFileSync(await download(fixture.browser, page, '#download'))).sampleRate, 48000);
    } else {
      assert.match(shown.error, /^"no-rate\.flac" could not be decoded/);
    }
    assert.deepEqual(errors.filter((e) => !/decod/i.test(e)), []);
    await page.close();
  });

  // Dry/Wet typed into its field and the entry left (Tab): a number outside
  // 0 to 1 shows as the end it is taken as, one that is not a number as the
  // value kept; the slider agrees, and the render uses what is shown.
  test('a typed Dry/Wet outside 0 to 1, or not a number, shows as the value used', async () => {
    const { page, errors } = await readyPage();
    const input = path.join(dir(), 'edge-f32.wav');
    await (await page.$('#file')).uploadFile(input);
    await page.waitForFunction(() => !document.getElementById('render').disabled);
    const cases = [['1.7', '1'], ['e', '1'], ['0.25', '0.25'], ['-0.4', '0'], ['0.6', '0.6'], ['-', '0.6'], ['1e9', '1']];
    for (const [typed, used] of cases) {
      await page.focus('#drywet-value');
      await page.keyboard.down('Control');
      await page.keyboard.press('KeyA');
      await page.keyboard.up('Control');
      await page.keyboard.type(typed);
      await page.keyboard.press('Tab');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('drywet-value').value,
        document.getElementById('drywet').value]), [used, used], `typed ${typed}`);
    }
    const want = plughostRender(input, path.join(dir(), 'typed-1.wav'), { plugin: 'brimtone', dryWet: 1, blockSize: 512 });
    await page.click('#render');
    await page.waitForSelector('#download:not([hidden])', { timeout: 30000 });
    assert.equal(firstDifference(fs.readFileSync(await download(fixture.browser, page, '#download')), want), null);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The waveforms: a stereo file silent on the left draws its ink in the
  // lower lane (the right channel), the lanes are named Left above Right;
  // each waveform and the gain curve have a time axis whose ticks sit at
  // their times; a mono file has one lane. Durations read as time.
  test('the waveforms have a time axis and tell left from right; durations read as time', async () => {
    const rate = 44100;
    const [, right] = testSignal(rate, 3.5);
    const stereo = path.join(dir(), 'right-only.wav');
    fs.writeFileSync(stereo, encodeWav([new Float32Array(right.length), right], rate, 'float'));
    const mono = path.join(dir(), 'mono-7s.wav');
    fs.writeFileSync(mono, encodeWav([testSignal(8000, 7)[0]], 8000, 'float'));
    const { page, errors } = await readyPage();
    const chooser = await page.$('#file');
    const drawn = () => page.evaluate(() => {
      // Pixels of a waveform's colours (not the grey lane lines) in the top
      // and bottom halves of each canvas.
      const ink = (id) => {
        const canvas = document.getElementById(id);
        const { width, height } = canvas;
        const d = canvas.getContext('2d').getImageData(0, 0, width, height).data;
        const halves = [0, 0];
        for (let y = 0; y < height; y++) {
          for (let x = 0; x < width; x++) {
            const i = (y * width + x) * 4;
            if (d[i + 3] > 0 && !(d[i] === d[i + 1] && d[i + 1] === d[i + 2])) halves[y < height / 2 ? 0 : 1]++;
          }
        }
        return { halves, width, label: canvas.getAttribute('aria-label') };
      };
      const lanes = (id) => [...document.getElementById(id).children].map((e) => ({ text: e.textContent,
        top: e.getBoundingClientRect().top - e.parentElement.getBoundingClientRect().top }));
      const axis = (id, canvasId) => {
        const box = document.getElementById(canvasId).getBoundingClientRect();
        return [...document.getElementById(id).children].map((e) => {
          const tick = e.getBoundingClientRect();
          return { text: e.textContent, at: ((e.classList.contains('end') ? tick.right : tick.left) - box.left) / box.width };
        });
      };
      return { input: ink('input-wave'), output: ink('output-wave'), inputLanes: lanes('input-lanes'),
        outputLanes: lanes('output-lanes'), canvasHeight: document.getElementById('input-wave').getBoundingClientRect().height,
        axes: [axis('input-axis', 'input-wave'), axis('output-axis', 'output-wave'), axis('gain-axis', 'gain-curve')],
        message: document.getElementById('message').textContent };
    });
    const assertAxes = (axes, seconds) => {
      const ticks = timeTicks(seconds);
      assert.ok(ticks.length >= 4);
      for (const axis of axes) {
        assert.deepEqual(axis.map((t) => t.text), ticks.map((t) => t.label));
        axis.forEach((t, k) => assert.ok(Math.abs(t.at - ticks[k].fraction) < 0.003, `tick ${t.text} at ${t.at}`));
      }
    };

    await chooser.uploadFile(stereo);
    await page.waitForFunction(() => document.getElementById('source-info').textContent.startsWith('right-only.wav'));
    await page.click('#render');
    await page.waitForSelector('#download:not([hidden])', { timeout: 30000 });
    let shown = await drawn();
    assert.equal(shown.input.label, 'Input waveform, 3.50 s: left channel above, right channel below');
    assert.equal(shown.output.label, 'Output waveform, 3.50 s: left channel above, right channel below');
    for (const what of ['input', 'output']) {
      const [top, bottom] = shown[what].halves;
      assert.ok(top <= 2 * shown[what].width, `${what}: the silent left channel draws a flat line above (${top} pixels)`);
      assert.ok(bottom > 20 * shown[what].width, `${what}: the right channel's noise fills the lane below (${bottom} pixels)`);
      const lanes = shown[`${what}Lanes`];
      assert.deepEqual(lanes.map((l) => l.text), ['Left', 'Right'], what);
      assert.ok(lanes[0].top < 2 && Math.abs(lanes[1].top - shown.canvasHeight / 2) < 2, `${what}: ${JSON.stringify(lanes)}`);
    }
    assertAxes(shown.axes, 3.5);
    assert.match(shown.message, /^Rendered 3\.50 s of audio in \d+\.\d s\.$/);

    await chooser.uploadFile(mono);
    await page.waitForFunction(() => document.getElementById('source-info').textContent.startsWith('mono-7s.wav'));
    shown = await drawn();
    assert.equal(shown.input.label, 'Input waveform, 7.00 s: mono');
    assert.deepEqual(shown.inputLanes, []);
    assertAxes(shown.axes, 7);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
