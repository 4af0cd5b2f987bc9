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

from conftest import PLUGINS, plughost, stop_process_trees

MANIFEST = "brimtone-manifest.jsonl"

# (subfolder, name, subtype, channels, rate)
FORMATS = [("PCM_16", "wav"), ("PCM_24", "wav"), ("FLOAT", "wav"), ("PCM_16", "flac"), ("PCM_24", "flac")]
# Each rate's renders are compared with plughost's: not only 48 kHz.
RATES = [44100, 48000, 96000, 48000, 22050, 44100, 48000]


def default_ctrl_c() -> None:
    """In a child before it runs: SIGINT back to its default. A shell starts a
    background job (and so this suite, and what it starts) with SIGINT
    ignored, which the child would inherit and keep."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@pytest.fixture
def processes():
    """Starts processes and stops them, with everything they started, by process id."""
    started: list[psutil.Process] = []

    def start(args, **kwargs) -> subprocess.Popen:
        kwargs.setdefault("preexec_fn", default_ctrl_c)
        popen = subprocess.Popen([str(a) for a in args], **kwargs)
        started.append(psutil.Process(popen.pid))
        return popen

    start.track = started.append
    yield start
    stop_process_trees(started)


@pytest.fixture
def thirty_files(tmp_path) -> Path:
    """30 short files in two folders: WAV 16-bit, 24-bit and float, FLAC
    16 and 24-bit, mono and stereo, at 44.1, 48, 96 and 22.05 kHz, loud and
    quiet."""
    rng = np.random.default_rng(30)
    root = tmp_path / "in"
    for i in range(30):
        subtype, ext = FORMATS[i % len(FORMATS)]
        channels = 1 if i % 3 == 0 else 2
        rate = RATES[i % len(RATES)]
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


def check_outputs(root: Path, outdir: Path, dry_wet: str, tmp_path: Path, *options: str,
                  plugin=PLUGINS["clap"]) -> None:
    """Every output exists, equals plughost's render (with `options`) byte
    for byte, and the manifest holds one complete record for it."""
    by_input = {r["input"]: r for r in records(outdir)}
    assert len(by_input) == len(records(outdir)), "the manifest holds one record per input"
    for source in inputs_of(root):
        output = outdir / source.relative_to(root)
        expected = tmp_path / "expected" / source.relative_to(root)
        expected.parent.mkdir(parents=True, exist_ok=True)
        plughost("render", plugin, source, expected, "--set", f"Dry/Wet={dry_wet}", *options)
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


def family(process: psutil.Process) -> list[psutil.Process]:
    try:
        return [process] + process.children(recursive=True)
    except psutil.NoSuchProcess:
        return []


def listening(processes_: list[psutil.Process]) -> set[tuple[int, str, int]]:
    """The TCP sockets these processes listen on: (process id, address, port)."""
    found = set()
    for process in processes_:
        try:
            for connection in process.connections(kind="inet"):
                if connection.status == psutil.CONN_LISTEN:
                    found.add((process.pid, connection.laddr.ip, connection.laddr.port))
        except (psutil.NoSuchProcess, psutil.ZombieProcess):
            pass
    return found


def assert_loopback_only(sockets: set[tuple[int, str, int]]) -> None:
    beyond = sorted(s for s in sockets if s[1] != "127.0.0.1")
    assert not beyond, f"listening beyond 127.0.0.1 (process, address, port): {beyond}"


def start_cluster(tmp_path, processes, scheduler_env=None):
    """A dask.distributed scheduler on 127.0.0.1 and two worker processes
    (one thread each, no nanny to restart them), each with its HTTP server
    (which Dask starts even without a dashboard) on 127.0.0.1 at a free
    port: its address and the workers."""
    scheduler_file = tmp_path / "scheduler.json"
    env = dict(os.environ, **(scheduler_env or {}))
    scheduler = processes([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                           "--port", "0", "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                           "--scheduler-file", scheduler_file],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    wait_for(lambda: scheduler_file.exists() and scheduler_file.stat().st_size > 0, what="the scheduler")
    address = json.loads(scheduler_file.read_text())["address"]
    assert address.startswith("tcp://127.0.0.1:")
    workers = [processes([sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file,
                          "--nthreads", "1", "--no-nanny", "--host", "127.0.0.1", "--no-dashboard",
                          "--dashboard-address", "127.0.0.1:0", "--name", f"worker-{i}"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
               for i in range(2)]
    from distributed import Client

    with Client(address, timeout="30s") as client:
        client.wait_for_workers(2, timeout=60)
    # Each of them listens (its port, and its HTTP server), on loopback alone.
    members = [psutil.Process(p.pid) for p in [scheduler, *workers]]
    sockets = listening(members)
    assert {pid for pid, _, _ in sockets} == {m.pid for m in members}
    assert all(len([s for s in sockets if s[0] == m.pid]) >= 2 for m in members), sockets
    assert_loopback_only(sockets)
    return address, workers


@pytest.fixture
def cluster(tmp_path, processes):
    return start_cluster(tmp_path, processes)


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
    # The refusal, as it comes at once (not a timeout after waiting for one).
    assert run.stderr.splitlines() == [f"brimtone batch: cannot reach the Dask scheduler at tcp://127.0.0.1:{port}: "
                                       "Connection refused"], run.stderr
    for address in [f"tcp://127.0.0.1:{port}x", "tcp://127.0.0.1"]:
        run = subprocess.run(batch_command(thirty_files, "-o", tmp_path / "out", "--scheduler", address),
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 2 and run.stderr.splitlines() == [
            f"brimtone batch: --scheduler {address} is not a scheduler's address, tcp://HOST:PORT"], run.stderr


def test_missing_input_and_colliding_outputs_are_refused(thirty_files, tmp_path):
    run = subprocess.run(batch_command(tmp_path / "absent.wav", "-o", tmp_path / "out"), capture_output=True, text=True)
    assert run.returncode == 2 and "no such file or folder" in run.stderr
    twin = tmp_path / "other" / "take00.wav"
    twin.parent.mkdir()
    twin.write_bytes(next((thirty_files / "a").glob("take00.*")).read_bytes())
    run = subprocess.run(batch_command(next((thirty_files / "a").glob("take00.*")), twin, "-o", tmp_path / "out"),
                         capture_output=True, text=True)
    assert run.returncode == 2 and "would both be written to" in run.stderr


@pytest.fixture(scope="module")
def long_files(tmp_path_factory) -> Path:
    """Four files of a minute each, in a subfolder: renders long enough to be
    caught part-way (about a second each)."""
    root = tmp_path_factory.mktemp("long") / "in"
    folder = root / "deep"
    folder.mkdir(parents=True)
    rng = np.random.default_rng(4)
    for i in range(4):
        soundfile.write(str(folder / f"long{i}.wav"), rng.standard_normal((48000 * 60, 2)) * 0.1, 48000,
                        subtype="PCM_16")
    return root


@pytest.fixture
def four_files(tmp_path) -> Path:
    """Four short files at 44.1, 96, 48 and 22.05 kHz, WAV and FLAC, mono and stereo."""
    rng = np.random.default_rng(44)
    root = tmp_path / "in"
    (root / "sub").mkdir(parents=True)
    for name, rate, channels, subtype in [("a.wav", 44100, 2, "PCM_16"), ("sub/b.flac", 96000, 1, "PCM_24"),
                                          ("c.wav", 48000, 2, "FLOAT"), ("sub/d.wav", 22050, 2, "PCM_24")]:
        audio = np.clip(rng.standard_normal((rate // 4, channels)) * 0.2, -1, 1)
        soundfile.write(str(root / name), audio, rate, subtype=subtype)
    return root


def batch(*args, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(batch_command(*args), capture_output=True, text=True, timeout=300, **kwargs)


def test_a_local_cluster_listens_on_loopback_alone(thirty_files, tmp_path, processes):
    outdir = tmp_path / "out"
    run = processes(batch_command(thirty_files, "-o", outdir, "--dry-wet", "0.6", "--workers", "2"),
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    client = psutil.Process(run.pid)
    seen: set[tuple[int, str, int]] = set()
    while run.poll() is None:
        seen |= listening(family(client))
        time.sleep(0.02)
    stdout, stderr = run.communicate(timeout=60)
    assert run.returncode == 0, stderr
    # The scheduler, its HTTP server and the nannies in the client; each
    # worker's port and HTTP server in its own process.
    pids = {pid for pid, _, _ in seen}
    assert len(pids) == 3 and len(seen) >= 8, seen
    assert_loopback_only(seen)
    check_outputs(thirty_files, outdir, "0.6", tmp_path)


def test_ctrl_c_on_a_local_cluster_prints_one_line(long_files, tmp_path, processes):
    outdir = tmp_path / "out"
    # Its own process group, which Ctrl-C in a terminal signals as a whole.
    run = processes(batch_command(long_files, "-o", outdir, "--workers", "2"), stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, text=True, start_new_session=True)
    client = psutil.Process(run.pid)
    wait_for(lambda: len(family(client)) >= 3 and records(outdir), timeout=120, what="the workers' first record")
    members = family(client)
    os.killpg(run.pid, signal.SIGINT)
    stdout, stderr = run.communicate(timeout=120)
    assert run.returncode == 128 + signal.SIGINT, stderr
    assert stderr.splitlines() == ["brimtone batch: stopped; run the same command again to finish"], stderr
    # The workers went with the client.
    gone, alive = psutil.wait_procs(members, timeout=30)
    assert not alive, alive
    again = batch(long_files, "-o", outdir)
    assert again.returncode == 0 and "0 failed" in again.stdout, again.stderr


def unprivileged():
    """In a child before it runs: the user nobody, for whom a folder's mode counts (root writes anywhere)."""
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


