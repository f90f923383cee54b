#!/usr/bin/python3
"""Where a start's time goes: Voxtape started with VOXTAPE_STARTUP_TRACE set writes the moment of
each step of its start on the system's monotonic clock, which this script reads too; the window's
map is taken from the X server's MapNotify, as bench/startup.py does. No tracer slows the program.

  scripts/testenv -- bench/startup_steps.py [RUNS]     default: 11 starts, the median of each step

Steps, each from the moment the program is started (its exec):
  main            main() is entered: the dynamic loader has mapped and linked every shared object
  display open    the connection to the X server is open
  skin read       the skin archive's index is read
  mapped          the X server maps the window (MapNotify)
  first picture   the window's first picture is sent
  sources listed  the sound module is loaded and the sound server has listed the inputs
  player made     the player is made
  font opened     the font libraries are loaded and the first text's font is open
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402  (the MapWatcher and the program folder)

STEPS = ["main", "display open", "skin read", "mapped", "first picture", "sources listed",
         "player made", "font opened"]


def one_start(watcher, folder):
    watcher.drain()
    with tempfile.TemporaryFile("w+") as err:
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(folder, "voxtape")], cwd=folder,
                                env={**os.environ, "VOXTAPE_STARTUP_TRACE": "1"},
                                stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        found = {"mapped": (watcher.wait_map(start + startup.TIMEOUT) - start) * 1000}
        # The work after the map: the sound module, the inputs, the player and the first text.
        time.sleep(1.0)
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=startup.TIMEOUT)
        err.seek(0)
        for line in err:
            parts = line.rsplit(" ", 1)
            if line.startswith("voxtape-startup ") and len(parts) == 2:
                step = parts[0].removeprefix("voxtape-startup ")
                found[step] = int(parts[1]) / 1000 - start * 1000
    time.sleep(0.3)
    return found


def main():
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no display: run it as scripts/testenv -- bench/startup_steps.py")
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    watcher = startup.MapWatcher()
    scratch = tempfile.mkdtemp(prefix="voxtape-steps-")
    try:
        folder = os.path.join(scratch, "voxtape")
        shutil.copytree(startup.PROGRAM_DIR, folder, ignore=shutil.ignore_patterns("sounds"))
        starts = []
        for _ in range(runs):
            starts.append(one_start(watcher, folder))
            shutil.rmtree(os.path.join(folder, "sounds"), ignore_errors=True)
    finally:
        watcher.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{runs} starts; median ms from the start, and the step's own time")
    previous = 0.0
    for step in STEPS:
        values = [s[step] for s in starts if step in s]
        if values:
            at = statistics.median(values)
            print(f"  {step:15s} {at:7.1f}   +{at - previous:5.1f}")
            previous = at


if __name__ == "__main__":
    main()
