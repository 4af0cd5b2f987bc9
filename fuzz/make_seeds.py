#!/usr/bin/env python3
"""Writes the seed corpora of every fuzz target (fuzz/corpus/<target>/seed-*).

Each seed is a short program in the target's input language, chosen to reach
every command at least once. The commands are the enums at the top of each
target's source (enum class Command in fuzz/<target>_fuzzer.cpp); the classes
below carry the same names, so a seed reads as the commands it sends. Inputs
that once found a fault are kept beside the seeds as fault-* files and are not
made here.

Usage: make_seeds.py [FOLDER]   (default: the corpus folder beside this file)
"""
import math
import os
import struct
import sys
from enum import IntEnum

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'corpus')

# The high bits of a command byte, which some commands read as flags.
BIT5, BIT6, BIT7 = 0x20, 0x40, 0x80


class Vst2Command(IntEnum):  # fuzz/vst2_fuzzer.cpp
    SET_PARAMETER = 0
    GET_PARAMETER = 1
    SET_CHUNK = 2
    GET_CHUNK = 3
    REREAD_CHUNK = 4
    SET_PROGRAM_NAME = 5
    GET_PROGRAM_NAME = 6
    PARAMETER_TEXTS = 7
    CAN_DO = 8
    IDENTITY = 9
    DISPATCH = 10
    DISPATCH_AGAIN = 11
    PROCESS_FLOAT = 12
    PROCESS_DOUBLE = 13
    SWITCH = 14
    REOPEN = 15


class RendererCommand(IntEnum):  # fuzz/renderer_fuzzer.cpp
    SET_DRY_WET = 0
    RENDER = 1


class Vst3Command(IntEnum):  # fuzz/vst3_fuzzer.cpp
    ADD_INSTANCE = 0
    REMOVE_INSTANCE = 1
    QUERY_INTERFACE = 2
    PROCESS = 3
    PROCESS_AGAIN = 4
    STATE = 5
    CONTROLLER = 6
    BUSES = 7
    FACTORY = 8


class Lv2Command(IntEnum):  # fuzz/lv2_fuzzer.cpp
    CONNECT = 0
    RUN = 1
    SET_CONTROL = 2
    FILL = 3
    ACTIVATE = 4
    DEACTIVATE = 5
    REINSTANTIATE = 6
    CONNECT_ALL = 7


class ClapCommand(IntEnum):  # fuzz/clap_fuzzer.cpp
    GET_FACTORY = 0
    DESCRIPTOR = 1
    CREATE_PLUGIN = 2
    GET_EXTENSION = 3
    ACTIVATE = 4
    DEACTIVATE = 5
    START_PROCESSING = 6
    STOP_PROCESSING = 7
    RESET = 8
    PROCESS_FLOAT = 9
    PROCESS_DOUBLE = 10
    FLUSH = 11
    VALUE_TO_TEXT = 12
    TEXT_TO_VALUE = 13
    SAVE_STATE = 14
    LOAD_STATE = 15
    AUDIO_PORTS = 16
    PARAM_INFO = 17
    SELECT_PORTS = 18
    RECREATE = 19


def u8(x):
    return struct.pack('<B', x)


def u16(x):
    return struct.pack('<H', x)


def i32(x):
    return struct.pack('<i', x)


def u32(x):
    return struct.pack('<I', x)


def f32(x):
    return struct.pack('<f', x)


def f64(x):
    return struct.pack('<d', x)


def command(c, flags=0):
    return u8(c | flags)


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
        f.write(data)


# ---- VST 2.4 ------------------------------------------------------------------

def vst2_dispatch(opcode, index=0, value=0, opt=0.0, how=0, text=b''):
    return command(Vst2Command.DISPATCH) + i32(opcode) + i32(index) + struct.pack('<q', value) + f32(opt) + \
        u8(how) + text.ljust(64, b'\0')[:64]


