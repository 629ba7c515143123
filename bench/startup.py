#!/usr/bin/env python3
"""Start-up time of the program: from starting the process to its main window
being mapped, beside a bare `wish` that maps an empty window (the floor).

Run it on a display of its own, with a Release build and the large database:
    cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel -j4
    build-rel/make_bench_db /tmp/velkor-bench.db
    xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" \\
        python3 bench/startup.py build-rel/velkor /tmp/velkor-bench.db

The moment of mapping is the MapNotify event that the X server sends for the
new top-level window (the watcher selects the root window's substructure
events), so no polling interval blurs it.  The process is then killed.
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
            sys.exit("startup.py: no X display (run it under xvfb-run)")
        x.XSelectInput(self.dpy, x.XDefaultRootWindow(self.dpy), SUBSTRUCTURE_NOTIFY_MASK)
        self.fd = x.XConnectionNumber(self.dpy)
        self.event = ctypes.create_string_buffer(192)  # sizeof(XEvent)

    def drain(self):
        self.x.XSync(self.dpy, 1)  # discard what is queued

    def wait_map(self, deadline):
        """Seconds on the perf counter when a top-level window was mapped."""
        while True:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, self.event)
                if int.from_bytes(self.event.raw[0:4], "little") == MAP_NOTIFY:
                    return time.perf_counter()
            left = deadline - time.perf_counter()
            if left <= 0:
                raise TimeoutError("no window was mapped")
            select.select([self.fd], [], [], left)


def time_to_map(watcher, argv, env):
    watcher.drain()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        mapped = watcher.wait_map(start + 60)
    finally:
        proc.kill()
        proc.wait()
    return (mapped - start) * 1000.0


def measure(name, watcher, argv, env, runs, warmup=2):
    for _ in range(warmup):
        time_to_map(watcher, argv, env)
    times = sorted(time_to_map(watcher, argv, env) for _ in range(runs))
    mean = statistics.mean(times)
    sd = statistics.stdev(times) if len(times) > 1 else 0.0
    print(f"{name:34s} mean {mean:7.1f} ms  sd {sd:5.1f}  min {times[0]:7.1f}  "
          f"median {statistics.median(times):7.1f}  max {times[-1]:7.1f}  ({runs} runs)", flush=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    velkor = os.path.abspath(sys.argv[1])
    large = sys.argv[2] if len(sys.argv) > 2 else None
    runs = int(os.environ.get("RUNS", "20"))
    watcher = Watcher()
    with tempfile.TemporaryDirectory() as tmp:
        empty_script = os.path.join(tmp, "empty.tcl")
        open(empty_script, "w").close()
        measure("wish, empty window (floor)", watcher, ["wish", empty_script], dict(os.environ), runs)

        env = dict(os.environ, VELKOR_NO_CRASH_DIALOG="1")
        env["VELKOR_DATA"] = os.path.join(tmp, "empty")
        time_to_map(watcher, [velkor], env)  # creates the empty database
        measure("velkor, empty database", watcher, [velkor], env, runs)

        if large:
            folder = os.path.join(tmp, "large")
            os.makedirs(folder)
            shutil.copyfile(large, os.path.join(folder, "velkor.db"))
            env["VELKOR_DATA"] = folder
            measure("velkor, large database", watcher, [velkor], env, runs)


if __name__ == "__main__":
    main()
