"""The Python package's benchmark (docs/benchmarks.md, "Python").

    python3 bench/python_bench.py --host-render build/bench/bench/host_render

run with an interpreter that imports brimtone (the README's virtual
environment). It measures, with the machine's load beside each figure:
  1. brimtone.process on 60 s of stereo against the same render inside
     plughost's render loop with file input and output left out
     (bench/host_render), both precisions;
  2. two threads rendering two arrays against one thread;
  3. a batch of 40 files on a local Dask cluster of two workers against one.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np
import soundfile

import brimtone
from brimtone import batch


def load() -> str:
    one, five, _ = os.getloadavg()
    return f"load {one:.2f} (1 min), {five:.2f} (5 min)"


def music_like(seconds: float, rate: int = 48000, seed: int = 1) -> np.ndarray:
    """Stereo noise whose level moves through loud, quiet and silent stretches."""
    rng = np.random.default_rng(seed)
    frames = int(seconds * rate)
    level = np.repeat(rng.choice([0.8, 0.3, 0.05, 1e-3, 0.0], size=frames // 4800 + 1), 4800)[:frames]
    return (rng.standard_normal((2, frames)) * level).astype(np.float64)


def median_time(work, rounds: int) -> float:
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


def bench_process(host_render: Path, folder: Path, rounds: int) -> None:
    audio = music_like(60.0)
    for precision, dtype, subtype in [(32, np.float32, "FLOAT"), (64, np.float64, "DOUBLE")]:
        data = audio.astype(dtype)
        path = folder / f"sixty-{precision}.wav"
        soundfile.write(str(path), data.T, 48000, subtype=subtype)
        data, _ = soundfile.read(str(path), dtype=dtype)
        data = np.ascontiguousarray(data.T)
        before = load()
        native = json.loads(subprocess.run([str(host_render), str(path), str(precision), str(rounds)],
                                           check=True, capture_output=True, text=True).stdout)["median_seconds"]
        python = median_time(lambda: brimtone.process(data, 48000, 0.5), rounds)
        print(f"process, 60 s stereo, {precision}-bit: brimtone.process {python * 1e3:.1f} ms, "
              f"plughost's render loop {native * 1e3:.1f} ms, ratio {python / native:.3f} ({before}; {load()})")


def bench_threads(rounds: int) -> None:
    arrays = [music_like(30.0, seed=s).astype(np.float32) for s in (2, 3)]

    def render(array):
        for _ in range(rounds):
            brimtone.process(array, 48000, 0.5)

    before = load()
    one = median_time(lambda: render(arrays[0]), 3)

    def two_threads():
        threads = [threading.Thread(target=render, args=(a,)) for a in arrays]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    two = median_time(two_threads, 3)
    speedup = (2 * one) / two
    print(f"threads, {rounds} renders of 30 s stereo each: one thread {one:.2f} s, two threads on two arrays "
          f"{two:.2f} s for twice the audio: {speedup:.2f} x the throughput ({before}; {load()})")


def bench_batch(folder: Path, files: int, seconds: float) -> None:
    inputs = folder / "batch-in"
    inputs.mkdir()
    for i in range(files):
        soundfile.write(str(inputs / f"f{i:02}.wav"), music_like(seconds, seed=10 + i).T, 48000, subtype="PCM_24")
    settings = batch.Settings(dry_wet=0.5)
    results = {}
    for workers in (1, 2):
        before = load()
        start = time.perf_counter()
        summary = batch.run_batch([str(inputs)], str(folder / f"out-{workers}"), settings, workers=workers,
                                  echo=lambda *_: None)
        wall = time.perf_counter() - start
        assert summary.processed == files and summary.failed == 0
        results[workers] = summary.seconds
        print(f"batch, {files} files of {seconds:.0f} s stereo 24-bit WAV, {workers} local worker(s): "
              f"{summary.seconds:.2f} s once the workers are up ({wall:.2f} s with the cluster's start), "
              f"{summary.audio_seconds / summary.seconds:.0f} audio s/s ({before}; {load()})")
    print(f"batch: two workers {results[1] / results[2]:.2f} x one worker's throughput")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host-render", type=Path, required=True, help="bench/host_render from the bench build")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--batch-files", type=int, default=40)
    parser.add_argument("--batch-seconds", type=float, default=60.0)
    args = parser.parse_args()
    print(f"{os.cpu_count()} cores; brimtone from {brimtone.__file__}", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        bench_process(args.host_render, folder, args.rounds)
        bench_threads(4)
        bench_batch(folder, args.batch_files, args.batch_seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
