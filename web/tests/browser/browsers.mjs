// The browsers the tests run in, headless through puppeteer-core: Debian's
// Chromium (the DevTools protocol) and Debian's firefox-esr (WebDriver
// BiDi). The page's address comes from scripts/test-web.sh's server;
// BRIMTONE_BROWSERS (say "firefox") narrows the list.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import puppeteer from 'puppeteer-core';

import { decodeWav } from '../../wav.js';
import { edgeInputDir } from '../native.mjs';

export const pageUrl = process.env.BRIMTONE_WEB_URL;

const executables = {
  chromium: process.env.BRIMTONE_CHROMIUM ?? '/usr/bin/chromium',
  firefox: process.env.BRIMTONE_FIREFOX ?? '/usr/bin/firefox-esr',
};
export const browserNames = (process.env.BRIMTONE_BROWSERS ?? 'chromium firefox').split(/[\s,]+/).filter(Boolean);
for (const name of browserNames) {
  if (!executables[name]) throw new Error(`unknown browser '${name}' in BRIMTONE_BROWSERS: use chromium or firefox`);
}

// A browser with a profile and a download folder of its own, both removed
// when it is closed; the browser is stopped by its process id whatever
// close() did.
export async function launchBrowser(name) {
  if (!pageUrl) throw new Error('BRIMTONE_WEB_URL is not set: run scripts/test-web.sh');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `brimtone-${name}-`));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), `brimtone-${name}-downloads-`));
  const browser = name === 'firefox'
    ? await puppeteer.launch({
      browser: 'firefox',
      executablePath: executables.firefox,
      headless: true,
      userDataDir: profile,
      extraPrefsFirefox: {
        // Downloads go to the folder without a dialog.
        'browser.download.dir': downloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.helperApps.neverAsk.saveToDisk': 'audio/wav',
        'media.autoplay.default': 0,
        'media.autoplay.block-webaudio': false,
      },
    })
    : await puppeteer.launch({
      executablePath: executables.chromium,
      headless: true,
      // Chromium's sandbox refuses to start as root, and only there is it
      // turned off.
      args: ['--headless', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-quic',
        '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`],
    });
  const pid = browser.process()?.pid;
  return {
    name,
    browser,
    downloads,
    async close() {
      try {
        await browser.close();
      } finally {
        try { if (pid) process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
        fs.rmSync(profile, { recursive: true, force: true });
        fs.rmSync(downloads, { recursive: true, force: true });
      }
    },
  };
}

// For a test file: in each browser a suite of its own with the edge input
// (written by the native build's edge_input into a folder of its own,
// decoded) and one browser, made before the suite's tests and removed after
// them, pass or fail. body(fixture) declares the suite's tests.
export function inEachBrowser(body) {
  for (const name of browserNames) {
    describe(name, () => {
      const fixture = { name, dir: null, edge: null, browser: null };
      before(async () => {
        fixture.dir = edgeInputDir();
        fixture.edge = decodeWav(fs.readFileSync(path.join(fixture.dir, 'edge-f32.wav')));
        fixture.browser = await launchBrowser(name);
      });
      after(async () => {
        await fixture.browser?.close();
        if (fixture.dir) fs.rmSync(fixture.dir, { recursive: true, force: true });
      });
      body(fixture);
    });
  }
}

// A page of the site that records console errors and uncaught exceptions.
export async function openPage(launched, pathName = '/') {
  const page = await launched.browser.newPage();
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('requestfailed', (request) => errors.push(`request failed: ${request.url()}`));
  if (launched.name === 'chromium') {
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: launched.downloads });
  }
  await page.goto(new URL(pathName, pageUrl).href, { waitUntil: 'load' });
  return { page, errors };
}

// Clicks `selector` and answers the file it downloads, once complete.
export async function download(launched, page, selector, timeout = 30000) {
  for (const f of fs.readdirSync(launched.downloads)) fs.rmSync(path.join(launched.downloads, f), { force: true });
  await page.click(selector);
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const names = fs.readdirSync(launched.downloads);
    const done = names.filter((f) => !/\.(crdownload|part)$/.test(f));
    if (done.length && names.length === done.length) {
      const file = path.join(launched.downloads, done[0]);
      const size = fs.statSync(file).size;
      await new Promise((resolve) => setTimeout(resolve, 100));
      if (size > 0 && fs.statSync(file).size === size) return file;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no download arrived in ${launched.name}`);
}

export const toBase64 = (typed) => Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength).toString('base64');
export const float32FromBase64 = (text) => {
  const bytes = Buffer.from(text, 'base64');
  return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
};

// The same two conversions inside the page.
export const pageHelpers = `
  window.__fromBase64 = (text) => { const s = atob(text); const b = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i); return new Float32Array(b.buffer); };
  window.__toBase64 = (f) => { const b = new Uint8Array(f.buffer, f.byteOffset, f.byteLength); let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000)); return btoa(s); };
`;

// Firefox runs WebAssembly on its audio thread (the AudioWorklet, so the
// Web Audio Module) with subnormal numbers flushed to zero: there 1e-300 *
// 1e-10 gives 0 and 1e-310 * 1e10 gives 0 in a WebAssembly f64.mul, where
// JavaScript on the same thread, Firefox's main thread (render() and the
// page, tested in full), Chromium and plughost give 1e-310 and 1e-300.
// So in Firefox the audio-thread tests write subnormal input samples as
// zeros of their sign (plughost gets the same input), and leave out Dry/Wet
// 1, where the edge input's largest samples drive quiet ones into subnormal
// gains and outputs.
const kSmallestNormal = 2 ** -126;
export function audioThreadInput(fixture, channels) {
  if (fixture.name !== 'firefox') return channels;
  return channels.map((c) => c.map((v) => (v !== 0 && Math.abs(v) < kSmallestNormal ? (v < 0 ? -0 : 0) : v)));
}
export const audioThreadTakes = (fixture, dryWet) => fixture.name !== 'firefox' || dryWet < 1;

// The live meter's updates against render()'s readings with 128-frame blocks
// (meter: its end, left, right and both arrays): one update at the first
// block end past each rate/30 frames of the `rendered` frames (1600 at
// 48 kHz: 30 a second), each equal to render()'s reading at its frame;
// during Brimtone Steady's latency 0 dB, and past the input's `frames`
// nothing to compare. The meter must move, or the comparison proves little.
export function assertMeterUpdates(updates, meter, { frames, rendered, latency, rate = 48000 }) {
  const interval = Math.round(rate / 30);
  assert.deepEqual(updates.map((u) => u.frame), Array.from({ length: Math.floor(rendered / interval) },
    (_, k) => Math.ceil(((k + 1) * interval) / 128) * 128), `an update at the first block end past each ${interval} frames`);
  const moved = new Set();
  for (const u of updates) {
    const i = meter.end.indexOf(u.frame - latency);
    if (i < 0) {
      assert.ok(u.frame - latency <= 0 || u.frame - latency > frames, `update at ${u.frame}: no render block ends there`);
      if (u.frame <= latency) assert.deepEqual([u.left, u.right, u.both], [0, 0, 0], `update at ${u.frame}`);
      continue;
    }
    assert.deepEqual([u.left, u.right, u.both], [meter.left[i], meter.right[i], meter.both[i]], `update at ${u.frame}`);
    moved.add(u.both);
  }
  assert.ok(moved.size > 3, `the meter moves: ${[...moved].join(', ')}`);
}
