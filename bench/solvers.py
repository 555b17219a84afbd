#!/usr/bin/python3
"""The solver goal table: each job once with Latentix (the analysis library through its Python
binding, method auto unless said) and with scikit-learn (PCA svd_solver "full" and "arpack",
PLSRegression), on the same data, each run in a process of its own so that its peak memory
(maximum resident set) is its own. Beside each time the accuracy against numpy.linalg.svd (PCA:
the largest relative error of a reported component's scores or loadings, up to sign; PLS: of
the weights against a NumPy PLS with explicit deflation). All threads unless the job says one.

    bench/solvers.py [--quick] [NAME ...]   (after scripts/build.sh; NAME: jobs whose name holds it)
"""
import json
import os
import resource
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name, kind, rows, cols, components, cv folds, one thread[, method (default auto)]
JOBS = [
    ("PCA 20000x500 random-like", "pca", 20000, 500, 10, 0, False),
    ("PCA 20000x500 random-like, 10-fold CV", "pca", 20000, 500, 10, 10, False),
    ("PCA 100000x20", "pca", 100000, 20, 10, 0, False),
    ("PCA 100000x20, 10-fold CV", "pca", 100000, 20, 10, 10, False),
    ("PCA 20x20000 (wide)", "pca", 20, 20000, 5, 0, False),
    ("PCA gasoline, one thread", "pca", 60, 401, 5, 0, True),
    ("PCA 2000x2000", "pca", 2000, 2000, 10, 0, False),
    ("PCA 2000x2000, method gram", "pca", 2000, 2000, 10, 0, False, "gram"),
    ("PCA 2000x2000, method svd", "pca", 2000, 2000, 10, 0, False, "svd"),
    ("PCA 2000x2000, one thread", "pca", 2000, 2000, 10, 0, True),
    ("PCA 20000x500, method krylov", "pca", 20000, 500, 10, 0, False, "krylov"),
    ("PCA 20000x500, method svd", "pca", 20000, 500, 10, 0, False, "svd"),
    ("PLS2 2000x2000 (5 responses)", "pls2", 2000, 2000, 10, 0, False),
    ("PLS2 2000x2000, 10-fold CV", "pls2", 2000, 2000, 10, 10, False),
    ("PLS2 10000x1000 (5 responses)", "pls2", 10000, 1000, 10, 0, False),
    ("PLS2 10000x1000, 10-fold CV", "pls2", 10000, 1000, 10, 10, False),
    ("PLS2 10000x1000, method nipals", "pls2", 10000, 1000, 10, 0, False, "nipals"),
    ("PLS2 100000x20 (5 responses)", "pls2", 100000, 20, 10, 0, False),
    ("PLS2 100000x20, 10-fold CV", "pls2", 100000, 20, 10, 10, False),
    ("PLS2 20x20000 (wide, 5 responses)", "pls2", 20, 20000, 5, 0, False),
    ("PLS2 20x20000, 10-fold CV", "pls2", 20, 20000, 5, 10, False),
    ("PLS2 2000x2000, method nipals", "pls2", 2000, 2000, 10, 0, False, "nipals"),
]


def data(rows, cols):
    if (rows, cols) == (60, 401):
        path = os.path.join(ROOT, "data", "gasoline.csv")
        with open(path) as f:
            cols_in_file = len(f.readline().split(","))
        g = np.loadtxt(path, delimiter=",", skiprows=1, usecols=range(1, cols_in_file))
        return g[:, 1:], g[:, :1]
    rng = np.random.default_rng(rows * 7 + cols)
    x = rng.standard_normal((rows, cols))
    if min(rows, cols) > 20:  # a little structure over random-like (close) eigenvalues
        x += 0.5 * rng.standard_normal((rows, 3)) @ rng.standard_normal((3, cols))
    y = x[:, :5] @ rng.standard_normal((5, 5)) + 0.5 * rng.standard_normal((rows, 5))
    return x, y


def autoscale(a):
    return (a - a.mean(axis=0)) / a.std(axis=0, ddof=1)


def folds(n, k):
    size, rem = divmod(n, k)
    out, i = np.empty(n, dtype=int), 0
    for f in range(k):
        length = size + (f < rem)
        out[i:i + length] = f
        i += length
    return out


def run_latentix(kind, x, y, a, cv, one, method):
    sys.path.insert(0, os.path.join(ROOT, "python"))
    from latentix import _native
    r = _native.Request(1 if kind == "pca" else 3, a, x, y=None if kind == "pca" else y,
                        plan="contiguous:%d" % cv if cv else "none", threads=1 if one else 0)
    if method:
        r.method = method
    start = time.perf_counter()
    model = _native.fit(r)
    seconds = time.perf_counter() - start
    names = ["loadings", "scores"] if kind == "pca" else ["weights"]
    return seconds, model.method, {n: model.table(n)[0] for n in names}


