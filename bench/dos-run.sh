#!/usr/bin/env bash
# Scan speed of K-KORVU.EXE against the DOS floor (bench/dosfloor.cpp), both under DOSBox with
# fixed cycles, where the machine's own time follows the emulated instructions: a generated
# tree (tools/mksample, 20,000 files by default) is drive C:, each program walks it from C: with
# its output redirected, TICKS.EXE stamps the BIOS timer before and after every run, and each
# program runs RUNS times (the fastest run counts; the first run of the session also fills
# DOSBox's directory cache). Both also run on an empty drive E:, which gives the fixed cost of
# a run (start-up, memory check and bait programs of K-KORVU.EXE). Prints the times in timer
# counts (18.2 a second) and in milliseconds, the ratio of whole runs and the ratio per file
# (fixed costs taken off), and checks that both saw the same files.
#
#   bench/dos-run.sh [BUILD_DIR]      (default: build)
#   KKORVU_DOS_BENCH_FILES=N  KKORVU_DOS_BENCH_RUNS=N  KKORVU_DOS_BENCH_CYCLES=N  KKORVU_DOS_BENCH_EXE=PATH
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${KKORVU_DOS_BENCH_FILES:-20000}
runs=${KKORVU_DOS_BENCH_RUNS:-2}
cycles=${KKORVU_DOS_BENCH_CYCLES:-5000}
tree=${KKORVU_DOS_BENCH_TREE:-/tmp/kkorvu-dos-bench-tree}

command -v dosbox >/dev/null || { echo "dos-run.sh: dosbox is not installed" >&2; exit 1; }
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j8 --target kkorvu_dos kkorvu_dos_program_DOSFLOOR kkorvu_dos_program_TICKS mksample \
  >/dev/null
exe=${KKORVU_DOS_BENCH_EXE:-$build/dos/K-KORVU.EXE}

# The tree is made once and kept: the scan (without -r or -d) changes nothing in it.
if [ ! -e "$tree.complete-$files" ]; then
  echo "making a tree of $files files in $tree ..."
  rm -rf "$tree" "$tree".complete-*
  "$build/tools/mksample" tree "$tree" --files "$files" --seed 1 >/dev/null
  touch "$tree.complete-$files"
fi

work=$(mktemp -d /tmp/kkorvu-dos-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/d" "$work/e"
cp "$build/dos/DOSFLOOR.EXE" "$build/dos/TICKS.EXE" "$work/d/"
cp "$exe" "$work/d/K-KORVU.EXE"

# One timed run: TAG, drive, program and arguments.
timed() {
  echo "D:\\TICKS.EXE D:\\$1.T0"
  echo "D:\\$3 $2 > D:\\$1.OUT"
  echo "D:\\TICKS.EXE D:\\$1.T1"
}
{
  printf '[sdl]\nfullscreen=false\noutput=surface\n[dosbox]\nmemsize=16\n'
  printf '[cpu]\ncore=normal\ncputype=386\ncycles=fixed %s\n' "$cycles"
  printf '[mixer]\nnosound=true\n[autoexec]\n@echo off\n'
  printf 'mount c "%s"\nmount d "%s"\nmount e "%s"\nc:\n' "$tree" "$work/d" "$work/e"
  timed FE E: DOSFLOOR.EXE
  timed KE E: K-KORVU.EXE
  for r in $(seq "$runs"); do
    timed "F$r" C: DOSFLOOR.EXE
    timed "K$r" C: K-KORVU.EXE
  done
  printf 'exit\n'
} >"$work/dosbox.conf"

start=$(date +%s)
HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 1800 dosbox -conf "$work/dosbox.conf" -exit \
  >"$work/dosbox.log" 2>&1 </dev/null
echo "DOSBox ran $(( $(date +%s) - start )) s (cycles=fixed $cycles, $runs runs each, $files files)"

ticks() {  # TAG: the timer counts between the stamps
  local a b
  a=$(find "$work/d" -maxdepth 1 -iname "$1.T0" -exec cat {} \;)
  b=$(find "$work/d" -maxdepth 1 -iname "$1.T1" -exec cat {} \;)
  [ -n "$a" ] && [ -n "$b" ] || { echo "dos-run.sh: run $1 left no time" >&2; exit 1; }
  echo $(( b - a ))
}
output() { find "$work/d" -maxdepth 1 -iname "$1.OUT" -exec cat {} \; | tr -d '\r'; }

best() {  # PREFIX: the fewest counts of the runs
  local m=""
  for r in $(seq "$runs"); do
    local t
    t=$(ticks "$1$r")
    if [ -z "$m" ] || [ "$t" -lt "$m" ]; then m=$t; fi
  done
  echo "$m"
}
floor=$(best F)
scanner=$(best K)
floor_empty=$(ticks FE)
scanner_empty=$(ticks KE)

seen=$(output F1 | sed -n "s/^FLOOR \([0-9.,]*\) .*/\1/p" | tr -d .,)
checked=$(output K1 | sed -n "s/^ *\([0-9.,]*\) files checked.*/\1/p" | tr -d .,  | head -n 1)
echo "floor:     $(output F1 | grep '^FLOOR') (files seen, files read at the entry)"
echo "K-KORVU:   $(output K1 | grep -c 'Korvu\.') finding lines; statistics: $(output K1 | grep -i 'checked' | head -n 1)"
if [ -n "$checked" ] && [ "$seen" != "$checked" ]; then
  echo "dos-run.sh: the floor saw $seen files, K-KORVU.EXE $checked" >&2
fi
python3 - "$floor" "$scanner" "$floor_empty" "$scanner_empty" "$files" <<'PY'
import sys
f, k, fe, ke, n = map(int, sys.argv[1:])
ms = 1000 / 18.2065
print("floor   %5d counts (%7.0f ms), on an empty drive %4d (%5.0f ms)" % (f, f * ms, fe, fe * ms))
print("K-KORVU %5d counts (%7.0f ms), on an empty drive %4d (%5.0f ms)" % (k, k * ms, ke, ke * ms))
print("ratio of whole runs %.2f" % (k / f))
if f > fe:
    print("ratio per file (fixed costs taken off) %.2f; %.0f us a file beyond the floor"
          % ((k - ke) / (f - fe), ((k - ke) - (f - fe)) * ms * 1000 / n))
PY