@pytest.mark.parametrize("where", ["a file", "below a file", "/proc", "read-only folder"])
def test_an_output_folder_that_cannot_be_written_is_one_line(where, four_files, tmp_path):
    kwargs = {}
    if where == "a file":
        outdir = tmp_path / "taken"
        outdir.write_text("a file\n")
        message = "is a file"
    elif where == "below a file":
        (tmp_path / "taken").write_text("a file\n")
        outdir = tmp_path / "taken" / "out"
        message = "Not a directory"
    elif where == "/proc":
        outdir = Path("/proc/brimtone-out")
        message = "cannot make the output folder /proc/brimtone-out"
    else:
        # A folder anyone may read but nobody may write, and inputs the
        # user nobody can read, in a folder of their own outside tmp_path
        # (whose parents nobody may enter).
        import tempfile

        shared = Path(tempfile.mkdtemp(prefix="brimtone-readonly-"))
        try:
            shared.chmod(0o755)
            outdir = shared / "out"
            outdir.mkdir(mode=0o555)
            outdir.chmod(0o555)
            source = shared / "in.wav"
            source.write_bytes((four_files / "a.wav").read_bytes())
            source.chmod(0o644)
            if os.geteuid() == 0:
                kwargs["preexec_fn"] = unprivileged
            run = batch(source, "-o", outdir, **kwargs)
        finally:
            for path in [shared / "in.wav", outdir]:
                if path.is_dir():
                    path.rmdir()
                elif path.exists():
                    path.unlink()
            shared.rmdir()
        assert run.returncode == 2, run.stderr
        assert run.stderr.splitlines() == [f"brimtone batch: cannot write to the output folder {outdir}: "
                                           "Permission denied"], run.stderr
        return
    run = batch(four_files, "-o", outdir)
    assert run.returncode == 2, run.stderr
    lines = run.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("brimtone batch: ") and message in lines[0], run.stderr


