"""`latentix pca` on 50 000 objects x 10 variables with cross-validation: it must finish in
seconds with a resident set near the data's size (the Q limit from the variables' side, never an
objects x objects matrix, which would need 20 GB here).

Usage: many_rows_test.py LATENTIX WORKDIR"""
import os
import random
import resource
import subprocess
import sys
import time

ROWS, COLS = 50_000, 10
# The table is about 10 MB of text and 4 MB of doubles; the command keeps each cell's text too,
# and a sanitizer build adds its shadow memory: generous, yet far below an n x n matrix (20 GB).
RSS_LIMIT_MB = 1500
SECONDS_LIMIT = 60


def main():
    cli, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "many_rows.csv")
    rng = random.Random(7)
    with open(path, "w") as f:
        f.write(",".join(f"v{j}" for j in range(COLS)) + "\n")
        for _ in range(ROWS):
            t = rng.gauss(0, 1)
            f.write(",".join(f"{t * (j + 1) + rng.gauss(0, 0.3):.6f}" for j in range(COLS)) + "\n")
    start = time.monotonic()
    run = subprocess.run([cli, "pca", path, "-a", "3", "--cv"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    rss_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
    print(f"pca {ROWS} x {COLS} --cv: exit {run.returncode}, {seconds:.2f} s, "
          f"peak resident set {rss_mb:.0f} MB")
    failures = []
    if run.returncode != 0:
        failures.append(f"exit status {run.returncode}: {run.stderr.strip()}")
    if "95 % limits" not in run.stdout:
        failures.append("the summary gives no T2/Q limits")
    if rss_mb > RSS_LIMIT_MB:
        failures.append(f"peak resident set {rss_mb:.0f} MB above {RSS_LIMIT_MB} MB")
    if seconds > SECONDS_LIMIT:
        failures.append(f"{seconds:.1f} s above {SECONDS_LIMIT} s")
    for f in failures:
        print("FAIL:", f)
    print(f"{1 - bool(failures)} passed, {int(bool(failures))} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
