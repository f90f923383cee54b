"""The program in Wayland sessions (weston, and sway with wlroots, each drawing its output in a window on
a display of the test's own, the program on its XWayland): its save dialog and its own questions
belong to it and stay above it, and a drag moves the window as far as the pointer went."""

from __future__ import annotations

import contextlib
import json
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

import vtharness as vt
from test_recording import SAVE, SAVE_DIALOG, working_file
from test_window import NOTICE, QUESTION

OUTPUT = (1280, 1024)  # the compositor's output, a window at the top left of the outer display
OUTSIDE = (1500, 1100)  # a point of the outer display beside the output


@dataclass
class WaylandSession:
    compositor: str
    wayland_display: str
    x_display: str  # the compositor's XWayland
    outer_display: str  # the X display the compositor draws on and takes the pointer and keys from
    runtime_dir: str


@contextlib.contextmanager
def on_display(name: str):
    """The harness's X tools talk to another display for a while."""
    before = os.environ["DISPLAY"]
    os.environ["DISPLAY"] = name
    try:
        yield
    finally:
        os.environ["DISPLAY"] = before


def start_weston(folder: Path, log: Path):
    socket = f"wayland-vt-{os.getpid()}"
    weston = subprocess.Popen(
        ["weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", "--idle-time=0",
         f"--width={OUTPUT[0]}", f"--height={OUTPUT[1]}", f"--socket={socket}"],
        stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    found = vt.wait_until(lambda: re.search(r"xserver listening on display (:\d+)", log.read_text()),
                          timeout=15, what=f"weston's XWayland (see {log})")
    return weston, socket, found.group(1), str(folder)


# sway will not run as root: the test bed's root runs it as nobody, who lets root's tools and the
# program onto its XWayland.
SWAY_USER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if os.getuid() == 0 else []


def start_sway(folder: Path, log: Path):
    config = folder / "config"
    config.write_text(f"""xwayland enable
output * resolution {OUTPUT[0]}x{OUTPUT[1]} position 0 0
default_border none
focus_follows_mouse no
exec sh -c 'xhost +si:localuser:{pwd.getpwuid(os.getuid()).pw_name} >/dev/null; echo "$WAYLAND_DISPLAY $DISPLAY" >{folder}/displays'
""")
    if SWAY_USER:
        shutil.chown(folder, user="nobody")
    env = dict(os.environ, XDG_RUNTIME_DIR=str(folder), HOME=str(folder), WLR_BACKENDS="x11",
               WLR_RENDERER="pixman", WLR_X11_OUTPUTS="1", WLR_LIBINPUT_NO_DEVICES="1")
    sway = subprocess.Popen(SWAY_USER + ["sway", "-c", str(config)], env=env,
                            stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    displays = folder / "displays"
    vt.wait_until(lambda: displays.exists() and displays.read_text().strip(), timeout=15,
                  what=f"sway's XWayland (see {log})")
    wayland_display, x_display = displays.read_text().split()
    return sway, wayland_display, x_display, str(folder)


def start_mutter(folder: Path, log: Path):
    """GNOME's compositor as a Wayland display server, nested, with its XWayland; its own session bus
    (it asks it for settings) and the test bed's tools let onto its XWayland."""
    socket = f"wayland-vt-{os.getpid()}"
    env = dict(os.environ, XDG_RUNTIME_DIR=str(folder),
               MUTTER_DEBUG_DUMMY_MODE_SPECS=f"{OUTPUT[0]}x{OUTPUT[1]}")
    mutter = subprocess.Popen(["dbus-run-session", "--", "mutter", "--wayland", "--nested",
                               f"--wayland-display={socket}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    found = vt.wait_until(lambda: re.search(r"Using public X11 display (:\d+)", log.read_text()),
                          timeout=30, what=f"mutter's XWayland (see {log})")
    x_display = found.group(1)
    auth = vt.wait_until(lambda: next(folder.glob(".mutter-Xwaylandauth*"), None), what="mutter's X key")
    vt.wait_until(lambda: subprocess.run(["xhost", f"+si:localuser:{pwd.getpwuid(os.getuid()).pw_name}"],
                                         env=dict(os.environ, DISPLAY=x_display, XAUTHORITY=str(auth)),
                                         capture_output=True).returncode == 0,
                  what="mutter's XWayland to answer")
    return mutter, socket, x_display, str(folder)


COMPOSITORS = {"weston": start_weston, "sway": start_sway, "mutter": start_mutter}


# The tests run under weston and sway; GNOME's mutter where a test names it.
@pytest.fixture(params=["weston", "sway"])
def wayland_session(request, display_of_its_own, tmp_path) -> WaylandSession:
    outer = display_of_its_own("1600x1200")
    # A folder of its own that the compositor's user may write: its runtime folder and its sockets.
    folder = Path(tempfile.mkdtemp(prefix=f"vt-{request.param}-"))
    log = tmp_path / f"{request.param}.log"
    compositor = None
    try:
        compositor, wayland_display, x_display, runtime_dir = COMPOSITORS[request.param](folder, log)
        # The compositor takes the pointer only once it has come in from outside its output.
        vt.move_pointer(*OUTSIDE)
        yield WaylandSession(request.param, wayland_display, x_display, outer, runtime_dir)
    finally:
        if compositor:
            compositor.terminate()
            compositor.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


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


def start_program(session: WaylandSession, launch) -> vt.Program:
    """The program on the session's XWayland, once the compositor shows its window (the X server
    maps it a moment before)."""
    program = launch(env={"DISPLAY": session.x_display, "WAYLAND_DISPLAY": session.wayland_display})
    with on_display(session.x_display):
        program.wait_window()
    on_top(session, program.wid)
    return program


def on_top(session: WaylandSession, wid: int) -> vt.Image:
    """A window's own pixels, once they have settled and the output shows them whole (a window that
    comes forward is drawn a moment later, and GTK's dialogs fade their focus colours in: a picture
    taken half way through would never be seen again)."""
    previous = None

    def drawn_on_top() -> vt.Image | None:
        nonlocal previous
        with on_display(session.x_display):
            own = vt.screenshot(wid)
        settled = previous is not None and own.rgb == previous.rgb
        previous = own
        return own if settled and own_pixels_shown(session, wid, own) > 0.95 else None

    return vt.wait_until(drawn_on_top, interval=0.3, what="the window on top on the output")


def swaymsg(session: WaylandSession, command: str) -> str:
    socket = next(Path(session.runtime_dir).glob("sway-ipc.*"))
    return vt.run(*SWAY_USER, "env", f"SWAYSOCK={socket}", "swaymsg", command).decode()


CLOSE = (350, 10)  # the Close button

# Points of the recorder window's background: the usual one, and one at its left edge.
BACKGROUND_POINTS = (vt.MAIN_BACKGROUND, (8, 300))


def uncovered_background(session: WaylandSession, wid: int, cover: int) -> tuple[int, int]:
    """A point of the window's background that the other window leaves to be clicked."""
    w, c = placed(session, wid), placed(session, cover)
    for x, y in BACKGROUND_POINTS:
        if not (c.x <= w.x + x < c.x + c.width and c.y <= w.y + y < c.y + c.height):
            return x, y
    raise AssertionError(f"the window at {w} is all under the other one at {c}")


def test_the_save_dialog_stays_above_the_window_and_f9_brings_no_second_one(wayland_session, launch):
    session = wayland_session
    program = start_program(session, launch)
    if session.compositor == "sway":
        # sway centres the file chooser, larger than the window, over it: a person moves the window
        # aside first to click it.
        swaymsg(session, f"[id={program.wid}] move absolute position 0 0")
        vt.wait_until(lambda: placed(session, program.wid).x == 0, what="the window moved aside")
    working = working_file(program)
    working.parent.mkdir(exist_ok=True)
    vt.run("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", working, "synth", "0.5", "sine", "440")

    click_in(session, program.wid, *SAVE)
    with on_display(session.x_display):
        dialog = vt.wait_until(lambda: vt.find_windows(SAVE_DIALOG), what="the save dialog")[0]
        # The program finds its helper's window by the helper's process (weston keeps no client list).
        vt.wait_until(lambda: vt.transient_for(dialog) == program.wid, timeout=3,
                      what="the save dialog to belong to the recorder window")
    own = on_top(session, dialog)

    # A click on the window and F9 there leave the dialog on top, alone.
    click_in(session, program.wid, *uncovered_background(session, program.wid, dialog))
    vt.xdotool("key", "F9")
    vt.wait_until(lambda: own_pixels_shown(session, dialog, own) > 0.95,
                  what="the save dialog on top after a click on the window")
    with on_display(session.x_display):
        assert vt.find_windows(SAVE_DIALOG) == [dialog]
        assert not vt.find_windows(QUESTION), "F9 asked to close while the save dialog was open"
        vt.press_keys("Escape", wid=dialog)
        vt.wait_until(lambda: not vt.find_windows(SAVE_DIALOG), timeout=5, what="the save dialog to close")
    assert program.running


def ask_to_exit(session: WaylandSession, program: vt.Program) -> int:
    """F9 typed at the output into the recorder window, given the keyboard by a click: the exit
    question's window."""
    click_in(session, program.wid, *vt.MAIN_BACKGROUND)
    vt.xdotool("key", "F9")
    with on_display(session.x_display):
        return vt.wait_until(lambda: vt.find_windows(QUESTION), what="the exit question")[0]


def test_the_exit_question_comes_back_on_top_with_the_keyboard_after_a_click_on_the_window(
        wayland_session, launch):
    session = wayland_session
    program = start_program(session, launch)
    question = ask_to_exit(session, program)
    own = on_top(session, question)

    # A click on the recorder window beside the question: the question is what the person meets.
    click_in(session, program.wid, *vt.MAIN_BACKGROUND)
    vt.wait_until(lambda: own_pixels_shown(session, question, own) > 0.95,
                  what="the exit question on top after a click on the window")
    with on_display(session.x_display):
        vt.wait_focused(question)
    vt.xdotool("key", "Escape")  # typed at the output, as the person does
    with on_display(session.x_display):
        vt.wait_until(lambda: not vt.find_windows(QUESTION), timeout=5, what="the question to close")
    assert program.running


def test_a_slow_drag_moves_the_window_as_far_as_the_pointer_and_a_click_moves_nothing(
        wayland_session, launch):
    session = wayland_session
    program = start_program(session, launch)
    before = placed(session, program.wid)

    # A click on the background, then the pointer moved on with no button held: nothing follows it.
    click_in(session, program.wid, *vt.MAIN_BACKGROUND)
    vt.move_pointer(before.x + vt.MAIN_BACKGROUND[0] + 60, before.y + vt.MAIN_BACKGROUND[1] + 40)
    time.sleep(0.3)
    assert placed(session, program.wid) == before, "a click started a move"

    # A slow drag, a pixel at a time, 100 to the right and 40 down.
    x, y = before.x + vt.MAIN_BACKGROUND[0], before.y + vt.MAIN_BACKGROUND[1]
    vt.move_pointer(x, y)
    vt.xdotool("mousedown", "1")
    try:
        for step in range(1, 101):
            vt.xdotool("mousemove", x + step, y + step * 40 // 100)
            time.sleep(0.005)
    finally:
        vt.xdotool("mouseup", "1")
    moved = (before.x + 100, before.y + 40)
    vt.wait_until(lambda: (placed(session, program.wid).x, placed(session, program.wid).y) == moved,
                  what=f"the window at {moved} (it is at {placed(session, program.wid)})")
    # The move ended with the release: the pointer goes on alone, and the next click is a click.
    vt.move_pointer(x + 160, y + 90)
    time.sleep(0.3)
    assert (placed(session, program.wid).x, placed(session, program.wid).y) == moved
    click_in(session, program.wid, *CLOSE)
    with on_display(session.x_display):
        vt.wait_until(lambda: vt.find_windows(QUESTION), what="the exit question after one click")


# Only on weston: under sway 1.7 on this test bed the first click on a window that has just been
# mapped never reaches it (the XWayland pointer jumps away at the press), whichever program's it is.
@pytest.mark.parametrize("wayland_session", ["weston"], indirect=True)
def test_one_click_closes_the_already_running_notice_while_another_window_had_the_keyboard(
        wayland_session, launch):
    session = wayland_session
    first = start_program(session, launch)
    with on_display(session.x_display):
        other = subprocess.Popen(["xlogo", "-geometry", "300x300+0+0"])
    try:
        with on_display(session.x_display):
            cover = vt.wait_until(lambda: vt.find_windows("^xlogo$", pid=other.pid), what="xlogo")[0]
        # Clicked once weston shows it: XWayland has the window a moment before the output does,
        # and a click before that lands on the recorder beneath.
        on_top(session, cover)
        # Its middle: weston may show a window a little away from where XWayland says it is.
        g = placed(session, cover)
        vt.move_pointer(g.x + g.width // 2, g.y + g.height // 2)
        vt.xdotool("click", "1")
        with on_display(session.x_display):
            vt.wait_focused(cover)
            second = launch(env={"DISPLAY": session.x_display, "WAYLAND_DISPLAY": session.wayland_display})
            notice = vt.wait_until(lambda: vt.find_windows(NOTICE), what="the notice")[0]
        on_top(session, notice)
        click_in(session, notice, 10, 10)
        assert second.wait_exit(timeout=5) == 0, second.output()
        assert first.running
    finally:
        other.kill()
        other.wait()


@pytest.mark.parametrize("wayland_session", ["mutter"], indirect=True)
def test_the_exit_question_blends_with_the_window_under_it_on_gnome(wayland_session, launch):
    session = wayland_session
    program = start_program(session, launch)
    question = ask_to_exit(session, program)

    def blended() -> bool:
        # The output shows the question mixed with the recorder beneath: most pixels not its own.
        with on_display(session.x_display):
            own = vt.screenshot(question)
        g = placed(session, question)
        shown = vt.screen_area(g.x, g.y, own.width, own.height)
        differing = sum(shown.rgb[i:i + 3] != own.rgb[i:i + 3] for i in range(0, len(own.rgb), 3))
        return differing > 0.5 * own.width * own.height

    vt.wait_until(blended, what="the exit question blended with the window under it")
    vt.xdotool("key", "Escape")
    with on_display(session.x_display):
        vt.wait_until(lambda: not vt.find_windows(QUESTION), what="the question to close")