@pytest.mark.parametrize("contents", ["nothing", "no audio", "only the outputs"])
def test_a_folder_without_audio_files_is_a_mistake(contents, four_files, tmp_path):
    folder = tmp_path / "empty"
    folder.mkdir()
    outdir = tmp_path / "out"
    if contents == "no audio":
        (folder / "notes.txt").write_text("not audio\n")
    elif contents == "only the outputs":
        outdir = folder / "out"
        assert batch(four_files, "-o", outdir).returncode == 0
    run = batch(folder, "-o", outdir)
    assert run.returncode == 2, run.stdout
    assert run.stderr.splitlines() == [f"brimtone batch: no audio files to process in {folder} (folders are walked "
                                       "for files named *.wav, *.flac, *.ogg, *.mp3, *.aiff and the other kinds "
                                       "libsndfile reads)"], run.stderr
    assert "file(s)" not in run.stdout


def test_a_truncated_output_is_redone_and_only_it(four_files, tmp_path):
    outdir = tmp_path / "out"
    assert batch(four_files, "-o", outdir, "--dry-wet", "0.6").returncode == 0
    damaged = outdir / "sub" / "b.flac"
    whole = damaged.read_bytes()
    damaged.write_bytes(whole[:len(whole) // 2])
    again = batch(four_files, "-o", outdir, "--dry-wet", "0.6")
    assert again.returncode == 0, again.stderr
    assert "4 file(s): 1 processed, 3 already complete, 0 failed" in again.stdout
    assert damaged.read_bytes() == whole
    check_outputs(four_files, outdir, "0.6", tmp_path)


# (the first run's options, the second run's, plughost's for the second, its plug-in)
SETTINGS = [
    # Brimtone Steady at any block size gives Brimtone's bits at 512-frame blocks.
    (["--block-size", "100"], ["--block-size", "100", "--steady"], ["--block", "100"],
     f"{PLUGINS['clap']}#com.marrowlynx.brimtone-steady"),
    ([], ["--block-size", "100"], ["--block", "100"], PLUGINS["clap"]),
    ([], ["--precision", "64"], ["--precision", "64"], PLUGINS["clap"]),
    ([], ["--format", "float"], ["--format", "float"], PLUGINS["clap"]),
]


@pytest.mark.parametrize("first,second,plughost_options,plugin", SETTINGS,
                         ids=["steady", "block", "precision", "format"])
def test_a_rerun_with_another_setting_redoes_every_file(first, second, plughost_options, plugin, four_files,
                                                         tmp_path):
    outdir = tmp_path / "out"
    assert batch(four_files, "-o", outdir, "--dry-wet", "0.6", *first).returncode == 0
    before = {p: p.read_bytes() for p in outdir.rglob("*") if p.is_file() and p.name != MANIFEST}
    again = batch(four_files, "-o", outdir, "--dry-wet", "0.6", *second)
    assert again.returncode == 0, again.stderr
    assert "4 file(s): 4 processed, 0 already complete, 0 failed" in again.stdout
    check_outputs(four_files, outdir, "0.6", tmp_path, *plughost_options, plugin=plugin)
    assert any(p.read_bytes() != old for p, old in before.items()), "the setting changed no output"


def test_a_killed_renders_partial_output_is_gone_after_the_next_run(long_files, tmp_path, processes):
    outdir = tmp_path / "out"
    run = processes(batch_command(long_files, "-o", outdir), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def partial():
        return [p for p in outdir.rglob("*") if p.is_file() and p.name != MANIFEST]

    # The first output as it is written, under a temporary name of its own.
    found = wait_for(partial, timeout=60, what="a render's temporary file")
    run.kill()
    run.wait(timeout=30)
    assert all(p.exists() and p.name.startswith(".") for p in found), found
    assert not (outdir / "deep" / "long0.wav").exists()
    again = batch(long_files, "-o", outdir)
    assert again.returncode == 0, again.stderr
    assert not any(p.exists() for p in found), "the killed render's temporary file is still there"
    assert sorted(p.name for p in (outdir / "deep").iterdir()) == [f"long{i}.wav" for i in range(4)]


def test_outputs_inside_the_input_folder_are_not_inputs(four_files, tmp_path):
    outdir = four_files / "processed"
    first = batch(four_files, "-o", outdir, "--dry-wet", "0.6")
    assert first.returncode == 0 and "4 file(s): 4 processed" in first.stdout, first.stderr
    again = batch(four_files, "-o", outdir, "--dry-wet", "0.6")
    assert again.returncode == 0, again.stderr
    assert "4 file(s): 0 processed, 4 already complete, 0 failed" in again.stdout
    assert {r["input"] for r in records(outdir)} == {str(p) for p in inputs_of(four_files)
                                                     if outdir not in p.parents}


def test_a_task_dask_fails_is_recorded_as_failed(thirty_files, tmp_path, processes):
    # No retries: a task on a worker that dies fails at the scheduler (KilledWorker).
    cluster = start_cluster(tmp_path, processes, {"DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "0"})
    outdir = tmp_path / "out"
    run, held = start_stalled_run(cluster, thirty_files, outdir, processes)
    os.kill(cluster[1][1].pid, signal.SIGKILL)
    stdout, stderr = run.communicate(timeout=180)
    assert run.returncode == 1, stderr
    by_input = {r["input"]: r for r in records(outdir)}
    assert set(by_input) == {str(p) for p in inputs_of(thirty_files)}, "every input has its record"
    failed = sorted(name for name, r in by_input.items() if r["status"] == "failed")
    assert 0 < len(failed) <= 30 - held
    assert f"30 file(s): {30 - len(failed)} processed, 0 already complete, {len(failed)} failed" in stdout
    for name in failed:
        assert "KilledWorker" in by_input[name]["error"], by_input[name]
        assert f"failed: {name}: KilledWorker" in stderr
        assert not (outdir / Path(name).relative_to(thirty_files)).exists()
    # Started again, it does those files alone.
    again = batch(thirty_files, "-o", outdir, "--dry-wet", "0.6")
    assert again.returncode == 0, again.stderr
    assert f"{len(failed)} processed, {30 - len(failed)} already complete, 0 failed" in again.stdout
    check_outputs(thirty_files, outdir, "0.6", tmp_path)
