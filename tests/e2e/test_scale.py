"""The window on a HiDPI screen: at scale 2 every skin pixel is a 2 x 2 block of the screen (or the
skin's own sharper image of it), texts are drawn at the screen's resolution, and the pointer reaches
the same controls as at scale 1."""

from __future__ import annotations

from pathlib import Path

import pytest

import vtharness as vt
from test_window import BUTTONS, CANCEL_BUTTON, DISPLAY_PANEL, QUESTION, REFERENCE, SOURCE_FRAME, no_question

# A screen with room for the window at 3x (1200 x 1800).
LARGE_SCREEN = "2400x1900"


@pytest.fixture(params=["openbox", "mutter"])
def large_display(request, display_of_its_own):
    return display_of_its_own(LARGE_SCREEN, window_manager=request.param)


def without_sharp_images(folder: Path) -> Path:
    """The program folder's skin repacked with its 1x images only, as a user's own skin would be."""
    archive = folder / "Interface" / "voxtape.int"
    images = vt.skin_extract(archive, folder.parent / "skin-images")
    for image in images.glob("*@*x.bmp"):
        image.unlink()
    vt.run(vt.skinpack_path(), "pack", images, archive)
    assert not any("@" in name for name in vt.skin_list(archive))
    return folder


def blanked(shot: vt.Image, rects, scale: int) -> vt.Image:
    """The picture with the rectangles (in skin pixels) painted black."""
    rgb = bytearray(shot.rgb)
    for x, y, w, h in rects:
        for row in range(y * scale, (y + h) * scale):
            at = (row * shot.width + x * scale) * 3
            rgb[at:at + w * scale * 3] = bytes(w * scale * 3)
    return vt.Image(shot.width, shot.height, bytes(rgb))


def enlarged(shot: vt.Image, scale: int) -> vt.Image:
    """Each pixel a scale x scale block."""
    rows = []
    for y in range(shot.height):
        row = shot.rgb[y * shot.width * 3:(y + 1) * shot.width * 3]
        wide = b"".join(row[i:i + 3] * scale for i in range(0, len(row), 3))
        rows.append(wide * scale)
    return vt.Image(shot.width * scale, shot.height * scale, b"".join(rows))


def settled_at(program: vt.Program, scale: int) -> vt.Image:
    """A screenshot once two in a row agree outside the display panel, whose clock moves."""
    previous = None

    def steady():
        nonlocal previous
        shot = program.screenshot()
        same = previous is not None and (blanked(shot, [DISPLAY_PANEL], scale).rgb
                                         == blanked(previous, [DISPLAY_PANEL], scale).rgb)
        previous = shot
        return shot if same else None

    return vt.wait_until(steady, timeout=5, interval=0.1, what="the window to stop changing")


def shown_at(launch, scale: int) -> vt.Image:
    """The idle window started at a scale, once it has settled; the program is ended again."""
    program = launch(args=["--scale", str(scale)])
    program.wait_window()
    g = program.geometry()
    assert (g.width, g.height) == (400 * scale, 600 * scale)
    shot = settled_at(program, scale)
    program.kill()
    return shot


def blocky(shot: vt.Image, rect, scale: int) -> bool:
    """Whether every scale x scale block of the rectangle (in skin pixels) is of one colour."""
    x0, y0, w, h = rect
    for y in range(y0 * scale, (y0 + h) * scale, scale):
        for x in range(x0 * scale, (x0 + w) * scale, scale):
            first = shot.pixel(x, y)
            if any(shot.pixel(x + dx, y + dy) != first for dy in range(scale) for dx in range(scale)):
                return False
    return True


def test_a_skin_without_sharp_images_is_enlarged_pixel_by_pixel_and_texts_stay_sharp(
        large_display, launch, program_folder, artifacts):
    without_sharp_images(program_folder)
    small = shown_at(launch, 1)
    for scale in (2, 3):
        large = shown_at(launch, scale)
        large.save_png(artifacts / f"scale-{scale}.png")
        # The source names and the display panel's readings are text; the rest is the skin's images.
        texts = [SOURCE_FRAME, DISPLAY_PANEL]
        differences = vt.mismatches(blanked(large, texts, scale), enlarged(blanked(small, texts, 1), scale),
                                    key=None)
        assert not differences, f"at scale {scale}, (x, y, got, wanted): {differences}; see {artifacts}"
        # The letters are drawn at the screen's resolution, not as blocks of the scale-1 letters.
        assert not blocky(large, SOURCE_FRAME, scale), f"the source names at scale {scale} are enlarged"


