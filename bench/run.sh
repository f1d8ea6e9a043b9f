#!/usr/bin/env bash
# Scan speed against the floor: the host binary, output redirected, walks a generated tree of
# 100,000 files (mostly data files, some programs, a few infected) in its default mode; the
# floor (bench/floor.c) lists the same tree and reads the same bytes of the same files. The
# tree is made once in /tmp and kept. Prints the times and the ratio (goal: 1.3 or less).
#
# Then, with a cold cache (the page, dentry and inode caches dropped before every run, which
# takes root and a writable /proc/sys/vm/drop_caches; otherwise it says that it cannot): the
# floor, the scanner with its default readers and the scanner with KKORVU_THREADS=1, each the
# fastest of KKORVU_BENCH_COLD_RUNS runs (default 3), and both scanner times as ratios to the
# floor's (goal with the readers: 0.45 or less).
#
#   bench/run.sh [BUILD_DIR]      (default: build)
#   KKORVU_BENCH_COLD=0           leaves the cold-cache runs out
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tree=${KKORVU_BENCH_TREE:-/tmp/kkorvu-bench-tree}
files=${KKORVU_BENCH_FILES:-100000}
runs=${KKORVU_BENCH_RUNS:-5}

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target k-korvu mksample floor >/dev/null

if [ ! -e "$tree.complete-$files" ]; then
  echo "making a tree of $files files in $tree ..."
  rm -rf "$tree"
  "$build/tools/mksample" tree "$tree" --files "$files" --seed 1
  touch "$tree.complete-$files"
fi

scanner=(env KKORVU_DRIVES="D=$tree" "$build/k-korvu" D:)
floor=("$build/bench/floor" "$tree")

# Warm the page cache, and show what each sees.
"${scanner[@]}" | tail -n 3
"${floor[@]}"

if command -v hyperfine >/dev/null 2>&1; then
  json=$(mktemp)
  hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
    -n scanner "env KKORVU_DRIVES=D=$tree $build/k-korvu D: >/dev/null" \
    -n floor "$build/bench/floor $tree >/dev/null"
  python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print("scanner %.3f s, floor %.3f s, ratio %.2f" % (r["scanner"], r["floor"], r["scanner"] / r["floor"]))
PY
  rm -f "$json"
else
  # Median of the runs, with date +%s.%N.
  time_runs() {
    local t=()
    for _ in $(seq "$runs"); do
      local s e
      s=$(date +%s.%N)
      "$@" >/dev/null
      e=$(date +%s.%N)
      t+=("$(echo "$e - $s" | bc)")
    done
    printf '%s\n' "${t[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
  }
  s=$(time_runs "${scanner[@]}")
  f=$(time_runs "${floor[@]}")
  echo "scanner $s s, floor $f s, ratio $(echo "scale=2; $s / $f" | bc)"
fi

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
c1=$(cold_time env KKORVU_THREADS=1 KKORVU_DRIVES="D=$tree" "$build/k-korvu" D:)
echo "cold: floor $cf s, scanner $cs s (ratio $(echo "scale=2; $cs / $cf" | bc)), KKORVU_THREADS=1 $c1 s (ratio $(echo "scale=2; $c1 / $cf" | bc))"
