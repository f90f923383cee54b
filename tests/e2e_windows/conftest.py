"""The Windows program (voxtape.exe, cross-built) under Wine on the private display and sound server of
scripts/testenv. The harness of tests/e2e drives it: Wine's windows are X windows like any other."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import vtharness as vt  # noqa: E402

WINE = vt.REPO / "scripts" / "wine"


def exe_path() -> Path:
    return Path(os.environ.get("VOXTAPE_EXE", vt.REPO / "build-win" / "voxtape" / "voxtape.exe")).resolve()


def wine_prefix() -> Path:
    return Path(os.environ.get("WINEPREFIX", vt.REPO / "build-win" / "wine"))


class WineProgram(vt.Program):
    """voxtape.exe started through Wine; the process Wine runs it in is the one started here."""

    def __init__(self, exe: Path, args=(), env: dict | None = None, log_dir: Path | None = None):
        super().__init__(WINE, args=(exe, *args), env=env, cwd=exe.parent, log_dir=log_dir)
        self.folder = exe.parent


def pytest_configure(config):
    if not os.environ.get("VT_TESTENV_DIR"):
        raise pytest.UsageError("run under scripts/testenv: the tests need its display and sound server")


@pytest.fixture(scope="session")
def exe() -> Path:
    path = exe_path()
    if not path.is_file():
        pytest.fail(f"no program at {path}: build it first (scripts/build-windows), or set VOXTAPE_EXE")
    return path


@pytest.fixture(scope="session", autouse=True)
def prefix():
    """The Wine prefix, made before the first test (a fresh one takes a while), its processes ended
    after the last."""
    os.environ["WINEPREFIX"] = str(wine_prefix())
    subprocess.run([str(WINE), "wineboot", "--init"], timeout=180, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    yield wine_prefix()
    subprocess.run([str(WINE), "--stop"], timeout=60, check=False)


@pytest.fixture
def program_folder(exe, tmp_path) -> Path:
    # Under a folder with letters from outside any one code page, as a person's own folder may be.
    folder = tmp_path / "Łukasz 陳" / "voxtape"
    shutil.copytree(exe.parent, folder)
    return folder


@pytest.fixture
def launch(program_folder, tmp_path):
    started: list[WineProgram] = []
    vt.move_pointer(0, 0)
    vt.reset_source_volumes()

    def start(folder: Path | None = None, args=()):
        program = WineProgram(Path(folder or program_folder) / "voxtape.exe", args=args,
                              log_dir=tmp_path / "logs")
        started.append(program)
        return program

    yield start
    for program in started:
        program.kill()


@pytest.fixture
def large_display(monkeypatch):
    """A display of 2560 x 2048 of its own (DISPLAY points at it for the test), where a window at
    twice its size fits."""
    # Wine's processes that run on, on the shared display, would keep the new ones there too.
    subprocess.run([str(WINE), "--stop"], timeout=60, check=False)
    name = next(f":{n}" for n in range(150, 200) if not Path(f"/tmp/.X{n}-lock").exists())
    server = subprocess.Popen(["Xvfb", name, "-noreset", "-screen", "0", "2560x2048x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    monkeypatch.setenv("DISPLAY", name)
    vt.wait_until(lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0,
                  what=f"the display {name}")
    yield name
    # Wine's own processes keep the display they started on: they end with it.
    subprocess.run([str(WINE), "--stop"], timeout=60, check=False)
    server.terminate()
    server.wait(timeout=vt.TIMEOUT)


@pytest.fixture
def screen_dpi():
    """Sets the screen's dots per inch as Windows' display settings do (Wine reads it when its
    processes start); back to the default afterwards."""
    key = r"HKCU\Control Panel\Desktop"

    def set_dpi(dpi: int):
        subprocess.run([str(WINE), "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi),
                        "/f"], timeout=60, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    yield set_dpi
    subprocess.run([str(WINE), "reg", "delete", key, "/v", "LogPixels", "/f"], timeout=60, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@pytest.fixture
def artifacts(tmp_path):
    folder = Path(os.environ.get("VT_ARTIFACTS", tmp_path / "artifacts"))
    folder.mkdir(parents=True, exist_ok=True)
    return folder