def vst2_seeds():
    c = Vst2Command
    every = b''
    every += command(c.SET_PARAMETER) + i32(0) + f32(0.5)
    every += command(c.GET_PARAMETER) + i32(0)
    every += command(c.SET_CHUNK) + u8(4) + f32(0.75)             # 4 bytes
    every += command(c.GET_CHUNK)
    every += command(c.REREAD_CHUNK)
    every += command(c.SET_PROGRAM_NAME, BIT7) + u8(5) + b'Piano'  # terminated
    every += command(c.GET_PROGRAM_NAME)
    every += command(c.PARAMETER_TEXTS, BIT7)                      # index 0
    every += command(c.CAN_DO) + u8(10) + b'plugAsSend'
    every += command(c.IDENTITY)
    every += vst2_dispatch(12, value=1)                            # effMainsChanged
    every += command(c.PROCESS_FLOAT) + u16(64) + u8(2) + f32(0.5) + f32(-0.25)
    every += command(c.PROCESS_DOUBLE) + u16(64) + u8(2) + f64(0.5) + f64(-0.25)
    every += command(c.SWITCH, BIT7) + f32(48000.0) + i32(512)
    every += command(c.REOPEN)
    write('vst2', 'every-command', every)

    chunks = b''
    for size in range(0, 6):
        chunks += command(c.SET_CHUNK) + u8(size) + f32(1.5)[:size]
        chunks += command(c.GET_PARAMETER, BIT7)
    chunks += command(c.SET_CHUNK, BIT7) + u8(4)                   # no data
    chunks += command(c.SET_CHUNK, BIT6) + u8(8) + f32(float('nan')) + f32(0.0) + u32(3)  # claims less
    chunks += command(c.GET_CHUNK, BIT7) + u8(4)                   # the preset
    write('vst2', 'chunks', chunks)

    names = b''
    names += command(c.SET_PROGRAM_NAME) + u8(30) + b'A' * 30     # no NUL, longer than 24
    names += command(c.GET_PROGRAM_NAME)
    names += command(c.SET_PROGRAM_NAME) + u8(3) + b'abc'          # no NUL, padded buffer of 24
    names += command(c.GET_PROGRAM_NAME)
    names += command(c.SET_PROGRAM_NAME, BIT7) + u8(0)             # empty name
    names += command(c.GET_PROGRAM_NAME)
    names += command(c.SET_PROGRAM_NAME, BIT7) + u8(6) + b'a\0bcde'
    names += command(c.GET_PROGRAM_NAME)
    write('vst2', 'program-names', names)

    cando = b''
    for text in [b'plugAsChannelInsert', b'plugAsSend', b'x2in2out', b'PlugAsSend', b'plugAsSen', b'',
                 b'receiveVstMidiEvent', b'x2in2out\0junk', b'\xff\xfe']:
        cando += command(c.CAN_DO) + u8(len(text)) + text
    cando += command(c.CAN_DO, BIT7) + u8(0)                       # null pointer
    write('vst2', 'cando', cando)

    params = b''
    for index, bits in [(0, 0x7fc00001), (0, 0xff800000), (1, 0x3f800000), (-1, 0), (0x7fffffff, 0x7f7fffff),
                        (0, 0x80000000), (0, 0x4b3c614e)]:
        params += command(c.SET_PARAMETER) + i32(index) + u32(bits) + command(c.GET_PARAMETER) + i32(index) + \
            command(c.PARAMETER_TEXTS) + i32(index)
    write('vst2', 'parameters', params)

    audio = b''
    for op in [c.PROCESS_FLOAT, c.PROCESS_DOUBLE]:
        pack = f32 if op == c.PROCESS_FLOAT else f64
        audio += command(op, BIT7) + i32(0) + u8(0)                # the length as a signed count
        audio += command(op, BIT7) + i32(-1000) + u8(0)
        audio += command(op, BIT6) + u16(7) + u8(3) + pack(1e-30) + pack(math.inf) + pack(math.nan)  # in place
        audio += command(c.SET_PARAMETER) + i32(0) + f32(1.0)
        audio += command(op) + u16(1024) + u8(4) + pack(0.25) + pack(0.5) + pack(0.125) + pack(-0.25)
        audio += command(c.SET_PARAMETER) + i32(0) + f32(-3.0)
        audio += command(op, BIT6) + u16(100) + u8(2) + pack(2.0) + pack(0.0)
    audio += command(c.PROCESS_FLOAT, BIT5) + u16(16) + u8(1) + f32(0.5)  # the deprecated process entry
    write('vst2', 'audio', audio)

    opcodes = b''
    for opcode in list(range(0, 80)) + [-1, 0x7fffffff]:
        if opcode == 1:
            continue  # effClose has its own seed below
        opcodes += vst2_dispatch(opcode, index=opcode % 3, value=opcode * 7, opt=44100.0, text=b'x2in2out')
    opcodes += vst2_dispatch(1, how=2)  # close and reopen through main
    opcodes += vst2_dispatch(1, how=8)  # close and reopen as Brimtone Steady
    opcodes += vst2_dispatch(24, value=4, text=f32(0.125))
    opcodes += vst2_dispatch(23)
    opcodes += command(c.REREAD_CHUNK)
    write('vst2', 'every-opcode', opcodes)

    # Brimtone Steady, from its own module: blocks of every kind, in fixed
    # blocks of 512 frames behind the host's.
    steady = command(c.REOPEN, BIT6) + command(c.IDENTITY)
    for op in [c.PROCESS_FLOAT, c.PROCESS_DOUBLE]:
        pack = f32 if op == c.PROCESS_FLOAT else f64
        steady += command(c.SET_PARAMETER) + i32(0) + f32(0.7)
        steady += command(op) + u16(700) + u8(3) + pack(0.5) + pack(-0.25) + pack(1e-30)
        steady += command(op, BIT7) + i32(0) + u8(0)
        steady += command(op, BIT6) + u16(333) + u8(2) + pack(math.inf) + pack(0.125)
    steady += command(c.REOPEN, BIT6 | BIT7) + command(c.PROCESS_FLOAT) + u16(1024) + u8(1) + f32(0.25)
    write('vst2', 'steady', steady)


