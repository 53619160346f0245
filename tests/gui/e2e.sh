#!/usr/bin/env bash
# End-to-end test of the window: starts the real program on the X display of
# $DISPLAY (run it under xvfb-run) and drives it with xdotool like a person:
# an untouched press of Run first, then a small valid run to its report (the
# default Search, the polish alone), a long run cancelled while its progress
# shows, a full run with a polish, and closing the window during a run.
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
# The bundled examples: large enough for a run that lasts until cancelled.
examples=$(realpath "$(dirname "$0")/../../examples")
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
console_has() { grep -q "$1" "$work/stdout"; }
console_has "^Polish: fitness " || fail "the default Search did not polish"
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

# Like fill, for fields holding texts of any length: selects the whole text
# first.
refill() {
  click_at "$1" "$2"
  xdotool key --clearmodifiers End shift+Home BackSpace
  xdotool type --clearmodifiers --delay 2 "$3"
}

# The rows of the progress bar (y 30 to 53) of a dump of the window: the
# pixels follow the header and the colour map (the header's fields are
# big-endian 32-bit numbers: its size first, bytes per line 13th, colours 20th).
bar_shot() {
  xwd -silent -id "$main" >"$work/shot.xwd"
  field() { od -An -tu4 --endian=big -j "$1" -N4 "$work/shot.xwd" | tr -d ' '; }
  local header line colours
  header=$(field 0)
  line=$(field 48)
  colours=$(field 76)
  dd if="$work/shot.xwd" of="$1" iflag=skip_bytes,count_bytes bs=64K status=none \
     skip=$((header + colours * 12 + 30 * line)) count=$((24 * line))
}
bar_moved() {
  bar_shot "$work/bar2.ppm"
  ! cmp -s "$work/bar1.ppm" "$work/bar2.ppm"
}
running_title() { title_is "TAVRO++ is running"; }

# The Search choice lies at 650,510 (200 x 24); its menu opens with the item
# shown selected, and the keys move from there: from the default, Polish only,
# one Up is Generations, then polish.
pick_search() {
  click_at 750 522
  sleep 0.5
  xdotool key --clearmodifiers "$@" Return
}

long_form() {
  refill 400 45 "$examples/network1.el"
  refill 400 79 "$examples/network2.el"
  refill 400 147 "$1"
  refill 283 485 "400"       # Population Size
  refill 283 513 "100000"    # Number of Generations
  refill 684 404 "5"         # Polish Seconds (Extras)
  pick_search Up             # Generations, then polish
}

# 2b. A long run with a polish: the window answers during it, the progress
#     bar moves, Cancel stops it with whole final files.
need xwd od dd cmp
long_form "long"
run_button
wait_until 30 running_title || fail "title during the run: '$(title)'"
# Standard output is line-buffered: its lines arrive while the run goes.
wait_until 30 console_has "^Graph .*network2.el read" || fail "no progress line during the run"
bar_shot "$work/bar1.ppm"
wait_until 30 bar_moved || fail "the progress bar did not move"
no_box || fail "a box appeared during the run"
click_at 345 591  # Cancel
# A stop is honoured within a few seconds; the box follows at once.
wait_until 15 find_box || fail "no report box within 15 s of Cancel"
[ "$(title)" = "TAVRO++" ] || fail "title after the cancel: '$(title)'"
console_has "^Run stopped after generation [0-9]* of 100000\.$" || fail "console lacks the stop line"
for end in _final_stats.txt _final_alignment.txt _final_visualize.sif; do
  [ -s "$work/out/long$end" ] || fail "missing output file long$end"
done
[ "$(wc -l <"$work/out/long_final_alignment.txt")" -eq 150 ] || fail "alignment is not 150 lines"
head -1 "$work/out/long_final_stats.txt" | grep -qx "generation final" || fail "stats not whole"
close_box

# 2c. A full run with a short polish and a seed, to its report.
refill 283 513 "30"        # Number of Generations
refill 684 404 "1"         # Polish Seconds
refill 700 468 "42"        # Seed
refill 400 147 "full"
run_button
wait_until 120 find_box || fail "no completion box after the full run"
[ "$(title)" = "TAVRO++" ] || fail "title after the full run: '$(title)'"
console_has "^Polish: fitness " || fail "console lacks the polish line"
grep -qxF "Final alignment saved to $work/out/full_final_alignment.txt" "$work/stdout" ||
  fail "console lacks the saved-to line of the full run"
[ "$(wc -l <"$work/out/full_final_alignment.txt")" -eq 150 ] || fail "full alignment is not 150 lines"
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

# 4. Closing during a run asks; Yes cancels, waits for the files and ends.
"$tavro" >"$work/stdout" 2>"$work/stderr" &
pid=$!
main=$(timeout 30 xdotool search --sync --onlyvisible --name '^TAVRO\+\+$' | head -1) ||
  fail "the window did not appear again"
wait_until 10 title_is "TAVRO++" || fail "title is '$(title)'"
refill 400 113 "$work/out"
long_form "closed"
run_button
wait_until 30 running_title || fail "title during the second long run: '$(title)'"
wait_until 30 console_has "^Graph .*network2.el read" || fail "the second long run did not start"
xdotool mousemove --window "$main" 320 200
xdotool key --clearmodifiers Escape
wait_until 20 find_box || fail "no question when closing during a run"
kill -0 "$pid" 2>/dev/null || fail "the program ended without asking"
xdotool mousemove --window "$box" 20 20
xdotool key --clearmodifiers Return  # Yes
wait_until 15 exited || fail "the program did not end within 15 s of Yes"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after closing during a run"
[ "$(wc -l <"$work/out/closed_final_alignment.txt")" -eq 150 ] || fail "closed run's alignment"
grep -q "^Run stopped after generation" "$work/stdout" || fail "the closed run did not stop"
echo "PASS: window end-to-end"
