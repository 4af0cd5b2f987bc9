"""load_plugin hosts other vendors' plug-ins as plughost does: a mono plug-in
on stereo audio through one instance per channel, and a VST 2.4 plug-in's
parameters readable and settable before the first render."""

from __future__ import annotations

import json
import os

import numpy as np
import pytest
import soundfile

import brimtone
from conftest import assert_same_bits, plughost, read_exact

SWH_AMP = "/usr/lib/lv2/amp-swh.lv2"
ZAM_EQ2_VST2 = "/usr/lib/vst/ZamEQ2-vst.so"
ZAM_COMP_VST2 = "/usr/lib/vst/ZamCompX2-vst.so"
BITCRUSH = "/usr/lib/vst/MaBitcrush-vst.so"

MONO = [
    (SWH_AMP, {"Amps gain (dB)": 0.6}),
    (ZAM_EQ2_VST2, {"Boost/Cut 1": 0.9, "Bandwidth 1": 0.3}),
    ("urn:zamaudio:ZamEQ2", {"Boost/Cut 1": 0.9, "Bandwidth 1": 0.3}),
]


def need(*locations: str) -> None:
    """Other vendors' plug-ins from Debian (scripts/install-deps.sh): a test
    without them skips, and under CI=true, where every judge must run, fails."""
    missing = [where for where in locations if not (where.startswith("urn:") or os.path.exists(where))]
    if missing:
        message = f"{', '.join(missing)} is not installed"
        if os.environ.get("CI") == "true":
            pytest.fail(message)
        pytest.skip(message)


@pytest.fixture
def stereo(tmp_path):
    """Two different channels: noise at changing levels and a sine."""
    frames = 9001
    rng = np.random.default_rng(7)
    left = (rng.standard_normal(frames) * np.linspace(0.01, 0.5, frames)).astype(np.float32)
    right = (0.3 * np.sin(np.arange(frames) * 0.05)).astype(np.float32)
    audio = np.stack([left, right])
    path = tmp_path / "stereo.wav"
    soundfile.write(str(path), audio.T, 44100, subtype="FLOAT")
    return path, read_exact(path, np.float32)


@pytest.mark.parametrize("location,settings", MONO, ids=["swh-amp-lv2", "zam-eq2-vst2", "zam-eq2-lv2"])
def test_mono_plugin_renders_stereo_through_an_instance_per_channel(location, settings, stereo, tmp_path):
    need(location)
    path, audio = stereo
    plugin = brimtone.load_plugin(location)
    assert plugin.stereo_audio == "one instance per channel"
    assert "one instance per channel" in repr(plugin)
    for name, value in settings.items():
        plugin.parameters[name] = value
    out = plugin.process(audio, 44100, block_size=300)
    assert out.shape == audio.shape
    # Each channel alone, as a mono render gives it.
    for channel in (0, 1):
        assert_same_bits(out[channel], plugin.process(audio[channel], 44100, block_size=300))
    assert not np.array_equal(out[0], out[1]) and not np.array_equal(out[1], audio[1])
    # plughost renders the same file the same way.
    args = [a for name, value in settings.items() for a in ("--set", f"{name}={value}")]
    plughost("render", location, path, tmp_path / "out.wav", "--block", 300, "--format", "float", *args)
    assert_same_bits(out, read_exact(tmp_path / "out.wav", np.float32))


def test_one_input_two_outputs_refuses_stereo_and_renders_mono(stereo):
    need(BITCRUSH)
    _, audio = stereo
    plugin = brimtone.load_plugin(BITCRUSH)
    assert plugin.stereo_audio.startswith("refused")
    with pytest.raises(brimtone.PluginError, match="takes one input channel and gives 2"):
        plugin.process(audio, 44100)
    assert plugin.process(audio[0], 44100).shape == (2, audio.shape[1])


def test_stereo_plugins_are_direct():
    need(ZAM_COMP_VST2)
    assert brimtone.load_plugin(ZAM_COMP_VST2).stereo_audio == "direct"


def test_vst2_parameters_read_their_defaults_before_the_first_render():
    need(ZAM_COMP_VST2, "/usr/lib/lv2/ZamCompX2.lv2")
    # What plughost info shows, and what the same plug-in's LV2 build's
    # ports give as defaults (the names are cut to VST 2.4's eight-odd
    # characters, so they are compared by position).
    shown = json.loads(plughost("info", ZAM_COMP_VST2, "--json").stdout)["parameters"]
    plugin = brimtone.load_plugin(ZAM_COMP_VST2)
    lv2 = brimtone.load_plugin("urn:zamaudio:ZamCompX2")
    values = list(plugin.parameters.values())
    assert values == pytest.approx([p["value"] for p in shown], abs=1e-6)
    assert values == pytest.approx(list(lv2.parameters.values()), abs=1e-6)
    assert values[0] > 0 and values[4] == 1.0  # Attack 10 ms, Threshold 0 dB
    # A value set before any render reads back at once, and renders.
    plugin.parameters["Threshold"] = 0.3
    assert plugin.parameters["Threshold"] == pytest.approx(0.3)
    assert plugin.parameters.display("Threshold") != lv2.parameters.display("Threshold")
