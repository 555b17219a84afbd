"""Ctrl-C during `latentix pca ... --cv loo`, in memory and --chunked, and during a single
calibration with no validation of a table with a gap (the NIPALS that skips gaps, stopped
between its passes): on a terminal the progress line shows the stage and the percent done as
the fit goes; SIGINT then ends the run with status 130 within a second, and the --xlsx, --out
and --save files it was asked for are not written.

Usage: interrupt_test.py LATENTIX WORKDIR"""
import os
import pty
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import time

ROWS, COLS = 3000, 200


def write_table(path, gap):
    rng = random.Random(11)
    with open(path, "w") as f:
        f.write(",".join(f"v{j}" for j in range(COLS)) + "\n")
        for i in range(ROWS):
            cells = [f"{rng.gauss(0, 1):.5f}" for _ in range(COLS)]
            if gap and i == 5:
                cells[3] = ""
            f.write(",".join(cells) + "\n")


def main():
    cli, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    path, gap = os.path.join(work, "interrupt.csv"), os.path.join(work, "gap.csv")
    write_table(path, False)
    write_table(gap, True)
    xlsx, model = os.path.join(work, "out.xlsx"), os.path.join(work, "out.model")
    folder = os.path.join(work, "out_tables")
    runs = [
        (["pca", path, "--no-names", "-a", "10", "--cv", "loo", "--xlsx", xlsx, "--save", model],
         "validation"),
        # The chunked passes: the folds' fits of the validation report and stop the same way.
        (["pca", path, "--no-names", "-a", "10", "--chunked", "--cv", "loo", "--out", folder,
          "--save", model], "validation"),
        # One NIPALS calibration, asked between its passes.
        (["pca", gap, "--no-names", "-a", "10", "--xlsx", xlsx, "--save", model], "calibration"),
    ]
    for args, stage in runs:
        interrupt(cli, work, args, (xlsx, model, folder), stage)


def interrupt(cli, work, args, outputs, stage):
    for p in outputs:
        if os.path.isdir(p):
            shutil.rmtree(p)
        elif os.path.exists(p):
            os.remove(p)
    main_fd, child_fd = pty.openpty()
    run = subprocess.Popen([cli] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=child_fd)
    os.close(child_fd)
    seen, deadline = "", time.monotonic() + 120
    percents = set()
    while time.monotonic() < deadline and len(percents) < 3:
        ready, _, _ = select.select([main_fd], [], [], 1.0)
        if ready:
            try:
                seen += os.read(main_fd, 4096).decode("utf-8", "replace")
            except OSError:
                break
            percents = set(re.findall(stage + r" (\d+)%", seen))
    assert len(percents) >= 3, "no progress shown on the terminal: %r" % seen[-400:]
    sent = time.monotonic()
    run.send_signal(signal.SIGINT)
    status = run.wait(timeout=30)
    took = time.monotonic() - sent
    os.close(main_fd)
    assert status == 130, status
    assert took < 1.0, "the run took %.2f s to end after SIGINT" % took
    assert not any(os.path.exists(p) for p in outputs), "an output file was written"
    leftovers = [f for f in os.listdir(work) if f.startswith("out")]
    assert not leftovers, leftovers
    print("%s: interrupted after %s%% shown, %.2f s after SIGINT"
          % (" ".join(args[:1] + args[2:]), max(percents, key=int), took))

if __name__ == "__main__":
    main()
