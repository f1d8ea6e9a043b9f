#!/usr/bin/env bash
# Collections as they are stored: an ISO 9660 image of ZIPs, holding 20,000 program files
# (KKORVU_BENCH_FILES=N for another number), mostly clean, one in a hundred infected with the
# sample maker's inert layout, in 100 programs and a FILE_ID.DIZ per ZIP, in five folders of
# the image. Three ways of looking at every program in it, warm cache, each the median of
# KKORVU_BENCH_RUNS runs (default 5), run in turn:
#   (a) the Linux program with archives, on the image: KKORVU_ARCHIVES=1 k-korvu IMAGE (its
#       default readers, and KKORVU_THREADS=1);
#   (b) the image unpacked to a tmpfs (7z for the image, unzip for each ZIP, one after the
#       other), and the floor (bench/floor.c) on the unpacked tree: the least work a scanner
#       of plain files does after someone unpacked the collection for it;
#   (c) clamscan with its archive scanning on the same image, when it is installed, with a
#       database of one made-up signature (clamscan -d FILE) that matches nothing, so that it
#       unpacks and reads everything: its own signatures cannot be downloaded here, and with
#       them its matching would cost more, not less. Its bounds are raised (files, sizes,
#       time per container) so that it reads the whole image; one run with a signature of the
#       samples and --allmatch, not timed, shows that it reached every infected member.
# Then the ratios: (a) against (b) (goal: 1.5 or less) and (a) against (c) (goal: below 1).
# The image and its tree are made once in /tmp and kept. The image of 20,000 programs (92 MB,
# its programs 129 MB unpacked) stays within the bounds of one archive (256 MiB with everything
# nested in it); one past them has ZIPs refused, and the bench then stops without times.
#
#   bench/container-run.sh [BUILD_DIR]      (default: build)
#   KKORVU_BENCH_TMPFS=DIR                  the tmpfs to unpack to (default /dev/shm)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${KKORVU_BENCH_FILES:-20000}
runs=${KKORVU_BENCH_RUNS:-5}
work=${KKORVU_BENCH_TREE:-/tmp/kkorvu-bench-containers-$files}
tmpfs=${KKORVU_BENCH_TMPFS:-/dev/shm}
image=$work/COLLECT.ISO

for tool in genisoimage zip unzip 7z bc python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (Debian: genisoimage, zip, unzip, p7zip-full, bc, python3)" >&2; exit 2; }
done
[ "$(stat -f -c %T "$tmpfs")" = tmpfs ] || { echo "$tmpfs is not a tmpfs (KKORVU_BENCH_TMPFS=DIR)" >&2; exit 2; }

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j4 --target k-korvu mksample floor >/dev/null
mksample=$build/tools/mksample

if [ ! -e "$work/complete" ]; then
  echo "making an image of $files programs in ZIPs in $image ..."
  rm -rf "$work"
  mkdir -p "$work/samples" "$work/stage"
  # Infected samples of every kind and both signatures, from clean programs of a few sizes.
  n=0
  for kind in com exe-mz exe-zm; do
    for size in 3000 7000 15000; do
      "$mksample" clean --kind "$kind" --size "$size" "$work/samples/clean.bin"
      for sig in 1 2; do
        n=$((n + 1))
        "$mksample" infect --kind "$kind" --sig "$sig" "$work/samples/clean.bin" "$work/samples/inf$n.bin"
      done
    done
  done
  rm "$work/samples/clean.bin"
  # The clean programs: the sample maker's headers (a COM's first instruction, an EXE's
  # header and entry code) and bodies that compress about as DOS programs do (half of
  # their 16-byte blocks random, half from a small vocabulary), 1.7 to 16 KiB.
  python3 - "$mksample" "$work" "$files" <<'EOF'
import os, random, subprocess, sys
mksample, work, total = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(7)
vocabulary = [rng.randbytes(16) for _ in range(64)]
templates = []
for i in range(400):
    kind = ("com", "exe-mz")[i % 2]
    size = int(1700 + (16384 - 1700) * rng.random() ** 2)
    path = os.path.join(work, "samples", "template.bin")
    subprocess.run([mksample, "clean", "--kind", kind, "--size", str(size), path], check=True)
    head = open(path, "rb").read()[:40]
    body = bytearray()
    while len(head) + len(body) < size:
        body += rng.randbytes(16) if rng.random() < 0.5 else rng.choice(vocabulary)
    templates.append((head + bytes(body))[:size])
    os.unlink(path)
infected = [open(os.path.join(work, "samples", n), "rb").read()
            for n in sorted(os.listdir(os.path.join(work, "samples")))]
folders = ["GAMES", "UTILS", "DEMOS", "EDUCATE", "BUSINESS"]
per_zip = 100
made = bad = 0
z = 0
while made < total:
    folder = os.path.join(work, "stage", folders[z % len(folders)], "Z%04d" % z)
    os.makedirs(folder)
    for k in range(min(per_zip, total - made)):
        ext = (".EXE", ".COM", ".EXE", ".OVL")[k % 4]
        name = os.path.join(folder, "P%02d%05d%s" % (z % 100, made, ext))
        if made % 100 == 37:
            data = infected[bad % len(infected)]
            bad += 1
        else:
            data = templates[rng.randrange(len(templates))]
        open(name, "wb").write(data)
        made += 1
    open(os.path.join(folder, "FILE_ID.DIZ"), "w").write("Program set %d of the bench collection.\r\n" % z)
    z += 1
