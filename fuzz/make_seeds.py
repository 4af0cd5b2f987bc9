#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/*/seed-*).

Each seed is a short program in the target's input language (see the comment
at the top of each fuzzer), chosen to reach every command once. Inputs that
once found a fault are kept beside them as fault-* files and are not made
here.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def f32(x):
    return struct.pack('<f', x)


def f64(x):
    return struct.pack('<d', x)


def i32(x):
    return struct.pack('<i', x)


def u32(x):
    return struct.pack('<I', x)


def u16(x):
    return struct.pack('<H', x)


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
        f.write(data)


# ---- host surface -----------------------------------------------------------

def generic(opcode, index=0, value=0, opt=0.0, how=0, text=b''):
    return bytes([10]) + i32(opcode) + i32(index) + struct.pack('<q', value) + f32(opt) + bytes([how]) + \
        text.ljust(64, b'\0')[:64]


def host_seeds():
    every = b''
    every += bytes([0]) + i32(0) + f32(0.5)            # setParameter
    every += bytes([1]) + i32(0)                       # getParameter
    every += bytes([2]) + bytes([4]) + f32(0.75)       # setChunk of 4 bytes
    every += bytes([3])                                # getChunk
    every += bytes([4])                                # reread the chunk
    every += bytes([5 | 0x80]) + bytes([5]) + b'Piano'  # setProgramName, terminated
    every += bytes([6])                                # getProgramName
    every += bytes([7 | 0x80])                         # parameter texts, index 0
    every += bytes([8]) + bytes([10]) + b'plugAsSend'  # canDo
    every += bytes([9])                                # identity
    every += generic(12, value=1)                      # effMainsChanged via the dispatcher
    every += bytes([12]) + u16(64) + bytes([2]) + f32(0.5) + f32(-0.25)
    every += bytes([13]) + u16(64) + bytes([2]) + f64(0.5) + f64(-0.25)
    every += bytes([14 | 0x80]) + f32(48000.0) + i32(512)
    every += bytes([15])                               # close and reopen
    write('host', 'every-command', every)

    chunks = b''
    for size in range(0, 6):
        chunks += bytes([2]) + bytes([size]) + f32(1.5)[:size]
        chunks += bytes([1 | 0x80])
    chunks += bytes([2 | 0x80]) + bytes([4])           # no data
    chunks += bytes([2 | 0x40]) + bytes([8]) + f32(float('nan')) + f32(0.0) + u32(3)  # claims less
    chunks += bytes([3 | 0x80]) + bytes([4])
    write('host', 'chunks', chunks)

    names = b''
    names += bytes([5]) + bytes([30]) + b'A' * 30      # no NUL, longer than 24
    names += bytes([6])
    names += bytes([5]) + bytes([3]) + b'abc'          # no NUL, padded buffer of 24
    names += bytes([6])
    names += bytes([5 | 0x80]) + bytes([0])            # empty name
    names += bytes([6])
    names += bytes([5 | 0x80]) + bytes([6]) + b'a\0bcde'
    names += bytes([6])
    write('host', 'program-names', names)

    cando = b''
    for text in [b'plugAsChannelInsert', b'plugAsSend', b'x2in2out', b'PlugAsSend', b'plugAsSen', b'',
                 b'receiveVstMidiEvent', b'x2in2out\0junk', b'\xff\xfe']:
        cando += bytes([8]) + bytes([len(text)]) + text
    cando += bytes([8 | 0x80]) + bytes([0])            # null pointer
    write('host', 'cando', cando)

    params = b''
    for index, bits in [(0, 0x7fc00001), (0, 0xff800000), (1, 0x3f800000), (-1, 0), (0x7fffffff, 0x7f7fffff),
                        (0, 0x80000000), (0, 0x4b3c614e)]:
        params += bytes([0]) + i32(index) + u32(bits) + bytes([1]) + i32(index) + bytes([7]) + i32(index)
    write('host', 'parameters', params)

    audio = b''
    for op in [12, 13]:
        size = 4 if op == 12 else 8
        pack = f32 if op == 12 else f64
        audio += bytes([op | 0x80]) + i32(0) + bytes([0])
        audio += bytes([op | 0x80]) + i32(-1000) + bytes([0])
        audio += bytes([op | 0x40]) + u16(7) + bytes([3]) + pack(1e-30) + pack(math.inf) + pack(math.nan)
        audio += bytes([0]) + i32(0) + f32(1.0)
        audio += bytes([op]) + u16(1024) + bytes([4]) + pack(0.25) + pack(0.5) + pack(0.125) + pack(-0.25)
        audio += bytes([0]) + i32(0) + f32(-3.0)
        audio += bytes([op | 0x40]) + u16(100) + bytes([2]) + pack(2.0) + pack(0.0)
    audio += bytes([12 | 0x20]) + u16(16) + bytes([1]) + f32(0.5)  # the deprecated process entry
    write('host', 'audio', audio)

    opcodes = b''
    for opcode in list(range(0, 80)) + [-1, 0x7fffffff]:
        if opcode == 1:
            continue  # effClose has its own seed below
        opcodes += generic(opcode, index=opcode % 3, value=opcode * 7, opt=44100.0, text=b'x2in2out')
    opcodes += generic(1, how=2)  # close and reopen through main
    opcodes += generic(24, value=4, text=f32(0.125))
    opcodes += generic(23)
    opcodes += bytes([4])
    write('host', 'every-opcode', opcodes)


