#!/usr/bin/env python3
"""Start-up time of the program, paired with a bare `wish` that maps an empty
window (the floor), at 1x and at 10x.

    cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF
    cmake --build build-rel -j4
    python3 bench/startup.py build-rel/velkor [1x.db [10x.db]]

The databases default to those of bench/bench_db.hpp (/tmp/velkor_bench.db and
/tmp/velkor_bench_10x.db; build-rel/make_bench_db writes them).  Each is copied
into a temporary data folder first.  Without a display the script runs itself
under xvfb-run at 1920x1080, 96 dpi.

What is timed, from starting the process:
  wish     until the X server maps its window (MapNotify on the root window's
           substructure, so no polling interval blurs it)
  velkor   until the overview shows its figures: the program, asked through
           VELKOR_READY_FD, writes a line once its window is mapped, the
           overview's figures are viewable in it and Tk has drawn what was
           pending (after an XSync).  The later of that line and the
           MapNotify counts, so drawing an empty window first gains nothing.
The process is then killed.  Runs take turns: wish, velkor at one size, wish,
velkor at the next, ...; each velkor run is divided by the wish run before it
and the table gives the medians.  RUNS (default 15) sets the number of pairs.
BASELINE=<another velkor> (one that also answers VELKOR_READY_FD) is measured
in the same turns, for a before/after comparison.
"""
import ctypes
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from velkor_runs import ensure_display

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class Watcher:
    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("startup.py: cannot open the X display")
        x.XSelectInput(self.dpy, x.XDefaultRootWindow(self.dpy), SUBSTRUCTURE_NOTIFY_MASK)
        self.fd = x.XConnectionNumber(self.dpy)
        self.event = ctypes.create_string_buffer(192)  # sizeof(XEvent)

    def drain(self):
        self.x.XSync(self.dpy, 1)  # discard what is queued

    def poll_map(self):
        """The perf counter time of a MapNotify among the queued events, if any."""
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, self.event)
            if int.from_bytes(self.event.raw[0:4], "little") == MAP_NOTIFY:
                return time.perf_counter()
        return None


def run_once(watcher, argv, env, ready_line):
    """Milliseconds from start to the window mapped (and, with ready_line, to
    the program's line as well, whichever comes later)."""
    watcher.drain()
    read_end = write_end = None
    if ready_line:
        read_end, write_end = os.pipe()
        env = dict(env, VELKOR_READY_FD=str(write_end))
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, pass_fds=(write_end,) if ready_line else ())
    if ready_line:
        os.close(write_end)
    mapped = ready = None
    deadline = start + 120
    try:
        while True:
            if mapped is None:
                mapped = watcher.poll_map()
            if mapped is not None and (ready is not None or not ready_line):
                break
            left = deadline - time.perf_counter()
            if left <= 0:
                raise TimeoutError(f"{argv[0]}: no window shown within 120 s")
            fds = [watcher.fd] + ([read_end] if ready_line and ready is None else [])
            readable, _, _ = select.select(fds, [], [], left)
            if read_end is not None and read_end in readable:
                if not os.read(read_end, 64):
                    raise RuntimeError(f"{argv[0]} ended before its overview was shown")
                ready = time.perf_counter()
    finally:
        proc.kill()
        proc.wait()
        if read_end is not None:
            os.close(read_end)
    return (max(mapped, ready or mapped) - start) * 1000.0


def summary(times):
    times = sorted(times)
    return f"median {statistics.median(times):7.1f} ms  min {times[0]:7.1f}  max {times[-1]:7.1f}"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    ensure_display(__file__)
    velkor = os.path.abspath(sys.argv[1])
    sizes = [("1x", sys.argv[2] if len(sys.argv) > 2 else "/tmp/velkor_bench.db"),
             ("10x", sys.argv[3] if len(sys.argv) > 3 else "/tmp/velkor_bench_10x.db")]
    runs = int(os.environ.get("RUNS", "15"))
    watcher = Watcher()
    with tempfile.TemporaryDirectory() as tmp:
        empty_script = os.path.join(tmp, "empty.tcl")
        open(empty_script, "w").close()
        wish = ["wish", empty_script]
        base_env = dict(os.environ, VELKOR_NO_CRASH_DIALOG="1")
        programs = [("velkor", velkor)]
        if os.environ.get("BASELINE"):
            programs.append(("baseline", os.path.abspath(os.environ["BASELINE"])))
        # Each program has copies of its own: an open may add to the file
        # (indexes), which must not reach the other program.
        envs = {}
        for name, path in [("empty", None)] + sizes:
            if path is not None and not os.path.exists(path):
                print(f"(skipping {name}: {path} does not exist)")
                continue
            for label, exe in programs:
                folder = os.path.join(tmp, label, name)
                os.makedirs(folder)
                if path:
                    shutil.copyfile(path, os.path.join(folder, "velkor.db"))
                envs[(label, name)] = dict(base_env, VELKOR_DATA=folder)
                # Warm-up: creates the empty file or adds what an open adds to
                # a copy, and brings the file into the page cache.
                run_once(watcher, [exe], envs[(label, name)], True)
        for _ in range(2):
            run_once(watcher, wish, base_env, False)

        floor, shown, ratio = [], {}, {}
        exes = dict(programs)
        for _ in range(runs):
            for (label, name), env in envs.items():
                w = run_once(watcher, wish, base_env, False)
                v = run_once(watcher, [exes[label]], env, True)
                floor.append(w)
                shown.setdefault((label, name), []).append(v)
                ratio.setdefault((label, name), []).append(v / w)
        print(f"{'wish, empty window mapped (floor)':44s} {summary(floor)}  ({len(floor)} runs)")
        for (label, name), times in shown.items():
            print(f"{label + ' ' + name + ', overview shows its figures':44s} {summary(times)}  "
                  f"ratio to wish: median {statistics.median(ratio[(label, name)]):.2f}  ({runs} pairs)")


if __name__ == "__main__":
    main()
