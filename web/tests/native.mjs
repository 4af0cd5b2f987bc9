// Where the native build is, and plughost renders of the edge input, for
// the tests that compare the browser build with it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const nativeDir = path.resolve(process.env.BRIMTONE_NATIVE_BUILD ?? path.join(sourceDir, 'build/default'));
export const wasmDir = path.resolve(process.env.BRIMTONE_WASM_BUILD ?? path.join(sourceDir, 'build/wasm/web'));
export const plughost = path.join(nativeDir, 'host/plughost');
export const pluginModules = {
  brimtone: path.join(nativeDir, 'vst2/Brimtone.so'),
  steady: path.join(nativeDir, 'vst2/BrimtoneSteady.so'),
};
// The CLAP plug-in, whose gain meter plughost --meter writes (VST 2.4 has none).
export const clapModules = {
  brimtone: path.join(nativeDir, 'clap/Brimtone.clap'),
};
const moduleOf = (plugin, format) => (format === 'clap' ? clapModules : pluginModules)[plugin];

export function requireFiles(...files) {
  for (const f of files) {
    if (!fs.existsSync(f)) throw new Error(`missing ${f}: build it first (scripts/test-web.sh does)`);
  }
}

// A fresh folder holding edge-f32.wav and edge-f64.wav.
export function edgeInputDir() {
  const edgeInput = path.join(nativeDir, 'tests/host/edge_input');
  requireFiles(edgeInput);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimtone-web-'));
  execFileSync(edgeInput, [dir], { stdio: 'ignore' });
  return dir;
}

// plughost render of `input` (null: the demo) through the plug-in (its
// VST 2.4 module, or with format 'clap' its CLAP one); answers the file's
// bytes.
export function plughostRender(input, output, { plugin, format = 'vst2', dryWet, blockSize, precision = 32, extra = [] }) {
  requireFiles(plughost, moduleOf(plugin, format));
  // No input: plughost's built-in demo.
  execFileSync(plughost, ['render', moduleOf(plugin, format), ...(input ? [input] : []), output, '--precision', String(precision),
    '--block', String(blockSize), '--set', `Dry/Wet=${dryWet}`, ...extra], { stdio: 'ignore' });
  return fs.readFileSync(output);
}

// The loudness lines `plughost render --loudness` prints for `input` (null:
// the demo) rendered through the plug-in: { in, out }, each as printed
// after "Loudness in:" and "Loudness out:".
export function plughostLoudness(input, output, { plugin, dryWet, blockSize = 512 }) {
  requireFiles(plughost, pluginModules[plugin]);
  const printed = execFileSync(plughost, ['render', pluginModules[plugin], ...(input ? [input] : []), output,
    '--block', String(blockSize), '--set', `Dry/Wet=${dryWet}`, '--loudness'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const line = (which) => {
    const found = printed.match(new RegExp(`^Loudness ${which}:\\s+(.+)$`, 'm'));
    if (!found) throw new Error(`plughost printed no "Loudness ${which}:" line:\n${printed}`);
    return found[1];
  };
  return { in: line('in'), out: line('out') };
}

// Debian's ffmpeg encodes `input` into `output` with `options` (a codec and
// its settings), as a user's tools would make a FLAC, Ogg, MP3 or AAC file.
export function ffmpegEncode(input, output, options) {
  try {
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', input, ...options, output],
      { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (error) {
    throw new Error(`ffmpeg could not make ${output} (scripts/install-deps.sh installs ffmpeg): ${error.stderr ?? error.message}`);
  }
}

// Where two byte arrays first differ, for a failure message.
export function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return `byte ${i}: ${a[i]} and ${b[i]}`;
  }
  return null;
}
