"""Renders at 44.1, 96 and 192 kHz as well as 48: brimtone.process and
load_plugin of every format give plughost's bits at the file's rate, from
one instance to the next and from one call to the next."""

from __future__ import annotations

import numpy as np
import pytest
import soundfile

import brimtone
from conftest import CLAP_STEADY, PLUGINS, assert_same_bits, read_exact, render_with_plughost

DTYPES = {32: np.float32, 64: np.float64}
RATES = [44100, 48000, 96000, 192000]
STEADY_URI = "https://marrowlynx.com/plugins/brimtone-steady"

# Brimtone and Brimtone Steady in every format: (location, plug-in id,
# precisions); the VST 2.4 build is the one plughost's render is made with.
FORMATS = {
    "vst2": (PLUGINS["vst2"], None, (32, 64)),
    "vst3": (PLUGINS["vst3"], None, (32, 64)),
    "clap": (PLUGINS["clap"], None, (32, 64)),
    "lv2": (PLUGINS["lv2"], None, (32,)),
    "vst2-steady": (PLUGINS["vst2-steady"], None, (32, 64)),
    "vst3-steady": (PLUGINS["vst3-steady"], None, (32, 64)),
    "clap-steady": (PLUGINS["clap"], CLAP_STEADY, (32, 64)),
    "lv2-steady": (PLUGINS["lv2"], STEADY_URI, (32,)),
}


@pytest.fixture(scope="session")
def rate_files(edge_files, tmp_path_factory) -> dict[tuple[int, int], object]:
    """The edge input's samples at every rate of RATES, by (precision, rate)."""
    folder = tmp_path_factory.mktemp("rates")
    files = {}
    for precision, subtype in [(32, "FLOAT"), (64, "DOUBLE")]:
        audio = read_exact(edge_files[precision], DTYPES[precision])
        for rate in RATES:
            files[precision, rate] = folder / f"edge-f{precision}-{rate}.wav"
            soundfile.write(str(files[precision, rate]), audio.T, rate, subtype=subtype)
    return files


def vst2_render(steady, rate_files, precision, rate, block, dry_wet, out):
    plugin = PLUGINS["vst2-steady" if steady else "vst2"]
    return render_with_plughost(plugin, rate_files[precision, rate], out, precision, "--block", block,
                                "--set", f"Dry/Wet={dry_wet}")


@pytest.mark.parametrize("rate", RATES)
@pytest.mark.parametrize("steady", [False, True], ids=["brimtone", "steady"])
@pytest.mark.parametrize("precision", [32, 64])
def test_process_at_every_rate_equals_plughost(precision, steady, rate, rate_files, tmp_path):
    expected = vst2_render(steady, rate_files, precision, rate, 333, 0.625, tmp_path / "out.wav")
    audio = read_exact(rate_files[precision, rate], DTYPES[precision])
    for _ in range(2):
        assert_same_bits(brimtone.process(audio, rate, 0.625, steady=steady, block_size=333), expected)


@pytest.mark.parametrize("rate", [44100, 96000, 192000])
@pytest.mark.parametrize("name", list(FORMATS))
def test_load_plugin_at_every_rate_equals_plughost(name, rate, rate_files, tmp_path):
    location, plugin_id, precisions = FORMATS[name]
    steady = "steady" in name
    # Two instances, each rendering twice; a render at 48 kHz between
    # renders at the rate; blocks longer than a host's default setup.
    plugins = [brimtone.load_plugin(location, plugin_id) for _ in range(2)]
    for plugin in plugins:
        plugin.parameters["Dry/Wet"] = 0.5
    for precision in precisions:
        for block in (512, 10000):
            expected = vst2_render(steady, rate_files, precision, rate, block, 0.5, tmp_path / "out.wav")
            at48 = vst2_render(steady, rate_files, precision, 48000, block, 0.5, tmp_path / "out48.wav")
            audio = read_exact(rate_files[precision, rate], DTYPES[precision])
            for plugin in plugins:
                assert_same_bits(plugin.process(audio, rate, block_size=block), expected)
                assert_same_bits(plugin.process(audio, 48000, block_size=block), at48)
                assert_same_bits(plugin.process(audio, rate, block_size=block), expected)
    # The plug-in told its latency at the rate: Brimtone Steady's 512 frames.
    assert plugins[0].latency == (512 if steady else 0)
