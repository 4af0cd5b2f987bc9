"""Batches of files through Brimtone, here or on a Dask cluster.

Each input file is rendered by one task, ``process_file``, which renders it
exactly as ``plughost render`` does (the same code) into a temporary file
beside its output and renames it into place once complete. A manifest
beside the outputs (``brimtone-manifest.jsonl``) gets one record per input
as its task ends; a run started again skips the inputs whose records show a
complete output and redoes the rest.
"""

from __future__ import annotations

import contextlib
import hashlib
import json
import logging
import math
import os
import signal
import socket
import sys
import threading
import time
from dataclasses import asdict, dataclass
from pathlib import Path
from typing import Iterable

MANIFEST_NAME = "brimtone-manifest.jsonl"

# What libsndfile reads, by file name; a folder is walked for these. A file
# named on the command line is tried whatever its name.
AUDIO_SUFFIXES = frozenset(
    ".wav .wave .bwf .flac .ogg .oga .opus .aif .aiff .aifc .au .snd .caf .w64 .rf64 .mp3 .voc .paf "
    ".svx .iff .nist .sph .htk .mat .mat4 .mat5 .pvf .xi .sds .avr .wve .sd2 .ircam .sf".split())


@dataclass(frozen=True)
class Settings:
    """How every file of a batch is rendered."""

    dry_wet: float = 0.5
    steady: bool = False
    block_size: int = 512
    precision: int = 32
    float_format: bool = False
    # EBU R 128 loudness of each input and output in the manifest; it takes
    # several times as long as the render itself (true peak oversamples).
    loudness: bool = True


@dataclass(frozen=True)
class Job:
    input: str
    output: str


class UsageError(Exception):
    """A batch that cannot start: the message says why."""


def _number(value: float):
    # JSON has no infinity or NaN; a peak can be either.
    return value if math.isfinite(value) else repr(value)


def _loudness(figures: dict | None) -> dict | None:
    """EBU R 128 figures (null when not measured); silence has no integrated loudness (null), and says so."""
    if figures is None:
        return None
    silent = not math.isfinite(figures["integrated_lufs"])
    return {"integrated_lufs": None if silent else figures["integrated_lufs"], "silent": silent,
            "range_lu": figures["range_lu"],
            "true_peak_dbtp": _number(figures["true_peak_dbtp"]),
            "non_finite_samples": figures["non_finite_samples"]}


