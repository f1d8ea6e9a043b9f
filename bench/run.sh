#!/usr/bin/env bash
# Scan speed against the floor: the host binary, output redirected, walks a generated tree of
# 100,000 files (mostly data files, some programs, a few infected) in its default mode; the
# floor (bench/floor.c) lists the same tree and reads the same bytes of the same files. The
# tree is made once in /tmp and kept. Prints the times and the ratio (goal: 1.3 or less).
#
#   bench/run.sh [BUILD_DIR]      (default: build)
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
