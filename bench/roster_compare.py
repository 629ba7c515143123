#!/usr/bin/env python3
"""The roster benchmark of two builds side by side, in one run.

    python3 bench/roster_compare.py build/roster_bench /work/prev/build/roster_bench [filter]

Runs the benchmarks that match `filter` (default: the wide rosters of
10,000 students, BM_read_wide_) in the two programs in turn, ROUNDS times
(default 5), so that whatever else the machine does weighs on both alike,
and prints for each benchmark the least CPU time of each program over the
rounds (other work on the machine only ever adds to a time, and less to CPU
time than to the time on the clock) and their ratio (this one / the other).
"""
import json
import os
import subprocess
import sys


def run(program, pattern):
    out = subprocess.run([program, "--benchmark_filter=" + pattern, "--benchmark_format=json"],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return {b["name"]: b["cpu_time"] for b in json.loads(out)["benchmarks"] if b.get("run_type") != "aggregate"}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    this, other = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pattern = sys.argv[3] if len(sys.argv) > 3 else "BM_read_wide_"
    rounds = int(os.environ.get("ROUNDS", "5"))
    times = {this: {}, other: {}}
    for _ in range(rounds):
        for program in (this, other):
            for name, t in run(program, pattern).items():
                times[program].setdefault(name, []).append(t)
    print(f"{'benchmark':32} {'this (ms)':>10} {'other (ms)':>11} {'ratio':>7}")
    for name in times[this]:
        a = min(times[this][name])
        b = min(times[other].get(name, [float("nan")]))
        print(f"{name:32} {a:10.1f} {b:11.1f} {a / b:7.2f}")


if __name__ == "__main__":
    main()