def _sha256(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def process_file(job: Job, settings: Settings) -> dict:
    """Render one file (a task): returns its manifest record, failed or not."""
    from brimtone import _brimtone

    record = {"input": job.input, "output": job.output, "settings": asdict(settings),
              "worker": f"{socket.gethostname()}:{os.getpid()}"}
    try:
        os.makedirs(os.path.dirname(job.output), exist_ok=True)
        summary = _brimtone.render_file(job.input, job.output, settings.dry_wet, settings.steady,
                                        settings.block_size, settings.precision, settings.float_format,
                                        settings.loudness)
        record.update(status="ok", frames=summary["frames"], sample_rate=summary["sample_rate"],
                      channels=summary["channels"], input_peak=_number(summary["input_peak"]),
                      output_peak=_number(summary["output_peak"]),
                      input_loudness=_loudness(summary.get("input_loudness")),
                      output_loudness=_loudness(summary.get("output_loudness")),
                      sha256=_sha256(job.output), output_bytes=os.path.getsize(job.output), error=None)
    except Exception as e:  # every failure is the file's record, not the batch's end
        record.update(status="failed", error=str(e) or type(e).__name__)
    record["finished"] = time.time()
    return record


def find_jobs(inputs: Iterable[str], outdir: str) -> list[Job]:
    """Inputs (files, or folders walked for audio files) and their outputs under outdir."""
    out_root = Path(outdir).resolve()
    jobs: list[Job] = []
    for given in inputs:
        path = Path(given)
        if path.is_dir():
            root = path.resolve()
            for folder, dirs, files in os.walk(root):
                here = Path(folder)
                # Never the outputs themselves, nor hidden folders.
                dirs[:] = sorted(d for d in dirs if not d.startswith(".") and (here / d).resolve() != out_root)
                for name in sorted(files):
                    if name.startswith(".") or Path(name).suffix.lower() not in AUDIO_SUFFIXES:
                        continue
                    source = here / name
                    jobs.append(Job(str(source), str(out_root / source.relative_to(root))))
        elif path.exists() or path.is_symlink():
            jobs.append(Job(str(path.absolute()), str(out_root / path.name)))
        else:
            raise UsageError(f"no such file or folder: {given}")
    outputs: dict[str, str] = {}
    for job in jobs:
        if job.output in outputs and outputs[job.output] != job.input:
            raise UsageError(f"{outputs[job.output]} and {job.input} would both be written to {job.output}")
        if Path(job.output).resolve() == Path(job.input).resolve():
            raise UsageError(f"{job.input} would be overwritten by its own output: choose another -o")
        outputs[job.output] = job.input
    # The same file named twice is rendered once.
    return list({job.output: job for job in jobs}.values())


def read_manifest(path: Path) -> dict[str, dict]:
    """The last record of each input; a line cut short by a crash is passed over."""
    records: dict[str, dict] = {}
    if not path.exists():
        return records
    with open(path, encoding="utf-8") as f:
        for line in f:
            try:
                record = json.loads(line)
            except json.JSONDecodeError:
                continue
            if isinstance(record, dict) and "input" in record:
                records[record["input"]] = record
    return records


def is_complete(record: dict | None, job: Job, settings: Settings) -> bool:
    if not record or record.get("status") != "ok" or record.get("output") != job.output:
        return False
    if record.get("settings") != asdict(settings):
        return False
    try:
        return os.path.getsize(job.output) == record.get("output_bytes")
    except OSError:
        return False


def remove_partial_outputs(outdir: Path) -> None:
    """Temporary files a stopped render left behind (outputs appear only whole)."""
    for folder, _, files in os.walk(outdir):
        for name in files:
            if name.startswith(".") and ".partial-" in name:
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass


class Manifest:
    """Appends records as they come, each on disk before the next."""

    def __init__(self, path: Path):
        self.path = path
        self.file = open(path, "a", encoding="utf-8")

    def append(self, record: dict) -> None:
        self.file.write(json.dumps(record, sort_keys=True) + "\n")
        self.file.flush()
        os.fsync(self.file.fileno())

    def close(self) -> None:
        self.file.close()

    def compact(self, order: list[Job]) -> None:
        """Rewrites the manifest with one record per input, in the inputs' order."""
        records = read_manifest(self.path)
        known = {job.input for job in order}
        ordered = [records[job.input] for job in order if job.input in records]
        ordered += [r for key, r in records.items() if key not in known]
        temporary = self.path.with_name("." + self.path.name + ".partial")
        with open(temporary, "w", encoding="utf-8") as f:
            for record in ordered:
                f.write(json.dumps(record, sort_keys=True) + "\n")
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, self.path)


@dataclass
class Summary:
    files: int = 0
    processed: int = 0
    skipped: int = 0
    failed: int = 0
    audio_seconds: float = 0.0
    seconds: float = 0.0

    def text(self) -> str:
        speed = self.audio_seconds / self.seconds if self.seconds > 0 else 0.0
        return (f"{self.files} file(s): {self.processed} processed, {self.skipped} already complete, "
                f"{self.failed} failed; {self.audio_seconds:.1f} s of audio in {self.seconds:.1f} s "
                f"({speed:.1f} audio s/s)")


def _progress(total: int):
    from tqdm import tqdm

    return tqdm(total=total, unit="file", file=sys.stderr, disable=None, dynamic_ncols=True)


def _run_here(pending: list[Job], settings: Settings, done) -> None:
    for job in pending:
        done(process_file(job, settings))


def _check_reachable(scheduler: str) -> None:
    """A scheduler whose port refuses is said to be at once, not after the client's timeout."""
    from distributed.comm.addressing import parse_address, parse_host_port

    try:
        protocol, location = parse_address(scheduler)
        if protocol != "tcp":
            return  # tls://, ucx:// and others: the client finds out
        host, port = parse_host_port(location)
    except (ValueError, TypeError):
        raise UsageError(f"--scheduler {scheduler} is not a scheduler's address, tcp://HOST:PORT") from None
    try:
        socket.create_connection((host, port), timeout=10).close()
    except OSError as e:
        raise UsageError(f"cannot reach the Dask scheduler at {scheduler}: {_reason(e)}") from None


