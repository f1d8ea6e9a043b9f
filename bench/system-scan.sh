#!/usr/bin/env bash
# Whole-system scan (a benchmark, not a test): runs `k-korvu / -a` on this machine with its
# output redirected to a file, and reports the files checked, the time, the findings, and
# every file whose modification time changed while it ran (from a list of modification times
# taken before and after: everything but /proc, /sys, /dev, /run and this run's own directory).
# A scan without -r or -d writes nothing, so on a quiet machine that list is empty; files that
# other programs change meanwhile show up in it as well, and so do files created or removed
# meanwhile (counted apart). Paths holding a tab or a line feed are not told apart.
#
# Usage: bench/system-scan.sh [K-KORVU] (default build/k-korvu). KKORVU_BENCH_KEEP=1 keeps the
# log and the lists (their directory is named at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/k-korvu}
if [ ! -x "$program" ]; then
  echo "$program is missing: build it first (cmake -S . -B build && cmake --build build)" >&2
  exit 2
fi
program=$(realpath "$program")
work=$(mktemp -d /tmp/kkorvu-system-scan-XXXXXX)
if [ "${KKORVU_BENCH_KEEP:-0}" != 1 ]; then trap 'rm -rf "$work"' EXIT; fi
export LC_ALL=C
limit=100  # lines shown of each list (KKORVU_BENCH_KEEP=1 keeps the whole lists)

# Path and modification time of every entry (files, directories, links), sorted by path.
snapshot() {
  find / \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path "$work" \) -prune \
    -o -printf '%p\t%T@\n' 2>/dev/null | sort -t "$(printf '\t')" -k1,1 >"$1" || true
}

# The first $limit lines of a file, and how many more there are.
show() {
  head -n "$limit" "$1"
  local n
  n=$(wc -l <"$1")
  if [ "$n" -gt "$limit" ]; then echo "  ... and $((n - limit)) more"; fi
}

echo "taking the list of modification times before the scan ..."
snapshot "$work/before"
start=$(date +%s.%N)
set +e
(cd / && "$program" / -a >"$work/log" 2>"$work/errors")
code=$?
set -e
end=$(date +%s.%N)
echo "taking the list after the scan ..."
snapshot "$work/after"

tab=$(printf '\t')
join -t "$tab" -j 1 "$work/before" "$work/after" | awk -F "$tab" '$2 != $3 { print $1 "\t" $2 " -> " $3 }' >"$work/changed"
join -t "$tab" -v 2 -j 1 "$work/before" "$work/after" | cut -f1 >"$work/created"
join -t "$tab" -v 1 -j 1 "$work/before" "$work/after" | cut -f1 >"$work/removed"
grep -a 'Korvu\.[0-9]' "$work/log" | grep -av 'Memory check' >"$work/findings" || true

seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
echo
echo "program:    $program / -a (exit code $code)"
echo "time:       $seconds s"
echo "statistics: $(grep -a 'files checked' "$work/log" | tail -n 1)"
echo "entries on the machine (before): $(wc -l <"$work/before")"
echo
echo "findings: $(wc -l <"$work/findings")"
show "$work/findings"
echo
echo "other lines of the log (refusals):"
grep -av 'Korvu\.[0-9]' "$work/log" | grep -a 'ERROR\|Path=' | sort | uniq -c | sort -rn | head -n 20 || true
if [ -s "$work/errors" ]; then
  echo
  echo "standard error:"
  show "$work/errors"
fi
echo
echo "modification time changed during the scan: $(wc -l <"$work/changed")"
show "$work/changed"
echo
echo "created during the scan: $(wc -l <"$work/created")"
show "$work/created"
echo
echo "removed during the scan: $(wc -l <"$work/removed")"
show "$work/removed"
if [ "${KKORVU_BENCH_KEEP:-0}" = 1 ]; then
  echo
  echo "log and lists kept in $work"
fi
