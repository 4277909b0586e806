#!/usr/bin/env python3
"""The first run in a fresh build makes its Wine prefix (cmake/wine-run.sh),
and on a busy machine Wine's first attempt can fail. A stand-in loader,
first in line for the real one, fails the first N "wineboot -i" calls in
words of its own, as Wine does when its wineserver is not ready, and runs
the real loader for everything else: after one failure the prefix is made
and the program runs; when every attempt fails, the run fails, having
tried three times, with Wine's words of the last attempt."""
import argparse
import os
import shutil
import subprocess

from checks import check, finish

# (what, failures of wineboot -i before it works, the run succeeds)
CASES = [
    ("the first attempt fails", 1, True),
    ("every attempt fails", 1000, False),
]


def main():
    p = argparse.ArgumentParser(description="The Wine prefix made on a busy machine.")
    p.add_argument("--source", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--wine", required=True, help="the real Wine loader")
    p.add_argument("--wine-arch", required=True)
    args = p.parse_args()
    work = os.path.abspath(args.work)
    runner = os.path.join(args.source, "cmake", "wine-run.sh")
    for what, failures, works in CASES:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        prefix = os.path.join(work, "wine")
        count = os.path.join(work, "wineboot-calls")
        loader = os.path.join(work, "loader")
        with open(loader, "w") as f:
            f.write("#!/bin/sh\n"
                    'if [ "$1" = wineboot ] && [ "$2" = -i ]; then\n'
                    f"    n=$(($(cat '{count}' 2>/dev/null || echo 0) + 1))\n"
                    f"    echo $n >'{count}'\n"
                    f"    if [ $n -le {failures} ]; then\n"
                    '        echo "wine: stand-in: the wineserver did not answer (attempt $n)" >&2\n'
                    "        exit 1\n"
                    "    fi\n"
                    "fi\n"
                    f"exec '{args.wine}' \"$@\"\n")
        os.chmod(loader, 0o755)
        try:
            r = subprocess.run(["sh", runner, prefix, loader, args.wine_arch, "cmd", "/c", "echo", "the program ran"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            calls = int(open(count).read()) if os.path.exists(count) else 0
            ready = os.path.exists(os.path.join(prefix, ".zvfmgr-ready"))
            if works:
                check(r.returncode == 0 and "the program ran" in r.stdout, f"{what}: the program runs", 0,
                      f"{r.returncode}: {r.stdout}{r.stderr}")
                check(calls == failures + 1 and ready, f"{what}: the prefix is made at the next attempt",
                      (failures + 1, True), (calls, ready))
            else:
                check(r.returncode != 0 and "the program ran" not in r.stdout, f"{what}: the run fails", "non-zero",
                      f"{r.returncode}: {r.stdout}")
                check(calls == 3 and not ready, f"{what}: three attempts, no prefix kept as made", (3, False),
                      (calls, ready))
                words = "wine: stand-in: the wineserver did not answer (attempt 3)"
                check(words in r.stderr and "could not make the prefix" in r.stderr,
                      f"{what}: the failure gives Wine's own words of the last attempt", words, r.stderr)
        finally:
            subprocess.run(["sh", runner, "--stop", prefix, args.wine, args.wine_arch])
            shutil.rmtree(work, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
