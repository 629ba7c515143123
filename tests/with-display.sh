#!/usr/bin/env bash
# Runs one GUI test program on an X server of its own.  Tests that run side by
# side on one server take the keyboard focus from each other, and a key event
# then goes to the wrong program.  Xvfb picks a free display itself
# (-displayfd), so parallel starts never race for a number.
set -u
fifo_dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$fifo_dir"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 3>"$fifo_dir/display" 2>"$fifo_dir/log" &
xvfb=$!
for _ in $(seq 1 200); do
  [[ -s "$fifo_dir/display" ]] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then cat "$fifo_dir/log" >&2; exit 1; fi
  sleep 0.05
done
[[ -s "$fifo_dir/display" ]] || { echo "Xvfb did not start" >&2; cat "$fifo_dir/log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fifo_dir/display")"
"$@"
