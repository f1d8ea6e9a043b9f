#!/usr/bin/env bash
# The Linux program on a terminal against its redirected run: on a generated tree of 50,000
# files (KKORVU_BENCH_FILES=N for another size, each size its own tree, made once in /tmp and
# kept), the scanner runs in turn with its output sent to /dev/null, on a pseudo terminal that
# reads everything at once (bench/ptyrun.c), and, where tmux is installed, in a tmux window of
# 80 columns and 25 rows (a terminal that draws what it gets); KKORVU_BENCH_RUNS times each
# (default 11), and the medians and their ratios to the redirected run (goal: 1.10 or less).
# The bytes that the terminal received in one run show how many progress lines were drawn.
#
#   bench/tty-run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${KKORVU_BENCH_FILES:-50000}
tree=${KKORVU_BENCH_TREE:-/tmp/kkorvu-tty-tree-$files}
runs=${KKORVU_BENCH_RUNS:-11}

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target k-korvu mksample ptyrun >/dev/null

if [ ! -e "$tree.complete" ]; then
  echo "making a tree of $files files in $tree ..."
  rm -rf "$tree"
  "$build/tools/mksample" tree "$tree" --files "$files" --seed 1
  touch "$tree.complete"
fi

export KKORVU_DRIVES="D=$tree"
scanner=("$(realpath "$build/k-korvu")" D:)
ptyrun=$(realpath "$build/bench/ptyrun")

now() { date +%s.%N; }
redirected() {
  local s e
  s=$(now)
  "${scanner[@]}" >/dev/null || true
  e=$(now)
  echo "$e - $s" | bc
}
on_pty() { "$ptyrun" "${scanner[@]}" || true; }
have_tmux=0
if command -v tmux >/dev/null; then have_tmux=1; fi
socket=kkorvu-bench-$$
in_tmux() {
  local out
  out=$(mktemp)
  tmux -L "$socket" new-session -d -x 80 -y 25 \
    "s=\$(date +%s.%N); ${scanner[*]}; e=\$(date +%s.%N); echo \"\$e - \$s\" | bc > $out; tmux -L $socket wait-for -S done"
  tmux -L "$socket" wait-for done
  cat "$out"
  rm -f "$out"
}
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT

# Warm the page cache, and show what the scanner sees and what a terminal receives.
"${scanner[@]}" | tail -n 3 || true
echo "bytes to the terminal in one run: $("$ptyrun" -b "${scanner[@]}" | cut -d' ' -f2)"

median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }
tr=() tp=() tt=()
for i in $(seq "$runs"); do
  tr+=("$(redirected)")
  tp+=("$(on_pty)")
  if [ "$have_tmux" = 1 ]; then tt+=("$(in_tmux)"); fi
done
mr=$(printf '%s\n' "${tr[@]}" | median)
mp=$(printf '%s\n' "${tp[@]}" | median)
printf 'redirected          %6.3f s\n' "$mr"
printf 'pseudo terminal     %6.3f s  %.2fx\n' "$mp" "$(echo "$mp / $mr" | bc -l)"
if [ "$have_tmux" = 1 ]; then
  mt=$(printf '%s\n' "${tt[@]}" | median)
  printf 'tmux                %6.3f s  %.2fx\n' "$mt" "$(echo "$mt / $mr" | bc -l)"
fi