def test_the_default_skin_shows_its_sharp_images_and_clicks_reach_the_same_controls(
        large_display, launch, program_folder):
    program = launch(args=["--scale", "2"])
    program.wait_window()
    shot = settled_at(program, 2)
    images = vt.skin_extract(program_folder / "Interface" / "voxtape.int", program_folder.parent / "images")
    idle = vt.read_png(REFERENCE)
    for name in ("Record", "Play", "Save"):
        # The face the button shows at scale 1 is the one whose sharp image it shows at scale 2.
        x, y, size_image = BUTTONS[name]
        width, height, _ = vt.skin_list(program_folder / "Interface" / "voxtape.int")[size_image]
        face = next(image for image in sorted(images.glob("*.bmp")) if "@" not in image.name
                    and not vt.mismatches(idle.crop(x, y, width, height), vt.read_bmp(image)))
        sharp = vt.read_bmp(face.with_name(face.stem + "@2x.bmp"))
        got = shot.crop(2 * x, 2 * y, sharp.width, sharp.height)
        assert not vt.mismatches(got, sharp), f"{name} does not show {face.stem}@2x.bmp"
        assert got.rgb != enlarged(vt.read_bmp(face), 2).rgb, f"{face.stem}@2x.bmp is only enlarged"

    # Close, at its place on the enlarged window, asks; Cancel, at its place on the enlarged question,
    # answers. The question sits on the source list, all in screen pixels twice the skin's.
    close_x, close_y, _ = BUTTONS["Close"]
    program.click(2 * close_x + 20, 2 * close_y + 20)
    question = program.wait_window(QUESTION, timeout=5)
    g = program.geometry()
    assert program.geometry(question) == vt.Geometry(g.x + 2 * SOURCE_FRAME[0], g.y + 2 * SOURCE_FRAME[1],
                                                     2 * SOURCE_FRAME[2], 2 * SOURCE_FRAME[3])
    program.click(2 * CANCEL_BUTTON[0] + 20, 2 * CANCEL_BUTTON[1] + 20, wid=question)
    vt.wait_until(lambda: no_question(program), timeout=5, what="the question to close on Cancel")

    # A slow drag by the background follows the pointer pixel for pixel, odd distances too.
    program.drag((240, 40), (341, 117), steps=40, pause=0.03)
    want = (g.x + 101, g.y + 77)
    vt.wait_until(lambda: (program.geometry().x, program.geometry().y) == want, timeout=3,
                  what=f"the window at {want} (it is at {program.geometry()})")
    assert program.running


@pytest.mark.parametrize("screen, settings, size", [
    pytest.param(LARGE_SCREEN, {"GDK_SCALE": "2"}, (800, 1200), id="GDK_SCALE"),
    pytest.param(LARGE_SCREEN, {"QT_SCALE_FACTOR": "3"}, (1200, 1800), id="QT_SCALE_FACTOR"),
    pytest.param(LARGE_SCREEN, {"Xft.dpi": "192"}, (800, 1200), id="Xft.dpi"),
    pytest.param("1280x1024", {"GDK_SCALE": "2"}, (400, 600), id="too small a screen for 2x"),
])
def test_the_scale_comes_from_the_desktop_where_the_window_fits(display_of_its_own, launch, screen,
                                                                settings, size):
    display_of_its_own(screen, window_manager="openbox")
    env = {"GDK_SCALE": "", "QT_SCALE_FACTOR": ""}
    for name, value in settings.items():
        if name.startswith("Xft."):
            # What xrdb sets: the root's resource string, read when a program opens the display.
            vt.run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                   f"{name}:\t{value}\n")
        else:
            env[name] = value
    program = launch(env=env)
    program.wait_window()
    g = program.geometry()
    assert (g.width, g.height) == size
