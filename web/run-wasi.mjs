// Runs a standalone WASI program (a module with _start, built by emcc with
// -sSTANDALONE_WASM) in Node, with this process's standard streams:
//   node web/run-wasi.mjs PROGRAM.wasm [ARGUMENT...]
// Exits with the program's exit code.
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';

const [file, ...args] = process.argv.slice(2);
if (!file) {
  console.error('usage: node run-wasi.mjs PROGRAM.wasm [ARGUMENT...]');
  process.exit(1);
}
const wasi = new WASI({ version: 'preview1', args: [file, ...args], returnOnExit: true });
const module = await WebAssembly.compile(await readFile(file));
// wasiImport rather than getImportObject(), which Node 18 lacks (the arm64
// Node the NaN test runs under qemu is Debian's Node 18).
const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