# ---- renderer -------------------------------------------------------------------

def renderer_block(samples_l, samples_r, pack):
    n = len(samples_l)
    return command(RendererCommand.RENDER) + u16(n) + b''.join(pack(x) for x in samples_l) + \
        b''.join(pack(x) for x in samples_r)


def renderer_seeds():
    c = RendererCommand
    cases = [(0, 'float'), (1, 'double'), (2, 'float-in-place'), (3, 'double-in-place')]
    # The same again on each forced instruction-set path: portable, AVX2, AVX-512.
    for path, path_name in [(1, 'portable'), (2, 'avx2'), (3, 'avx512')]:
        cases += [(flags | path << 2, name + '-' + path_name) for flags, name in cases[:4]]
    for flags, name in cases:
        pack = f64 if flags & 1 else f32
        data = u8(flags) + u32((1 << 32) - 41) + u32((1 << 32) - 18467)
        data += command(c.SET_DRY_WET) + f32(1.0)
        data += renderer_block([0.25, 0.5, 0.125, -0.25], [0.0, 0.0, 0.0, 0.0], pack)
        data += command(c.SET_DRY_WET) + f32(0.5)
        data += renderer_block([0.1 * math.sin(k) for k in range(40)], [0.3 * math.cos(k) for k in range(40)], pack)
        data += command(c.RENDER, BIT7) + i32(-5)
        data += command(c.RENDER, BIT7) + i32(0)
        special = [0.0, -0.0, 1e-24, -1e-30, math.nan, math.inf, -math.inf, 3.0, 1e-40 if flags & 1 else 1e-38]
        data += renderer_block(special, list(reversed(special)), pack)
        data += command(c.SET_DRY_WET) + f32(math.nan)
        data += renderer_block([0.5] * 8, [-0.5] * 8, pack)
        data += command(c.SET_DRY_WET) + f32(1.5)
        data += command(c.RENDER, BIT6) + u16(700) + u8(3) + pack(0.9) + pack(-0.2) + pack(1e-25) + \
            u8(2) + pack(0.0) + pack(-2.0)
        data += command(c.SET_DRY_WET) + u32(0xff800000)
        data += renderer_block([1.0, -1.0, 0.5], [0.25, 0.0, -0.0], pack)
        write('renderer', name, data)


