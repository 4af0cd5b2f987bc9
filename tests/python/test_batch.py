"""python3 -m brimtone batch: files here and on Dask, byte for byte plughost's,
surviving a killed worker, a killed or interrupted client, and bad inputs.
Every process a test starts is stopped by its id when the test ends."""

from __future__ import annotations

import hashlib
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import psutil
import pytest
import soundfile

from conftest import PLUGINS, plughost

MANIFEST = "brimtone-manifest.jsonl"

# (subfolder, name, subtype, channels, rate)
FORMATS = [("PCM_16", "wav"), ("PCM_24", "wav"), ("FLOAT", "wav"), ("PCM_16", "flac"), ("PCM_24", "flac")]


@pytest.fixture
def processes():
    """Starts processes and stops them, with everything they started, by process id."""
    started: list[psutil.Process] = []

    def start(args, **kwargs) -> subprocess.Popen:
        popen = subprocess.Popen([str(a) for a in args], **kwargs)
        started.append(psutil.Process(popen.pid))
        return popen

    start.track = started.append
    yield start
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


@pytest.fixture
def thirty_files(tmp_path) -> Path:
    """30 short files in two folders: WAV 16-bit, 24-bit and float, FLAC
    16 and 24-bit, mono and stereo, at 44.1 and 48 kHz, loud and quiet."""
    rng = np.random.default_rng(30)
    root = tmp_path / "in"
    for i in range(30):
        subtype, ext = FORMATS[i % len(FORMATS)]
        channels = 1 if i % 3 == 0 else 2
        rate = 44100 if i % 4 == 0 else 48000
        frames = 2000 + 337 * i
        level = [0.9, 0.05, 1e-4][i % 3]
        audio = np.clip(rng.standard_normal((frames, channels)) * level, -1, 1)
        folder = root / ("a" if i < 15 else "b/c")
        folder.mkdir(parents=True, exist_ok=True)
        soundfile.write(str(folder / f"take{i:02}.{ext}"), audio, rate, subtype=subtype)
    (root / "notes.txt").write_text("not audio, and not walked\n")
    return root


def inputs_of(root: Path) -> list[Path]:
    return sorted(p for p in root.rglob("*") if p.suffix in (".wav", ".flac"))


def batch_command(*args) -> list[str]:
    return [sys.executable, "-m", "brimtone", "batch", *map(str, args)]


def records(outdir: Path) -> list[dict]:
    path = outdir / MANIFEST
    if not path.exists():
        return []
    lines = []
    for line in path.read_text().splitlines():
        try:
            lines.append(json.loads(line))
        except json.JSONDecodeError:
            pass  # a line cut short by a killed client
    return lines


def check_outputs(root: Path, outdir: Path, dry_wet: str, tmp_path: Path) -> None:
    """Every output exists, equals plughost's render byte for byte, and the
    manifest holds one complete record for it."""
    by_input = {r["input"]: r for r in records(outdir)}
    assert len(by_input) == len(records(outdir)), "the manifest holds one record per input"
    for source in inputs_of(root):
        output = outdir / source.relative_to(root)
        expected = tmp_path / "expected" / source.relative_to(root)
        expected.parent.mkdir(parents=True, exist_ok=True)
        plughost("render", PLUGINS["clap"], source, expected, "--set", f"Dry/Wet={dry_wet}")
        assert output.read_bytes() == expected.read_bytes(), output
        record = by_input[str(source)]
        info = soundfile.info(str(source))
        assert record["status"] == "ok" and record["error"] is None
        assert record["output"] == str(output)
        assert (record["frames"], record["sample_rate"], record["channels"]) == (info.frames, info.samplerate,
                                                                                info.channels)
        assert record["sha256"] == hashlib.sha256(output.read_bytes()).hexdigest()
        data, _ = soundfile.read(str(source), dtype="float32")
        assert record["input_peak"] == pytest.approx(float(np.abs(data).max()), rel=1e-6)
        # The peak as rendered, before the output file's sample type rounds it.
        out, _ = soundfile.read(str(output), dtype="float32")
        assert record["output_peak"] == pytest.approx(float(np.abs(out).max()), abs=2.0**-15)
    assert not list(outdir.rglob(".*.partial-*")), "temporary files left behind"


