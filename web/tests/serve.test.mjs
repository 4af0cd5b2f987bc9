// The page's server (serve.mjs) on 127.0.0.1: GET gives a file, HEAD gives
// the same status and headers without the body (link checkers and caches
// send it), other methods get 405 with the methods it takes, paths outside
// web/ and the tests get 404. The server is stopped by its process id.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { sourceDir } from './native.mjs';

let server;
let port;
let dir;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimtone-serve-'));
  const portFile = path.join(dir, 'port');
  server = spawn(process.execPath, [path.join(sourceDir, 'web/serve.mjs'), '--port', '0', '--port-file', portFile],
    { stdio: 'ignore' });
  for (let i = 0; i < 100 && !(fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim()); i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  port = Number(fs.readFileSync(portFile, 'utf8'));
});

after(() => {
  try { process.kill(server.pid, 'SIGKILL'); } catch { /* already gone */ }
  fs.rmSync(dir, { recursive: true, force: true });
});

function request(method, urlPath) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('HEAD answers as GET does, without the body', async () => {
  for (const [urlPath, file, type] of [['/', 'index.html', /^text\/html/], ['/brimtone.js', 'brimtone.js', /^text\/javascript/],
    ['/wam/steady.js', 'wam/steady.js', /^text\/javascript/]]) {
    const get = await request('GET', urlPath);
    const head = await request('HEAD', urlPath);
    assert.equal(get.status, 200, urlPath);
    assert.deepEqual(get.body, fs.readFileSync(path.join(sourceDir, 'web', file)), urlPath);
    assert.match(get.headers['content-type'], type, urlPath);
    assert.equal(Number(get.headers['content-length']), get.body.length, urlPath);
    assert.equal(head.status, 200, urlPath);
    assert.equal(head.body.length, 0, `${urlPath}: HEAD has no body`);
    for (const name of ['content-type', 'content-length', 'cache-control']) {
      assert.equal(head.headers[name], get.headers[name], `${urlPath}: ${name}`);
    }
  }
});

test('missing files, paths outside web/ and other methods', async () => {
  const cases = [
    ['GET', '/no-such-file.js', 404], ['HEAD', '/no-such-file.js', 404],
    ['GET', '/tests/serve.test.mjs', 404], ['HEAD', '/tests/native.mjs', 404], ['GET', '/../README.md', 404],
    ['POST', '/', 405], ['PUT', '/brimtone.js', 405], ['DELETE', '/index.html', 405],
  ];
  for (const [method, urlPath, status] of cases) {
    const response = await request(method, urlPath);
    assert.equal(response.status, status, `${method} ${urlPath}`);
    if (method === 'HEAD') assert.equal(response.body.length, 0);
    if (status === 405) assert.equal(response.headers.allow, 'GET, HEAD');
  }
});
