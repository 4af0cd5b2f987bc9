"""brimtone.process and brimtone.Brimtone against plughost, bit for bit."""

from __future__ import annotations

import numpy as np
import pytest

import brimtone
from conftest import (CLAP_STEADY, PLUGINS, assert_same_bits, read_exact, render_with_plughost)

DTYPES = {32: np.float32, 64: np.float64}


@pytest.mark.parametrize("steady", [False, True], ids=["brimtone", "steady"])
@pytest.mark.parametrize("block", [1, 333, 512, 4096])
@pytest.mark.parametrize("layout", ["stereo", "mono"])
@pytest.mark.parametrize("precision", [32, 64])
def test_process_equals_plughost(precision, layout, block, steady, edge_files, mono_edge_files, tmp_path):
    # The CLAP module takes a mono file through its mono layout, as
    # brimtone.process takes a 1-D array.
    source = (edge_files if layout == "stereo" else mono_edge_files)[precision]
    plugin = f"{PLUGINS['clap']}#{CLAP_STEADY}" if steady else PLUGINS["clap"]
    expected = render_with_plughost(plugin, source, tmp_path / "out.wav", precision, "--block", block,
                                    "--set", "Dry/Wet=0.7")
    audio = read_exact(source, DTYPES[precision])
    if layout == "mono":
        audio, expected = audio[0], expected[0]
    out = brimtone.process(audio, 48000, 0.7, steady=steady, block_size=block)
    assert_same_bits(out, expected)


@pytest.mark.parametrize("precision", [32, 64])
def test_stream_of_chunks_equals_one_render(precision, edge_files, tmp_path):
    audio = read_exact(edge_files[precision], DTYPES[precision])
    whole = brimtone.process(audio, 48000, 0.3, block_size=128)
    # Brimtone: chunks of whole blocks, of several lengths.
    instance = brimtone.Brimtone(0.3, block_size=128)
    bounds = [0, 128, 1152, 1280, 5376, audio.shape[1]]
    chunks = [instance.process(audio[:, a:b], 48000) for a, b in zip(bounds, bounds[1:])]
    assert_same_bits(np.concatenate(chunks, axis=1), whole)

    # Brimtone Steady: chunks of any length give one long render with its
    # latency kept in, plughost --keep-latency's.
    expected = render_with_plughost(f"{PLUGINS['clap']}#{CLAP_STEADY}", edge_files[precision],
                                    tmp_path / "steady.wav", precision, "--block", 1000, "--keep-latency",
                                    "--set", "Dry/Wet=0.3")
    steady = brimtone.Brimtone(0.3, steady=True, block_size=1000)
    assert steady.latency == 512
    bounds = [0, 1, 700, 1901, 1902, 6000, audio.shape[1]]
    chunks = [steady.process(audio[:, a:b], 48000) for a, b in zip(bounds, bounds[1:])]
    assert_same_bits(np.concatenate(chunks, axis=1), expected)


def test_stream_state_reset_and_dry_wet_changes(edge_files, tmp_path):
    audio = read_exact(edge_files[32], np.float32)
    first = audio[:, :2048]
    instance = brimtone.Brimtone(0.0)
    assert instance.dry_wet == 0.0 and instance.latency == 0 and not instance.steady
    instance.dry_wet = 0.8
    a = instance.process(first, 48000)
    # A change acts from the next chunk; reset() starts the sound over.
    instance.dry_wet = 0.25
    b = instance.process(first, 48000)
    instance.reset()
    assert_same_bits(instance.process(first, 48000), brimtone.process(first, 48000, 0.25))
    # The stream's first chunk equals the plug-in's first render; its second
    # carries the gains on, as plughost's automation at frame 2048 does.
    source = tmp_path / "two.wav"
    import soundfile
    soundfile.write(str(source), np.concatenate([first, first], axis=1).T, 48000, subtype="FLOAT")
    expected = render_with_plughost(PLUGINS["vst2"], source, tmp_path / "auto.wav", 32, "--set", "Dry/Wet=0.8",
                                    "--automate", "2048:Dry/Wet=0.25")
    assert_same_bits(np.concatenate([a, b], axis=1), expected)

    # reset=True renders on its own, whatever came before.
    assert_same_bits(instance.process(first, 48000, reset=True), brimtone.process(first, 48000, 0.25))


def test_state_is_the_four_bytes_every_format_saves(tmp_path):
    instance = brimtone.Brimtone(0.625)
    assert instance.state == np.float32(0.625).tobytes()
    other = brimtone.Brimtone(0.0, steady=True)
    other.state = instance.state
    assert other.dry_wet == 0.625
    plugin = brimtone.load_plugin(PLUGINS["vst3"])
    plugin.state = instance.state
    assert plugin.parameters["Dry/Wet"] == 0.625
    for bad in [b"", b"abc", b"abcde"]:
        with pytest.raises(ValueError, match="4 bytes"):
            other.state = bad
    assert other.dry_wet == 0.625


def test_nan_dry_wet_and_bad_values_are_refused():
    instance = brimtone.Brimtone()
    for value in [float("nan"), -0.1, 1.5, float("inf")]:
        with pytest.raises(ValueError, match="from 0 to 1"):
            instance.dry_wet = value
        with pytest.raises(ValueError):
            brimtone.process(np.zeros(8, np.float32), 48000, value)
    with pytest.raises(TypeError):
        brimtone.Brimtone("loud")
    assert instance.dry_wet == 0.5


@pytest.mark.parametrize("dry_wet,left_peak,right_peak", [
    (1.0, 0.25, 0.5),     # wet 1, dry 0: the gain is 1 / peak
    (0.5, 0.25, 0.05),    # wet 0.875, dry 0.125: target 1 / max(dry, peak)
    (0.5, 4.0, 0.5),      # a clipping block: a cut
    (0.0, 0.25, 0.5),     # Dry/Wet 0: exactly 0 dB
])
def test_gain_meter_reads_each_blocks_gain(dry_wet, left_peak, right_peak):
    wet = 1.0 - (1.0 - dry_wet) ** 3
    dry = 1.0 - wet

    def expected_db(peak):
        return 20 * np.log10((1.0 / max(dry, peak)) * wet + dry)

    chunk = np.full((2, 512), 0.01, dtype=np.float32)
    chunk[0, 100], chunk[1, 300] = left_peak, right_peak
    for steady in (False, True):
        instance = brimtone.Brimtone(dry_wet, steady=steady)
        assert instance.gain == (0.0, 0.0, 0.0)  # before the first block
        instance.process(chunk, 48000)
        if steady:
            # The latency's silence is playing; the block comes out next.
            assert instance.gain == (0.0, 0.0, 0.0)
            instance.process(np.zeros_like(chunk), 48000)
        left, right, both = instance.gain
        assert left == pytest.approx(expected_db(left_peak), abs=1e-3)
        assert right == pytest.approx(expected_db(right_peak), abs=1e-3)
        assert both == (left if abs(left) >= abs(right) else right)
        instance.reset()
        assert instance.gain == (0.0, 0.0, 0.0)
