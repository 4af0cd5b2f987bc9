// The page: open, drop or take the demo, listen with live Dry/Wet and A/B,
// render the whole file and download it; the gain meter while playing, and
// each block's gain under the output waveform after a render.
import { createNode, demo, load, loudness, loudnessText, render } from './brimtone.js';
import { decodeWav, encodeWav, wavInfo } from './wav.js';

const kMinRate = 8000;
const kMaxRate = 384000;

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), drop: $('drop'), demo: $('demo'), info: $('source-info'), plugin: $('plugin'),
  dryWet: $('drywet'), dryWetValue: $('drywet-value'), play: $('play'), bypass: $('bypass'),
  inputWave: $('input-wave'), outputWave: $('output-wave'), format: $('format'), render: $('render'),
  progress: $('progress'), download: $('download'), message: $('message'),
  loudness: $('loudness'), loudnessIn: $('loudness-in'), loudnessOut: $('loudness-out'),
  gainMeter: $('gain-meter'), gainBar: $('gain-bar'), gainValue: $('gain-value'), gainCurve: $('gain-curve'),
};

// The live meter's bar spans -kMeterSpanDb..+kMeterSpanDb (the value beside
// it is exact, -96 to +96 dB).
const kMeterSpanDb = 24;

let audio = null;  // { name, sampleRate, channels }
let playback = null;
let downloadUrl = null;
let busy = false;

function say(text, isError = false) {
  ui.message.textContent = text;
  ui.message.classList.toggle('error', isError);
}

function dryWet() {
  const v = Number.parseFloat(ui.dryWetValue.value);
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
}

function describe(seconds) {
  return seconds >= 60 ? `${Math.floor(seconds / 60)} min ${(seconds % 60).toFixed(1)} s` : `${seconds.toFixed(2)} s`;
}

// Clears a canvas to an empty lane with its middle line.
function clearLane(canvas) {
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  g.strokeStyle = '#ddd';
  g.beginPath();
  g.moveTo(0, height / 2);
  g.lineTo(width, height / 2);
  g.stroke();
  return { g, width, height };
}

