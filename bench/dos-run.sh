#!/usr/bin/env bash
# Scan speed of K-KORVU.EXE against the DOS floor (bench/dosfloor.cpp: the least work any
# scanner of the same files must do), all under DOSBox with fixed cycles, where the machine's
# own time follows the emulated instructions. Two generated trees (tools/mksample, 20,000 files
# by default): the project's tree as mksample makes it (100 files a directory, two levels) is
# drive C:, and the same files rearranged deep (bench/deeptree.py: 25 files a directory, chains
# of 10 levels) are drive F:. On each, the floor runs, then K-KORVU.EXE with its output
# redirected to a file, then K-KORVU.EXE on the screen (DOSBox draws its screen even without a
# window), each RUNS times (the fastest run counts; the first run also fills DOSBox's directory
# cache). TICKS.EXE stamps the BIOS timer before and after every run. All three also run on an
# empty drive E:, which gives the fixed cost of a run (start-up, memory check and bait programs
# of K-KORVU.EXE). Prints the times in timer counts (18.2 a second) and milliseconds, the ratio
# of whole runs and the ratio per file (fixed costs taken off), and checks that the floor and
# K-KORVU.EXE saw the same files.
#
#   bench/dos-run.sh [BUILD_DIR]      (default: build)
#   KKORVU_DOS_BENCH_FILES=N  KKORVU_DOS_BENCH_RUNS=N  KKORVU_DOS_BENCH_CYCLES=N  KKORVU_DOS_BENCH_EXE=PATH
#   KKORVU_DOS_BENCH_TREES="flat deep"   (the trees to run on: flat, deep or both)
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

trees=${KKORVU_DOS_BENCH_TREES:-flat deep}

# The trees are made once and kept: the scan (without -r or -d) changes nothing in them.
if [ ! -e "$tree.complete-$files" ]; then
  echo "making a tree of $files files in $tree ..."
  rm -rf "$tree" "$tree".complete-*
  "$build/tools/mksample" tree "$tree" --files "$files" --seed 1 >/dev/null
  touch "$tree.complete-$files"
fi
if [ ! -e "$tree-deep.complete-$files" ]; then
  echo "making a deep tree of $files files in $tree-deep ..."
  rm -rf "$tree-deep" "$tree-deep".complete-*
  "$build/tools/mksample" tree "$tree-deep" --files "$files" --seed 1 >/dev/null
  python3 bench/deeptree.py "$tree-deep"
  touch "$tree-deep.complete-$files"
fi

work=$(mktemp -d /tmp/kkorvu-dos-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/d" "$work/e"
cp "$build/dos/DOSFLOOR.EXE" "$build/dos/TICKS.EXE" "$work/d/"
cp "$exe" "$work/d/K-KORVU.EXE"

# One timed run: TAG, drive, program and arguments, and where its output goes (a file of D:
# or the screen).
timed() {
  echo "D:\\TICKS.EXE D:\\$1.T0"
  if [ "${4:-file}" = screen ]; then
    echo "D:\\$3 $2"
  else
    echo "D:\\$3 $2 > D:\\$1.OUT"
  fi
  echo "D:\\TICKS.EXE D:\\$1.T1"
}
drive() { [ "$1" = deep ] && echo F: || echo C:; }
{
  printf '[sdl]\nfullscreen=false\noutput=surface\n[dosbox]\nmemsize=16\n'
  printf '[cpu]\ncore=normal\ncputype=386\ncycles=fixed %s\n' "$cycles"
  printf '[mixer]\nnosound=true\n[autoexec]\n@echo off\n'
  printf 'mount c "%s"\nmount d "%s"\nmount e "%s"\nmount f "%s"\nc:\n' "$tree" "$work/d" "$work/e" "$tree-deep"
  timed FE E: DOSFLOOR.EXE
  timed KE E: K-KORVU.EXE
  timed SE E: K-KORVU.EXE screen
  for t in $trees; do
    for r in $(seq "$runs"); do
      timed "${t:0:1}F$r" "$(drive "$t")" DOSFLOOR.EXE
      timed "${t:0:1}K$r" "$(drive "$t")" K-KORVU.EXE
      timed "${t:0:1}S$r" "$(drive "$t")" K-KORVU.EXE screen
    done
  done
  printf 'exit\n'
} >"$work/dosbox.conf"

start=$(date +%s)
HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 3600 dosbox -conf "$work/dosbox.conf" -exit \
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
for t in $trees; do
  p=${t:0:1}
  echo "--- the $t tree ($(drive "$t"))"
  seen=$(output "${p}F1" | sed -n "s/^FLOOR \([0-9.,]*\) .*/\1/p" | tr -d .,)
  checked=$(output "${p}K1" | sed -n "s/^ *\([0-9.,]*\) files checked.*/\1/p" | tr -d .,  | head -n 1)
  echo "floor:     $(output "${p}F1" | grep '^FLOOR') (files seen, files read at the entry)"
  echo "K-KORVU:   $(output "${p}K1" | grep -c 'Korvu\.') finding lines; statistics: $(output "${p}K1" | grep -i 'checked' | head -n 1)"
  if [ -n "$checked" ] && [ "$seen" != "$checked" ]; then
    echo "dos-run.sh: the floor saw $seen files, K-KORVU.EXE $checked" >&2
  fi
  python3 - "$(best "${p}F")" "$(best "${p}K")" "$(best "${p}S")" "$(ticks FE)" "$(ticks KE)" "$(ticks SE)" \
    "$files" <<'PY'
import sys
f, k, s, fe, ke, se, n = map(int, sys.argv[1:])
ms = 1000 / 18.2065
print("floor              %5d counts (%7.0f ms), on an empty drive %4d (%5.0f ms)" % (f, f * ms, fe, fe * ms))
for name, t, te in (("K-KORVU redirected", k, ke), ("K-KORVU on screen ", s, se)):
    line = "%s %5d counts (%7.0f ms), on an empty drive %4d (%5.0f ms): %.2fx the floor" % (
        name, t, t * ms, te, te * ms, t / f)
    if f > fe:
        line += ", per file %.2fx (%.0f us a file beyond the floor)" % (
            (t - te) / (f - fe), ((t - te) - (f - fe)) * ms * 1000 / n)
    print(line)
PY
done