# ---- renderer ---------------------------------------------------------------

def block(samples_l, samples_r, pack):
    n = len(samples_l)
    return bytes([1]) + u16(n) + b''.join(pack(x) for x in samples_l) + b''.join(pack(x) for x in samples_r)


def renderer_seeds():
    cases = [(0, 'float'), (1, 'double'), (2, 'float-in-place'), (3, 'double-in-place')]
    # The same again on each forced instruction-set path: portable, AVX2, AVX-512.
    for path, path_name in [(1, 'portable'), (2, 'avx2'), (3, 'avx512')]:
        cases += [(flags | path << 2, name + '-' + path_name) for flags, name in cases[:4]]
    for flags, name in cases:
        pack = f64 if flags & 1 else f32
        data = bytes([flags]) + u32((1 << 32) - 41) + u32((1 << 32) - 18467)
        data += bytes([0]) + f32(1.0)
        data += block([0.25, 0.5, 0.125, -0.25], [0.0, 0.0, 0.0, 0.0], pack)
        data += bytes([0]) + f32(0.5)
        data += block([0.1 * math.sin(k) for k in range(40)], [0.3 * math.cos(k) for k in range(40)], pack)
        data += bytes([0x81]) + i32(-5)
        data += bytes([0x81]) + i32(0)
        special = [0.0, -0.0, 1e-24, -1e-30, math.nan, math.inf, -math.inf, 3.0, 1e-40 if flags & 1 else 1e-38]
        data += block(special, list(reversed(special)), pack)
        data += bytes([0]) + f32(math.nan)
        data += block([0.5] * 8, [-0.5] * 8, pack)
        data += bytes([0]) + f32(1.5)
        data += bytes([0x41]) + u16(700) + bytes([3]) + pack(0.9) + pack(-0.2) + pack(1e-25) + \
            bytes([2]) + pack(0.0) + pack(-2.0)
        data += bytes([0]) + u32(0xff800000)
        data += block([1.0, -1.0, 0.5], [0.25, 0.0, -0.0], pack)
        write('renderer', name, data)


def vst3_process(flags, n, points, left):
    data = bytes([3, 0]) + u16(flags) + u16(n)
    data += bytes([1, 0, len(points)])
    for offset, value in points:
        data += i32(offset) + f64(value)
    if flags & 1:
        data += bytes([0, len(left)]) + b''.join(f64(x) for x in left)
    else:
        data += bytes([len(left)]) + b''.join(f32(x) for x in left) + bytes([0])
    return data


