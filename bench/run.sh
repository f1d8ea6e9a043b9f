#!/usr/bin/env bash
# Scan speed against the floor: the host binary, output redirected, walks a generated tree of
# 100,000 files (mostly data files, some programs, a few infected; KKORVU_BENCH_FILES=N for
# another size, each size its own tree) in its default mode; the floor (bench/floor.c) lists
# the same tree and reads the same bytes of the same files. The tree is made once in /tmp and
# kept. Warm cache: the floor, the scanner with its default readers and the scanner with one
# thread, run in turn KKORVU_BENCH_RUNS times (default 11), and the ratios of the medians
# (goal: 1.05 or less on one thread, and no more with the readers).
#
# Then, with a cold cache (the page, dentry and inode caches dropped before every run, which
# takes root and a writable /proc/sys/vm/drop_caches; otherwise it says that it cannot): the
# floor, the scanner with its default readers and the scanner with KKORVU_THREADS=1, each the
# fastest of KKORVU_BENCH_COLD_RUNS runs (default 3), and both scanner times as ratios to the
# floor's (goal with the readers: 0.15 or less, and 0.30 or less on two cores: taskset -c 0,1).
#
# KKORVU_BENCH_SHAPE=collection makes the tree as real collections are shaped instead
# (bench/collection.py: nested up to 11 levels, long mixed-case names, many small programs
# that no check takes); each shape and size its own tree. Both ratios are given warm for each
# tree: the default mode against the floor, and -a against the floor's all-files mode.
#
#   bench/run.sh [BUILD_DIR]      (default: build)
#   KKORVU_BENCH_COLD=0           leaves the cold-cache runs out
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${KKORVU_BENCH_FILES:-100000}
shape=${KKORVU_BENCH_SHAPE:-generated}
case $shape in
  generated) if [ "$files" = 100000 ]; then default_tree=/tmp/kkorvu-bench-tree; else default_tree=/tmp/kkorvu-bench-tree-$files; fi ;;
  collection) default_tree=/tmp/kkorvu-bench-collection-$files ;;
  *) echo "KKORVU_BENCH_SHAPE is generated or collection" >&2; exit 2 ;;
esac
tree=${KKORVU_BENCH_TREE:-$default_tree}
runs=${KKORVU_BENCH_RUNS:-11}

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target k-korvu mksample floor >/dev/null

if [ ! -e "$tree.complete-$files" ]; then
  echo "making a tree of $files files in $tree ..."
  rm -rf "$tree"
  if [ "$shape" = collection ]; then
    python3 bench/collection.py "$tree" "$files" 1
  else
    "$build/tools/mksample" tree "$tree" --files "$files" --seed 1
  fi
  touch "$tree.complete-$files"
fi

# The drive in this shell's environment, so that no run pays for starting env(1).
export KKORVU_DRIVES="D=$tree"
scanner=("$build/k-korvu" D:)
floor=("$build/bench/floor" "$tree")
floor_all=("$build/bench/floor" "$tree" -a)

# Warm the page cache, and show what each sees. The runs with -a read the bytes of files the
# default mode never opens: they warm the cache too, so that no -a run below meets them cold
# (after the cold runs of an earlier bench, the cache holds nothing of the tree). Twice: the
# first runs after a cold cache start all readers, whose reads the walk's own may not cover.
"${scanner[@]}" | tail -n 3
"${floor[@]}"
for _ in 1 2; do
  "${scanner[@]}" -a >/dev/null
  "${floor_all[@]}" >/dev/null
  "${scanner[@]}" >/dev/null
done

# Warm: the floor, the scanner with its default readers and the scanner with one thread
# (KKORVU_THREADS=1), run in turn so that a change of the machine's load falls on all three;
# the median of each. Goal: one thread at 1.05 or less, the readers no worse.
now() { date +%s.%N; }
timed() {
  local s e
  s=$(now)
  "$@" >/dev/null
  e=$(now)
  echo "$e - $s" | bc
}
median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }
# The order turns from round to round: a run's time depends a little on the one before it.
# Then the same with -a against the floor's all-files mode (goal: 1.10 or less on one thread).
tf=() ts=() t1=() ta=() tsa=() t1a=()
for i in $(seq "$runs"); do
  case $((i % 3)) in
    0) order="f s o F S O" ;;
    1) order="s o f S O F" ;;
    *) order="o f s O F S" ;;
  esac
  for k in $order; do
    case $k in
      f) tf+=("$(timed "${floor[@]}")") ;;
      s) ts+=("$(timed "${scanner[@]}")") ;;
      o) t1+=("$(KKORVU_THREADS=1 timed "${scanner[@]}")") ;;
      F) ta+=("$(timed "${floor_all[@]}")") ;;
      S) tsa+=("$(timed "${scanner[@]}" -a)") ;;
      O) t1a+=("$(KKORVU_THREADS=1 timed "${scanner[@]}" -a)") ;;
    esac
  done
done
ratios() {
  local f s o
  f=$(printf '%s\n' "${!1}" | median)
  s=$(printf '%s\n' "${!2}" | median)
  o=$(printf '%s\n' "${!3}" | median)
  echo "warm$4: floor $f s, scanner $s s (ratio $(echo "scale=3; $s / $f" | bc)), KKORVU_THREADS=1 $o s (ratio $(echo "scale=3; $o / $f" | bc))"
}
ratios 'tf[@]' 'ts[@]' 't1[@]' ""
ratios 'ta[@]' 'tsa[@]' 't1a[@]' " -a"

# --- cold cache ---
[ "${KKORVU_BENCH_COLD:-1}" = 0 ] && exit 0
cold_runs=${KKORVU_BENCH_COLD_RUNS:-3}
drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null
if ! drop_caches; then
  echo "cold cache: cannot drop the caches here (needs root and a writable /proc/sys/vm/drop_caches)"
  exit 0
fi
# The fastest of the runs, each after the caches are dropped.
cold_time() {
  local best=""
  for _ in $(seq "$cold_runs"); do
    drop_caches
    local s e t
    s=$(date +%s.%N)
    "$@" >/dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
cf=$(cold_time "${floor[@]}")
cs=$(cold_time "${scanner[@]}")
c1=$(KKORVU_THREADS=1 cold_time "${scanner[@]}")
echo "cold: floor $cf s, scanner $cs s (ratio $(echo "scale=2; $cs / $cf" | bc)), KKORVU_THREADS=1 $c1 s (ratio $(echo "scale=2; $c1 / $cf" | bc))"
