"""brimtone.load_plugin: any plug-in of four formats, rendered as plughost renders it."""

from __future__ import annotations

import threading

import numpy as np
import pytest

import brimtone
from conftest import (BROKEN, CLAP_STEADY, PLUGINS, assert_same_bits, read_exact, render_with_plughost)

DTYPES = {32: np.float32, 64: np.float64}

# Ours in every format, and other vendors' from Debian (zam-plugins,
# dpf-plugins-vst, ardour-lv2-plugins), each with a parameter to set.
CASES = [
    ("vst2", str(PLUGINS["vst2"]), None, "VST 2.4", {"Dry/Wet": 0.7}, (32, 64)),
    ("vst3-steady", str(PLUGINS["vst3-steady"]), None, "VST3", {"Dry/Wet": 0.7}, (32, 64)),
    ("clap", str(PLUGINS["clap"]), None, "CLAP", {"Dry/Wet": 0.7}, (32, 64)),
    ("clap-steady", str(PLUGINS["clap"]), CLAP_STEADY, "CLAP", {"Dry/Wet": 0.4}, (32, 64)),
    ("lv2-bundle", str(PLUGINS["lv2"]), None, "LV2", {"Dry/Wet": 0.7}, (32,)),
    ("lv2-uri", "https://marrowlynx.com/plugins/brimtone-steady", None, "LV2", {"Dry/Wet": 0.7}, (32,)),
    ("zam-vst2", "/usr/lib/vst/ZamCompX2-vst.so", None, "VST 2.4", {"Threshold": 0.3}, (32,)),
    ("dpf-vst2", "/usr/lib/vst/PingPongPan-vst.so", None, "VST 2.4", {"Frequency": 0.8}, (32,)),
    ("zam-lv2", "urn:zamaudio:ZamCompX2", None, "LV2", {"Threshold": 0.3}, (32,)),
    ("ardour-lv2", "urn:ardour:a-comp", None, "LV2", {"Ratio": 0.5}, (32,)),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_load_plugin_renders_as_plughost(case, edge_files, tmp_path):
    _, location, plugin_id, fmt, settings, precisions = case
    target = f"{location}#{plugin_id}" if plugin_id else location
    args = [a for name, value in settings.items() for a in ("--set", f"{name}={value}")]
    # The module loaded twice: some libraries set the processor's
    # floating-point mode only the first time they load.
    plugins = [brimtone.load_plugin(location, plugin_id) for _ in range(2)]
    for plugin in plugins:
        assert plugin.format == fmt and plugin.name
        for name, value in settings.items():
            plugin.parameters[name] = value
    for precision in precisions:
        for block in (333, 4096):
            expected = render_with_plughost(target, edge_files[precision], tmp_path / "out.wav", precision,
                                            "--block", block, *args)
            audio = read_exact(edge_files[precision], DTYPES[precision])
            for plugin in plugins:
                # Twice: each render starts from the plug-in's starting sound.
                for _ in range(2):
                    assert_same_bits(plugin.process(audio, 48000, block_size=block), expected)


def test_parameters_state_and_latency():
    plugin = brimtone.load_plugin(PLUGINS["clap"], CLAP_STEADY)
    # Dry/Wet, and the gain meter CLAP hosts read as a read-only parameter.
    assert list(plugin.parameters) == ["Dry/Wet", "Gain"] and len(plugin.parameters) == 2
    assert plugin.latency == 512
    plugin.parameters["Dry/Wet"] = 0.5
    assert plugin.parameters.display("Dry/Wet") == "0.500000"
    saved = plugin.state
    plugin.parameters["Dry/Wet"] = 0.9
    plugin.state = saved
    assert plugin.parameters["Dry/Wet"] == 0.5
    with pytest.raises(KeyError, match="'Dry/Wet'"):
        plugin.parameters["Drive"] = 0.1
    for value in [1.5, -1, float("nan")]:
        with pytest.raises(ValueError, match="from 0 to 1"):
            plugin.parameters["Dry/Wet"] = value
    with pytest.raises(ValueError, match="refused the state"):
        plugin.state = b"abc"
    assert plugin.parameters["Dry/Wet"] == 0.5


def test_mono_through_a_stereo_only_plugin_feeds_both_inputs(mono_edge_files, tmp_path):
    # VST 2.4 offers no mono layout: plughost feeds both inputs and writes two channels.
    expected = render_with_plughost(PLUGINS["vst2"], mono_edge_files[32], tmp_path / "out.wav", 32)
    mono = read_exact(mono_edge_files[32], np.float32)[0]
    out = brimtone.load_plugin(PLUGINS["vst2"]).process(mono, 48000)
    assert out.shape == (2, mono.size)
    assert_same_bits(out, expected)


def test_streaming_keeps_latency_in(edge_files, tmp_path):
    expected = render_with_plughost(PLUGINS["vst3-steady"], edge_files[64], tmp_path / "out.wav", 64,
                                    "--block", 100, "--keep-latency")
    audio = read_exact(edge_files[64], np.float64)
    plugin = brimtone.load_plugin(PLUGINS["vst3-steady"])
    chunks = [plugin.process(audio[:, a:a + 100], 48000, block_size=100, reset=False)
              for a in range(0, audio.shape[1], 100)]
    assert_same_bits(np.concatenate(chunks, axis=1), expected)
    with pytest.raises(ValueError, match="must match the stream"):
        plugin.process(audio[:, :100], 44100, block_size=100, reset=False)


AUDIO = np.zeros((2, 64), np.float32)
BAD_CALLS = [
    ("int16", lambda: brimtone.process(AUDIO.astype(np.int16), 48000), TypeError, "float32 .* or float64"),
    ("list", lambda: brimtone.process([[0.0, 0.1]], 48000), TypeError, "numpy array"),
    ("3-D", lambda: brimtone.process(np.zeros((1, 2, 8), np.float32), 48000), ValueError, "3 dimensions"),
    ("3 channels", lambda: brimtone.process(np.zeros((3, 8), np.float32), 48000), ValueError, "1 or 2 channels"),
    ("frames first", lambda: brimtone.process(np.zeros((64, 2), np.float32), 48000), ValueError, "audio.T"),
    ("rate 0", lambda: brimtone.process(AUDIO, 0), ValueError, "sample_rate"),
    ("rate negative", lambda: brimtone.process(AUDIO, -44100), ValueError, "sample_rate"),
    ("rate NaN", lambda: brimtone.process(AUDIO, float("nan")), ValueError, "sample_rate"),
    ("block 0", lambda: brimtone.process(AUDIO, 48000, block_size=0), ValueError, "block_size"),
    ("block huge", lambda: brimtone.process(AUDIO, 48000, block_size=70000), ValueError, "block_size"),
    ("block float", lambda: brimtone.process(AUDIO, 48000, block_size=2.5), TypeError, "block_size"),
    # One rule for every argument: strings, None and bools are refused alike,
    # each error naming the range the argument takes.
    ("rate str", lambda: brimtone.process(AUDIO, "48000"), TypeError,
     r"sample_rate must be a number above 0 and at most 16000000 frames per second .*'48000' \(a str\)"),
    ("rate None", lambda: brimtone.process(AUDIO, None), TypeError, "sample_rate must be a number .* not None"),
    ("rate bool", lambda: brimtone.process(AUDIO, True), TypeError, "sample_rate must be a number"),
    ("rate too high", lambda: brimtone.process(AUDIO, 16_000_001), ValueError, "at most 16000000 frames per second"),
    ("rate infinite", lambda: brimtone.process(AUDIO, float("inf")), ValueError, "at most 16000000"),
    ("block 2**63", lambda: brimtone.process(AUDIO, 48000, block_size=2**63), ValueError,
     "block_size must be from 1 to 65536 frames, not 9223372036854775808"),
    ("block str", lambda: brimtone.process(AUDIO, 48000, block_size="512"), TypeError, "block_size .* 1 to 65536"),
    ("block bool", lambda: brimtone.process(AUDIO, 48000, block_size=True), TypeError, "block_size"),
    ("dry_wet str", lambda: brimtone.process(AUDIO, 48000, "0.5"), TypeError, "dry_wet must be a number from 0 to 1"),
    ("dry_wet bool", lambda: brimtone.process(AUDIO, 48000, dry_wet=True), TypeError, "dry_wet must be a number"),
    ("dry_wet None", lambda: brimtone.Brimtone(None), TypeError, "dry_wet must be a number from 0 to 1"),
    ("steady str", lambda: brimtone.process(AUDIO, 48000, steady="yes"), TypeError, "steady must be True or False"),
    ("reset int", lambda: brimtone.Brimtone().process(AUDIO, 48000, reset=1), TypeError, "reset must be True or False"),
    ("state int", lambda: setattr(brimtone.Brimtone(), "state", 4), TypeError, "a state is bytes"),
    ("plug-in rate str", lambda: brimtone.load_plugin(PLUGINS["vst2"]).process(AUDIO, "44100"), TypeError,
     "sample_rate must be a number above 0 and at most 16000000"),
    ("plug-in block str", lambda: brimtone.load_plugin(PLUGINS["vst2"]).process(AUDIO, 48000, block_size="64"),
     TypeError, "block_size"),
    ("plug-in reset str", lambda: brimtone.load_plugin(PLUGINS["vst2"]).process(AUDIO, 48000, reset="no"),
     TypeError, "reset must be True or False"),
    ("parameter str", lambda: brimtone.load_plugin(PLUGINS["vst2"]).parameters.__setitem__("Dry/Wet", "0.5"),
     TypeError, "parameter 'Dry/Wet' must be a number from 0 to 1"),
    ("parameter bool", lambda: brimtone.load_plugin(PLUGINS["vst2"]).parameters.__setitem__("Dry/Wet", True),
     TypeError, "parameter 'Dry/Wet' must be a number"),
    ("plug-in state int", lambda: setattr(brimtone.load_plugin(PLUGINS["vst2"]), "state", 4), TypeError,
     "a state is bytes"),
    ("plugin_name int", lambda: brimtone.load_plugin(PLUGINS["clap"], 5), TypeError, "plugin_name must be a str"),
    ("missing file", lambda: brimtone.load_plugin("/nowhere/Thing.vst3"), FileNotFoundError, "no plug-in"),
    ("foreign file", lambda: brimtone.load_plugin(__file__), brimtone.PluginError, "cannot load plug-in"),
    ("unknown URI", lambda: brimtone.load_plugin("urn:nowhere:nothing"), brimtone.PluginError, "urn:nowhere"),
    ("unknown id", lambda: brimtone.load_plugin(PLUGINS["clap"], "com.example.none"), brimtone.PluginError,
     "com.example.none"),
    ("no outputs", lambda: brimtone.load_plugin(BROKEN / "broken_no_outputs.so"), brimtone.PluginError,
     "no audio outputs"),
    ("no instance", lambda: brimtone.load_plugin(BROKEN / "broken_null_instance.so"), brimtone.PluginError,
     "no instance"),
]


@pytest.mark.parametrize("call,error,message", [c[1:] for c in BAD_CALLS], ids=[c[0] for c in BAD_CALLS])
def test_bad_calls_raise_clear_errors(call, error, message):
    with pytest.raises(error, match=message) as raised:
        call()
    # Python's own one-line error, not the binding's list of signatures.
    assert "\n" not in str(raised.value) and "incompatible" not in str(raised.value)


@pytest.mark.parametrize("location", [PLUGINS["clap"], PLUGINS["vst3"]], ids=["clap", "vst3"])
def test_setting_the_meter_is_refused_as_an_output(location):
    plugin = brimtone.load_plugin(location)
    assert plugin.parameters.is_output("Gain") and not plugin.parameters.is_output("Dry/Wet")
    before = plugin.parameters["Gain"]
    with pytest.raises(ValueError, match="parameter 'Gain' is an output"):
        plugin.parameters["Gain"] = 0.9
    assert plugin.parameters["Gain"] == before
    plugin.parameters["Dry/Wet"] = 0.9
    assert plugin.parameters["Dry/Wet"] == pytest.approx(0.9)


def test_any_array_layout_is_read_as_it_stands(edge_files):
    audio = read_exact(edge_files[32], np.float32)
    expected = brimtone.process(audio, 48000)
    frames_first = np.asfortranarray(audio)           # not C-contiguous
    read_only = audio.copy()
    read_only.flags.writeable = False
    strided = np.repeat(audio, 2, axis=1)[:, ::2]     # every other sample of a wider array
    for layout in (frames_first, read_only, strided):
        assert_same_bits(brimtone.process(layout, 48000), expected)
    assert read_only.tobytes() == audio.tobytes()


RENDERERS = {
    "process": lambda audio: brimtone.process(audio, 48000, 0.7, block_size=333),
    "stream": lambda audio: brimtone.Brimtone(0.7, block_size=333).process(audio, 48000),
    "plug-in": lambda audio: brimtone.load_plugin(PLUGINS["vst3"]).process(audio, 48000, block_size=333),
}


@pytest.mark.parametrize("precision", [32, 64])
@pytest.mark.parametrize("render", RENDERERS.values(), ids=RENDERERS.keys())
def test_a_strided_column_renders_as_its_contiguous_copy(render, precision, edge_files):
    # (frames, 2), interleaved, as soundfile reads a file.
    frames_first = np.ascontiguousarray(read_exact(edge_files[precision], DTYPES[precision]).T)
    column = frames_first[:, 1]                    # 1-D, every other sample of the interleaved rows
    assert not column.flags.c_contiguous
    expected = render(np.ascontiguousarray(column))
    assert_same_bits(render(column), expected)
    # Reversed, and every third sample of a longer row.
    assert_same_bits(render(column[::-1].copy()[::-1]), expected)
    wider = np.repeat(np.ascontiguousarray(column), 3)[1::3]
    assert not wider.flags.c_contiguous
    assert_same_bits(render(wider), expected)
    # Samples off their alignment, in a buffer that starts one byte in.
    raw = bytearray(column.nbytes + 1)
    shifted = np.frombuffer(raw, dtype=column.dtype, offset=1)
    shifted[...] = column
    assert not shifted.flags.aligned
    assert_same_bits(render(shifted), expected)
    # A 2-D array of such columns, channels first.
    stereo = frames_first.T
    assert not stereo.flags.c_contiguous
    assert_same_bits(render(stereo), render(np.ascontiguousarray(stereo)))


def test_threads_render_side_by_side_and_share_no_instance(edge_files):
    audio = np.tile(read_exact(edge_files[32], np.float32), 8)
    expected = brimtone.process(audio, 48000, 0.6)
    results, errors = [], []

    def own_instance():
        results.append(brimtone.process(audio, 48000, 0.6))

    threads = [threading.Thread(target=own_instance) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 4
    for out in results:
        assert_same_bits(out, expected)

    # One instance, two threads: every call either renders what it should
    # or is refused, never a mix of the two threads' audio.
    shared = brimtone.Brimtone(0.6)
    refused = []

    def hammer():
        for _ in range(15):
            try:
                out = shared.process(audio, 48000, reset=True)
            except RuntimeError as e:
                refused.append(str(e))
            else:
                results.append(out)

    results.clear()
    threads = [threading.Thread(target=hammer) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert refused, "two threads never met on the shared instance"
    assert all("in use by another thread" in message for message in refused)
    assert results
    for out in results:
        assert_same_bits(out, expected)