# ---- VST3 -----------------------------------------------------------------------

def vst3_step(c, instance=0):
    return u8(c) + u8(instance)


def vst3_process(flags, n, points, left, instance=0):
    data = vst3_step(Vst3Command.PROCESS, instance) + u16(flags) + u16(n)
    data += u8(1) + u8(0) + u8(len(points))
    for offset, value in points:
        data += i32(offset) + f64(value)
    if flags & 1:
        data += u8(0) + u8(len(left)) + b''.join(f64(x) for x in left)
    else:
        data += u8(len(left)) + b''.join(f32(x) for x in left) + u8(0)
    return data


def vst3_buses(inputs, outputs, kind=0, max_block=1024, on=1, instance=0):
    # Bus queries, the arrangements (picked from the fuzzer's table), the
    # setup (32-bit unless kind is 1), switching on or off, processing.
    data = vst3_step(Vst3Command.BUSES, instance) + i32(0) + i32(1) + i32(0) + u8(1)
    data += u8(inputs) + u8(inputs) + u8(outputs) + u8(outputs) + u8(1 | (1 << 2))
    return data + i32(0) + i32(kind) + i32(max_block) + u8(on) + u8(on)


def vst3_seeds():
    c = Vst3Command
    write('vst3', 'every-operation', b''.join(vst3_step(op) + bytes(24) for op in c))
    audio = vst3_process(0, 256, [(0, 0.25), (255, 0.75)], [0.5, -0.25, 1e-30, math.nan])
    audio += vst3_process(1, 31, [(0, 1.0)], [0.9, -0.9, math.inf])
    audio += vst3_process(2, 0, [(0, 0.5)], [])
    audio += vst3_process(0x8000, 2, [(1, math.nan), (0, -3.0)], [0.1])
    audio += vst3_process(0x200, 64, [(0, 0.125)], [])
    write('vst3', 'audio', audio)
    # A VST 2.4 program with our chunk, read three bytes at a time, and a bank.
    program = struct.pack('>4si4si', b'FPCh', 1, b'brmt', 1000) + i32(0) + bytes(28)
    program = program[20:] + struct.pack('>i', 4) + f32(0.625)
    state = vst3_step(c.STATE) + u8(0x40) + u8(20 + len(program)) + program + u8(2)
    bank = bytes(136) + struct.pack('>i', 4) + f32(0.375)
    state += vst3_step(c.STATE) + u8(0x60) + u8(20 + len(bank)) + bank + u8(6)
    state += vst3_step(c.STATE) + u8(0) + u8(4) + f32(0.5) + u8(0)
    state += vst3_step(c.STATE) + u8(1) + u8(4) + f32(0.5) + u8(0)
    state += vst3_step(c.STATE) + u8(2) + u8(3) + b'abc' + u8(1)
    write('vst3', 'state', state)
    text = vst3_step(c.CONTROLLER) + u8(0) + f64(0.625) + u8(8) + b''.join(struct.pack('<H', ord(ch)) for ch in '0.625000')
    text += f64(0.3) + i32(0)
    text += vst3_step(c.CONTROLLER) + u8(1) + u32(7) + f64(1e9) + u8(0) + f64(2.0) + i32(1)
    write('vst3', 'controller', text)
    stereo, mono = 0, 1  # arrangements by their pick in the fuzzer's table
    buses = vst3_buses(stereo, stereo, kind=1, max_block=512)
    buses += vst3_step(c.ADD_INSTANCE) + vst3_step(c.FACTORY, 1) + i32(1) + u8(0) + u8(1) + u8(3) + u8(5)
    write('vst3', 'buses-and-instances', buses)
    # Mono in with stereo out, then mono in and out (switched off first),
    # and blocks through each; Brimtone Steady added and its factory asked.
    layouts = vst3_buses(mono, stereo, on=0) + vst3_buses(mono, stereo)
    layouts += vst3_process(4, 256, [(0, 0.5)], [0.5, -0.25, 1e-30])
    layouts += vst3_buses(mono, mono, on=0) + vst3_buses(mono, mono, max_block=300)
    layouts += vst3_process(4, 300, [(0, 1.0)], [0.25, 2.0]) + vst3_process(4, 301, [], [0.1])
    layouts += vst3_step(c.ADD_INSTANCE + len(c))  # the bit above the command: Steady + vst3_buses(stereo, stereo, instance=1)
    layouts += vst3_step(c.PROCESS, 1) + u16(0) + u16(700) + u8(0) + u8(2) + b''.join(f32(x) for x in [0.3, -0.6]) + u8(0)
    layouts += vst3_step(c.FACTORY) + i32(4) + u8(0) + u8(0) + u8(3)
    write('vst3', 'layouts-and-steady', layouts)
    # Brimtone Steady at host blocks of 300 frames, Dry/Wet changing at the
    # start of each: its fixed blocks start in one host block and complete in
    # another, at another value.
    steady = vst3_step(c.ADD_INSTANCE + len(c)) + vst3_buses(stereo, stereo, instance=1)
    for value in [0.2, 0.9, 0.4, 0.7, 0.1]:
        steady += vst3_process(0, 300, [(0, value)], [0.5, -0.25, 1e-30, 0.75], instance=1)
    write('vst3', 'steady-automation', steady)
    # A block that declares 64-bit samples and hands over no buses and no
    # changes, then the steps that followed it when it was found, as they were.
    declared = vst3_step(c.PROCESS) + u16(0x7f01) + u16(192) + u8(0) + u8(0) + u8(0)
    declared += bytes.fromhex('00ffffffff760000000000000000000000000000000000000000000000001f002800003f000000300100')
    write('vst3', 'declared-sample-size', declared)


