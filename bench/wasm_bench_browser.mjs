// The cases of wasm_cases.mjs in Debian's Chromium, headless through
// puppeteer-core (installed by `npm ci` in web/): brimtone.wasm and
// brimtone-simd.wasm in V8 as a page runs them, the SIMD module's figures
// also as a multiple of the scalar module's.
//
//   node bench/wasm_bench_browser.mjs [build/wasm/web] [repetitions]
//
// The page and the modules come from a server of this script's own on
// 127.0.0.1 (a free port); the server and the browser are stopped when the
// run ends, pass or fail (the browser by its process id).
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const wasmDir = path.resolve(process.argv[2] ?? path.join(root, 'build', 'wasm', 'web'));
const repetitions = Number(process.argv[3] ?? 9);
const chromium = process.env.BRIMTONE_CHROMIUM ?? '/usr/bin/chromium';

const require = createRequire(path.join(root, 'web', 'package.json'));
let puppeteerPath;
try {
  puppeteerPath = require.resolve('puppeteer-core');
} catch {
  console.error('wasm_bench_browser: puppeteer-core is not installed: run `npm ci` in web/');
  process.exit(1);
}
const { default: puppeteer } = await import(pathToFileURL(puppeteerPath).href);

const page = `<!doctype html><meta charset="utf-8"><title>Brimtone WebAssembly benchmark</title>
<script type="module">
import { runCases } from '/bench/wasm_cases.mjs';
const modules = [];
for (const name of ['brimtone.wasm', 'brimtone-simd.wasm']) {
  modules.push([name, await WebAssembly.compile(await (await fetch('/wasm/' + name)).arrayBuffer())]);
}
window.benchLines = runCases(modules, ${repetitions});
</script>`;

// The page, bench/ and web/ (the cases and the engine they import), and the
// modules, nothing else.
const server = http.createServer((request, response) => {
  const name = decodeURIComponent((request.url ?? '/').split('?')[0]);
  if (name === '/') {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
    return;
  }
  const file = name.startsWith('/wasm/') ? path.join(wasmDir, path.basename(name)) : path.resolve(root, `.${name}`);
  const allowed = name.startsWith('/wasm/') ||
    [path.join(root, 'bench'), path.join(root, 'web')].some((dir) => file.startsWith(dir + path.sep));
  if (!allowed || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404);
    response.end();
    return;
  }
  const type = file.endsWith('.wasm') ? 'application/wasm' : 'text/javascript; charset=utf-8';
  response.writeHead(200, { 'content-type': type });
  fs.createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'brimtone-bench-chromium-'));
let browser;
let pid;
try {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // Chromium's sandbox refuses to start as root, and only there is it
    // turned off.
    args: ['--headless', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-gpu',
      '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${profile}`],
    protocolTimeout: 30 * 60 * 1000,
  });
  pid = browser.process()?.pid;
  const tab = await browser.newPage();
  tab.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await tab.goto(url);
  await tab.waitForFunction(() => window.benchLines !== undefined, { timeout: 0, polling: 1000 });
  const version = await browser.version();
  console.log(`${version}, ${repetitions} repetitions`);
  for (const line of await tab.evaluate(() => window.benchLines)) console.log(line);
} finally {
  try {
    await browser?.close();
  } finally {
    try { if (pid) process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}
