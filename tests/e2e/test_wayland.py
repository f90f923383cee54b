"""The program in a Wayland session (weston, its output a window on a display of the test's own, the
program on weston's XWayland): its save dialog belongs to it and stays above it."""

from __future__ import annotations

import contextlib
import os
import re
import subprocess
from dataclasses import dataclass

import pytest

import vtharness as vt
from test_recording import SAVE, SAVE_DIALOG, working_file
from test_window import QUESTION

OUTPUT = (1280, 1024)  # weston's output, a window at the top left of the outer display
OUTSIDE = (1500, 1100)  # a point of the outer display beside weston's output


@dataclass
class WaylandSession:
    wayland_display: str
    x_display: str  # weston's XWayland
    outer_display: str  # the X display weston draws on and takes the pointer and keys from


@contextlib.contextmanager
def on_display(name: str):
    """The harness's X tools talk to another display for a while."""
    before = os.environ["DISPLAY"]
    os.environ["DISPLAY"] = name
    try:
        yield
    finally:
        os.environ["DISPLAY"] = before


@pytest.fixture
def wayland_session(display_of_its_own, tmp_path) -> WaylandSession:
    outer = display_of_its_own("1600x1200")
    socket = f"wayland-vt-{os.getpid()}"
    log = tmp_path / "weston.log"
    weston = subprocess.Popen(
        ["weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", "--idle-time=0",
         f"--width={OUTPUT[0]}", f"--height={OUTPUT[1]}", f"--socket={socket}"],
        stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    try:
        found = vt.wait_until(lambda: re.search(r"xserver listening on display (:\d+)", log.read_text()),
                              timeout=15, what=f"weston's XWayland (see {log})")
        session = WaylandSession(socket, found.group(1), outer)
        # weston takes the pointer only once it has come in from outside its output.
        vt.move_pointer(*OUTSIDE)
        yield session
    finally:
        weston.terminate()
        weston.wait(timeout=10)


def placed(session: WaylandSession, wid: int) -> vt.Geometry:
    """Where an XWayland window stands on weston's output. (xdotool counts the offset of weston's
    frame around it twice.)"""
    with on_display(session.x_display):
        info = vt.run("xwininfo", "-id", str(wid)).decode()
    value = {key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
             for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
    return vt.Geometry(value["Absolute upper-left X"], value["Absolute upper-left Y"], value["Width"],
                       value["Height"])


def click_in(session: WaylandSession, wid: int, x: int, y: int):
    """A click at a point of an XWayland window, as the person at weston's output gives it."""
    g = placed(session, wid)
    # An XWayland window stands where it is on the output, and the output at the outer top left.
    vt.move_pointer(g.x + x, g.y + y)
    vt.xdotool("click", "1")


def own_pixels_shown(session: WaylandSession, wid: int, own: vt.Image) -> float:
    """The share of a window's rows (its own pixels, read while it was on top) that the output shows
    whole, where the window stands or near it: weston may show a window it mapped again a little
    away from where XWayland says it is."""
    g = placed(session, wid)
    screen = vt.screen_area(0, 0, *OUTPUT)
    stride = screen.width * 3
    row_of_own = lambda r: own.rgb[r * own.width * 3:(r + 1) * own.width * 3]  # noqa: E731

    def rows_shown(x: int, y: int) -> float:
        if x < 0 or y < 0 or x + own.width > screen.width or y + own.height > screen.height:
            return 0.0
        same = sum(screen.rgb[(y + r) * stride + x * 3:(y + r) * stride + (x + own.width) * 3] == row_of_own(r)
                   for r in range(own.height))
        return same / own.height

    best = rows_shown(g.x, g.y)
    probe = own.height // 2
    for dy in range(-150, 151):
        y = g.y + dy
        if best > 0.95 or y < 0 or y + own.height > screen.height:
            continue
        line = screen.rgb[(y + probe) * stride:(y + probe + 1) * stride]
        at = line.find(row_of_own(probe))
        while at >= 0 and best <= 0.95:
            if at % 3 == 0:
                best = max(best, rows_shown(at // 3, y))
            at = line.find(row_of_own(probe), at + 1)
    return best


def test_the_save_dialog_stays_above_the_window_and_f9_brings_no_second_one(wayland_session, launch):
    session = wayland_session
    program = launch(env={"DISPLAY": session.x_display, "WAYLAND_DISPLAY": session.wayland_display})
    with on_display(session.x_display):
        program.wait_window()
    working = working_file(program)
    working.parent.mkdir(exist_ok=True)
    vt.run("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", working, "synth", "0.5", "sine", "440")

    click_in(session, program.wid, *SAVE)
    with on_display(session.x_display):
        dialog = vt.wait_until(lambda: vt.find_windows(SAVE_DIALOG), what="the save dialog")[0]
        # No client list here: the program finds its helper's window by the helper's process.
        vt.wait_until(lambda: vt.transient_for(dialog) == program.wid, timeout=3,
                      what="the save dialog to belong to the recorder window")
    def dialog_drawn_on_top() -> vt.Image | None:
        # Its own pixels once the output shows them (a new window is put on top, drawn a moment later).
        with on_display(session.x_display):
            own = vt.screenshot(dialog)
        return own if own_pixels_shown(session, dialog, own) > 0.95 else None

    own = vt.wait_until(dialog_drawn_on_top, timeout=5, what="the save dialog on the screen")

    # A click on the window and F9 there leave the dialog on top, alone.
    click_in(session, program.wid, *vt.MAIN_BACKGROUND)
    vt.xdotool("key", "F9")
    vt.wait_until(lambda: own_pixels_shown(session, dialog, own) > 0.95, timeout=5,
                  what="the save dialog on top after a click on the window")
    with on_display(session.x_display):
        assert vt.find_windows(SAVE_DIALOG) == [dialog]
        assert not vt.find_windows(QUESTION), "F9 asked to close while the save dialog was open"
        vt.press_keys("Escape", wid=dialog)
        vt.wait_until(lambda: not vt.find_windows(SAVE_DIALOG), timeout=5, what="the save dialog to close")
    assert program.running