# ---- LV2 ------------------------------------------------------------------------

def lv2_header():
    # A rate of 48000 and an empty feature list.
    return u8(2) + u8(0)


def lv2_connect(port, target, offset=None):
    if offset is None:
        return command(Lv2Command.CONNECT) + u8(port) + u8(target)
    return command(Lv2Command.CONNECT) + u8(port) + u8(target | 0x80) + u16(offset)


def lv2_fill(buffer, samples):
    return command(Lv2Command.FILL) + u8(len(samples) - 1) + b''.join(f32(x) for x in samples) + u8(buffer)


def lv2_seeds():
    c = Lv2Command
    # Four buffers of their own, the control slot, then runs of several lengths.
    wired = b''.join(lv2_connect(p, p) for p in range(4)) + lv2_connect(4, 4)
    music = lv2_fill(0, [0.5, -0.25, 0.125, 1e-30]) + lv2_fill(1, [0.75, 1e-40, -3.0])
    plain = lv2_header() + wired + music + command(c.SET_CONTROL) + f32(0.625) + command(c.ACTIVATE) + \
        command(c.RUN) + u8(1) + command(c.RUN) + u8(0) + u16(1000) + command(c.RUN) + u8(7 << 2 | 2) + \
        command(c.DEACTIVATE)
    write('lv2', 'plain', plain)
    # In place, crossed, null ports, runs of 0, a new instance with hostile features.
    # A NaN rate; features: urid#map without data, a null URI with data, "".
    odd = u8(0) + f64(math.nan) + u8(3) + u8(0x00) + u8(0x1a) + u8(0x08)
    odd += lv2_connect(2, 0) + lv2_connect(3, 1) + lv2_connect(0, 0) + lv2_connect(1, 1) + lv2_connect(4, 4)
    odd += music + command(c.SET_CONTROL) + u32(0x7fc00000) + command(c.RUN) + u8(0) + u16(512)
    # A port missing skips the block; the next one must carry on unchanged.
    odd += lv2_connect(1, 7) + command(c.RUN) + u8(0) + u16(300) + command(c.RUN) + u8(3)
    odd += lv2_connect(1, 1) + lv2_fill(0, [0.01, -0.02]) + lv2_fill(1, [0.03, 0.001]) + \
        command(c.RUN) + u8(0) + u16(200)
    odd += lv2_connect(2, 1) + lv2_connect(3, 0) + command(c.RUN) + u8(2 | 5 << 2)
    odd += lv2_connect(0xf0, 0) + u32(0xffffffff) + lv2_connect(4, 0, 17)
    odd += command(c.REINSTANTIATE) + u8(1) + u32(44100) + u8(0x80) + command(c.CONNECT_ALL) + u8(3) + \
        command(c.RUN) + u8(0) + u16(4096)
    write('lv2', 'odd-wiring', odd)
    # Control values a host may leave in the port.
    values = lv2_header() + command(c.CONNECT_ALL) + u8(0) + music
    for bits in (0x3f200000, 0xbf000000, 0x3fc00000, 0x7f800000, 0xff800000, 0x00000001, 0x80000000):
        values += command(c.SET_CONTROL) + u32(bits) + command(c.RUN) + u8(0) + u16(333)
    write('lv2', 'control-values', values)
    # Brimtone Steady (the header's high bit), its latency output connected,
    # runs across its fixed blocks and an activation that starts it over.
    steady = u8(0x80 | 2) + u8(0) + wired + lv2_connect(5, 3, 4000) + music + command(c.ACTIVATE)
    for length in (300, 700, 13, 512, 1000):
        steady += command(c.SET_CONTROL) + f32(0.7) + command(c.RUN) + u8(0) + u16(length)
    steady += command(c.ACTIVATE) + command(c.SET_CONTROL) + f32(0.7) + command(c.RUN) + u8(0) + u16(600)
    write('lv2', 'steady', steady)


