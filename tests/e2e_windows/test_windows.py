"""voxtape.exe under Wine: its window, recordings of the test tone, playback, a second start, the end,
and the installer."""
from __future__ import annotations

import shutil
import subprocess
import time
from pathlib import Path

import pytest

import vtharness as vt
from conftest import WINE, WineProgram, wine_prefix
from test_recording import PLAY, SAVE, Format, assert_recorded, check_wav, choose_format, press, working_file

TONE_HZ = 440.0
# How Wine's sound driver names the test bed's tone (the server's description of its source).
TONE_INPUT = "Monitor of Tone"


def choose_tone(program: vt.Program):
    """Clicks the tone's row. The list holds the capture inputs by name, then what is playing on each
    output (Wine has no loopback capture, so none of those); Wine's inputs are the server's sources and
    "PulseAudio", its own name for the server's default one."""
    rows = sorted(["PulseAudio", *(description for _, description in vt.sources())])
    x, y, _, _ = vt.SOURCE_LIST
    program.click(x + 40, y + vt.SOURCE_ROW_TOP + vt.SOURCE_ROW_PITCH * rows.index(TONE_INPUT) + 8)


@pytest.fixture
def voxtape(launch) -> WineProgram:
    program = launch()
    program.wait_window(timeout=60)
    return program


def test_records_the_tone_in_two_formats_and_plays_it_back(voxtape, artifacts):
    voxtape.screenshot().save_png(artifacts / "voxtape-under-wine.png")
    choose_tone(voxtape)
    for fmt in (Format(1, 8000, 8), Format(2, 44100, 16)):
        choose_format(voxtape, fmt)
        start = press(voxtape, "F5")
        time.sleep(1.5)
        # The display panel while a take runs, for a person to look at.
        voxtape.screenshot().save_png(artifacts / f"voxtape-under-wine-recording-{fmt}.png")
        time.sleep(1.5)
        span = (start, press(voxtape, "F5"))
        vt.wait_file_complete(working_file(voxtape))
        kept = shutil.copy(working_file(voxtape), artifacts / f"{fmt}.wav")
        header, wav = check_wav(Path(kept))
        assert (header.channels, header.rate, header.bits) == (fmt.channels, fmt.rate, fmt.bits)
        assert_recorded(wav, span)

    # Played back: heard on the speakers (their monitor).
    heard = artifacts / "heard.wav"
    listener = subprocess.Popen(["parecord", "--device=speakers.monitor", "--rate=44100", "--channels=1",
                                 "--format=s16le", "--file-format=wav", str(heard)])
    try:
        time.sleep(0.3)
        voxtape.click(*PLAY)
        time.sleep(1.5)
    finally:
        listener.terminate()
        listener.wait(timeout=vt.TIMEOUT)
    wav = vt.read_wav(heard)
    loud = [s for s in wav.samples if abs(s) > 1000]
    assert len(loud) > wav.rate * 0.3, "the take was not heard on the speakers"
    assert abs(vt.dominant_frequency(wav.samples, wav.rate) - TONE_HZ) <= 5


def windows_path(path: Path) -> str:
    """The path as a Windows program under Wine names it (Wine's drive Z: is the root)."""
    return "Z:" + str(path).replace("/", "\\")


def save_through_dialog(program: WineProgram, target: Path) -> int:
    """Clicks Save and types the target's full path into the system's save dialog; returns the
    dialog's window."""
    program.click(*SAVE)
    dialog = program.wait_window(name="^Save Sound As$")
    vt.wait_focused(dialog)
    vt.xdotool("key", "--clearmodifiers", "ctrl+a")
    vt.type_text(windows_path(target))
    vt.xdotool("key", "Return")
    return dialog


def test_save_copies_the_take_and_asks_before_replacing_a_file(voxtape, tmp_path):
    choose_tone(voxtape)
    target = tmp_path / "kept take.wav"

    def take() -> bytes:
        press(voxtape, "F5")
        time.sleep(1)
        press(voxtape, "F5")
        vt.wait_file_complete(working_file(voxtape))
        return working_file(voxtape).read_bytes()

    first = take()
    save_through_dialog(voxtape, target)
    vt.wait_until(lambda: target.is_file() and target.read_bytes() == first, what="the saved copy")
    vt.wait_until(lambda: not vt.find_windows("^Save Sound As$", pid=voxtape.pid), what="the dialog gone")

    # A new take saved onto the same name: the dialog asks first, and No keeps the file.
    assert take() != first
    dialog = save_through_dialog(voxtape, target)
    question = vt.wait_until(
        lambda: [w for w in vt.find_windows(".*", pid=voxtape.pid) if w not in (voxtape.wid, dialog)],
        what="the question before a file is replaced")[0]
    vt.wait_focused(question)
    vt.xdotool("key", "--clearmodifiers", "n")
    vt.wait_until(lambda: question not in vt.find_windows(".*", pid=voxtape.pid), what="the question gone")
    vt.wait_focused(dialog)
    vt.xdotool("key", "--clearmodifiers", "Escape")
    vt.wait_until(lambda: not vt.find_windows("^Save Sound As$", pid=voxtape.pid), what="the dialog gone")
    assert target.read_bytes() == first
    assert voxtape.running