// Draws each channel's smallest and largest sample per pixel column.
function drawWave(canvas, channels) {
  const { g, width, height } = clearLane(canvas);
  if (!channels) return;
  const colours = ['rgba(10, 88, 202, .75)', 'rgba(200, 80, 20, .6)'];
  channels.forEach((samples, c) => {
    const per = Math.max(1, samples.length / width);
    g.fillStyle = colours[c % 2];
    for (let x = 0; x < width; x++) {
      const from = Math.floor(x * per);
      const to = Math.min(samples.length, Math.floor((x + 1) * per));
      let lo = 0;
      let hi = 0;
      for (let i = from; i < to; i++) {
        const v = samples[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      lo = Math.max(-1, lo);
      hi = Math.min(1, hi);
      const top = (1 - hi) * height / 2;
      g.fillRect(x, top, 1, Math.max(1, (hi - lo) * height / 2));
    }
  });
}

const dbText = (db) => `${db > 0 ? '+' : ''}${db.toFixed(1)} dB`;

// The live meter: one reading from the worklet, about 30 a second.
function showGain(db) {
  const shown = Math.max(-kMeterSpanDb, Math.min(kMeterSpanDb, db));
  const half = (Math.abs(shown) / kMeterSpanDb) * 50;
  ui.gainBar.style.left = `${shown < 0 ? 50 - half : 50}%`;
  ui.gainBar.style.width = `${half}%`;
  ui.gainBar.classList.toggle('cut', db < 0);
  const text = dbText(db);
  ui.gainValue.textContent = text;
  ui.gainMeter.setAttribute('aria-valuenow', String(db));
  ui.gainMeter.setAttribute('aria-valuetext', text);
}

// Each block's gain (the value for both channels) against the output
// frame, on a scale that holds the largest change (at least 6 dB each way).
function drawGainCurve(canvas, meter, frames) {
  const { g, width, height } = clearLane(canvas);
  if (!meter || meter.both.length === 0) {
    canvas.setAttribute('aria-label', 'Gain per block: not rendered');
    return;
  }
  let lo = Infinity;
  let hi = -Infinity;
  for (const db of meter.both) {
    if (db < lo) lo = db;
    if (db > hi) hi = db;
  }
  const span = Math.max(6, Math.abs(lo), Math.abs(hi));
  const y = (db) => height / 2 - (db / span) * (height / 2 - 2);
  g.strokeStyle = 'rgba(10, 88, 202, .9)';
  g.lineWidth = 1.5;
  g.beginPath();
  // A step per block: its gain from the block's first output frame to its last.
  let from = 0;
  meter.both.forEach((db, i) => {
    const x0 = (from / frames) * width;
    const x1 = (meter.end[i] / frames) * width;
    if (i === 0) g.moveTo(x0, y(db));
    else g.lineTo(x0, y(db));
    g.lineTo(x1, y(db));
    from = meter.end[i];
  });
  g.stroke();
  g.fillStyle = '#444';
  g.font = '11px system-ui, sans-serif';
  g.fillText(`+${span.toFixed(0)} dB`, 4, 11);
  g.fillText(`-${span.toFixed(0)} dB`, 4, height - 3);
  canvas.setAttribute('aria-label', `Gain per block: ${dbText(lo)} to ${dbText(hi)}`);
}

function clearOutput() {
  drawWave(ui.outputWave, null);
  drawGainCurve(ui.gainCurve, null, 0);
  ui.loudness.hidden = true;
  ui.download.hidden = true;
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  ui.progress.value = 0;
}

function setAudio(next) {
  stop();
  audio = next;
  clearOutput();
  drawWave(ui.inputWave, audio?.channels);
  ui.play.disabled = !audio;
  ui.render.disabled = !audio;
  if (audio) {
    const frames = audio.channels[0].length;
    ui.info.textContent = `${audio.name}: ${audio.channels.length === 1 ? 'mono' : 'stereo'}, ` +
      `${audio.sampleRate} Hz, ${describe(frames / audio.sampleRate)}`;
  } else {
    ui.info.textContent = '';
  }
}

function refuse(text) {
  setAudio(null);
  say(text, true);
}

async function openFile(file) {
  say(`Opening ${file.name}…`);
  if (file.size === 0) return refuse(`"${file.name}" is empty: there is no audio in it.`);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const info = wavInfo(bytes);
  const check = (channels, rate) => {
    if (channels > 2) return `"${file.name}" has ${channels} channels: Brimtone takes mono or stereo only.`;
    if (channels < 1) return `"${file.name}" has no audio channels.`;
    if (!(rate >= kMinRate && rate <= kMaxRate)) {
      return `"${file.name}" has a sample rate of ${rate} Hz: use 8 kHz to 384 kHz.`;
    }
    return null;
  };
  if (info) {
    const problem = check(info.channels, info.sampleRate);
    if (problem) return refuse(problem);
  }
  let decoded = null;
  if (info) {
    // Float and PCM WAV files are read here, with their exact samples (and
    // their own rate); the browser decodes everything else.
    try { decoded = decodeWav(bytes); } catch { decoded = null; }
  }
  if (!decoded) {
    try {
      const context = new OfflineAudioContext(1, 1, info?.sampleRate ?? 48000);
      const buffer = await context.decodeAudioData(bytes.buffer.slice(0));
      decoded = { sampleRate: buffer.sampleRate,
        channels: Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c)) };
    } catch (error) {
      return refuse(`"${file.name}" could not be decoded: it is not audio this browser can read` +
        `${error?.message ? ` (${error.message})` : ''}.`);
    }
  }
  const problem = check(decoded.channels.length, decoded.sampleRate);
  if (problem) return refuse(problem);
  if (decoded.channels[0].length === 0) return refuse(`"${file.name}" is empty: it holds no samples.`);
  setAudio({ name: file.name, ...decoded });
  say(`Loaded ${file.name}.`);
}

async function openDemo() {
  say('Making the demo signal…');
  const signal = await demo();
  setAudio({ name: 'Demo signal', ...signal });
  say('Loaded the demo signal: loud, quiet, silent, swelling and loud passages.');
}

function stop() {
  if (!playback) return;
  const { context, source, node } = playback;
  playback = null;
  try { source.stop(); } catch { /* not started */ }
  node.port.onmessage = null;
  node.port.postMessage({ type: 'stop' });
  node.disconnect();
  context.close();
  showGain(0);
  ui.play.textContent = 'Play';
  ui.play.setAttribute('aria-pressed', 'false');
}

function applyBypass() {
  if (!playback) return;
  const { context, wet, dry } = playback;
  const bypass = ui.bypass.checked;
  wet.gain.setValueAtTime(bypass ? 0 : 1, context.currentTime);
  dry.gain.setValueAtTime(bypass ? 1 : 0, context.currentTime);
}

