// The page: open, drop or take the demo, listen with live Dry/Wet and A/B,
// render the whole file and download it; the gain meter while playing, and
// each block's gain under the output waveform after a render. Files keep
// their own sample rate (the browser decodes them at the rate their header
// gives); a file the page cannot take leaves the audio loaded before. The
// waveforms show left above right on a time axis, and while playing a
// playhead and the output as it plays.
import { headerSampleRate } from './audio-file.js';
import { createNode, demo, load, loudness, loudnessText, render } from './brimtone.js';
import { BrimtoneEngine } from './engine.js';
import { describe, timeTicks } from './timeline.js';
import { decodeWav, downloadName, encodeWav, wavInfo } from './wav.js';

const kMinRate = 8000;
const kMaxRate = 384000;
// The rate the browser decodes a file at when the page cannot read the
// file's own rate, or the browser cannot decode at it.
const kFallbackRate = 48000;

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), drop: $('drop'), demo: $('demo'), info: $('source-info'), plugin: $('plugin'),
  fileError: $('file-error'), notice: $('source-notice'),
  inputLanes: $('input-lanes'), outputLanes: $('output-lanes'),
  inputAxis: $('input-axis'), outputAxis: $('output-axis'), gainAxis: $('gain-axis'),
  playheads: [...document.querySelectorAll('.playhead')],
  dryWet: $('drywet'), dryWetValue: $('drywet-value'), play: $('play'), bypass: $('bypass'),
  inputWave: $('input-wave'), outputWave: $('output-wave'), format: $('format'), render: $('render'),
  progress: $('progress'), download: $('download'), message: $('message'),
  loudness: $('loudness'), loudnessIn: $('loudness-in'), loudnessOut: $('loudness-out'),
  gainMeter: $('gain-meter'), gainBar: $('gain-bar'), gainValue: $('gain-value'), gainCurve: $('gain-curve'),
};

// The live meter's bar spans -kMeterSpanDb..+kMeterSpanDb (the value beside
// it is exact, -96 to +96 dB).
const kMeterSpanDb = 24;

let audio = null;  // { name, sampleRate, channels, resampled (a notice, or null) }
let playback = null;
let downloadUrl = null;
let busy = false;
// The Dry/Wet value in use: what the fields show once a value is entered.
let dryWetUsed = Number.parseFloat(ui.dryWet.value);

function say(text, isError = false) {
  ui.message.textContent = text;
  ui.message.classList.toggle('error', isError);
}

const dryWet = () => dryWetUsed;

// Clears a canvas to an empty lane with its middle line, or to `lanes`
// lanes stacked top to bottom (a stereo waveform's left above its right).
function clearLane(canvas, lanes = 1) {
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  g.strokeStyle = '#ddd';
  g.beginPath();
  for (let lane = 0; lane < lanes; lane++) {
    const middle = ((lane + 0.5) * height) / lanes;
    g.moveTo(0, middle);
    g.lineTo(width, middle);
  }
  g.stroke();
  return { g, width, height };
}

const kWaveColours = ['rgba(10, 88, 202, .8)', 'rgba(200, 80, 20, .8)'];
const kLaneNames = ['Left', 'Right'];

