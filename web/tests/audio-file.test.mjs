// The sample rate the page reads from a file's header, so that the browser
// decodes the file at its own rate: every container and codec the browsers
// decode, made by Debian's ffmpeg from one short signal at the rates and
// layouts users meet (MPEG-1, 2 and 2.5 audio; AAC with ADTS headers and in
// MP4; FLAC alone, in Ogg and in MP4; Vorbis in Ogg and WebM; Opus, whose
// decoder runs at 48 kHz whatever the original was), and damaged or cut
// files, which give no rate rather than a wrong one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { headerSampleRate } from '../audio-file.js';
import { encodeWav } from '../wav.js';
import { ffmpegEncode } from './native.mjs';

// [file, ffmpeg's options for it, the signal's rate, the rate the header gives, the format named]
const kFixtures = [
  ['flac-44100.flac', ['-c:a', 'flac', '-sample_fmt', 's16'], 44100, 44100, 'FLAC'],
  ['flac-96000-24bit.flac', ['-c:a', 'flac', '-sample_fmt', 's32', '-bits_per_raw_sample', '24'], 96000, 96000, 'FLAC'],
  ['flac-8000.flac', ['-c:a', 'flac'], 8000, 8000, 'FLAC'],
  ['flac-384000.flac', ['-c:a', 'flac'], 384000, 384000, 'FLAC'],
  ['flac-88200.oga', ['-c:a', 'flac', '-f', 'ogg'], 88200, 88200, 'Ogg FLAC'],
  ['vorbis-44100.ogg', ['-c:a', 'libvorbis'], 44100, 44100, 'Ogg Vorbis'],
  ['vorbis-22050.ogg', ['-c:a', 'libvorbis'], 22050, 22050, 'Ogg Vorbis'],
  ['opus-from-44100.opus', ['-c:a', 'libopus'], 44100, 48000, 'Ogg Opus'],
  ['mp3-44100.mp3', ['-c:a', 'libmp3lame', '-b:a', '128k'], 44100, 44100, 'MP3'],
  ['mp3-22050-mpeg2.mp3', ['-c:a', 'libmp3lame', '-b:a', '64k'], 22050, 22050, 'MP3'],
  ['mp3-8000-mpeg25.mp3', ['-c:a', 'libmp3lame', '-b:a', '16k'], 8000, 8000, 'MP3'],
  ['mp3-48000-no-tag.mp3', ['-c:a', 'libmp3lame', '-write_xing', '0', '-id3v2_version', '0'], 48000, 48000, 'MP3'],
  ['mp2-32000.mp2', ['-c:a', 'mp2'], 32000, 32000, 'MP2'],
  ['aac-44100.aac', ['-c:a', 'aac', '-f', 'adts'], 44100, 44100, 'AAC (ADTS)'],
  ['aac-96000.aac', ['-c:a', 'aac', '-f', 'adts'], 96000, 96000, 'AAC (ADTS)'],
  ['aac-44100.m4a', ['-c:a', 'aac'], 44100, 44100, 'MP4 AAC'],
  ['aac-16000.m4a', ['-c:a', 'aac', '-movflags', '+faststart'], 16000, 16000, 'MP4 AAC'],
  ['flac-192000.mp4', ['-c:a', 'flac', '-strict', '-2', '-f', 'mp4'], 192000, 192000, 'MP4 FLAC'],
  ['opus-in-mp4.mp4', ['-c:a', 'libopus', '-f', 'mp4'], 48000, 48000, 'MP4 Opus'],
  ['mp3-in-mp4-32000.mp4', ['-c:a', 'libmp3lame', '-f', 'mp4'], 32000, 32000, 'MP4'],
  ['vorbis-44100.webm', ['-c:a', 'libvorbis', '-f', 'webm'], 44100, 44100, 'WebM/Matroska'],
  ['opus.webm', ['-c:a', 'libopus', '-f', 'webm'], 48000, 48000, 'WebM/Matroska Opus'],
  ['flac-96000.mka', ['-c:a', 'flac', '-f', 'matroska'], 96000, 96000, 'WebM/Matroska'],
  ['aac-22050.mka', ['-c:a', 'aac', '-f', 'matroska'], 22050, 22050, 'WebM/Matroska'],
  ['pcm-11025.wav', ['-c:a', 'pcm_s16le'], 11025, 11025, 'WAV'],
];