def run_sklearn(kind, x, y, a, cv, solver):
    from sklearn.cross_decomposition import PLSRegression
    from sklearn.decomposition import PCA
    xs = autoscale(x)
    start = time.perf_counter()
    if kind == "pca":
        make = lambda: PCA(n_components=a, svd_solver=solver, random_state=0)
        model = make().fit(xs)
        if cv:
            f = folds(x.shape[0], cv)
            for k in range(cv):
                part = autoscale(x[f != k])
                make().fit(part)
        seconds = time.perf_counter() - start
        return seconds, {"loadings": model.components_.T, "scores": model.transform(xs)}
    make = lambda: PLSRegression(n_components=a, scale=True, max_iter=500, tol=1e-6)
    model = make().fit(x, y)
    if cv:
        f = folds(x.shape[0], cv)
        for k in range(cv):
            make().fit(x[f != k], y[f != k]).predict(x[f == k])
    seconds = time.perf_counter() - start
    return seconds, {"weights": model.x_weights_}


def reference(kind, x, y, a):
    xs = autoscale(x)
    if kind == "pca":
        u, s, vt = np.linalg.svd(xs, full_matrices=False)
        return {"loadings": vt[:a].T, "scores": u[:, :a] * s[:a]}
    e, f, ws = xs.copy(), autoscale(y), []
    for _ in range(a):
        w = np.linalg.svd(e.T @ f, full_matrices=False)[0][:, 0]
        t = e @ w
        tt = t @ t
        e -= np.outer(t, e.T @ t / tt)
        f -= np.outer(t, f.T @ t / tt)
        ws.append(w)
    return {"weights": np.array(ws).T}


def error(got, want):
    worst = 0.0
    for name, ref in want.items():
        g = got[name]
        for c in range(ref.shape[1]):
            s = 1.0 if g[:, c] @ ref[:, c] >= 0 else -1.0
            worst = max(worst, np.linalg.norm(s * g[:, c] - ref[:, c]) / np.linalg.norm(ref[:, c]))
    return worst


def child(job):
    name, kind, rows, cols, a, cv, one, method, who, arg = job
    x, y = data(rows, cols)
    if who == "latentix":
        seconds, method, got = run_latentix(kind, x, y, a, cv, one, method)
    else:
        seconds, got = run_sklearn(kind, x, y, a, cv, arg)
        method = arg
    want = reference(kind, x, y, a)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps({"seconds": seconds, "method": method, "error": error(got, want), "peak_mb": peak}))


def measure(job, who, arg):
    env = dict(os.environ)
    built = os.path.join(ROOT, "build", "src", "analysis", "liblatentix_analysis.so")
    if os.path.isfile(built):
        env["LATENTIX_LIBRARY"] = built
    if job[6]:  # one thread for everyone
        env.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", LATENTIX_THREADS="1")
    method = job[7] if len(job) > 7 else None
    out = subprocess.run([sys.executable, __file__, "--child",
                          json.dumps(list(job[:7]) + [method, who, arg])],
                         capture_output=True, text=True, env=env, timeout=3600)
    if out.returncode != 0:
        why = (out.stderr.strip().splitlines() or ["status %d" % out.returncode])[-1]
        return {"seconds": float("nan"), "method": "failed: " + why,
                "error": float("nan"), "peak_mb": float("nan")}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(json.loads(sys.argv[2]))
        return
    quick = "--quick" in sys.argv
    only = [a for a in sys.argv[1:] if not a.startswith("--")]  # jobs whose name holds one of these
    print("load average before: %.1f %.1f %.1f on %d processors" % (os.getloadavg() + (os.cpu_count(),)))
    print()
    print("| job | Latentix s (method) | error | peak MB | scikit-learn s | error | peak MB | ratio |")
    print("|---|---|---|---|---|---|---|---|")
    fit_seconds = {}
    for job in JOBS:
        if quick and job[2] * job[3] > 2e6:
            continue
        if only and not any(o in job[0] for o in only):
            continue
        mine = measure(job, "latentix", None)
        if len(job) > 7:  # a method beside auto: the peers are timed on the auto row
            print("| %s | %.3f (%s) | %.1e | %.0f | | | | |" % (
                job[0], mine["seconds"], mine["method"], mine["error"], mine["peak_mb"]))
            sys.stdout.flush()
            fit_seconds[job[0]] = mine["seconds"]
            continue
        peers = [("full", "arpack")] if job[1] == "pca" else [("pls",)]
        for solvers in peers:
            for solver in solvers:
                if job[1] == "pca" and solver == "arpack" and min(job[2], job[3]) <= job[4]:
                    continue
                theirs = measure(job, "sklearn", solver)
                print("| %s | %.3f (%s) | %.1e | %.0f | %.3f (%s) | %.1e | %.0f | %.2f |" % (
                    job[0], mine["seconds"], mine["method"], mine["error"], mine["peak_mb"],
                    theirs["seconds"], solver, theirs["error"], theirs["peak_mb"],
                    theirs["seconds"] / mine["seconds"]))
                sys.stdout.flush()
        fit_seconds[job[0]] = mine["seconds"]
    for name in list(fit_seconds):
        base, cv, method = name.partition(", 10-fold CV")
        if not cv:
            continue
        for other in fit_seconds:
            alone = other == base + method or (not method and other.startswith(base + " ("))
            if alone and other != name:
                print("\n%s%s: CV / one fit = %.2f" % (base, method, fit_seconds[name] / fit_seconds[other]))
    print("\nload average after: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
