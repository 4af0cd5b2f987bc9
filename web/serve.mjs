// A static server for the page, on 127.0.0.1 only: web/ (with its
// node_modules, for the Web Audio Module SDK) and the built .wasm modules.
//
//   node web/serve.mjs [--port N] [--wasm DIR] [--port-file FILE]
//
// Prints the address; --port 0 (the default) takes a free port, which
// --port-file also writes, for scripts.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const port = Number(option('--port', '0'));
const wasmDir = path.resolve(option('--wasm', path.join(webDir, '../build/wasm/web')));
const portFile = option('--port-file', null);

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.json': 'application/json', '.svg': 'image/svg+xml',
  '.wav': 'audio/wav', '.png': 'image/png', '.ico': 'image/x-icon',
};

function resolve(urlPath) {
  const name = decodeURIComponent(urlPath.split('?')[0]);
  if (/^\/brimtone(-simd)?\.wasm$/.test(name)) return path.join(wasmDir, name.slice(1));
  const file = path.resolve(webDir, `.${name.endsWith('/') ? `${name}index.html` : name}`);
  // Nothing outside web/, and not the tests.
  if (!file.startsWith(webDir + path.sep) || file.startsWith(path.join(webDir, 'tests') + path.sep)) return null;
  return file;
}

const server = http.createServer((request, response) => {
  const file = resolve(request.url ?? '/');
  // HEAD is answered as GET is, with the same headers and no body.
  const head = request.method === 'HEAD';
  if (!file || (request.method !== 'GET' && !head)) {
    response.writeHead(file ? 405 : 404, file ? { Allow: 'GET, HEAD' } : {}).end();
    return;
  }
  fs.readFile(file, (error, data) => {
    if (error) {
      const text = 'not found';
      response.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(text) })
        .end(head ? undefined : text);
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
      'Content-Length': data.length, 'Cache-Control': 'no-store' }).end(head ? undefined : data);
  });
});

server.listen(port, '127.0.0.1', () => {
  const { port: bound } = server.address();
  if (portFile) fs.writeFileSync(portFile, `${bound}\n`);
  console.log(`Brimtone in the browser: http://127.0.0.1:${bound}/`);
});