# ---- CLAP -----------------------------------------------------------------------

def clap_seeds():
    c = ClapCommand
    activate = command(c.ACTIVATE) + u8(0) + u16(1) + u16(512)
    start = command(c.START_PROCESSING)

    def event_value(value):
        # kind 16: the value follows as a double; core space, Dry/Wet, full size
        return u8(16) + u8(0) + f64(value)

    def block(cmd, frames, events=b'', how=0):
        samples = b''.join(f32(((i * 37) % 101) / 50.0 - 1.0) for i in range(frames))
        how |= 16 if events else 0
        return command(cmd) + u8(how) + u8(frames) + samples + events

    seeds = {
        'lifecycle': activate + start + command(c.STOP_PROCESSING) + command(c.DEACTIVATE) + activate +
        command(c.RESET) + start + command(c.DEACTIVATE),
        'entry-and-factory': command(c.GET_FACTORY) + u8(2) + command(c.GET_FACTORY) + u8(1) + u8(0) +
        command(c.DESCRIPTOR) + u8(1) + command(c.CREATE_PLUGIN) + u8(0) + u8(1) +
        command(c.CREATE_PLUGIN) + u8(1) + u8(5) + b'abcde' + u8(1),
        'extensions': b''.join(command(c.GET_EXTENSION) + u8(k << 1) for k in range(14)) +
        command(c.AUDIO_PORTS) + u8(0) + command(c.AUDIO_PORTS) + u8(1) + command(c.PARAM_INFO) + u8(0),
        'process-float': activate + start + block(c.PROCESS_FLOAT, 16, u8(2) + event_value(0.25) + event_value(0.75)),
        'process-double-in-place': activate + start + block(c.PROCESS_DOUBLE, 9, u8(1) + event_value(0.5), how=4),
        'odd-events': activate + start + block(c.PROCESS_FLOAT, 3,
                                               u8(5) + u8(1) + u8(0) + u16(3) + f64(0) + u8(2) + u8(0) + u16(6) +
                                               u8(0) + u16(1) + u8(4) + u8(0) + u8(20) + u16(1) +
                                               u8(8) + u8(0) + u32(9) + u16(1) + u8(16) + u8(0) + f64(float('nan'))),
        'spoiled-blocks': activate + start + b''.join(block(c.PROCESS_FLOAT, 4, how=8) + u8(k) for k in range(4)),
        'text': command(c.VALUE_TO_TEXT) + u8(1) + f64(0.625) + u8(9) +
        command(c.VALUE_TO_TEXT) + u8(0) + f32(0.3) + u8(3) +
        command(c.TEXT_TO_VALUE) + u8(1) + u8(8) + b'0.500000' + command(c.TEXT_TO_VALUE) + u8(1) + u8(3) + b'1e5',
        'state-round-trip': command(c.FLUSH) + u8(1) + event_value(0.375) + command(c.SAVE_STATE) + u8(0) +
        command(c.LOAD_STATE) + u8(0) + u8(4) + f32(0.5),
        'state-hostile': command(c.LOAD_STATE) + u8(4) + u8(2) + u8(8) + f32(float('nan')) + f32(2.0) +
        command(c.LOAD_STATE) + u8(8) + u8(3) + u8(4) + f32(-1.0) +
        command(c.LOAD_STATE) + u8(16) + u8(3) + b'\xff\xff\xff' +
        command(c.SAVE_STATE) + u8(4) + u8(2) + command(c.SAVE_STATE) + u8(1),
    }
    # Mono in with stereo out and mono in and out, selected while
    # deactivated; then Brimtone Steady in each.
    layouts = b''
    for steady in (0, 1):
        layouts += command(c.RECREATE) + u8(steady)
        for config in (1, 2, 0):
            layouts += command(c.DEACTIVATE) + command(c.SELECT_PORTS) + u8(config) + activate + start
            layouts += command(c.AUDIO_PORTS) + u8(0) + command(c.AUDIO_PORTS) + u8(1)
            layouts += block(c.PROCESS_FLOAT, 40, u8(1) + event_value(0.6)) + block(c.PROCESS_DOUBLE, 9, how=4)
        layouts += command(c.SELECT_PORTS) + u8(2) + command(c.RESET)
    seeds['layouts-and-steady'] = layouts
    for name, data in seeds.items():
        write('clap', name, data)


