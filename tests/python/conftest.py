"""Fixtures of the Python package's tests: the default build's plughost and
plug-ins (BRIMTONE_BUILD_DIR, build/default by default), the edge input
files, and renders through plughost to compare with, byte for byte."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import numpy as np
import psutil
import pytest
import soundfile

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("BRIMTONE_BUILD_DIR", ROOT / "build" / "default"))
PLUGHOST = BUILD / "host" / "plughost"
EDGE_INPUT = BUILD / "tests" / "host" / "edge_input"

PLUGINS = {
    "vst2": BUILD / "vst2" / "Brimtone.so",
    "vst2-steady": BUILD / "vst2" / "BrimtoneSteady.so",
    "vst3": BUILD / "vst3" / "Brimtone.vst3",
    "vst3-steady": BUILD / "vst3" / "BrimtoneSteady.vst3",
    "clap": BUILD / "clap" / "Brimtone.clap",
    "lv2": BUILD / "lv2-bundles" / "Brimtone.lv2",
}
CLAP_STEADY = "com.marrowlynx.brimtone-steady"
BROKEN = BUILD / "tests" / "broken_plugins"

# Our LV2 bundles are found by URI beside the installed ones, by plughost
# and by the module alike.
os.environ["LV2_PATH"] = os.pathsep.join([str(BUILD / "lv2-bundles"), "/usr/lib/lv2"])


def pytest_configure(config):
    missing = [str(p) for p in [PLUGHOST, EDGE_INPUT, *PLUGINS.values()] if not p.exists()]
    if missing:
        raise pytest.UsageError("run cmake --workflow --preset default first; missing: " + ", ".join(missing))


def plughost(*args, check=True) -> subprocess.CompletedProcess:
    result = subprocess.run([str(PLUGHOST), *map(str, args)], capture_output=True, text=True, timeout=300)
    if check and result.returncode != 0:
        raise AssertionError(f"plughost {' '.join(map(str, args))} failed: {result.stderr}")
    return result


def read_exact(path, dtype) -> np.ndarray:
    """A float file's samples as (channels, frames), exactly as stored."""
    data, _ = soundfile.read(str(path), dtype=dtype, always_2d=True)
    return np.ascontiguousarray(data.T)


def bits(array: np.ndarray) -> np.ndarray:
    """The samples' bit patterns, so that NaN payloads compare too."""
    return array.view(np.uint32 if array.dtype == np.float32 else np.uint64)


def assert_same_bits(actual: np.ndarray, expected: np.ndarray) -> None:
    assert actual.dtype == expected.dtype and actual.shape == expected.shape, (actual.shape, expected.shape)
    differ = np.flatnonzero(bits(actual) != bits(expected))
    assert differ.size == 0, f"{differ.size} samples differ, first at flat index {differ[0]}"


@pytest.fixture(scope="session")
def edge_files(tmp_path_factory) -> dict[int, Path]:
    """The edge input (noise at every level, zeros of both signs, subnormals,
    extremes, infinities, NaNs of several payloads), 32-bit and 64-bit float."""
    folder = tmp_path_factory.mktemp("edge")
    subprocess.run([str(EDGE_INPUT), str(folder)], check=True, capture_output=True)
    return {32: folder / "edge-f32.wav", 64: folder / "edge-f64.wav"}


@pytest.fixture(scope="session")
def mono_edge_files(edge_files, tmp_path_factory) -> dict[int, Path]:
    """The edge input's left channel as mono files, samples unchanged."""
    folder = tmp_path_factory.mktemp("edge-mono")
    files = {}
    for precision, subtype, dtype in [(32, "FLOAT", np.float32), (64, "DOUBLE", np.float64)]:
        left = read_exact(edge_files[precision], dtype)[0]
        files[precision] = folder / f"edge-mono-f{precision}.wav"
        soundfile.write(str(files[precision]), left, 48000, subtype=subtype)
        assert_same_bits(read_exact(files[precision], dtype)[0], left)
    return files


def render_with_plughost(plugin, source: Path, out: Path, precision: int, *extra) -> np.ndarray:
    plughost("render", plugin, source, out, "--precision", precision, *extra)
    return read_exact(out, np.float32 if precision == 32 else np.float64)


def stop_process_trees(started: list[psutil.Process]) -> None:
    """Stops each process with everything it started, by process id, the last started first."""
    for process in reversed(started):
        try:
            family = process.children(recursive=True) + [process]
        except psutil.NoSuchProcess:
            continue
        for member in family:
            try:
                member.kill()
            except psutil.NoSuchProcess:
                pass
        psutil.wait_procs(family, timeout=10)
