#!/usr/bin/env python3
# Rearranges a tree made by `mksample tree` into a deep one, as real collections are shaped:
# the files of its directories (100 each) spread over directories of 25 files, nested in
# chains of up to 10 levels below each group ("G000\D000\D001\...\D009", then "D010\..."), so
# that the deepest file paths come near the 79 characters that DOS takes. The SPECIAL directory
# and the files stay as they are; only directories change.
#   bench/deeptree.py DIR
import os
import sys

root = sys.argv[1]
per_directory = 25
chain = 10
for group in sorted(os.listdir(root)):
    gpath = os.path.join(root, group)
    if not group.startswith("G") or not os.path.isdir(gpath):
        continue
    files = []
    for d in sorted(os.listdir(gpath)):
        dpath = os.path.join(gpath, d)
        for f in sorted(os.listdir(dpath)):
            files.append(os.path.join(dpath, f))
    staging = os.path.join(root, "_" + group)
    os.rename(gpath, staging)
    os.mkdir(gpath)
    parent = gpath
    for i in range(0, len(files), per_directory):
        n = i // per_directory
        if n % chain == 0:
            parent = gpath
        here = os.path.join(parent, "D%03d" % n)
        os.mkdir(here)
        for f in files[i:i + per_directory]:
            os.rename(f.replace(gpath, staging, 1), os.path.join(here, os.path.basename(f)))
        parent = here
    for d in os.listdir(staging):
        os.rmdir(os.path.join(staging, d))
    os.rmdir(staging)
