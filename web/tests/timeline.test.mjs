// What the page writes about time and names: durations as time, the time
// axis's ticks under the waveforms, and the download's name after the input
// file's.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { describe, timeTicks } from '../timeline.js';
import { downloadName } from '../wav.js';

test('durations read as time', () => {
  for (const [seconds, text] of [[12007 / 48000, '0.25 s'], [10, '10.00 s'], [59.994, '59.99 s'], [90, '1 min 30.0 s'],
    [3725.25, '62 min 5.3 s']]) {
    assert.equal(describe(seconds), text, `${seconds} s`);
  }
});

test('the time axis: ticks of 1, 2 or 5 times a power of ten from 0, at most about ten, labelled in time', () => {
  const cases = [
    [12007 / 48000, ['0.00 s', '0.05 s', '0.10 s', '0.15 s', '0.20 s', '0.25 s']],
    [10, ['0 s', '2 s', '4 s', '6 s', '8 s', '10 s']],
    [7, ['0 s', '1 s', '2 s', '3 s', '4 s', '5 s', '6 s', '7 s']],
    [3.5, ['0.0 s', '0.5 s', '1.0 s', '1.5 s', '2.0 s', '2.5 s', '3.0 s', '3.5 s']],
    [90, ['0:00', '0:20', '0:40', '1:00', '1:20']],
    [30 * 60, ['0:00', '5:00', '10:00', '15:00', '20:00', '25:00', '30:00']],
  ];
  for (const [seconds, labels] of cases) {
    const ticks = timeTicks(seconds);
    assert.deepEqual(ticks.map((t) => t.label), labels, `${seconds} s`);
    for (const t of ticks) {
      assert.ok(Math.abs(t.fraction - t.seconds / seconds) < 1e-12 && t.fraction <= 1 + 1e-9, `${seconds} s: ${t.label}`);
    }
  }
  assert.deepEqual(timeTicks(0), []);
  for (let seconds = 0.01; seconds < 20000; seconds *= 1.37) {
    const n = timeTicks(seconds).length;
    assert.ok(n >= 4 && n <= 11, `${seconds} s: ${n} ticks`);
  }
});

test('the download is named after the input file and the plug-in', () => {
  for (const [name, plugin, want] of [
    ['song.flac', 'brimtone', 'song-brimtone.wav'],
    ['song.flac', 'steady', 'song-brimtone-steady.wav'],
    ['Take 3 (final).mix.WAV', 'brimtone', 'Take 3 (final).mix-brimtone.wav'],
    ['no-extension', 'brimtone', 'no-extension-brimtone.wav'],
    ['.ogg', 'steady', 'audio-brimtone-steady.wav'],
    ['Demo signal', 'brimtone', 'Demo signal-brimtone.wav'],
  ]) {
    assert.equal(downloadName(name, plugin), want, name);
  }
});