open(os.path.join(work, "infected"), "w").write("%d\n" % bad)
EOF
  for dir in "$work"/stage/*/Z*; do
    (cd "$dir" && zip -q -9 -r "../$(basename "$dir").ZIP" . ) && rm -rf "$dir"
  done
  genisoimage -quiet -R -J -o "$image" "$work/stage"
  rm -rf "$work/stage"
  touch "$work/complete"
fi
infected=$(cat "$work/infected")
echo "image: $(du -m "$image" | cut -f1) MB, $files programs in $(7z l "$image" | grep -c '\.ZIP$') ZIPs, $infected infected"

scanner=("$build/k-korvu" "$image")
floor=("$build/bench/floor")
unpacked=$tmpfs/kkorvu-bench-unpacked
cleanup() { rm -rf "$unpacked" "$work/clam"; }
trap cleanup EXIT

# Unpacks the image as a user would: the image with 7z, then each ZIP with unzip in place.
unpack() {
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  7z x -y -o"$unpacked" "$image" >/dev/null
  find "$unpacked" -name '*.ZIP' -print0 | while IFS= read -r -d '' z; do
    unzip -qo "$z" -d "${z%.ZIP}"
  done
}

# The databases of clamscan: one made-up signature that matches nothing, and one of the
# samples' signature 1 (for the check only).
clam=()
if command -v clamscan >/dev/null; then
  mkdir -p "$work/clam"
  echo 'KKorvuBench.MadeUp:0:*:4b2d4b6f7276752062656e6368206e6f206d61746368' >"$work/clam/madeup.ndb"
  echo 'KKorvuBench.Sample:0:*:33db2e80b70f00' >"$work/clam/sample.ndb"
  clam=(clamscan --no-summary --max-files=1000000 --max-scansize=2000M --max-filesize=2000M --max-scantime=0
        --max-recursion=17)
fi

# What each sees, once (and the page cache warmed).
# A scan that did not reach every member (an image past the bounds of one archive has ZIPs
# refused) is no measure: the bench stops.
out=$(KKORVU_ARCHIVES=1 "${scanner[@]}" 2>&1)
found=$(grep -c 'Korvu\.' <<<"$out" || true)
refused=$(grep -c 'Cannot enter directory' <<<"$out" || true)
echo "k-korvu on the image: $found infected ($infected made), $refused containers refused"
if [ "$found" != "$infected" ] || [ "$refused" != 0 ]; then
  echo "k-korvu did not read the whole image (the bounds of one archive: 256 MiB with everything" \
    "nested in it); no times taken" >&2
  exit 1
fi
unpack
echo "floor on the unpacked tree: $("${floor[@]}" "$unpacked")"
if [ ${#clam[@]} -gt 0 ]; then
  echo "clamscan on the image with the samples' signature, --allmatch:" \
    "$("${clam[@]}" --allmatch -d "$work/clam/sample.ndb" "$image" | grep -c FOUND || true) matches FOUND" \
    "(none would mean that it did not reach the members of the ZIPs in the image)"
  "${clam[@]}" -d "$work/clam/madeup.ndb" "$image" >/dev/null || [ $? = 1 ]
fi

now() { date +%s.%N; }
timed() {
  local s e
  s=$(now)
  "$@" >/dev/null
  e=$(now)
  echo "$e - $s" | bc
}
median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }
ta=() t1=() tu=() tf=() tc=()
for i in $(seq "$runs"); do
  case $((i % 3)) in
    0) order="a o u c" ;;
    1) order="u c a o" ;;
    *) order="c a o u" ;;
  esac
  for k in $order; do
    case $k in
      a) ta+=("$(KKORVU_ARCHIVES=1 timed "${scanner[@]}")") ;;
      o) t1+=("$(KKORVU_ARCHIVES=1 KKORVU_THREADS=1 timed "${scanner[@]}")") ;;
      u) tu+=("$(timed unpack)"); tf+=("$(timed "${floor[@]}" "$unpacked")") ;;
      c) if [ ${#clam[@]} -gt 0 ]; then tc+=("$(timed "${clam[@]}" -d "$work/clam/madeup.ndb" "$image")"); fi ;;
    esac
  done
done
a=$(printf '%s\n' "${ta[@]}" | median)
o=$(printf '%s\n' "${t1[@]}" | median)
u=$(printf '%s\n' "${tu[@]}" | median)
f=$(printf '%s\n' "${tf[@]}" | median)
b=$(echo "$u + $f" | bc)
echo "(a) k-korvu on the image: $a s (KKORVU_THREADS=1: $o s)"
echo "(b) unpacking to a tmpfs $u s + floor $f s = $b s"
echo "ratio (a)/(b): $(echo "scale=3; $a / $b" | bc) (KKORVU_THREADS=1: $(echo "scale=3; $o / $b" | bc); goal 1.5 or less)"
if [ ${#tc[@]} -gt 0 ]; then
  c=$(printf '%s\n' "${tc[@]}" | median)
  echo "(c) clamscan on the image, one made-up signature: $c s"
  echo "ratio (a)/(c): $(echo "scale=3; $a / $c" | bc) (goal below 1)"
else
  echo "(c) clamscan is not installed: not measured"
fi
echo "(medians of $runs runs)"
