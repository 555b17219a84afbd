#!/usr/bin/python3
"""Runs the benchmark's jobs with scikit-learn and R `pls` on the very same data and prints the
time ratios peer / Latentix. Called twice by bench/peers.sh: once with every BLAS pinned to one
thread (against Latentix at one thread), once with --all-threads and the BLAS threads unpinned
(against Latentix at all threads): then scikit-learn's cross-validation runs its folds with
n_jobs=-1 and R pls its cross-validation with pls.options(parallel = cores).

    peers.py CSV DUMPDIR [--skip-r] [--all-threads]

CSV is latentix_bench --csv output, DUMPDIR its --dump directory (row-major float64 files).
"""
import csv
import os
import subprocess
import sys
import tempfile
import time

import joblib
import numpy as np
from sklearn.cross_decomposition import PLSRegression
from sklearn.decomposition import PCA
from sklearn.model_selection import KFold, cross_val_predict
from sklearn.preprocessing import StandardScaler

COMPONENTS = 10
RESPONSES = 5
SETS = [("gasoline", 60, 401), ("500x1000", 500, 1000), ("2000x2000", 2000, 2000),
        ("10000x1000", 10000, 1000), ("100000x20", 100000, 20), ("20x20000", 20, 20000)]

R_SCRIPT = r"""
suppressMessages(library(pls))
suppressMessages(library(parallel))
args <- commandArgs(TRUE)
cores <- as.integer(args[6])
if (cores > 1) pls.options(parallel = cores)
n <- as.integer(args[2]); m <- as.integer(args[3]); job <- args[4]; cv <- args[5] == "cv10"
X <- matrix(readBin(paste0(args[1], "_x.f64"), "double", n * m), n, m, byrow = TRUE)
Y <- matrix(readBin(paste0(args[1], "_y.f64"), "double", n * 5), n, 5, byrow = TRUE)
if (job == "PLS1") Y <- Y[, 1, drop = FALSE]
a <- min(10, n - 2, m)
run <- function() {
  if (job == "PCA") {
    if (!cv) prcomp(X, center = TRUE, scale. = TRUE, rank. = a) else {
      folds <- cvsegments(n, 10, type = "consecutive")
      one <- function(f) { fit <- prcomp(X[-f, ], center = TRUE, scale. = TRUE, rank. = a)
                           predict(fit, X[f, , drop = FALSE]) }
      if (cores > 1) mclapply(folds, one, mc.cores = cores) else lapply(folds, one)
    }
  } else {
    d <- data.frame(Y = I(Y), X = I(X))
    plsr(Y ~ X, ncomp = a, data = d, scale = TRUE, method = "oscorespls",
         validation = if (cv) "CV" else "none", segments = 10, segment.type = "consecutive")
  }
}
best <- Inf
for (k in 1:3) { s <- system.time(run())[["elapsed"]]; best <- min(best, s); if (s > 1) break }
cat(best, "\n")
"""


def best_seconds(work, budget=1.0):
    best, total = float("inf"), 0.0
    for _ in range(3):
        start = time.perf_counter()
        work()
        s = time.perf_counter() - start
        best, total = min(best, s), total + s
        if total > budget:
            break
    return best


def sklearn_job(job, cv, x, y, jobs):
    n = x.shape[0]
    a = min(COMPONENTS, n - 2, x.shape[1])
    folds = KFold(10)
    if job == "PCA":
        def fit(train):
            scaler = StandardScaler().fit(train)
            return scaler, PCA(n_components=a, svd_solver="full").fit(scaler.transform(train))
        if not cv:
            return lambda: fit(x)
        def one(train, held):
            scaler, model = fit(x[train])
            return model.transform(scaler.transform(x[held]))
        def run():
            if jobs == 1:
                for train, held in folds.split(x):
                    one(train, held)
            else:
                joblib.Parallel(n_jobs=jobs)(joblib.delayed(one)(tr, he) for tr, he in folds.split(x))
        return run
    target = y[:, 0] if job == "PLS1" else y
    model = PLSRegression(n_components=a, scale=True)
    if not cv:
        return lambda: model.fit(x, target)
    return lambda: cross_val_predict(model, x, target, cv=folds, n_jobs=jobs)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    all_threads = "--all-threads" in sys.argv
    ours, threads = {}, 1
    with open(sys.argv[1]) as f:
        for row in csv.DictReader(f):
            t = int(row["threads"])
            if (t > 1) != all_threads:
                continue
            threads = max(threads, t)
            ours[(row["job"], int(row["rows"]), int(row["cols"]), row["validation"])] = float(row["seconds"])
    dump, skip_r = sys.argv[2], "--skip-r" in sys.argv
    jobs = -1 if all_threads else 1
    cores = os.cpu_count() if all_threads else 1
    print(f"Latentix at {threads} thread(s); peers at "
          + ("all threads (BLAS unpinned, n_jobs=-1, pls.options(parallel))" if all_threads
             else "one thread (BLAS pinned)"))
    print()
    rfile = tempfile.NamedTemporaryFile("w", suffix=".R", delete=False)
    rfile.write(R_SCRIPT)
    rfile.close()
    print("| job | data | validation | Latentix s | scikit-learn s | ratio | R pls s | ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for name, n, m in SETS:
        base = os.path.join(dump, name)
        if not os.path.exists(base + "_x.f64"):
            continue
        x = np.fromfile(base + "_x.f64").reshape(n, m)
        y = np.fromfile(base + "_y.f64").reshape(n, RESPONSES)
        for cv in ("none", "cv10"):
            for job in ("PCA", "PLS1", "PLS2"):
                mine = ours.get((job, n, m, cv))
                sk = best_seconds(sklearn_job(job, cv == "cv10", x, y, jobs))
                r = float("nan")
                if not skip_r:
                    out = subprocess.run(["Rscript", rfile.name, base, str(n), str(m), job, cv, str(cores)],
                                         capture_output=True, text=True)
                    try:
                        r = float(out.stdout.split()[0])
                    except (IndexError, ValueError):
                        r = float("nan")
                def ratio(peer):
                    return f"{peer / mine:.1f}" if mine else "-"
                mine_text = f"{mine:.4f}" if mine else "not available"
                print(f"| {job} | {name} | {cv} | {mine_text} | {sk:.4f} | {ratio(sk)} | "
                      f"{r:.4f} | {ratio(r)} |", flush=True)
    os.unlink(rfile.name)


if __name__ == "__main__":
    main()