// Draws pixel columns [fromX, toX) of a waveform of `frames` frames: each
// channel's smallest and largest sample per column, in its own lane.
// channels[c][i] holds frame start + i; columns reach only the frames there.
function drawColumns(canvas, channels, frames, fromX, toX, start = 0) {
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  const laneHeight = height / channels.length;
  const per = frames / width;
  channels.forEach((samples, c) => {
    g.fillStyle = kWaveColours[c % 2];
    const middle = (c + 0.5) * laneHeight;
    for (let x = fromX; x < toX; x++) {
      const from = Math.max(0, Math.floor(x * per) - start);
      const to = Math.min(samples.length, Math.max(Math.floor((x + 1) * per), Math.floor(x * per) + 1) - start);
      if (to <= from) continue;
      let lo = 0;
      let hi = 0;
      for (let i = from; i < to; i++) {
        const v = samples[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      lo = Math.max(-1, lo);
      hi = Math.min(1, hi);
      g.clearRect(x, c * laneHeight, 1, laneHeight);
      g.fillStyle = '#ddd';
      g.fillRect(x, Math.floor(middle), 1, 1);
      g.fillStyle = kWaveColours[c % 2];
      const top = middle - (hi * laneHeight) / 2;
      g.fillRect(x, top, 1, Math.max(1, ((hi - lo) * laneHeight) / 2));
    }
  });
}

// The names of a waveform's lanes, beside them: Left and Right for stereo.
function setLanes(labels, lanes) {
  labels.replaceChildren(...(lanes === 2 ? kLaneNames : []).map((name, c) => {
    const label = document.createElement('span');
    label.textContent = name;
    label.style.top = `${(c * 100) / lanes}%`;
    return label;
  }));
}

// A waveform: one lane for mono, left above right for stereo, named beside
// the lanes and in the canvas's label. No channels: empty lanes, `lanes`
// of them.
function drawWave(canvas, labels, channels, what, lanes = channels?.length ?? 1) {
  clearLane(canvas, lanes);
  setLanes(labels, lanes);
  if (!channels) {
    canvas.setAttribute('aria-label', `${what} waveform: none`);
    return;
  }
  drawColumns(canvas, channels, channels[0].length, 0, canvas.width);
  canvas.setAttribute('aria-label', `${what} waveform, ${describe(channels[0].length / audio.sampleRate)}: ` +
    (lanes === 2 ? 'left channel above, right channel below' : 'mono'));
}

function drawAxis(axis, seconds) {
  axis.replaceChildren(...timeTicks(seconds).map(({ fraction, label }) => {
    const tick = document.createElement('span');
    tick.textContent = label;
    tick.style.left = `${fraction * 100}%`;
    if (fraction > 0.92) tick.classList.add('end');
    return tick;
  }));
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
  drawWave(ui.outputWave, ui.outputLanes, null, 'Output', audio?.channels.length ?? 1);
  if (playback) playback.live.drawn = 0;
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
  drawWave(ui.inputWave, ui.inputLanes, audio.channels, 'Input');
  const seconds = audio.channels[0].length / audio.sampleRate;
  for (const axis of [ui.inputAxis, ui.outputAxis, ui.gainAxis]) drawAxis(axis, seconds);
  ui.play.disabled = false;
  ui.render.disabled = false;
  ui.info.textContent = `${audio.name}: ${audio.channels.length === 1 ? 'mono' : 'stereo'}, ` +
    `${audio.sampleRate} Hz, ${describe(seconds)}`;
  ui.notice.textContent = audio.resampled ?? '';
  ui.notice.hidden = !audio.resampled;
  ui.fileError.textContent = '';
}

// A file the page cannot take: its error beside the file control; the
// audio loaded before stays.
function refuse(text) {
  ui.fileError.textContent = audio ? `${text} Still loaded: ${audio.name}.` : text;
  ui.file.value = '';
  say('');
}

// The browser's decoder, at the file's own rate where the page can read it
// from the header and the browser decodes at it: a context at another rate
// resamples. Otherwise at kFallbackRate, with a notice that says so.
async function browserDecode(bytes, ownRate) {
  let context = null;
  if (ownRate) {
    try { context = new OfflineAudioContext(1, 1, ownRate); } catch { context = null; }
  }
  let resampled = null;
  if (!context) {
    context = new OfflineAudioContext(1, 1, kFallbackRate);
    resampled = ownRate
      ? `Resampled from ${ownRate} Hz to ${kFallbackRate} Hz: this browser cannot decode at ${ownRate} Hz.`
      : `Resampled to ${kFallbackRate} Hz if its own rate differs: the page could not read the file's sample rate ` +
        `from its header, so the browser decoded it at ${kFallbackRate} Hz.`;
  }
  const buffer = await context.decodeAudioData(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  return { sampleRate: buffer.sampleRate, resampled,
    channels: Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c)) };
}

async function openFile(file) {
  say(`Opening ${file.name}…`);
  ui.fileError.textContent = '';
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
    try { decoded = { ...decodeWav(bytes), resampled: null }; } catch { decoded = null; }
  }
  if (!decoded) {
    const ownRate = headerSampleRate(bytes)?.sampleRate ?? null;
    if (ownRate && !(ownRate >= kMinRate && ownRate <= kMaxRate)) return refuse(check(1, ownRate));
    try {
      decoded = await browserDecode(bytes, ownRate);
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
  setAudio({ name: 'Demo signal', ...signal, resampled: null });
  say('Loaded the demo signal: loud, quiet, silent, swelling and loud passages.');
}

function stop() {
  if (!playback) return;
  const { context, source, node, live } = playback;
  playback = null;
  cancelAnimationFrame(live.frame);
  for (const playhead of ui.playheads) playhead.hidden = true;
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

// Each plug-in's latency in frames, from an instance of the module.
const latencies = new Map();
async function latencyOf(plugin) {
  if (!latencies.has(plugin)) {
    const engine = new BrimtoneEngine((await load()).module, { plugin, maxFrames: 128 });
    latencies.set(plugin, engine.latency);
    engine.free();
  }
  return latencies.get(plugin);
}

// The largest window an AnalyserNode holds: the live output is read from
// the last kLiveWindow frames each animation frame.
const kLiveWindow = 32768;

// While playing: the playheads at the frame playing, and the output
// waveform drawn from the plug-in's live output up to it (the columns
// whose frames the analysers still hold), the plug-in's latency lined up
// as in a render.
function followPlayback() {
  if (!playback) return;
  const { context, live } = playback;
  const frames = audio.channels[0].length;
  const playing = Math.max(0, (context.currentTime - live.started) * context.sampleRate);
  for (const playhead of ui.playheads) {
    playhead.style.left = `${Math.min(100, (playing / frames) * 100)}%`;
    playhead.hidden = false;
  }
  // The analysers' windows end at the last rendered quantum; a margin keeps
  // the newest columns to the next call.
  const rendered = playing - live.latency - 256;
  const per = frames / ui.outputWave.width;
  const upTo = Math.min(ui.outputWave.width, Math.floor(rendered / per));
  if (upTo > live.drawn) {
    const start = Math.round(playing) - kLiveWindow - live.latency;
    live.analysers.forEach((analyser, c) => analyser.getFloatTimeDomainData(live.windows[c]));
    const from = Math.max(live.drawn, Math.ceil(Math.max(0, start) / per));
    drawColumns(ui.outputWave, live.windows, frames, from, upTo, start);
    live.drawn = upTo;
  }
  live.frame = requestAnimationFrame(followPlayback);
}

async function play() {
  if (playback) return stop();
  if (!audio) return;
  const context = new AudioContext({ sampleRate: audio.sampleRate });
  const plugin = ui.plugin.value;
  const node = await createNode(context, { plugin, dryWet: dryWet() });
  node.port.onmessage = ({ data }) => { if (data?.type === 'meter') showGain(data.both); };
  const buffer = context.createBuffer(audio.channels.length, audio.channels[0].length, audio.sampleRate);
  audio.channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
  const source = context.createBufferSource();
  source.buffer = buffer;
  const wet = context.createGain();
  const dry = context.createGain();
  source.connect(node).connect(wet).connect(context.destination);
  source.connect(dry).connect(context.destination);
  // The plug-in's output, a channel to each analyser, which a silent gain
  // keeps pulled.
  const count = Math.min(2, audio.channels.length);
  const splitter = context.createChannelSplitter(2);
  const silent = context.createGain();
  silent.gain.value = 0;
  node.connect(splitter);
  const analysers = Array.from({ length: count }, (_, c) => {
    const analyser = context.createAnalyser();
    analyser.fftSize = kLiveWindow;
    splitter.connect(analyser, c);
    analyser.connect(silent);
    return analyser;
  });
  silent.connect(context.destination);
  const live = { analysers, windows: analysers.map(() => new Float32Array(kLiveWindow)), latency: await latencyOf(plugin),
    started: context.currentTime, drawn: 0, frame: 0 };
  playback = { context, source, node, wet, dry, live };
  applyBypass();
  source.onended = () => { if (playback?.source === source) stop(); };
  source.start();
  live.started = context.currentTime;
  live.frame = requestAnimationFrame(followPlayback);
  ui.play.textContent = 'Stop';
  ui.play.setAttribute('aria-pressed', 'true');
}

// A Dry/Wet value from either control: a number outside 0 to 1 is taken
// as the nearest end, anything else keeps the value in use.
function setDryWet(value, from) {
  const v = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : dryWetUsed;
  const changed = v !== dryWetUsed;
  dryWetUsed = v;
  if (from !== ui.dryWet) ui.dryWet.value = String(v);
  if (from !== ui.dryWetValue) ui.dryWetValue.value = String(v);
  if (!changed) return;
  if (playback) playback.node.parameters.get('dryWet').setValueAtTime(v, playback.context.currentTime);
  clearOutput();
}

// Once an entry is done, its field shows the value in use.
function showDryWetUsed() {
  if (ui.dryWetValue.value !== String(dryWetUsed)) ui.dryWetValue.value = String(dryWetUsed);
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
    drawWave(ui.outputWave, ui.outputLanes, out, 'Output');
    drawGainCurve(ui.gainCurve, meter, out[0].length);
    // Loudness before and after, as plughost render --loudness prints it.
    ui.loudnessIn.textContent = loudnessText(await loudness(audio.channels, audio.sampleRate));
    ui.loudnessOut.textContent = loudnessText(await loudness(out, audio.sampleRate));
    ui.loudness.hidden = false;
    const bytes = encodeWav(out, audio.sampleRate, ui.format.value);
    downloadUrl = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
    ui.download.href = downloadUrl;
    ui.download.download = downloadName(audio.name, plugin);
    ui.download.hidden = false;
    say(`Rendered ${describe(out[0].length / audio.sampleRate)} of audio in ` +
      `${((performance.now() - started) / 1000).toFixed(1)} s.`);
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
ui.dryWetValue.addEventListener('change', showDryWetUsed);
ui.dryWetValue.addEventListener('blur', showDryWetUsed);
ui.plugin.addEventListener('change', () => {
  clearOutput();
  if (playback) { stop(); report(play()); }
});
ui.format.addEventListener('change', clearOutput);
ui.play.addEventListener('click', () => report(play()));
ui.bypass.addEventListener('change', applyBypass);
ui.render.addEventListener('click', () => report(renderAll()));

drawWave(ui.inputWave, ui.inputLanes, null, 'Input');
drawWave(ui.outputWave, ui.outputLanes, null, 'Output');
drawGainCurve(ui.gainCurve, null, 0);
report(load().then(({ simd }) => {
  document.body.dataset.ready = 'true';
  ui.info.textContent ||= `Ready${simd ? ' (WebAssembly SIMD)' : ''}: open a file or use the demo signal.`;
}));
