#!/usr/bin/env python3
# Makes a tree shaped as real collections of DOS software are: archives of programs unpacked
# into nested directories (up to 11 levels), long mixed-case names beside short ones, and many
# small programs (".COM" and ".EXE" files of a few hundred bytes, under the size any check
# takes) among larger ones and data files. Deterministic for a seed.
#   bench/collection.py DIR FILES [SEED]
import os
import random
import sys

root, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
words = ["games", "Utilities", "disk_tools", "Norton Commander", "pkzip204g", "SHAREWARE",
         "demo-scene", "borland", "Turbo Pascal 7", "drivers", "sound blaster", "archive",
         "SIMTEL", "garbo", "msdos", "qbasic", "Windows 3.1", "editors", "ASM", "c_source"]
program_ext = [".COM", ".EXE", ".exe", ".com", ".OVL", ".OVR"]
data_ext = [".TXT", ".DOC", ".DAT", ".BAS", ".C", ".PAS", ".ZIP.txt", ".nfo", ".diz", ".ini"]


def name(i, ext):
    if rng.random() < 0.5:
        return "F%05d%s" % (i % 100000, ext.upper())
    base = rng.choice(words) + " " + rng.choice(words).lower() + "-%d" % i
    return base[:40] + ext


def program(size):
    body = bytearray(rng.getrandbits(8) for _ in range(min(size, 64))) + bytes(max(0, size - 64))
    if size >= 32 and rng.random() < 0.5:
        body[0:2] = b"MZ"
        body[8:10] = (2).to_bytes(2, "little")
        body[20:24] = bytes(4)
    elif size >= 3:
        body[0] = 0xE9
        body[1:3] = (min(size - 3, 100)).to_bytes(2, "little")
    return bytes(body)


made = 0
os.makedirs(root, exist_ok=True)


def fill(path, depth):
    global made
    count = rng.randint(4, 40)
    for _ in range(count):
        if made >= total:
            return
        r = rng.random()
        if r < 0.35:
            size = rng.randint(20, 1640)       # a small program, never checked
            content = program(size)
            ext = rng.choice(program_ext)
        elif r < 0.45:
            size = rng.randint(1641, 60000)
            content = program(size)
            ext = rng.choice(program_ext)
        else:
            size = rng.choice([rng.randint(0, 1640), rng.randint(0, 20000)])
            content = bytes(size)
            ext = rng.choice(data_ext)
        with open(os.path.join(path, name(made, ext)), "wb") as f:
            f.write(content)
        made += 1
    if depth < 11:
        for k in range(rng.choice([0, 1, 1, 2, 3]) if depth > 1 else 8):
            if made >= total:
                return
            sub = os.path.join(path, (rng.choice(words) + " %d" % k) if rng.random() < 0.5 else "D%03d" % k)
            os.makedirs(sub, exist_ok=True)
            fill(sub, depth + 1)


while made < total:
    top = os.path.join(root, "SET%03d" % (made // 5000))
    os.makedirs(top, exist_ok=True)
    fill(top, 1)
