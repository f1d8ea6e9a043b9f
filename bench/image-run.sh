#!/usr/bin/env bash
# Scan speed of an image drive against the same tree in a host directory: a generated tree of
# 20,000 files (KKORVU_BENCH_FILES=N for another size) is made once in /tmp and copied into a
# FAT32 image (mkfs.fat, mcopy -s); the host binary with one thread (KKORVU_THREADS=1), output
# redirected, scans the image as drive D: and the directory itself, in turn KKORVU_BENCH_RUNS
# times (default 11), warm cache; the medians and their ratio (goal: 1.2 or less). The two
# runs must report the same findings and counts: the last lines of their output are compared
# (the script ends with status 1 when they differ).
# With strace at hand, the reads of the image (pread64 calls) of one run are counted too.
#
#   bench/image-run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${KKORVU_BENCH_FILES:-20000}
tree=${KKORVU_BENCH_TREE:-/tmp/kkorvu-image-tree-$files}
image=$tree.img
runs=${KKORVU_BENCH_RUNS:-11}

for tool in mkfs.fat mcopy; do
  command -v "$tool" >/dev/null || { echo "image-run: $tool is needed (dosfstools, mtools)" >&2; exit 2; }
done

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target k-korvu mksample >/dev/null

if [ ! -e "$tree.complete" ]; then
  echo "making a tree of $files files in $tree and its image $image ..."
  rm -rf "$tree" "$image"
  "$build/tools/mksample" tree "$tree" --files "$files" --seed 1
  # Room for the tree's bytes and a half again, at least 300 MiB (FAT32 of 4 KiB clusters needs 65,525 of them).
  kib=$(du -sk --apparent-size "$tree" | cut -f1)
  kib=$(( kib * 3 / 2 + 16384 ))
  [ "$kib" -lt 307200 ] && kib=307200
  # 4 KiB clusters, as FAT32 volumes of 256 MiB to 8 GiB have them.
  mkfs.fat -F 32 -s 8 -C "$image" "$kib" >/dev/null
  # The tree's top-level entries into the image's root.
  (cd "$tree" && MTOOLS_NO_VFAT=0 mcopy -s -Q -i "$image" -- * ::/)
  touch "$tree.complete"
fi

on_image=(env KKORVU_THREADS=1 KKORVU_DRIVES="D=$image" "$build/k-korvu" D:)
on_host=(env KKORVU_THREADS=1 "$build/k-korvu" "$tree")

# Warm the page cache, and compare what each reports (the drive and the path named differ, the
# findings and the counts do not).
out_image=$("${on_image[@]}" | tail -n 3 || true)
out_host=$("${on_host[@]}" | tail -n 3 || true)
echo "image:     $out_image"
echo "directory: $out_host"
if [ "$out_image" != "$out_host" ]; then
  echo "image-run: the two runs report differently" >&2
  exit 1
fi

if command -v strace >/dev/null; then
  reads=$(strace -f -c -e trace=pread64 "${on_image[@]}" 2>&1 >/dev/null |
          awk '$NF == "pread64" { print $4 }' || true)
  echo "reads of the image (pread64): ${reads:-?}"
fi

now() { date +%s.%N; }
timed() {
  local s e
  s=$(now)
  "$@" >/dev/null || true
  e=$(now)
  echo "$e - $s" | bc
}
median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }
ti=() th=()
for i in $(seq "$runs"); do
  if [ $((i % 2)) = 0 ]; then
    ti+=("$(timed "${on_image[@]}")"); th+=("$(timed "${on_host[@]}")")
  else
    th+=("$(timed "${on_host[@]}")"); ti+=("$(timed "${on_image[@]}")")
  fi
done
i=$(printf '%s\n' "${ti[@]}" | median)
h=$(printf '%s\n' "${th[@]}" | median)
echo "warm, one thread: directory $h s, image $i s (ratio $(echo "scale=3; $i / $h" | bc))"