def wait_for(condition, timeout=60.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def wait_until_still(outdir: Path, seconds=3.0, timeout=120.0) -> int:
    """The manifest's length once it has records and has stopped growing for `seconds`."""
    wait_for(lambda: len(records(outdir)) > 0, timeout=timeout, what="the first record")
    deadline = time.monotonic() + timeout
    count, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        now = len(records(outdir))
        if now != count:
            count, since = now, time.monotonic()
        elif time.monotonic() - since >= seconds:
            return count
        time.sleep(0.05)
    raise AssertionError("the manifest kept growing")


def test_local_run_equals_plughost_and_a_second_run_skips_everything(thirty_files, tmp_path):
    outdir = tmp_path / "out"
    first = subprocess.run(batch_command(thirty_files, "-o", outdir, "--dry-wet", "0.6"),
                           capture_output=True, text=True, timeout=300)
    assert first.returncode == 0, first.stderr
    assert "30 file(s): 30 processed, 0 already complete, 0 failed" in first.stdout
    check_outputs(thirty_files, outdir, "0.6", tmp_path)
    again = subprocess.run(batch_command(thirty_files, "-o", outdir, "--dry-wet", "0.6"),
                           capture_output=True, text=True, timeout=300)
    assert again.returncode == 0, again.stderr
    assert "30 file(s): 0 processed, 30 already complete, 0 failed" in again.stdout
    # Other settings make other outputs: nothing is skipped.
    other = subprocess.run(batch_command(thirty_files, "-o", outdir, "--dry-wet", "0.2"),
                           capture_output=True, text=True, timeout=300)
    assert "30 processed, 0 already complete" in other.stdout
    check_outputs(thirty_files, outdir, "0.2", tmp_path)


@pytest.fixture
def cluster(tmp_path, processes):
    """A dask.distributed scheduler on 127.0.0.1 and two worker processes
    (one thread each, no nanny to restart them): its address and the workers."""
    scheduler_file = tmp_path / "scheduler.json"
    processes([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
               "--no-dashboard", "--scheduler-file", scheduler_file],
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: scheduler_file.exists() and scheduler_file.stat().st_size > 0, what="the scheduler")
    address = json.loads(scheduler_file.read_text())["address"]
    assert address.startswith("tcp://127.0.0.1:")
    workers = [processes([sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file,
                          "--nthreads", "1", "--no-nanny", "--host", "127.0.0.1", "--no-dashboard",
                          "--name", f"worker-{i}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
               for i in range(2)]
    from distributed import Client

    with Client(address, timeout="30s") as client:
        client.wait_for_workers(2, timeout=60)
    return address, workers


def start_stalled_run(cluster, thirty_files, outdir, processes):
    """A batch on the cluster whose second worker is stopped: it holds tasks
    it will not finish, so the run stops part-way. Returns the run and how
    many records the first worker wrote."""
    address, workers = cluster
    os.kill(workers[1].pid, signal.SIGSTOP)
    run = processes(batch_command(thirty_files, "-o", outdir, "--dry-wet", "0.6", "--scheduler", address),
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    held = wait_until_still(outdir)
    assert run.poll() is None and 0 < held < 30, f"the stopped worker held no task ({held} records)"
    return run, held


def test_cluster_on_loopback_survives_a_killed_worker(cluster, thirty_files, tmp_path, processes):
    outdir = tmp_path / "out"
    run, _ = start_stalled_run(cluster, thirty_files, outdir, processes)
    survivor, doomed = cluster[1]
    os.kill(doomed.pid, signal.SIGKILL)
    stdout, stderr = run.communicate(timeout=180)
    assert run.returncode == 0, stderr
    assert "30 processed" in stdout and "0 failed" in stdout
    assert all(r["worker"].endswith(f":{survivor.pid}") for r in records(outdir)), "only the survivor finished tasks"
    check_outputs(thirty_files, outdir, "0.6", tmp_path)


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGKILL], ids=["ctrl-c", "killed"])
def test_a_stopped_client_resumes_where_it_stopped(stop, cluster, thirty_files, tmp_path, processes):
    outdir = tmp_path / "out"
    run, done_before = start_stalled_run(cluster, thirty_files, outdir, processes)
    os.kill(run.pid, stop)
    if stop == signal.SIGINT:
        _, stderr = run.communicate(timeout=120)
        assert run.returncode == 128 + signal.SIGINT, stderr
        assert "run the same command again" in stderr
    else:
        run.wait(timeout=30)
    # (A record the first worker finished as the client stopped may count too.)
    complete = [r for r in records(outdir) if r["status"] == "ok"]
    assert done_before <= len(complete) < 30

    # Started again (here, without the cluster), it does only the rest.
    again = subprocess.run(batch_command(thirty_files, "-o", outdir, "--dry-wet", "0.6"),
                           capture_output=True, text=True, timeout=300)
    assert again.returncode == 0, again.stderr
    assert f"{30 - done_before} processed, {done_before} already complete, 0 failed" in again.stdout
    check_outputs(thirty_files, outdir, "0.6", tmp_path)


def test_bad_inputs_are_recorded_and_the_rest_completes(thirty_files, tmp_path):
    bad = thirty_files / "bad"
    bad.mkdir()
    good = sorted((thirty_files / "a").glob("*.wav"))[0]
    (bad / "cut.wav").write_bytes(good.read_bytes()[:60])
    (bad / "text.wav").write_text("not audio\n")
    soundfile.write(str(bad / "empty.wav"), np.zeros((0, 2)), 48000)
    soundfile.write(str(bad / "three.wav"), np.zeros((100, 3)), 48000, subtype="FLOAT")
    (bad / "gone.wav").symlink_to(bad / "nowhere.wav")
    outdir = tmp_path / "out"
    run = subprocess.run(batch_command(thirty_files, "-o", outdir, "--dry-wet", "0.6", "--workers", "2"),
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 1
    assert "35 file(s): 30 processed, 0 already complete, 5 failed" in run.stdout
    errors = {Path(r["input"]).name: r["error"] for r in records(outdir) if r["status"] == "failed"}
    assert errors.keys() == {"cut.wav", "text.wav", "empty.wav", "three.wav", "gone.wav"}
    assert "cut short: its header promises" in errors["cut.wav"]
    assert "Format not recognised" in errors["text.wav"]
    assert "holds no audio frames" in errors["empty.wav"]
    assert "only mono and stereo" in errors["three.wav"]
    assert "cannot open input" in errors["gone.wav"]
    assert not any((outdir / "bad").glob("*")), "no output for a bad input"
    for path in list(bad.iterdir()):
        path.unlink()
    bad.rmdir()
    check_outputs(thirty_files, outdir, "0.6", tmp_path)


def test_manifest_records_loudness_before_and_after(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    t = np.arange(48000 * 5) / 48000
    tone = np.sin(2 * np.pi * 997 * t)  # BS.1770's calibration tone: -3.01 LUFS in one channel
    soundfile.write(str(folder / "tone.wav"), np.stack([tone, np.zeros_like(t)], axis=1), 48000, subtype="FLOAT")
    soundfile.write(str(folder / "silence.wav"), np.zeros((48000, 2)), 48000, subtype="PCM_16")
    outdir = tmp_path / "out"
    run = subprocess.run(batch_command(folder, "-o", outdir, "--dry-wet", "0"), capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    by_name = {Path(r["input"]).name: r for r in records(outdir)}
    tone_in = by_name["tone.wav"]["input_loudness"]
    assert tone_in["integrated_lufs"] == pytest.approx(-3.01, abs=0.005) and not tone_in["silent"]
    assert tone_in["range_lu"] == pytest.approx(0.0, abs=0.01)
    assert tone_in["true_peak_dbtp"] == pytest.approx(0.0, abs=0.05)
    # Dry/Wet 0 passes the tone through unchanged.
    assert by_name["tone.wav"]["output_loudness"]["integrated_lufs"] == pytest.approx(-3.01, abs=0.005)
    silence_in = by_name["silence.wav"]["input_loudness"]
    assert silence_in["silent"] and silence_in["integrated_lufs"] is None
    assert silence_in["true_peak_dbtp"] == "-inf"
    assert by_name["silence.wav"]["output_loudness"]["silent"]

    # Left out on request: the same outputs, no figures.
    plain = tmp_path / "plain"
    run = subprocess.run(batch_command(folder, "-o", plain, "--dry-wet", "0", "--no-loudness"), capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    for record in records(plain):
        assert record["input_loudness"] is None and record["output_loudness"] is None
        assert Path(record["output"]).read_bytes() == (outdir / Path(record["output"]).name).read_bytes()


@pytest.mark.parametrize("args,message", [
    (["--dry-wet", "2"], "--dry-wet runs from 0 to 1"),
    (["--workers", "0"], "--workers needs at least 1"),
    (["--block-size", "0"], "--block-size runs from 1"),
], ids=["dry-wet", "workers", "block-size"])
def test_bad_options_stop_before_any_work(args, message, thirty_files, tmp_path):
    run = subprocess.run(batch_command(thirty_files, "-o", tmp_path / "out", *args), capture_output=True, text=True)
    assert run.returncode == 2 and message in run.stderr
    assert not (tmp_path / "out").exists()


def test_an_unreachable_scheduler_is_a_clear_error(thirty_files, tmp_path):
    import socket

    with socket.socket() as s:  # a port on loopback that nothing listens on
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    run = subprocess.run(batch_command(thirty_files, "-o", tmp_path / "out", "--scheduler", f"tcp://127.0.0.1:{port}"),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 2 and "cannot reach the Dask scheduler" in run.stderr, run.stderr


def test_missing_input_and_colliding_outputs_are_refused(thirty_files, tmp_path):
    run = subprocess.run(batch_command(tmp_path / "absent.wav", "-o", tmp_path / "out"), capture_output=True, text=True)
    assert run.returncode == 2 and "no such file or folder" in run.stderr
    twin = tmp_path / "other" / "take00.wav"
    twin.parent.mkdir()
    twin.write_bytes(next((thirty_files / "a").glob("take00.*")).read_bytes())
    run = subprocess.run(batch_command(next((thirty_files / "a").glob("take00.*")), twin, "-o", tmp_path / "out"),
                         capture_output=True, text=True)
    assert run.returncode == 2 and "would both be written to" in run.stderr
