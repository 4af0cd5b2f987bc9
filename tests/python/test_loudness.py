"""Loudness (EBU R 128) as `plughost render --loudness` prints it and as the
batch's manifest records it, against signals whose figures follow from the
standards' own definitions: ITU-R BS.1770-4's K-weighting (its published
48 kHz filter coefficients), channel sum, 400 ms gating blocks every 100 ms
and the -70 LUFS absolute and -10 LU relative gates; EBU Tech 3342's loudness
range over 3 s blocks; and true peak, the peak of the signal between its
samples. The expected figures are worked out here, not read from the
renders."""

from __future__ import annotations

import json
import math
import re
import subprocess
import sys

import numpy as np
import pytest
import soundfile

from conftest import PLUGINS, plughost

RATE = 48000
# BS.1770-4, tables 1 and 2: the K-weighting's high shelf, then its high-pass, at 48 kHz.
SHELF = ([1.53512485958697, -2.69169618940638, 1.19839281085285], [1.0, -1.69065929318241, 0.73248077421585])
HIGH_PASS = ([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])
TONE = 997.0  # Hz, the calibration tone's frequency


def k_weighting_power(frequency: float) -> float:
    """|H(f)|^2 of the two K-weighting stages at 48 kHz."""
    z = np.exp(-2j * np.pi * frequency / RATE)  # z^-1 on the unit circle
    response = 1.0
    for b, a in (SHELF, HIGH_PASS):
        response *= (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)
    return float(abs(response) ** 2)


def lufs(power: float) -> float:
    """BS.1770's loudness of a channel-summed mean square of the K-weighted signal."""
    return -0.691 + 10 * math.log10(power)


def tone_power(amplitudes) -> float:
    """The channel-summed K-weighted mean square of a 997 Hz sine of each amplitude (gains 1, as for left and right)."""
    return sum(a * a / 2 for a in amplitudes) * k_weighting_power(TONE)


def amplitude_for(loudness: float, channels: int = 2) -> float:
    """The amplitude of a 997 Hz sine in each channel that measures `loudness` LUFS."""
    return math.sqrt(10 ** ((loudness + 0.691) / 10) / (channels * k_weighting_power(TONE) / 2))


def dbfs(amplitude: float) -> float:
    return 20 * math.log10(amplitude)


def sine(seconds: float) -> np.ndarray:
    return np.sin(2 * np.pi * TONE * np.arange(int(RATE * seconds)) / RATE)


def two_levels(first: float, second: float, seconds: float = 5.0):
    """Stereo: `seconds` of the tone at `first` LUFS, then as long at `second` LUFS."""
    t = sine(2 * seconds)
    amplitude = np.where(np.arange(t.size) < RATE * seconds, amplitude_for(first), amplitude_for(second))
    return np.stack([amplitude * t, amplitude * t], axis=1)


def gated_two_levels(first: float, second: float, seconds: float = 5.0) -> tuple[float, float]:
    """Integrated loudness and loudness range of two_levels(), from the definitions.

    Integrated: 400 ms blocks every 100 ms; a block's power is its share of
    each level's power; blocks at or below -70 LUFS are dropped, then those
    10 LU below the loudness of the rest. Range: 3 s blocks every second,
    gated at -70 LUFS and 20 LU below, from the 10th to the 95th percentile
    (the sorted blocks at ranks round((n - 1) p), as EBU Tech 3342 computes them).
    """
    powers = (10 ** ((first + 0.691) / 10), 10 ** ((second + 0.691) / 10))

    def blocks(length: float, step: float) -> list[float]:
        found, start = [], 0.0
        while start + length <= 2 * seconds + 1e-9:
            share = min(max((seconds - start) / length, 0.0), 1.0)
            found.append(share * powers[0] + (1 - share) * powers[1])
            start += step
        return found

    def gate(values: list[float], relative: float) -> list[float]:
        loud = [p for p in values if lufs(p) > -70]
        threshold = lufs(sum(loud) / len(loud)) - relative
        return [p for p in loud if lufs(p) > threshold]

    momentary = gate(blocks(0.4, 0.1), 10)
    short = sorted(lufs(p) for p in gate(blocks(3.0, 1.0), 20))

    def percentile(p: float) -> float:
        return short[round((len(short) - 1) * p)]

    return lufs(sum(momentary) / len(momentary)), percentile(0.95) - percentile(0.10)


def with_non_finite(audio: np.ndarray) -> np.ndarray:
    """The calibration tone with NaNs (of two payloads) in the left channel and infinities in the right."""
    audio = audio.copy()
    nans = np.array([0x7FC00000, 0xFFC00001], dtype=np.uint32).view(np.float32)
    audio[1000, 0], audio[70000, 0], audio[200000, 0] = nans[0], nans[1], np.nan
    audio[5000, 1], audio[90000, 1], audio[300000, 1] = np.inf, -np.inf, np.inf
    return audio


CALIBRATION = 10 ** (-18 / 20)  # EBU's calibration: the tone at -18 dBFS in both channels
QUIET = gated_two_levels(-62, -71)