# ---- saved states ---------------------------------------------------------------

def saved_state_seeds():
    """The state forms a host hands over: the four bytes, VST 2.4 programs and
    banks (bare and behind a VstW header), and near misses of each bound."""
    be = lambda v: struct.pack('>I', v)

    def record(form, fields):
        body = form + be(1) + b'brmt' + be(1000) + fields
        return b'CcnK' + be(len(body)) + body

    name = b'Default'.ljust(28, b'\0')
    chunk = struct.pack('<f', 0.625)
    program = record(b'FPCh', be(1) + name + be(len(chunk)) + chunk)
    bank = record(b'FBCh', be(1) + be(0) + bytes(124) + be(len(chunk)) + chunk)
    params = record(b'FxCk', be(2) + name + struct.pack('>ff', 0.75, 0.25))
    wrapped = lambda inner, rest=8: b'VstW' + be(rest) + be(1) + be(0) + bytes(rest - 8) + inner
    seeds = {
        'four-bytes': chunk,
        'program': program,
        'bank': bank,
        'parameters': params,
        'program-behind-vstw': wrapped(program),
        'bank-behind-longer-vstw': wrapped(bank, 12),
        'parameters-count-past-the-record': record(b'FxCk', be(3) + name + struct.pack('>ff', 0.75, 0.25)),
        'chunk-size-past-the-record': program[:56] + be(5) + program[60:],
        'record-size-past-the-bytes': program[:4] + be(57) + program[8:],
    }
    for name_, data in seeds.items():
        write('saved_state', name_, data)


if __name__ == '__main__':
    vst2_seeds()
    renderer_seeds()
    vst3_seeds()
    lv2_seeds()
    clap_seeds()
    saved_state_seeds()
    print('wrote the seeds to', OUT)