def test_a_second_start_shows_the_notice_and_the_end_is_clean(voxtape, launch, artifacts):
    second = launch()
    notice = second.wait_window(name="^Voxtape is already running$", timeout=60)
    vt.screenshot(notice).save_png(artifacts / "already-running.png")
    vt.wait_focused(notice, timeout=10)
    vt.xdotool("key", "--clearmodifiers", "Return")
    assert second.wait_exit(timeout=30) == 0
    assert voxtape.running

    press(voxtape, "F9")
    vt.wait_until(lambda: [w for w in vt.find_windows(".*", pid=voxtape.pid) if w != voxtape.wid],
                  what="the exit question")
    vt.xdotool("key", "--clearmodifiers", "Return")
    assert voxtape.wait_exit(timeout=30) == 0


def test_the_installer_installs_and_the_uninstaller_removes(exe):
    setup = next(exe.parent.parent.glob("voxtape-*-win64-setup.exe"))
    program_files = wine_prefix() / "drive_c" / "Program Files" / "Voxtape"
    start_menu = wine_prefix() / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
    assert subprocess.run([str(WINE), str(setup), "/S"], timeout=120).returncode == 0
    for name in ("voxtape.exe", "Interface/voxtape.int", "help/index.html", "uninstall.exe"):
        assert (program_files / name).is_file(), name
    assert (start_menu / "Voxtape.lnk").is_file()

    installed = WineProgram(program_files / "voxtape.exe", log_dir=wine_prefix().parent / "logs")
    try:
        installed.wait_window(timeout=60)
        press(installed, "F9")
        vt.wait_until(lambda: len(vt.find_windows(".*", pid=installed.pid)) > 1, what="the exit question")
        vt.xdotool("key", "--clearmodifiers", "Return")
        assert installed.wait_exit(timeout=30) == 0
    finally:
        installed.kill()

    # A recording the user keeps beside the program (where Windows lets a program write there).
    kept = program_files / "sounds" / "kept.wav"
    kept.parent.mkdir(exist_ok=True)
    kept.write_bytes(b"the user's own")
    assert subprocess.run([str(WINE), str(program_files / "uninstall.exe"), "/S"], timeout=120).returncode == 0
    # The uninstaller runs on from a copy of its own and removes the files once it can.
    vt.wait_until(lambda: not (program_files / "uninstall.exe").exists(), timeout=60,
                  what="the uninstaller done")
    left = sorted(str(p.relative_to(program_files)) for p in program_files.rglob("*"))
    assert left == ["sounds", "sounds/kept.wav"]
    assert kept.read_bytes() == b"the user's own"
    assert not (start_menu / "Voxtape.lnk").exists()
    shutil.rmtree(program_files)


def test_the_window_moves_by_a_drag_of_its_background_and_not_by_a_click(voxtape):
    before = voxtape.geometry()
    for _ in range(3):
        voxtape.click(*vt.MAIN_BACKGROUND)
    time.sleep(0.5)
    assert voxtape.geometry() == before
    dx, dy = 70, 45
    voxtape.drag(vt.MAIN_BACKGROUND, (vt.MAIN_BACKGROUND[0] + dx, vt.MAIN_BACKGROUND[1] + dy))
    want = (before.x + dx, before.y + dy)
    vt.wait_until(lambda: (voxtape.geometry().x, voxtape.geometry().y) == want, timeout=5,
                  what=f"the window at {want} (it is at {voxtape.geometry()})")


def test_at_192_dpi_the_window_is_drawn_twice_as_large_and_takes_clicks_there(large_display, screen_dpi,
                                                                             launch, artifacts):
    screen_dpi(192)
    program = launch()
    program.wait_window(timeout=60)
    geometry = program.geometry()
    assert (geometry.width, geometry.height) == (800, 1200)
    program.screenshot().save_png(artifacts / "voxtape-under-wine-192dpi.png")
    # The Close button, at twice its place in the skin.
    program.click(350 * 2, 10 * 2)
    program.wait_window("^Exit Voxtape$")
    vt.xdotool("key", "--clearmodifiers", "Return")
    assert program.wait_exit(timeout=30) == 0