# Read by Dask as it is imported, in each worker process: its loggers' level.
_WORKER_LOGGING = "DASK_LOGGING__DISTRIBUTED"


@contextlib.contextmanager
def _starting_local_workers():
    """Worker processes started in here ignore SIGINT, which a terminal's Ctrl-C
    sends to every process of the run: the client alone stops the run, and
    stops its workers. They inherit the ignored signal through exec, and the
    environment, read as Dask is imported: they log errors only (not, say,
    the folders of a killed run's workers they clear away)."""
    saved = os.environ.get(_WORKER_LOGGING)
    os.environ[_WORKER_LOGGING] = "error"
    # (Signals are the main thread's: from another, the workers are started as they come.)
    ignoring = threading.current_thread() is threading.main_thread()
    if ignoring:
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        if ignoring:
            # None: a handler not set from Python, which cannot be put back; the default then.
            signal.signal(signal.SIGINT, signal.SIG_DFL if previous is None else previous)
        if saved is None:
            os.environ.pop(_WORKER_LOGGING, None)
        else:
            os.environ[_WORKER_LOGGING] = saved


def _failed_record(job: Job, settings: Settings, error: str) -> dict:
    return {"input": job.input, "output": job.output, "settings": asdict(settings), "status": "failed",
            "error": error, "finished": time.time()}


def _run_on_dask(pending: list[Job], settings: Settings, done, workers: int | None,
                 scheduler: str | None, ready) -> None:
    from distributed import Client, LocalCluster, as_completed

    cluster = None
    if scheduler:
        _check_reachable(scheduler)
        try:
            client = Client(scheduler, timeout="10s")
        except (OSError, TimeoutError, ValueError) as e:
            raise UsageError(f"cannot reach the Dask scheduler at {scheduler}: {e}") from None
    else:
        # Nothing listens beyond this machine: the scheduler, its HTTP
        # server (which it starts even without a dashboard, on port 8787 of
        # every interface unless told otherwise), the workers and theirs
        # all on 127.0.0.1, at free ports.
        with _starting_local_workers():
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   scheduler_port=0, dashboard_address="127.0.0.1:0",
                                   worker_dashboard_address="127.0.0.1:0", scheduler_kwargs={"dashboard": False},
                                   silence_logs=logging.ERROR)
            client = Client(cluster)
            client.wait_for_workers(workers)
    ready()
    try:
        futures = {}
        for job in pending:
            future = client.submit(process_file, job, settings, pure=False)
            futures[future] = job
        for future in as_completed(futures):
            job = futures[future]
            try:
                record = future.result()
            except Exception as e:  # the task's worker died too often (KilledWorker), or was cancelled
                record = _failed_record(job, settings, f"{type(e).__name__}: {e}")
            done(record)
    finally:
        with _quiet_dask():
            client.close()
            if cluster is not None:
                cluster.close()


@contextlib.contextmanager
def _quiet_dask():
    """A run that ends early (Ctrl-C) closes a cluster that is still working:
    what Dask logs about the tasks it drops is no news to the user."""
    logger = logging.getLogger("distributed")
    level = logger.level
    logger.setLevel(logging.CRITICAL)
    try:
        yield
    finally:
        logger.setLevel(level)


def _reason(error: OSError) -> str:
    return error.strerror or str(error) or type(error).__name__


def _open_output_folder(out_root: Path, manifest_path: Path) -> "Manifest":
    """Makes the output folder and opens its manifest, or says in one line why not."""
    if out_root.exists() and not out_root.is_dir():
        raise UsageError(f"the output folder {out_root} is a file; name a folder with -o")
    try:
        out_root.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise UsageError(f"cannot make the output folder {out_root}: {_reason(e)}") from None
    try:
        return Manifest(manifest_path)
    except OSError as e:
        raise UsageError(f"cannot write to the output folder {out_root}: {_reason(e)}") from None