let dir;
const files = new Map();

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimtone-audio-file-'));
  for (const [name, options, rate] of kFixtures) {
    // Half a second of a 440 Hz tone over a quieter 3 kHz one, stereo.
    const frames = Math.round(rate / 2);
    const signal = [0, 1].map((c) => Float32Array.from({ length: frames },
      (_, i) => 0.5 * Math.sin(2 * Math.PI * 440 * i / rate + c) + 0.1 * Math.sin(2 * Math.PI * 3000 * i / rate)));
    const source = path.join(dir, `source-${name}.wav`);
    fs.writeFileSync(source, encodeWav(signal, rate, 'float'));
    const file = path.join(dir, name);
    ffmpegEncode(source, file, options);
    files.set(name, new Uint8Array(fs.readFileSync(file)));
  }
});

after(() => { if (dir) fs.rmSync(dir, { recursive: true, force: true }); });

test('each container and codec gives the rate it decodes at', () => {
  for (const [name, , , rate, format] of kFixtures) {
    assert.deepEqual(headerSampleRate(files.get(name)), { format, sampleRate: rate }, name);
  }
});

test('an ID3v2 tag before FLAC or MP3 data is passed over', () => {
  // A tag of 300 bytes with a footer, as some taggers write before FLAC too.
  const body = 300;
  const tag = new Uint8Array(10 + body + 10);
  tag.set([0x49, 0x44, 0x33, 4, 0, 0x10, 0, 0, (body >> 7) & 0x7f, body & 0x7f]);
  tag.set([0x33, 0x44, 0x49, 4, 0, 0x10, 0, 0, (body >> 7) & 0x7f, body & 0x7f], 10 + body);
  for (const [name, rate, format] of [['flac-44100.flac', 44100, 'FLAC'], ['mp3-48000-no-tag.mp3', 48000, 'MP3']]) {
    const tagged = new Uint8Array([...tag, ...files.get(name)]);
    assert.deepEqual(headerSampleRate(tagged), { format, sampleRate: rate }, name);
  }
});

test('damaged, cut and foreign bytes give no rate, never a wrong one or an exception', () => {
  const flac = files.get('flac-44100.flac').slice();
  // STREAMINFO's sample rate (20 bits at byte 18) set to 0, which is invalid.
  flac[18] = 0;
  flac[19] = 0;
  flac[20] &= 0x0f;
  let seed = 11;
  const noise = Uint8Array.from({ length: 8192 }, () => (seed = (seed * 1103515245 + 12345) % 2147483648) >> 16);
  for (const [what, bytes] of [
    ['FLAC whose STREAMINFO has no rate', flac],
    ['noise', noise],
    ['the page test\'s undecodable bytes', Uint8Array.from({ length: 4096 }, (_, i) => (i * 7919) % 251)],
    ['nothing', new Uint8Array(0)],
    ['text', new TextEncoder().encode('not audio at all, just a few words of text\n'.repeat(20))],
    ['a RIFF header without WAVE data', new TextEncoder().encode('RIFF....WAVEdata')],
    ['an Ogg page header alone', new TextEncoder().encode('OggS')],
    ['an MP4 without a movie box', files.get('aac-44100.m4a').slice(0, 64)],
  ]) {
    assert.equal(headerSampleRate(bytes), null, what);
  }
  // Every file cut after 1 to 600 bytes and at a few points past that: no
  // answer, or the whole file's.
  for (const [name, bytes] of files) {
    const whole = headerSampleRate(bytes);
    const cuts = [...Array.from({ length: 600 }, (_, i) => i + 1), ...[0.1, 0.3, 0.5, 0.9].map((f) => Math.floor(bytes.length * f))];
    for (const cut of cuts) {
      const got = headerSampleRate(bytes.subarray(0, cut));
      if (got !== null) assert.deepEqual(got, whole, `${name} cut after ${cut} bytes`);
    }
  }
});
