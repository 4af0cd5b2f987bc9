// Debian's Chromium, headless, through puppeteer-core, for the browser
// tests; the page's address comes from scripts/test-web.sh's server.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import puppeteer from 'puppeteer-core';

import { decodeWav } from '../../wav.js';
import { edgeInputDir } from '../native.mjs';

export const pageUrl = process.env.BRIMTONE_WEB_URL;
const executable = process.env.BRIMTONE_CHROMIUM ?? '/usr/bin/chromium';

export async function launchChromium() {
  if (!pageUrl) throw new Error('BRIMTONE_WEB_URL is not set: run scripts/test-web.sh');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'brimtone-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: executable,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`],
  });
  const pid = browser.process()?.pid;
  return {
    browser,
    async close() {
      try {
        await browser.close();
      } finally {
        // Stopped by its id whatever close() did.
        try { if (pid) process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
        fs.rmSync(profile, { recursive: true, force: true });
      }
    },
  };
}

// For a test file: the edge input (written by the native build's
// edge_input into a folder of its own, decoded) and one Chromium, made
// before its tests and removed after them, pass or fail.
export function edgeInputAndChromium() {
  const fixture = { dir: null, edge: null, chromium: null };
  before(async () => {
    fixture.dir = edgeInputDir();
    fixture.edge = decodeWav(fs.readFileSync(path.join(fixture.dir, 'edge-f32.wav')));
    fixture.chromium = await launchChromium();
  });
  after(async () => {
    await fixture.chromium?.close();
    if (fixture.dir) fs.rmSync(fixture.dir, { recursive: true, force: true });
  });
  return fixture;
}

// A page of the site that records console errors and uncaught exceptions.
export async function openPage(browser, pathName = '/') {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('requestfailed', (request) => errors.push(`request failed: ${request.url()}`));
  await page.goto(new URL(pathName, pageUrl).href, { waitUntil: 'load' });
  return { page, errors };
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