# name: (audio, expected integrated LUFS (None: silence), range LU, true peak dBTP, NaN and infinite samples)
SIGNALS = {
    # The calibration tone: K-weighting's gain at 997 Hz is what -0.691 takes off.
    "calibration": (np.stack([CALIBRATION * sine(10)] * 2, axis=1), lufs(tone_power([CALIBRATION] * 2)), 0.0,
                    dbfs(CALIBRATION), 0),
    # The loudest channel's true peak, on the right.
    "right-peak": (np.stack([10 ** (-30 / 20) * sine(10), 0.5 * sine(10)], axis=1),
                   lufs(tone_power([10 ** (-30 / 20), 0.5])), 0.0, dbfs(0.5), 0),
    # NaN and infinite samples are measured as silence, and counted; each
    # one a gap in the tone, so the true peak is the gaps' overshoot (not checked).
    "non-finite": (with_non_finite(np.stack([CALIBRATION * sine(10)] * 2, axis=1)),
                   lufs(tone_power([CALIBRATION] * 2) * (1 - 3 / 480000)), 0.0, None, 6),
    "silence": (np.zeros((RATE * 2, 2)), None, 0.0, -math.inf, 0),
    # Five seconds at -62 LUFS, five at -71: the quiet half falls below the
    # absolute gate and counts in neither pass.
    "quiet": (two_levels(-62, -71), QUIET[0], QUIET[1], dbfs(amplitude_for(-62)), 0),
}


def test_the_expected_figures_are_the_standards():
    # K-weighting lifts a 997 Hz tone by the 0.691 dB BS.1770 takes off
    # again, so the calibration tone reads its level.
    assert 10 * math.log10(k_weighting_power(TONE)) == pytest.approx(0.691, abs=5e-4)
    assert SIGNALS["calibration"][1] == pytest.approx(-18.0, abs=1e-3)
    # The quiet passage: its loud half alone, but for the three blocks that
    # straddle the change (libebur128 reads -62.12 LUFS); had the relative
    # gate's pass kept the quiet half, -64.50.
    assert QUIET[0] == pytest.approx(-62.1154, abs=1e-4)


LINE = re.compile(r"Loudness (in|out): +(?:silence|(?P<integrated>-?[0-9.]+) LUFS integrated), "
                  r"(?P<range>-?[0-9.]+) LU range, (?P<peak>-?inf|-?[0-9.]+) dBTP true peak"
                  r"(?: \((?P<bad>[0-9]+) NaN or infinite samples measured as silence\))?$")


def printed(stdout: str) -> dict[str, dict]:
    figures = {}
    for line in stdout.splitlines():
        if line.startswith("Loudness"):
            match = LINE.match(line)
            assert match, f"not a loudness line: {line!r}"
            figures[match.group(1)] = {
                "integrated": None if match["integrated"] is None else float(match["integrated"]),
                "range": float(match["range"]), "peak": float(match["peak"]), "bad": int(match["bad"] or 0)}
    assert set(figures) == {"in", "out"}, stdout
    return figures


@pytest.fixture(scope="module")
def signal_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("loudness") / "in"
    folder.mkdir()
    for name, (audio, *_) in SIGNALS.items():
        soundfile.write(str(folder / f"{name}.wav"), audio.astype(np.float32), RATE, subtype="FLOAT")
    return folder


def check(name: str, integrated, range_lu, peak, bad, rounding: float) -> None:
    """The figures of SIGNALS[name], within `rounding` (as printed) and 0.001 dB."""
    _, want_integrated, want_range, want_peak, want_bad = SIGNALS[name]
    if want_integrated is None:
        assert integrated is None, f"{name}: {integrated} LUFS, not silence"
    else:
        assert integrated is not None and integrated == pytest.approx(want_integrated, abs=rounding + 1e-3), name
    assert range_lu == pytest.approx(want_range, abs=rounding + 1e-3), name
    if want_peak is None:
        assert math.isfinite(peak) and peak < 0, name
    elif math.isinf(want_peak):
        assert peak == want_peak, name
    else:
        # Oversampled four times, a sine's peak is found within 0.01 dB.
        assert peak == pytest.approx(want_peak, abs=rounding + 0.01), name
    assert bad == want_bad, name


@pytest.mark.parametrize("name", SIGNALS)
def test_plughost_prints_the_loudness_of_known_signals(name, signal_files, tmp_path):
    # Dry/Wet 0 passes the audio through, so the output measures as the input.
    run = plughost("render", PLUGINS["clap"], signal_files / f"{name}.wav", tmp_path / "out.wav", "--set",
                   "Dry/Wet=0", "--loudness")
    figures = printed(run.stdout)
    # Printed to two decimals.
    check(name, *figures["in"].values(), rounding=0.005)
    if name != "silence":  # (silence comes out as Brimtone's tiny noise, still below the gate)
        assert figures["out"] == figures["in"], run.stdout
    else:
        assert figures["out"]["integrated"] is None


def test_the_batch_manifest_records_the_loudness_of_known_signals(signal_files, tmp_path):
    outdir = tmp_path / "out"
    run = subprocess.run([sys.executable, "-m", "brimtone", "batch", signal_files, "-o", outdir, "--dry-wet", "0"],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    records = {json.loads(line)["input"]: json.loads(line)
               for line in (outdir / "brimtone-manifest.jsonl").read_text().splitlines()}
    assert len(records) == len(SIGNALS)
    for name in SIGNALS:
        measured = records[str(signal_files / f"{name}.wav")]["input_loudness"]
        assert measured["silent"] == (SIGNALS[name][1] is None)
        peak = measured["true_peak_dbtp"]
        peak = float(peak) if isinstance(peak, str) else peak  # JSON has no infinity: "-inf"
        check(name, measured["integrated_lufs"], measured["range_lu"], peak, measured["non_finite_samples"],
              rounding=0.0)
        # The same figures plughost prints for the same file.
        shown = printed(plughost("render", PLUGINS["clap"], signal_files / f"{name}.wav", tmp_path / "out.wav",
                                 "--set", "Dry/Wet=0", "--loudness").stdout)["in"]
        if measured["integrated_lufs"] is not None:
            assert shown["integrated"] == pytest.approx(measured["integrated_lufs"], abs=0.0051)
        assert shown["peak"] == pytest.approx(peak, abs=0.0051) or shown["peak"] == peak == -math.inf
