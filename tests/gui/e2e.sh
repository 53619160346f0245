#!/usr/bin/env bash
# End-to-end test of the window: starts the real program on the X display of
# $DISPLAY (run it under xvfb-run) and drives it with xdotool like a person:
# an untouched press of Run first, then a small valid run to its report.
# Usage: e2e.sh path/to/tavro
set -euo pipefail

# A missing tool would otherwise surface later as a wrong-looking window.
need() {
  local c
  for c; do
    command -v "$c" >/dev/null ||
      { echo "FAIL: $c is not installed (scripts/install-deps installs it)" >&2; exit 1; }
  done
}
need xdotool xwininfo timeout realpath

tavro=$(realpath "$1")
work=$(mktemp -d /tmp/tavro-e2e-XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- program output" >&2
  cat "$work/stdout" "$work/stderr" >&2 2>/dev/null || true
  exit 1
}

# wait_until SECONDS COMMAND...: retries the command until it succeeds.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# Two small networks, the smaller first.
printf 'a b\nb c\nc d\nd a\na c\nd e\n' >"$work/small.el"
printf 'p q\nq r\nr s\ns p\np r\ns t\nt u\nu v\nv p\n' >"$work/large.el"
mkdir "$work/out"

cd "$work"
"$tavro" >"$work/stdout" 2>"$work/stderr" &
pid=$!

main=$(timeout 30 xdotool search --sync --onlyvisible --name '^TAVRO\+\+$' | head -1) ||
  fail "the window did not appear"
[ -n "$main" ] || fail "the window did not appear"

title() { xdotool getwindowname "$main"; }
title_is() { [ "$(title)" = "$1" ]; }

# The message boxes are the program's other visible windows, tooltips (which
# bypass the window manager) aside.
box=""
find_box() {
  box=""
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    [ "$w" != "$main" ] || continue
    xwininfo -id "$w" 2>/dev/null | grep -q "Override Redirect State: no" || continue
    box=$w
    return 0
  done
  return 1
}
no_box() { ! find_box; }

close_box() {
  xdotool mousemove --window "$box" 20 20
  xdotool key --clearmodifiers Return
  wait_until 20 no_box || fail "the message box did not close"
}

# Clicks at window coordinates of the main window.
click_at() { xdotool mousemove --window "$main" "$1" "$2" click 1; }

# Clicks into a field, empties it and types the text.
fill() {
  click_at "$1" "$2"
  xdotool key --clearmodifiers End
  for _ in $(seq 1 12); do xdotool key --clearmodifiers BackSpace; done
  xdotool type --clearmodifiers --delay 2 "$3"
}

# The Run button lies at 5,577 (265 x 29).
run_button() { click_at 137 591; }

# 1. Run on the untouched form: a message box, no run, the window usable.
wait_until 10 title_is "TAVRO++" || fail "title is '$(title)'"
run_button
wait_until 20 find_box || fail "no message box after Run on the untouched form"
[ "$(title)" = "TAVRO++" ] || fail "title after the failed press: '$(title)'"
close_box
[ -z "$(ls "$work/out")" ] || fail "a failed press wrote output"

# 2. A valid form, typed in like a person; each field is committed when the
#    next one is clicked, the last one when Run takes the focus.
fill 400 45 "$work/small.el"     # Network 1
fill 400 79 "$work/large.el"     # Network 2
fill 400 113 "$work/out"         # Output File Directory
fill 400 147 "res"               # Output File Name
fill 283 485 "8"                 # Population Size
fill 283 513 "4"                 # Number of Generations
fill 360 484 "2"                 # Number of Threads
run_button

wait_until 120 find_box || fail "no completion box"
[ "$(title)" = "TAVRO++" ] || fail "title after the run: '$(title)'"
for end in _final_stats.txt _final_alignment.txt _final_visualize.sif; do
  [ -s "$work/out/res$end" ] || fail "missing output file res$end"
done
for line in "Final alignment statistics saved to $work/out/res_final_stats.txt" \
            "Final alignment saved to $work/out/res_final_alignment.txt" \
            "Common conserved subgraph saved to $work/out/res_final_visualize.sif"; do
  grep -qxF "$line" "$work/stdout" || fail "console lacks: $line"
done
[ "$(wc -l <"$work/out/res_final_alignment.txt")" -eq 5 ] || fail "alignment is not 5 lines"
close_box

# 3. Close the window (Escape closes an FLTK window); the program ends with 0.
xdotool mousemove --window "$main" 320 200
xdotool key --clearmodifiers Escape
exited() { ! kill -0 "$pid" 2>/dev/null; }
wait_until 20 exited || fail "the program did not end when its window closed"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "PASS: window end-to-end"