def vst3_seeds():
    # Steps: an operation byte, an instance byte, then the operation's fields
    # (see fuzz/vst3_fuzzer.cpp).
    write('vst3', 'every-operation', b''.join(bytes([op, 0]) + bytes(24) for op in range(9)))
    audio = vst3_process(0, 256, [(0, 0.25), (255, 0.75)], [0.5, -0.25, 1e-30, math.nan])
    audio += vst3_process(1, 31, [(0, 1.0)], [0.9, -0.9, math.inf])
    audio += vst3_process(2, 0, [(0, 0.5)], [])
    audio += vst3_process(0x8000, 2, [(1, math.nan), (0, -3.0)], [0.1])
    audio += vst3_process(0x200, 64, [(0, 0.125)], [])
    write('vst3', 'audio', audio)
    # A VST 2.4 program with our chunk, read three bytes at a time, and a bank.
    program = struct.pack('>4si4si', b'FPCh', 1, b'brmt', 1000) + i32(0) + bytes(28)
    program = program[20:] + struct.pack('>i', 4) + f32(0.625)
    state = bytes([5, 0, 0x40, 20 + len(program)]) + program + bytes([2])
    bank = bytes(136) + struct.pack('>i', 4) + f32(0.375)
    state += bytes([5, 0, 0x60, 20 + len(bank)]) + bank + bytes([6])
    state += bytes([5, 0, 0, 4]) + f32(0.5) + bytes([0])
    state += bytes([5, 0, 1, 4]) + f32(0.5) + bytes([0])
    state += bytes([5, 0, 2, 3]) + b'abc' + bytes([1])
    write('vst3', 'state', state)
    text = bytes([6, 0, 0]) + f64(0.625) + bytes([8]) + b''.join(struct.pack('<H', ord(c)) for c in '0.625000')
    text += f64(0.3) + i32(0)
    text += bytes([6, 0, 1]) + u32(7) + f64(1e9) + bytes([0]) + f64(2.0) + i32(1)
    write('vst3', 'controller', text)
    buses = bytes([7, 0]) + i32(0) + i32(1) + i32(0) + bytes([1]) + struct.pack('<QQQQ', 3, 0, 3, 0)
    buses += bytes([1 | (1 << 2)]) + i32(0) + i32(1) + i32(512) + bytes([1, 1])
    buses += bytes([0, 0, 8, 1]) + i32(1) + bytes([0]) + bytes([1, 3, 5])
    write('vst3', 'buses-and-instances', buses)


# ---- LV2 descriptor ----------------------------------------------------------

def lv2_header():
    # A rate of 48000 and an empty feature list.
    return bytes([2, 0])


def lv2_connect(port, target, offset=None):
    if offset is None:
        return bytes([0, port, target])
    return bytes([0, port, target | 0x80]) + u16(offset)


def lv2_fill(buffer, samples):
    return bytes([3, len(samples) - 1]) + b''.join(f32(x) for x in samples) + bytes([buffer])


def lv2_seeds():
    # Four buffers of their own, the control slot, then runs of several lengths.
    wired = b''.join(lv2_connect(p, p) for p in range(4)) + lv2_connect(4, 4)
    music = lv2_fill(0, [0.5, -0.25, 0.125, 1e-30]) + lv2_fill(1, [0.75, 1e-40, -3.0])
    plain = lv2_header() + wired + music + bytes([2]) + f32(0.625) + bytes([4]) + \
        bytes([1, 1]) + bytes([1, 0]) + u16(1000) + bytes([1, 7 << 2 | 2]) + bytes([5])
    write('lv2', 'plain', plain)
    # In place, crossed, null ports, runs of 0, a new instance with hostile features.
    # A NaN rate; features: urid#map without data, a null URI with data, "".
    odd = bytes([0]) + f64(math.nan) + bytes([3, 0x00, 0x1a, 0x08])
    odd += lv2_connect(2, 0) + lv2_connect(3, 1) + lv2_connect(0, 0) + lv2_connect(1, 1) + lv2_connect(4, 4)
    odd += music + bytes([2]) + u32(0x7fc00000) + bytes([1, 0]) + u16(512)
    # A port missing skips the block; the next one must carry on unchanged.
    odd += lv2_connect(1, 7) + bytes([1, 0]) + u16(300) + bytes([1, 3])
    odd += lv2_connect(1, 1) + lv2_fill(0, [0.01, -0.02]) + lv2_fill(1, [0.03, 0.001]) + bytes([1, 0]) + u16(200)
    odd += lv2_connect(2, 1) + lv2_connect(3, 0) + bytes([1, 2 | 5 << 2])
    odd += lv2_connect(0xf0, 0) + u32(0xffffffff) + lv2_connect(4, 0, 17)
    odd += bytes([6, 1]) + u32(44100) + bytes([0x80]) + bytes([7, 3]) + bytes([1, 0]) + u16(4096)
    write('lv2', 'odd-wiring', odd)
    # Control values a host may leave in the port.
    values = lv2_header() + bytes([7, 0]) + music
    for bits in (0x3f200000, 0xbf000000, 0x3fc00000, 0x7f800000, 0xff800000, 0x00000001, 0x80000000):
        values += bytes([2]) + u32(bits) + bytes([1, 0]) + u16(333)
    write('lv2', 'control-values', values)


if __name__ == '__main__':
    host_seeds()
    renderer_seeds()
    vst3_seeds()
    lv2_seeds()
