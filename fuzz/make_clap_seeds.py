#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_clap (fuzz/corpus/clap/seed-*): short
programs in its command language (see fuzz/clap_fuzzer.cpp), together
reaching every command, both precisions, events of every kind and state
streams that succeed, come in pieces, end early and fail."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'corpus', 'clap')

u8 = lambda x: struct.pack('<B', x)
u16 = lambda x: struct.pack('<H', x)
u32 = lambda x: struct.pack('<I', x)
f32 = lambda x: struct.pack('<f', x)
f64 = lambda x: struct.pack('<d', x)

ACTIVATE = u8(4) + u8(0) + u16(1) + u16(512)
START = u8(6)


def event_value(value):
    # kind 16: the value follows as a double; core space, Dry/Wet, full size
    return u8(16) + u8(0) + f64(value)


def block(cmd, frames, events=b'', how=0):
    samples = b''.join(f32(((i * 37) % 101) / 50.0 - 1.0) for i in range(frames))
    how |= 16 if events else 0
    return u8(cmd) + u8(how) + u8(frames) + samples + events


seeds = {
    'lifecycle': ACTIVATE + START + u8(7) + u8(5) + ACTIVATE + u8(8) + START + u8(5),
    'entry-and-factory': u8(0) + u8(2) + u8(0) + u8(1) + u8(0) + u8(1) + u8(1) + u8(2) + u8(0) + u8(1)
                         + u8(2) + u8(1) + u8(5) + b'abcde' + u8(1),
    'extensions': b''.join(u8(3) + u8(k << 1) for k in range(9)) + u8(16) + u8(0) + u8(16) + u8(1) + u8(17) + u8(0),
    'process-float': ACTIVATE + START + block(9, 16, u8(2) + event_value(0.25) + event_value(0.75)),
    'process-double-in-place': ACTIVATE + START + block(10, 9, u8(1) + event_value(0.5), how=4),
    'odd-events': ACTIVATE + START + block(9, 3, u8(5) + u8(1) + u8(0) + u16(3) + f64(0) + u8(2) + u8(0) + u16(6)
                                        + u8(0) + u16(1) + u8(4) + u8(0) + u8(20) + u16(1)
                                        + u8(8) + u8(0) + u32(9) + u16(1) + u8(16) + u8(0) + f64(float('nan'))),
    'spoiled-blocks': ACTIVATE + START + b''.join(block(9, 4, how=8) + u8(k) for k in range(4)),
    'text': u8(12) + u8(1) + f64(0.625) + u8(9) + u8(12) + u8(0) + f32(0.3) + u8(3)
            + u8(13) + u8(1) + u8(8) + b'0.500000' + u8(13) + u8(1) + u8(3) + b'1e5',
    'state-round-trip': u8(11) + u8(1) + event_value(0.375) + u8(14) + u8(0) + u8(15) + u8(0) + u8(4) + f32(0.5),
    'state-hostile': u8(15) + u8(4) + u8(2) + u8(8) + f32(float('nan')) + f32(2.0)
                     + u8(15) + u8(8) + u8(3) + u8(4) + f32(-1.0)
                     + u8(15) + u8(16) + u8(3) + b'\xff\xff\xff'
                     + u8(14) + u8(4) + u8(2) + u8(14) + u8(1),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, 'seed-' + name), 'wb') as f:
        f.write(data)
print('wrote', len(seeds), 'seeds to', OUT)