def run_batch(inputs: list[str], outdir: str, settings: Settings, *, workers: int | None = None,
              scheduler: str | None = None, echo=print) -> Summary:
    """Renders every input that has no complete output yet; returns what happened."""
    out_root = Path(outdir)
    jobs = find_jobs(inputs, outdir)
    if not jobs:
        named = ", ".join(inputs)
        raise UsageError(f"no audio files to process in {named} (folders are walked for files named *.wav, *.flac, "
                         "*.ogg, *.mp3, *.aiff and the other kinds libsndfile reads)")
    manifest_path = out_root / MANIFEST_NAME
    manifest = _open_output_folder(out_root, manifest_path)
    try:
        before = read_manifest(manifest_path)
        remove_partial_outputs(out_root)
    except OSError as e:
        manifest.close()
        raise UsageError(f"cannot read the output folder {outdir}: {_reason(e)}") from None
    pending = [job for job in jobs if not is_complete(before.get(job.input), job, settings)]
    summary = Summary(files=len(jobs), skipped=len(jobs) - len(pending))

    # The time the work takes, from when the workers are ready.
    started = time.monotonic()

    def ready() -> None:
        nonlocal started
        started = time.monotonic()

    bar = _progress(len(pending))

    def done(record: dict) -> None:
        manifest.append(record)
        if record["status"] == "ok":
            summary.processed += 1
            summary.audio_seconds += record["frames"] / record["sample_rate"]
        else:
            summary.failed += 1
            bar.write(f"failed: {record['input']}: {record['error']}", file=sys.stderr)
        elapsed = time.monotonic() - started
        bar.set_postfix_str(f"{summary.audio_seconds / elapsed if elapsed > 0 else 0.0:.1f} audio s/s")
        bar.update(1)

    try:
        if workers is None and scheduler is None:
            _run_here(pending, settings, done)
        else:
            _run_on_dask(pending, settings, done, workers, scheduler, ready)
    finally:
        bar.close()
        summary.seconds = time.monotonic() - started
        manifest.close()
    Manifest(manifest_path).compact(jobs)
    remove_partial_outputs(out_root)
    echo(summary.text())
    echo(f"manifest: {manifest_path}")
    return summary


def add_arguments(parser) -> None:
    parser.add_argument("inputs", metavar="INPUT", nargs="+", help="audio files, or folders to walk for them")
    parser.add_argument("-o", "--output", metavar="OUTDIR", required=True, help="folder for the outputs and the manifest")
    parser.add_argument("--dry-wet", type=float, default=0.5, metavar="X", help="Dry/Wet from 0 to 1 (default 0.5)")
    parser.add_argument("--steady", action="store_true", help="Brimtone Steady (fixed 512-frame blocks, latency lined up)")
    parser.add_argument("--format", choices=["float"], help="write 32-bit float WAV instead of each input's format")
    parser.add_argument("--block-size", type=int, default=512, metavar="N", help="frames per process call (default 512)")
    parser.add_argument("--precision", type=int, choices=[32, 64], default=32, help="processing precision (default 32)")
    parser.add_argument("--no-loudness", dest="loudness", action="store_false",
                        help="leave the EBU R 128 loudness out of the manifest (it costs several times the render)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N", help="run on a local Dask cluster of N worker processes")
    where.add_argument("--scheduler", metavar="ADDRESS", help="submit to a running dask.distributed scheduler, tcp://HOST:PORT")


def main(args) -> int:
    if not 0.0 <= args.dry_wet <= 1.0:
        print("brimtone batch: --dry-wet runs from 0 to 1", file=sys.stderr)
        return 2
    if not 1 <= args.block_size <= 65536:
        print("brimtone batch: --block-size runs from 1 to 65536", file=sys.stderr)
        return 2
    if args.workers is not None and args.workers < 1:
        print("brimtone batch: --workers needs at least 1", file=sys.stderr)
        return 2
    settings = Settings(dry_wet=args.dry_wet, steady=args.steady, block_size=args.block_size,
                        precision=args.precision, float_format=args.format == "float", loudness=args.loudness)
    try:
        summary = run_batch(args.inputs, args.output, settings, workers=args.workers, scheduler=args.scheduler)
    except UsageError as e:
        print(f"brimtone batch: {e}", file=sys.stderr)
        return 2
    except OSError as e:  # the manifest or the output folder failed part-way (a full disk)
        where = f" {e.filename}" if e.filename else ""
        print(f"brimtone batch: cannot go on writing{where}: {_reason(e)}; run the same command again to finish",
              file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("brimtone batch: stopped; run the same command again to finish", file=sys.stderr)
        return 128 + signal.SIGINT
    return 1 if summary.failed else 0
