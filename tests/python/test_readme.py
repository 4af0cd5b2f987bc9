"""The README's command lines for the Python package and plughost's
renders, and docs/python.md's for batches, read from those pages (so that
they cannot drift apart)
and run as written, each in a fresh shell: a bare environment (HOME a
folder of the test's own, this session's PATH, where another python3 may
come first) with no profile read. Where a line names what only a reader
has, the test says what it puts in its place: the cluster's addresses
become 127.0.0.1 and a free port, its shared folders folders of the test.
Every process a line starts is stopped by its id, with its children."""

from __future__ import annotations

import json
import os
import re
import socket
import subprocess
import sysconfig
import time
from pathlib import Path

import numpy as np
import psutil
import pytest
import soundfile

from conftest import BUILD, ROOT, stop_process_trees

def section(title: str, page: str = "README.md") -> str:
    """A page's text under a heading, up to the next heading of its level or above."""
    text = (ROOT / page).read_text(encoding="utf-8")
    match = re.search(rf"^(#+) {re.escape(title)}\n", text, re.MULTILINE)
    assert match, f"{page} has no section {title!r}"
    level = len(match[1])
    end = re.search(rf"^#{{1,{level}}} ", text[match.end():], re.MULTILINE)
    return text[match.end():match.end() + end.start()] if end else text[match.end():]


def sh_blocks(text: str) -> list[list[str]]:
    """The command lines of each ```sh block, their comments ("  # ...") left off."""
    blocks = []
    for block in re.findall(r"^```sh\n(.*?)^```", text, re.MULTILINE | re.DOTALL):
        lines = [re.sub(r"\s+#\s.*$", "", line).strip() for line in block.splitlines()]
        blocks.append([line for line in lines if line])
    return blocks


def fresh_environment(home: Path) -> dict[str, str]:
    env = {"HOME": str(home), "PATH": os.environ["PATH"], "LANG": "C.UTF-8",
           # Nothing downloaded, whatever a line asks; and the build's jobs limited, as the README says how.
           "PIP_NO_INDEX": "1", "CMAKE_BUILD_PARALLEL_LEVEL": os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "6")}
    if "PYENV_ROOT" in os.environ:  # (its python3, if it comes first on the PATH, keeps working)
        env["PYENV_ROOT"] = os.environ["PYENV_ROOT"]
    elif (Path.home() / ".pyenv").is_dir():
        env["PYENV_ROOT"] = str(Path.home() / ".pyenv")
    return env


