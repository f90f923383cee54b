#!/usr/bin/python3
"""Where a start's time goes: one start of Voxtape under strace (only the system calls named below
are stopped at, through seccomp, so the program runs at nearly its own speed), each step's moment
taken from the calls, and the window's map from the X server's MapNotify, on the same clock.

  scripts/testenv -- bench/startup_steps.py [RUNS]     default: 11 starts, the median of each step

Steps (each from the start of the exec):
  loaded        the dynamic loader has mapped the last shared object the program links
  X connected   the program's connection to the X server is open
  skin read     the skin archive is open (its pictures are decoded next)
  mapped        the X server maps the window (MapNotify), the first picture follows at once
  sound module  the sound module is open (after the map: the player and the inputs)
  sound server  the connection to the sound server is open
  first text    the font file is open (the source list's names)
Needs strace (Debian: strace).
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402  (the MapWatcher and the program folder)

STEPS = ["loaded", "X connected", "skin read", "mapped", "sound module", "sound server", "first text"]
LINE = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\d+\.\d+)\s+(\w+)\((.*)$")


def exec_moment(trace: str) -> float:
    """The wall-clock moment of the program's exec, the first line of the trace."""
    for line in trace.splitlines():
        m = LINE.match(line)
        if m and m.group(2) == "execve":
            return float(m.group(1))
    raise RuntimeError("no exec in the trace")


def steps_of(trace: str, exec_time: float) -> dict:
    found = {}
    last_library = None
    for line in trace.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        moment, call, args = float(m.group(1)), m.group(2), m.group(3)
        ms = (moment - exec_time) * 1000
        if call == "openat" and ".so" in args and "voxtape-sound.so" not in args and "X connected" not in found:
            last_library = ms
        if call == "connect" and "X11-unix" in args and "X connected" not in found:
            found["X connected"] = ms
        if call == "openat" and "voxtape.int" in args and "skin read" not in found:
            found["skin read"] = ms
        if call == "openat" and "voxtape-sound.so" in args and "sound module" not in found:
            found["sound module"] = ms
        if call == "connect" and "pulse/native" in args and "sound server" not in found:
            found["sound server"] = ms
        if call == "openat" and (".ttf" in args or ".otf" in args) and "first text" not in found:
            found["first text"] = ms
    if last_library is not None:
        found["loaded"] = last_library
    return found


def one_start(watcher, folder):
    watcher.drain()
    with tempfile.NamedTemporaryFile("r", suffix=".trace") as trace:
        proc = subprocess.Popen(
            ["strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=execve,openat,connect", "-o", trace.name,
             os.path.join(folder, "voxtape")],
            cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        mapped = watcher.wait_map(time.monotonic() + startup.TIMEOUT)
        mapped_wall = time.time() - (time.monotonic() - mapped)
        # The work after the map: the sound module, the server and the first text.
        time.sleep(1.5)
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=startup.TIMEOUT)
        text = trace.read()
        exec_time = exec_moment(text)
        found = steps_of(text, exec_time)
    found["mapped"] = (mapped_wall - exec_time) * 1000
    time.sleep(0.3)
    return found


def main():
    if not shutil.which("strace"):
        raise SystemExit("strace is not installed (Debian: apt install strace)")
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
    print(f"{'step':14s} {'median ms':>9s}   (from the exec; {runs} starts, under strace)")
    for step in STEPS:
        values = [s[step] for s in starts if step in s]
        if values:
            print(f"{step:14s} {statistics.median(values):9.1f}")


if __name__ == "__main__":
    main()