async function play() {
  if (playback) return stop();
  if (!audio) return;
  const context = new AudioContext({ sampleRate: audio.sampleRate });
  const node = await createNode(context, { plugin: ui.plugin.value, dryWet: dryWet() });
  node.port.onmessage = ({ data }) => { if (data?.type === 'meter') showGain(data.both); };
  const buffer = context.createBuffer(audio.channels.length, audio.channels[0].length, audio.sampleRate);
  audio.channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
  const source = context.createBufferSource();
  source.buffer = buffer;
  const wet = context.createGain();
  const dry = context.createGain();
  source.connect(node).connect(wet).connect(context.destination);
  source.connect(dry).connect(context.destination);
  playback = { context, source, node, wet, dry };
  applyBypass();
  source.onended = () => { if (playback?.source === source) stop(); };
  source.start();
  ui.play.textContent = 'Stop';
  ui.play.setAttribute('aria-pressed', 'true');
}

function setDryWet(value, from) {
  const v = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  if (from !== ui.dryWet) ui.dryWet.value = String(v);
  if (from !== ui.dryWetValue) ui.dryWetValue.value = String(v);
  if (playback) playback.node.parameters.get('dryWet').setValueAtTime(v, playback.context.currentTime);
  clearOutput();
}

async function renderAll() {
  if (!audio || busy) return;
  busy = true;
  ui.render.disabled = true;
  clearOutput();
  const started = performance.now();
  try {
    say('Rendering…');
    const plugin = ui.plugin.value;
    const { channels: out, meter } = await render(audio.channels, { plugin, dryWet: dryWet(), blockSize: 512, meter: true,
      onProgress: (fraction) => { ui.progress.value = fraction; } });
    drawWave(ui.outputWave, out);
    drawGainCurve(ui.gainCurve, meter, out[0].length);
    // Loudness before and after, as plughost render --loudness prints it.
    ui.loudnessIn.textContent = loudnessText(await loudness(audio.channels, audio.sampleRate));
    ui.loudnessOut.textContent = loudnessText(await loudness(out, audio.sampleRate));
    ui.loudness.hidden = false;
    const bytes = encodeWav(out, audio.sampleRate, ui.format.value);
    downloadUrl = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
    ui.download.href = downloadUrl;
    const stem = audio.name.replace(/\.[^.]*$/, '') || 'audio';
    ui.download.download = `${stem}-${plugin === 'steady' ? 'brimtone-steady' : 'brimtone'}.wav`;
    ui.download.hidden = false;
    say(`Rendered ${out[0].length} frames in ${((performance.now() - started) / 1000).toFixed(1)} s.`);
  } catch (error) {
    say(`The render failed: ${error.message}`, true);
  } finally {
    busy = false;
    ui.render.disabled = !audio;
  }
}

const report = (promise) => promise.catch((error) => say(String(error?.message ?? error), true));

ui.file.addEventListener('change', () => { if (ui.file.files[0]) report(openFile(ui.file.files[0])); });
ui.demo.addEventListener('click', () => report(openDemo()));
ui.drop.addEventListener('dragover', (event) => { event.preventDefault(); ui.drop.classList.add('over'); });
ui.drop.addEventListener('dragleave', () => ui.drop.classList.remove('over'));
ui.drop.addEventListener('drop', (event) => {
  event.preventDefault();
  ui.drop.classList.remove('over');
  const file = event.dataTransfer?.files?.[0];
  if (file) report(openFile(file));
});
ui.dryWet.addEventListener('input', () => setDryWet(Number.parseFloat(ui.dryWet.value), ui.dryWet));
ui.dryWetValue.addEventListener('input', () => setDryWet(Number.parseFloat(ui.dryWetValue.value), ui.dryWetValue));
ui.plugin.addEventListener('change', () => {
  clearOutput();
  if (playback) { stop(); report(play()); }
});
ui.format.addEventListener('change', clearOutput);
ui.play.addEventListener('click', () => report(play()));
ui.bypass.addEventListener('change', applyBypass);
ui.render.addEventListener('click', () => report(renderAll()));

drawWave(ui.inputWave, null);
drawWave(ui.outputWave, null);
drawGainCurve(ui.gainCurve, null, 0);
report(load().then(({ simd }) => {
  document.body.dataset.ready = 'true';
  ui.info.textContent ||= `Ready${simd ? ' (WebAssembly SIMD)' : ''}: open a file or use the demo signal.`;
}));
