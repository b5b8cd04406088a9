#!/usr/bin/env python3
"""Refuses an include that reaches up the layers of VORNIK, or across to the converter.

The layers, lowest first: shared (with shared/fortio) <- numlib <- crystal <- pattern
<- refine <- output <- control. A file may include from its own layer and the ones below.
cifconv may include shared/fortio only, and no VORNIK layer may include cifconv.
Usage: tools/check_layers.py   (from anywhere; exit status 1 lists every offending line)
"""
import os
import re
import sys

ORDER = ["shared", "numlib", "crystal", "pattern", "refine", "output", "control"]
RANK = {name: i for i, name in enumerate(ORDER)}
INCLUDE = re.compile(r'\s*#\s*include\s+"([A-Za-z_]+)/([^"]*)"')


def offences(root):
    for folder in ORDER + ["cifconv"]:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target, rest = m.group(1), m.group(2)
                        if folder == "cifconv":
                            ok = target == "cifconv" or (target == "shared" and rest.startswith("fortio/"))
                        elif rel.startswith("shared/fortio/"):
                            ok = target == "shared" and rest.startswith("fortio/")
                        elif target in RANK:
                            ok = RANK[target] <= RANK[folder]
                        else:
                            ok = target != "cifconv"
                        if not ok:
                            yield f"{rel}:{number}: {line.strip()}"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bad = list(offences(root))
    for b in bad:
        print(b)
    if bad:
        print(f"{len(bad)} include(s) reach up the layers "
              f"({' <- '.join(ORDER)}; cifconv on shared/fortio only)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
