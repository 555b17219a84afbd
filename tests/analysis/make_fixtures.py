#!/usr/bin/python3
"""Writes the analysis tests' reference values, computed with numpy, SciPy and scikit-learn
(Debian's python3-numpy, python3-scipy, python3-sklearn), into fixtures/. Run from anywhere:
    /usr/bin/python3 tests/analysis/make_fixtures.py
The CSV files it writes are committed; the tests only read them."""
import csv
import os

import numpy as np
from scipy.signal import savgol_filter
from scipy.stats import chi2, f as f_dist, norm
from sklearn.cross_decomposition import PLSRegression

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")
DATA = os.path.join(HERE, "..", "..", "data", "gasoline.csv")


def write(name, rows):
    with open(os.path.join(OUT, name), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        for r in rows:
            w.writerow([repr(float(v)) if isinstance(v, (float, np.floating)) else v for v in r])


def small_spectra():
    # 4 rows x 31 variables: smooth curves with offsets, slopes and a little ripple.
    j = np.arange(31, dtype=float)
    rows = []
    for i in range(4):
        rows.append(0.5 * i + (1.0 + 0.1 * i) * np.sin(j / 5.0 + i) + 0.01 * j * j / (i + 1)
                    + 0.05 * np.cos(3.7 * j + i))
    return np.array(rows)


def savgol_fixture():
    x = small_spectra()
    write("spectra.csv", x.tolist())
    rows = []
    for window, order, deriv in [(5, 2, 0), (7, 2, 1), (11, 3, 2), (9, 4, 1), (15, 2, 1), (3, 1, 0),
                                 (31, 5, 2)]:
        y = savgol_filter(x, window, order, deriv=deriv, mode="interp", axis=1)
        for i in range(x.shape[0]):
            rows.append([window, order, deriv, i] + y[i].tolist())
    write("savgol.csv", rows)


def snv_msc_fixture():
    x = small_spectra()
    snv = (x - x.mean(axis=1, keepdims=True)) / x.std(axis=1, ddof=1, keepdims=True)
    ref = x.mean(axis=0)
    msc = []
    for row in x:
        slope, intercept = np.polyfit(ref, row, 1)
        msc.append((row - intercept) / slope)
    write("snv.csv", snv.tolist())
    write("msc.csv", np.array(msc).tolist())


# The new preprocessing steps on the small spectra over an uneven axis named "A nm", each from
# its published formula: steps.csv holds the names in its first row, then per step and row the
# step, the row and the expected values.
def axis_of_small_spectra():
    j = np.arange(31, dtype=float)
    return np.array([float("%g" % v) for v in 1000.0 + 2.0 * j + 0.05 * j * j])


def dense_penalised(y, w, lam):
    m = len(y)
    d = np.diff(np.eye(m), 2, axis=0)
    return np.linalg.solve(np.diag(w) + lam * d.T @ d, w * y)


def als_dense(y, lam, p, iterations):
    w = np.ones(len(y))
    for _ in range(iterations):
        z = dense_penalised(y, w, lam)
        w = np.where(y > z, p, 1 - p)
    return y - z


def arpls_dense(y, lam, ratio):
    w = np.ones(len(y))
    for _ in range(100):
        z = dense_penalised(y, w, lam)
        d = y - z
        dn = d[d < 0]
        if len(dn) < 2:
            break
        mu, s = dn.mean(), dn.std(ddof=1)
        if not s > 0:
            break
        wt = 1.0 / (1.0 + np.exp(2.0 * (d - (2.0 * s - mu)) / s))
        if np.linalg.norm(w - wt) / np.linalg.norm(w) < ratio:
            break
        w = wt
    return y - z


def poly_columns(a, degree):
    z = (2.0 * a - (a.min() + a.max())) / (a.max() - a.min())
    return np.vander(z, degree + 1, increasing=True)


def emsc_numpy(x, ref, a, degree):
    design = np.column_stack([ref, poly_columns(a, degree)])
    out = []
    for row in x:
        c = np.linalg.lstsq(design, row, rcond=None)[0]
        out.append((row - design[:, 1:] @ c[1:]) / c[0])
    return np.array(out)


def detrend_numpy(x, a, degree):
    v = poly_columns(a, degree)
    return np.array([row - v @ np.linalg.lstsq(v, row, rcond=None)[0] for row in x])


def norris_numpy(x, gap, segment, deriv):
    h = segment // 2
    padded = np.pad(x, ((0, 0), (gap + h, gap + h)), mode="edge")
    kernel = np.ones(segment) / segment
    avg = np.array([np.convolve(r, kernel, mode="valid") for r in padded])  # m + 2 gap values
    m = x.shape[1]
    before, centre, after = avg[:, 0:m], avg[:, gap:gap + m], avg[:, 2 * gap:2 * gap + m]
    if deriv == 1:
        return (after - before) / (2.0 * gap)
    return (after - 2.0 * centre + before) / gap ** 2


def pqn_numpy(x):
    ref = np.median(x, axis=0)
    keep = ref != 0
    factors = np.median(x[:, keep] / ref[keep], axis=1)
    return x / factors[:, None]


def steps_fixture():
    # The committed small spectra, so that the expected values belong to the exact inputs.
    with open(os.path.join(OUT, "spectra.csv")) as f:
        x = np.array([[float(v) for v in r] for r in csv.reader(f)])
    a = axis_of_small_spectra()
    names = ["%g nm" % v for v in a]
    lifted = x + 3.0  # positive everywhere: for max, pqn and the logarithms without offset
    cases = [
        ("area", x, x / np.abs(x).sum(axis=1, keepdims=True)),
        ("area:trapz", x, x / np.trapz(np.abs(x), a, axis=1)[:, None]),
        ("unit", x, x / np.linalg.norm(x, axis=1, keepdims=True)),
        ("max", lifted, lifted / lifted.max(axis=1, keepdims=True)),
        ("norm:" + names[4], lifted, lifted / lifted[:, 4:5]),
        ("norm:7", lifted, lifted / lifted[:, 6:7]),
        ("pqn", lifted, pqn_numpy(lifted)),
        ("log", lifted, np.log(lifted)),
        ("log:3", x, np.log(x + 3.0)),
        ("log10:3", x, np.log10(x + 3.0)),
        ("log1p:2", x, np.log1p(x + 2.0)),
        ("detrend:0", x, detrend_numpy(x, a, 0)),
        ("detrend:2", x, detrend_numpy(x, a, 2)),
        ("emsc:1", x, emsc_numpy(x, x.mean(axis=0), a, 1)),
        ("emsc:3", x, emsc_numpy(x, x.mean(axis=0), a, 3)),
        ("als:100:0.05", x, np.array([als_dense(r, 100.0, 0.05, 10) for r in x])),
        ("als:1e4:0.01:20", x, np.array([als_dense(r, 1e4, 0.01, 20) for r in x])),
        ("arpls:100", x, np.array([arpls_dense(r, 100.0, 0.001) for r in x])),
        ("arpls:1000:0.01", x, np.array([arpls_dense(r, 1000.0, 0.01) for r in x])),
        ("norris:2:3:1", x, norris_numpy(x, 2, 3, 1)),
        ("norris:3:5:2", x, norris_numpy(x, 3, 5, 2)),
        ("norris:1:1:1", x, norris_numpy(x, 1, 1, 1)),
    ]
    rows = [["names"] + names]
    for step, given, expected in cases:
        for i in range(x.shape[0]):
            rows.append([step, "lifted" if given is lifted else "x", i] + expected[i].tolist())
    write("steps.csv", rows)


def splitmix64(state):
    mask = (1 << 64) - 1
    state = (state + 0x9E3779B97F4A7C15) & mask
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
    return state, z ^ (z >> 31)


def contiguous(n, k):
    size, rem = divmod(n, k)
    fold = []
    for f in range(k):
        fold += [f] * (size + (1 if f < rem else 0))
    return fold


def folds_of(plan, n):
    name = plan.split(":")
    if name[0] == "contiguous":
        return contiguous(n, int(name[1]))
    if name[0] == "venetian":
        k = int(name[1])
        return [i % k for i in range(n)]
    if name[0] == "random":
        k, seed = int(name[1]), int(name[2])
        order = list(range(n))
        state = seed
        for i in range(n - 1, 0, -1):
            state, r = splitmix64(state)
            j = r % (i + 1)
            order[i], order[j] = order[j], order[i]
        base = contiguous(n, k)
        fold = [0] * n
        for r in range(n):
            fold[order[r]] = base[r]
        return fold
    if plan == "loo":
        return list(range(n))
    if plan == "groups":
        return [i // 3 for i in range(n)]  # labels "g0", "g0", "g0", "g1", ... in the test
    raise ValueError(plan)


def preprocess(steps, train, held):
    for s in steps:
        if s == "snv":
            f = lambda z: (z - z.mean(axis=1, keepdims=True)) / z.std(axis=1, ddof=1, keepdims=True)
            train, held = f(train), f(held)
        elif s == "msc":
            ref = train.mean(axis=0)
            def f(z):
                out = []
                for row in z:
                    slope, intercept = np.polyfit(ref, row, 1)
                    out.append((row - intercept) / slope)
                return np.array(out)
            train, held = f(train), f(held)
        elif s == "pqn":
            ref = np.median(train, axis=0)
            f = lambda z: z / np.median(z / ref, axis=1)[:, None]
            train, held = f(train), f(held)
        elif s.startswith("emsc:"):
            ref, a = train.mean(axis=0), np.arange(train.shape[1], dtype=float)
            degree = int(s.split(":")[1])
            train, held = emsc_numpy(train, ref, a, degree), emsc_numpy(held, ref, a, degree)
        elif s.startswith("sg:"):
            _, w, o, d = s.split(":")
            f = lambda z: savgol_filter(z, int(w), int(o), deriv=int(d), mode="interp", axis=1)
            train, held = f(train), f(held)
    return train, held


def cv_fixture():
    with open(DATA) as f:
        rows = list(csv.reader(f))
    values = np.array([[float(v) for v in r[1:]] for r in rows[1:]])
    y, x = values[:, 0], values[:, 1:]
    n = x.shape[0]
    components = 4
    out = []
    cases = [("contiguous:10", ""), ("venetian:5", ""), ("random:4:7", ""), ("loo", ""),
             ("groups", ""), ("venetian:5", "snv,sg:11:2:1"), ("venetian:6", "msc"),
             ("venetian:5", "pqn"), ("contiguous:4", "emsc:2")]
    for plan, steps in cases:
        fold = folds_of(plan, n)
        steplist = [s for s in steps.split(",") if s]
        press = np.zeros(components)
        for f in sorted(set(fold)):
            held = np.array([i for i in range(n) if fold[i] == f])
            train = np.array([i for i in range(n) if fold[i] != f])
            xt, xh = preprocess(steplist, x[train], x[held])
            for a in range(1, components + 1):
                m = PLSRegression(n_components=a, scale=True, max_iter=1000, tol=1e-15)
                m.fit(xt, y[train])
                p = m.predict(xh).ravel()
                press[a - 1] += np.sum((y[held] - p) ** 2)
        out.append([plan, steps] + fold + np.sqrt(press / n).tolist())
    write("folds_rmsecv.csv", out)

    # Recommended count on gasoline, contiguous:10, 1..10 components: the fewest components whose
    # mean per-object squared error is within one standard error of the smallest mean.
    top = 10
    fold = folds_of("contiguous:10", n)
    d = np.zeros((n, top))
    for f in sorted(set(fold)):
        held = np.array([i for i in range(n) if fold[i] == f])
        train = np.array([i for i in range(n) if fold[i] != f])
        for a in range(1, top + 1):
            m = PLSRegression(n_components=a, scale=True, max_iter=1000, tol=1e-15)
            m.fit(x[train], y[train])
            d[held, a - 1] = ((y[held] - m.predict(x[held]).ravel()) / y.std(ddof=1)) ** 2
    mean = d.mean(axis=0)
    best = int(np.argmin(mean))
    se = d[:, best].std(ddof=1) / np.sqrt(n)
    chosen = min(a for a in range(top) if mean[a] <= mean[best] + se) + 1
    rmsecv = np.sqrt(np.mean((d[:, chosen - 1]) * y.std(ddof=1) ** 2))
    write("recommended.csv", [["contiguous:10", top, chosen, rmsecv, best + 1]])


def autoscale(a):
    return (a - a.mean(axis=0)) / a.std(axis=0, ddof=1)


def solver_fixture():
    """Tables for the solvers (tall, wide, square, rank-deficient, ill-conditioned to eigenvalue
    ratios of 1e-12, tied eigenvalues) and their leading components by numpy.linalg.svd of the
    table as the fit sees it (autoscaled, or raw when the case says so): per case X, then the
    singular values, the loadings and the scores (t = s u), one component per row."""
    rng = np.random.default_rng(20261225)

    def orthonormal(rows, cols):
        q, _ = np.linalg.qr(rng.standard_normal((rows, cols)))
        return q

    def spectrum(n, m, s):
        return orthonormal(n, len(s)) @ np.diag(s) @ orthonormal(m, len(s)).T

    cases = []
    cases.append(("tall", rng.standard_normal((200, 12)) @ np.diag(np.linspace(3, 1, 12)), 5, 1))
    cases.append(("wide", rng.standard_normal((15, 80)) + np.sin(np.arange(80) / 7.0), 4, 1))
    cases.append(("square", rng.standard_normal((30, 30)) @ np.diag(1.2 ** -np.arange(30)), 6, 1))
    low = rng.standard_normal((40, 4)) @ rng.standard_normal((4, 10))
    cases.append(("rank_deficient", low, 4, 1))
    # Eigenvalues of XᵀX from 1 down to 1e-12 (singular values down to 1e-6), raw table.
    ratios = 10.0 ** -np.linspace(0, 12, 7)
    cases.append(("ill_conditioned", spectrum(60, 9, np.sqrt(ratios)), 7, 0))
    cases.append(("ill_wide", spectrum(9, 70, np.sqrt(ratios)), 7, 0))
    # Two equal singular values first, then separated ones (raw table).
    cases.append(("ties", spectrum(50, 6, np.array([4.0, 4.0, 2.5, 1.5, 1.0, 0.5])), 5, 0))
    rows = []
    for name, x, a, scaled in cases:
        rows.append([name, x.shape[0], x.shape[1], a, scaled])
        xs = autoscale(x) if scaled else x
        u, sv, vt = np.linalg.svd(xs, full_matrices=False)
        out = x.tolist() + [sv[:a].tolist()] + vt[:a].tolist() + (u[:, :a] * sv[:a]).T.tolist()
        write("solver_%s.csv" % name, out)
    write("solver_cases.csv", rows)

    # PLS: a reference computed with explicit deflation of X and Y and the SVD of X_aᵀ Y_a for
    # each weight vector (NIPALS at convergence), on autoscaled tables.
    pls_rows = []
    for name, n, m, k, a in [("pls1_tall", 120, 15, 1, 6), ("pls2_tall", 150, 20, 3, 6),
                             ("pls2_square", 40, 40, 4, 5), ("pls1_wide", 20, 300, 1, 5),
                             ("pls2_wide", 30, 200, 3, 6), ("pls2_wide_rank4", 25, 120, 2, 4)]:
        if name.endswith("rank4"):
            x = rng.standard_normal((n, 4)) @ rng.standard_normal((4, m)) + 3.0
        else:
            x = rng.standard_normal((n, m)) @ rng.standard_normal((m, m)) * 0.5
        y = x[:, :k] * 2.0 - x[:, k:2 * k] + 0.3 * rng.standard_normal((n, k))
        e, f = autoscale(x), autoscale(y)
        ws, ps, qs, ts = [], [], [], []
        for _ in range(a):
            u, _, _ = np.linalg.svd(e.T @ f, full_matrices=False)
            w = u[:, 0]
            t = e @ w
            tt = t @ t
            p, q = e.T @ t / tt, f.T @ t / tt
            e = e - np.outer(t, p)
            f = f - np.outer(t, q)
            ws.append(w), ps.append(p), qs.append(q), ts.append(t)
        pls_rows.append([name, n, m, k, a])
        write("pls_%s.csv" % name, x.tolist() + y.tolist() + [list(v) for v in ws] +
              [list(v) for v in ps] + [list(v) for v in qs] + [list(v) for v in ts])
    write("pls_cases.csv", pls_rows)


def krylov_fixture():
    """Tables for the block Krylov PCA, larger than its block so that it stops before its basis
    spans the smaller side (tall, wide, square, rank-deficient, close and tied singular values,
    and random-like ones beyond the bases' capacity, where it restarts), with their leading components by numpy.linalg.svd, written as
    solver_fixture writes its cases (krylov_cases.csv, krylov_NAME.csv)."""
    rng = np.random.default_rng(7211)

    def orthonormal(rows, cols):
        q, _ = np.linalg.qr(rng.standard_normal((rows, cols)))
        return q

    def spectrum(n, m, s):
        return orthonormal(n, len(s)) @ np.diag(s) @ orthonormal(m, len(s)).T

    decay = lambda count, rate: rate ** -np.arange(count)

    def signal(n, m):
        # Six factors of decreasing weight over a noise floor: autoscaling keeps the structure.
        f = rng.standard_normal((n, 6)) @ np.diag(np.linspace(6.0, 1.0, 6)) @ rng.standard_normal((6, m))
        return f + 0.1 * rng.standard_normal((n, m))
    cases = [
        ("tall", signal(120, 60), 4, 1),
        ("wide", signal(50, 120), 4, 1),
        ("square", signal(80, 80), 5, 1),
        ("rank_deficient", rng.standard_normal((90, 5)) @ rng.standard_normal((5, 36)), 5, 1),
        # Neighbours 1 - 1e-4 apart at the top, then a decaying tail (raw table).
        ("close", spectrum(100, 60, np.concatenate([[9.0, 9.0 * (1 - 1e-4), 9.0 * (1 - 2e-4), 4.0],
                                                    3.0 * decay(56, 1.3)])), 4, 0),
        ("ties", spectrum(80, 50, np.concatenate([[5.0, 5.0, 3.0, 2.0], 1.5 * decay(46, 1.3)])), 4, 0),
        # Random-like tables (close eigenvalues) whose smaller side is beyond the bases'
        # capacity, so that the bidiagonalisation restarts.
        ("restarted", rng.standard_normal((160, 100)), 3, 1),
        ("restarted_wide", rng.standard_normal((90, 160)), 4, 1),
    ]
    rows = []
    for name, x, a, scaled in cases:
        rows.append([name, x.shape[0], x.shape[1], a, scaled])
        xs = autoscale(x) if scaled else x
        u, sv, vt = np.linalg.svd(xs, full_matrices=False)
        out = x.tolist() + [sv[:a].tolist()] + vt[:a].tolist() + (u[:, :a] * sv[:a]).T.tolist()
        write("krylov_%s.csv" % name, out)
    write("krylov_cases.csv", rows)


# Figures of gasoline PLS1 under venetian:5 and of gasoline PCA, each computed here from its
# definition: per case and component count A the rows case, A, figure, values. PLS1 (autoscaled,
# scikit-learn's NIPALS): R2 of the calibration, Q2, bias, SEP and RPD of the validated values,
# VIP over the first A components; both kinds: the 95 % Hotelling T2 limit from SciPy's F
# quantile and the Q limit by Jackson and Mudholkar (Box's where their h0 is not positive) from the eigenvalues of the residual
# covariance (PCA residuals from numpy's SVD).
def jackson_mudholkar(residual):
    n = residual.shape[0]
    lam = np.linalg.eigvalsh(residual @ residual.T / (n - 1))
    lam = lam[lam > 0]
    t1, t2, t3 = (np.sum(lam ** k) for k in (1, 2, 3))
    h0 = 1 - 2 * t1 * t3 / (3 * t2 * t2)
    z = norm.ppf(0.95)
    base = z * np.sqrt(2 * t2 * h0 * h0) / t1 + 1 + t2 * h0 * (h0 - 1) / (t1 * t1)
    if h0 > 0 and base > 0:
        return t1 * base ** (1 / h0)
    # Box's scaled chi-squared where h0 is not positive.
    return t2 / t1 * chi2.ppf(0.95, t1 * t1 / t2)


def hotelling_limit(a, n):
    return a * (n - 1) / (n - a) * f_dist.ppf(0.95, a, n - a)


def figures_fixture():
    with open(DATA) as f:
        rows = list(csv.reader(f))
    values = np.array([[float(v) for v in r[1:]] for r in rows[1:]])
    y, x = values[:, 0], values[:, 1:]
    n, m = x.shape
    xs = (x - x.mean(axis=0)) / x.std(axis=0, ddof=1)
    fold = folds_of("venetian:5", n)
    total = np.sum((y - y.mean()) ** 2)
    out = []
    for a in range(1, 5):
        model = PLSRegression(n_components=a, scale=True, max_iter=1000, tol=1e-15).fit(x, y)
        fitted = model.predict(x).ravel()
        validated = np.zeros(n)
        for f in sorted(set(fold)):
            held = np.array([i for i in range(n) if fold[i] == f])
            train = np.array([i for i in range(n) if fold[i] != f])
            cv = PLSRegression(n_components=a, scale=True, max_iter=1000, tol=1e-15)
            validated[held] = cv.fit(x[train], y[train]).predict(x[held]).ravel()
        error = validated - y
        bias = error.mean()
        sep = np.sqrt(np.sum((error - bias) ** 2) / (n - 1))
        t, p, w = model.x_scores_, model.x_loadings_, model.x_weights_
        ssy = model.y_loadings_[0] ** 2 * np.sum(t * t, axis=0)
        vip = np.sqrt(m * (w * w) @ ssy / ssy.sum())
        case = "pls1 venetian:5"
        out.append([case, a, "r2", 1 - np.sum((y - fitted) ** 2) / total])
        out.append([case, a, "q2", 1 - np.sum(error ** 2) / total])
        out.append([case, a, "bias", bias])
        out.append([case, a, "sep", sep])
        out.append([case, a, "rpd", y.std(ddof=1) / sep])
        out.append([case, a, "vip"] + vip.tolist())
        out.append([case, a, "t2_limit", hotelling_limit(a, n)])
        out.append([case, a, "q_limit", jackson_mudholkar(xs - t @ p.T)])
    u, s, vt = np.linalg.svd(xs, full_matrices=False)
    for a in range(1, 5):
        residual = xs - (u[:, :a] * s[:a]) @ vt[:a]
        out.append(["pca", a, "t2_limit", hotelling_limit(a, n)])
        out.append(["pca", a, "q_limit", jackson_mudholkar(residual)])
    write("figures.csv", out)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    if "figures" in os.sys.argv[1:]:
        figures_fixture()
        raise SystemExit(0)
    solver_fixture()
    krylov_fixture()
    if "solvers" in os.sys.argv[1:]:
        raise SystemExit(0)
    savgol_fixture()
    snv_msc_fixture()
    steps_fixture()
    cv_fixture()
    figures_fixture()