def shell(line: str, home: Path, cwd: Path, timeout: float = 600) -> subprocess.CompletedProcess:
    return subprocess.run(["bash", "--noprofile", "--norc", "-c", line], cwd=cwd, env=fresh_environment(home),
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture(scope="module")
def installed(tmp_path_factory) -> Path:
    """The README's install, line by line, in a fresh HOME: the home it installed into."""
    home = tmp_path_factory.mktemp("home")
    lines = sh_blocks(section("In Python"))[0]
    assert lines[0].startswith("bash scripts/install-deps.sh")
    # Installing Debian's packages is the machine's business (scripts/install-deps.sh, already run).
    assert [line.split()[0] for line in lines[1:]] == ["/usr/bin/python3", "~/.venvs/brimtone/bin/python",
                                                       "~/.venvs/brimtone/bin/python"], lines
    for line in lines[1:]:
        run = shell(line, home, ROOT)
        assert run.returncode == 0, f"{line}\n{run.stdout}\n{run.stderr}"
    return home


def test_the_install_works_as_written(installed, tmp_path):
    run = shell('~/.venvs/brimtone/bin/python -c "import brimtone; print(brimtone.__file__)"', installed, tmp_path)
    assert run.returncode == 0 and run.stdout.startswith(str(installed / ".venvs" / "brimtone")), run.stderr
    # Debian's python3 itself does not see it: the README says which to use.
    run = shell('/usr/bin/python3 -c "import brimtone"', installed, tmp_path)
    assert run.returncode == 1 and "No module named 'brimtone'" in run.stderr


def audio_files(folder: Path, names: list[str]) -> None:
    rng = np.random.default_rng(15)
    for name in names:
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        soundfile.write(str(folder / name), rng.standard_normal((22050, 2)) * 0.1, 44100,
                        subtype="PCM_24" if name.endswith(".flac") else "PCM_16")


@pytest.mark.parametrize("options", ["without", "with"], ids=["plain", "every-option"])
def test_the_batch_works_as_written(options, installed, tmp_path):
    [line] = sh_blocks(section("Batches", "docs/python.md"))[0]
    # "[--steady]": an option one may add; run without them and with them all.
    line = re.sub(r"\[([^]]*)\]", r"\1" if options == "with" else "", line)
    audio_files(tmp_path, ["music/a.wav", "music/b/c.flac", "more.flac"])
    run = shell(line, installed, tmp_path)
    assert run.returncode == 0, f"{line}\n{run.stderr}"
    assert "3 file(s): 3 processed, 0 already complete, 0 failed" in run.stdout
    outputs = sorted(str(p.relative_to(tmp_path / "processed")) for p in (tmp_path / "processed").rglob("*.*"))
    assert outputs == ["a.wav", "b/c.flac", "brimtone-manifest.jsonl", "more.flac"]


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_the_cluster_works_as_written(installed, tmp_path):
    lines = sh_blocks(section("Batches", "docs/python.md"))[1]
    assert len(lines) == 3, lines
    port = free_port()
    # The machines' addresses become this one's loopback; the dashboards'
    # ports free ones; the shared folders the test's.
    substitutions = [("10.0.0.5:8787", "127.0.0.1:0"), ("10.0.0.6:0", "127.0.0.1:0"), ("10.0.0.5", "127.0.0.1"),
                     ("10.0.0.6", "127.0.0.1"), ("8786", str(port)), ("/shared/in", str(tmp_path / "in")),
                     ("/shared/out", str(tmp_path / "out"))]
    for old, new in substitutions:
        lines = [line.replace(old, new) for line in lines]
    audio_files(tmp_path, ["in/a.wav", "in/b.flac"])
    started: list[psutil.Process] = []
    try:
        for line in lines[:2]:
            popen = subprocess.Popen(["bash", "--noprofile", "--norc", "-c", "exec " + line], cwd=tmp_path,
                                     env=fresh_environment(installed), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            started.append(psutil.Process(popen.pid))
        from distributed import Client

        deadline = time.monotonic() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                assert time.monotonic() < deadline, "the scheduler never listened"
                time.sleep(0.1)
        with Client(f"tcp://127.0.0.1:{port}", timeout="30s") as client:
            client.wait_for_workers(1, timeout=60)
        run = shell(lines[2], installed, tmp_path)
        assert run.returncode == 0, f"{lines[2]}\n{run.stderr}"
        assert "2 file(s): 2 processed, 0 already complete, 0 failed" in run.stdout
        # Rendered by the worker the environment's interpreter runs, and every
        # socket of the two on the address the lines name.
        worker = started[1]
        processes = [worker, *worker.children(recursive=True)]
        records = [json.loads(line) for line in (tmp_path / "out" / "brimtone-manifest.jsonl").read_text().splitlines()]
        assert {r["worker"].split(":")[1] for r in records} <= {str(p.pid) for p in processes}
        assert all(Path(p.exe()).resolve() == Path("/usr/bin/python3").resolve() for p in processes)
        assert all(p.cmdline()[0].startswith(str(installed / ".venvs")) for p in [worker])
        for member in [started[0], *processes]:
            for connection in member.connections(kind="inet"):
                if connection.status == psutil.CONN_LISTEN:
                    assert connection.laddr.ip == "127.0.0.1", (member.cmdline(), connection)
    finally:
        stop_process_trees(started)


def test_plughosts_renders_work_as_written(tmp_path):
    lines = sh_blocks(section("The command-line host"))[0]
    # The build the lines name, and the demo's output as scripts/demo.sh leaves it.
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "default").symlink_to(BUILD)
    demo = [line for line in (ROOT / "scripts" / "demo.sh").read_text().replace("\\\n", " ").splitlines()
            if line.startswith("build/default/host/plughost render")]
    assert len(demo) == 1
    (tmp_path / "out").mkdir()
    run = shell(demo[0].replace("${dryWet}", "0.5"), tmp_path, tmp_path)
    assert run.returncode == 0 and (tmp_path / "out" / "demo.wav").exists(), run.stderr
    # validate and bench take minutes and name no file; the rest are run.
    ran = 0
    for line in lines:
        if line.split()[1] in ("validate", "bench"):
            continue
        run = shell(line, tmp_path, tmp_path)
        assert run.returncode == 0, f"{line}\n{run.stderr}"
        ran += 1
    assert ran >= 4
    for name in ["steady.wav", "again.wav", "again.svg"]:
        assert (tmp_path / "out" / name).exists(), name


def test_the_module_is_built_for_debians_python():
    # Whatever python3 comes first on the PATH, the default build's module is
    # for /usr/bin/python3, with its headers.
    cache = dict(re.findall(r"^([A-Za-z_]+):[A-Z]+=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.MULTILINE))
    found = cache["_Python_EXECUTABLE"]
    assert Path(found).resolve() == Path("/usr/bin/python3").resolve(), found
    debians = subprocess.run(["/usr/bin/python3", "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"],
                             capture_output=True, text=True, check=True).stdout.strip()
    assert cache["_Python_INCLUDE_DIR"] == debians
    assert sysconfig.get_paths()["include"] == debians  # (this suite's own interpreter: the venv over it)
