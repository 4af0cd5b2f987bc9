// Brimtone in the browser: an ES module for a static folder (no bundler, no
// network beyond that folder).
//
//   import { load, createNode, render } from './brimtone.js';
//   await load();                                   // compiles the module once
//   const node = await createNode(audioContext, { plugin: 'brimtone', dryWet: 0.5 });
//   source.connect(node).connect(audioContext.destination);
//   node.parameters.get('dryWet').value = 0.8;
//   const out = await render([left, right], { plugin: 'steady', dryWet: 0.5 });
//   node.port.onmessage = ({ data }) => { if (data.type === 'meter') show(data.both); };  // ~30 a second, dB
//   const { channels, meter } = await render([left, right], { meter: true });       // each block's gain
//   loudnessText(await loudness(channels, 48000));  // "-14.02 LUFS integrated, 5.10 LU range, -0.31 dBTP true peak"
//
// render() equals `plughost render --block blockSize` bit for bit.
import { demoSignal, kMeter, kPlugins, kStereoNodeOptions, loudnessText, measureLoudnessAsync, renderChannelsAsync } from './engine.js';

export { kMeter, kPlugins, loudnessText };

// The smallest module that uses a SIMD128 instruction (i8x16.splat): engines
// that validate it get brimtone-simd.wasm.
const kSimdProbe = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, 0x03, 0x02, 0x01, 0x00,
  0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b,
]);

export function simdSupported() {
  return WebAssembly.validate(kSimdProbe);
}

let loading = null;

// Compiles brimtone-simd.wasm or brimtone.wasm from the folder `url` (by
// default this module's own), or the .wasm file `url` names, once; later
// calls answer the same { module, simd, url }.
export function load(url) {
  if (!loading) {
    loading = (async () => {
      const base = new URL(url ?? './', import.meta.url);
      const simd = simdSupported();
      const wasmUrl = base.pathname.endsWith('.wasm') ? base : new URL(simd ? 'brimtone-simd.wasm' : 'brimtone.wasm', base);
      const response = await fetch(wasmUrl);
      if (!response.ok) throw new Error(`cannot load ${wasmUrl}: ${response.status} ${response.statusText}`);
      const module = await WebAssembly.compile(await response.arrayBuffer());
      return { module, simd: base.pathname.endsWith('.wasm') ? null : simd, url: String(wasmUrl) };
    })();
    loading.catch(() => { loading = null; });
  }
  return loading;
}

const worklets = new WeakMap();

// An AudioWorkletNode of Brimtone ('brimtone') or Brimtone Steady
// ('steady'), stereo out, with the AudioParam dryWet (0 to 1). Its port
// sends the gain meter about 30 times a second: { type: 'meter', left,
// right, both } in dB (-96 to +96; both: the channel that changes the level
// more) and frame, the context's frame after the block it was read at.
export async function createNode(audioContext, { plugin = 'brimtone', dryWet = 0 } = {}) {
  if (kPlugins[plugin] === undefined) throw new Error(`unknown plug-in '${plugin}': use 'brimtone' or 'steady'`);
  const { module } = await load();
  if (!worklets.has(audioContext)) {
    worklets.set(audioContext, audioContext.audioWorklet.addModule(new URL('./brimtone-worklet.js', import.meta.url)));
  }
  await worklets.get(audioContext);
  return new AudioWorkletNode(audioContext, 'brimtone', {
    ...kStereoNodeOptions,
    parameterData: { dryWet: Math.min(1, Math.max(0, Number(dryWet) || 0)) },
    processorOptions: { module, plugin },
  });
}

// Renders whole Float32Array channels (mono or stereo) offline and resolves
// to the output channels, as long as the input: equal to `plughost render
// --block blockSize`, Brimtone Steady's latency lined up as plughost does.
// onProgress(fraction) follows long renders. With meter: true it resolves
// to { channels, meter }, meter holding each block's gain in dB (left,
// right, both: Float32Arrays) and end, the output frame after the block
// (an Int32Array; Brimtone Steady's fixed block played out there).
export async function render(channels, { plugin = 'brimtone', dryWet = 0, blockSize = 512, onProgress, meter = false } = {}) {
  const { module } = await load();
  const input = Array.from(channels, (c) => (c instanceof Float32Array ? c : Float32Array.from(c)));
  return renderChannelsAsync(module, input, { plugin, dryWet, blockSize, onProgress, meter: Boolean(meter) });
}

// The loudness of Float32Array channels (mono or stereo) at sampleRate, as
// EBU R 128 measures it, computed in the module: { integrated (LUFS,
// -Infinity for silence), range (LU), truePeak (dBTP), nonFinite };
// loudnessText() writes it as plughost prints it.
export async function loudness(channels, sampleRate) {
  const { module } = await load();
  const input = Array.from(channels, (c) => (c instanceof Float32Array ? c : Float32Array.from(c)));
  return measureLoudnessAsync(module, input, sampleRate);
}

// The demo signal plughost renders when given no file: { sampleRate, channels }.
export async function demo() {
  const { module } = await load();
  return demoSignal(module);
}
