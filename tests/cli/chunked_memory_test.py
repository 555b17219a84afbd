"""`latentix pca --chunked` and `latentix predict` (which streams the table) in constant memory:
the peak resident set on a table four times longer grows by a few MB at most (reading the whole
table takes several times the file's size: about 100 MB more here), for a PCA, a PLS-DA and a
class model (SIMCA).

Usage: chunked_memory_test.py LATENTIX WORKDIR"""
import os
import random
import shutil
import subprocess
import sys

COLS = 16
SHORT, LONG = 40_000, 160_000   # rows; the long file is about 25 MB of text
GROWTH_LIMIT_MB = 12


def write(path, rows):
    rng = random.Random(11)
    with open(path, "w") as f:
        f.write("id,grade," + ",".join(f"band{j}" for j in range(COLS)) + "\n")
        for i in range(rows):
            t = rng.gauss(0, 1)
            f.write(f"p{i},{'high' if t > 0 else 'low'}," +
                    ",".join(f"{100 + t * (j + 1) + rng.gauss(0, 0.3):.6f}" for j in range(COLS)) + "\n")


def peak_mb(args):
    """Runs the command; its exit status and its own peak resident set (MB)."""
    # A sanitizer build keeps freed blocks in quarantine (256 MB by default), which would count
    # as growth here: a small quarantine measures the command's own memory.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "quarantine_size_mb=1",
                                                  "thread_local_quarantine_size_kb=64"]))
    child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    child.stderr.read()
    child.stderr.close()
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss / 1024.0


def main():
    cli, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = []
    peaks = {}
    try:
        # Class models fitted in memory on a small table; the models then predict the long ones.
        small = os.path.join(work, "small.csv")
        write(small, 2000)
        classes = {"plsda": os.path.join(work, "plsda.model"), "simca": os.path.join(work, "simca.model")}
        for kind, model in classes.items():
            extra = ["-a", "2"] if kind == "plsda" else ["-a", "2", "--target", "high"]
            done = subprocess.run([cli, kind, small, "--class", "grade", *extra, "--save", model],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if done.returncode != 0:
                failures.append(f"{kind} fit: {done.stderr.decode()}")
        for name, rows in (("short", SHORT), ("long", LONG)):
            table = os.path.join(work, name + ".csv")
            write(table, rows)
            out = os.path.join(work, name + "-out")
            model = os.path.join(work, name + ".model")
            jobs = [("pca --chunked", [cli, "pca", table, "--chunked", "--exclude", "grade", "-a", "3", "--out", out,
                                       "--save", model]),
                    ("predict pca", [cli, "predict", model, table, "--out", out + "-p"])]
            jobs += [(f"predict {kind}", [cli, "predict", m, table, "--out", out + "-" + kind])
                     for kind, m in classes.items()]
            for job, args in jobs:
                code, mb = peak_mb(args)
                if code != 0:
                    failures.append(f"{job} on {rows} rows: exit status {code}")
                peaks[job, name] = mb
            os.remove(table)
        for job in sorted({j for j, _ in peaks}):
            growth = peaks[job, "long"] - peaks[job, "short"]
            print(f"{job}: peak {peaks[job, 'short']:.0f} MB on {SHORT} rows, "
                  f"{peaks[job, 'long']:.0f} MB on {LONG} rows "
                  f"({os.path.getsize(small) * LONG / 2000 / 1e6:.0f} MB of text)")
            if growth > GROWTH_LIMIT_MB:
                failures.append(f"{job} grows by {growth:.0f} MB for four times the rows")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print(f"{1 - bool(failures)} passed, {int(bool(failures))} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
