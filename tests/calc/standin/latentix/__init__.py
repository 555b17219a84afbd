"""A stand-in for the latentix package, used only to develop and test the Calc extension while
the real package is not yet in the tree: numpy NIPALS PCA and PLS with the package's attribute
names. calc/build_oxt.py bundles the real package from python/latentix whenever it exists."""

import json

import numpy as np
import pandas as pd

STANDIN = True


def _scale(X, center, scale):
    mean = X.mean(axis=0) if center else np.zeros(X.shape[1])
    std = X.std(axis=0, ddof=1) if scale else np.ones(X.shape[1])
    std = np.where(std > 0, std, 1.0)
    return (X - mean) / std, mean, std


def _pca(Z, A):
    T = np.zeros((Z.shape[0], A)); P = np.zeros((Z.shape[1], A)); E = Z.copy()
    for a in range(A):
        u, s, vt = np.linalg.svd(E, full_matrices=False)
        p = vt[0] * np.sign(vt[0][np.argmax(np.abs(vt[0]))])
        t = E @ p
        T[:, a], P[:, a] = t, p
        E = E - np.outer(t, p)
    return T, P


def _pls(Z, Yz, A):
    n, m = Z.shape
    W = np.zeros((m, A)); P = np.zeros((m, A)); Q = np.zeros((Yz.shape[1], A)); T = np.zeros((n, A))
    E, F = Z.copy(), Yz.copy()
    for a in range(A):
        u, s, vt = np.linalg.svd(E.T @ F, full_matrices=False)
        w = u[:, 0]
        t = E @ w
        tt = t @ t
        p = E.T @ t / tt
        q = F.T @ t / tt
        W[:, a], P[:, a], Q[:, a], T[:, a] = w, p, q, t
        E = E - np.outer(t, p); F = F - np.outer(t, q)
    return W, P, Q, T


def _folds(n, plan):
    if plan is None:
        return None
    parts = plan.split(":")
    if parts[0] == "loo":
        return [np.array([i]) for i in range(n)]
    k = int(parts[1])
    if parts[0] == "contiguous":
        return [np.arange(n)[i * n // k:(i + 1) * n // k] for i in range(k)]
    if parts[0] == "venetian":
        return [np.arange(i, n, k) for i in range(k)]
    if parts[0] == "random":
        perm = np.random.default_rng(int(parts[2])).permutation(n)
        return [np.sort(perm[i::k]) for i in range(k)]
    raise ValueError("unknown validation plan %r" % plan)


def _limits(T, E, n, A):
    try:
        from scipy import stats
        f = stats.f.ppf(0.95, A, n - A)
        t2_limit = A * (n - 1) / (n - A) * f
        lam = np.linalg.svd(E, compute_uv=False) ** 2 / (n - 1)
        th = [np.sum(lam ** i) for i in (1, 2, 3)]
        h0 = 1 - 2 * th[0] * th[2] / (3 * th[1] ** 2)
        z = stats.norm.ppf(0.95)
        q_limit = th[0] * (z * np.sqrt(2 * th[1] * h0 ** 2) / th[0] + 1
                           + th[1] * h0 * (h0 - 1) / th[0] ** 2) ** (1 / h0)
        return float(t2_limit), float(q_limit)
    except ImportError:
        return None, None


class _Model:
    def __init__(self, n_components=None, center=True, scale=True, center_y=True, scale_y=True,
                 preprocess=None, cv=None):
        self.n_components = n_components
        self.center, self.scale, self.center_y, self.scale_y = center, scale, center_y, scale_y
        self.preprocess, self.cv = preprocess, cv

    def _fit_one(self, X, Y, A):
        Z, mean, std = _scale(X, self.center, self.scale)
        if Y is None:
            T, P = _pca(Z, A)
            return dict(Z=Z, mean=mean, std=std, T=T, P=P)
        Yz, ym, ys = _scale(Y, self.center_y, self.scale_y)
        W, P, Q, T = _pls(Z, Yz, A)
        return dict(Z=Z, mean=mean, std=std, T=T, P=P, W=W, Q=Q, ym=ym, ys=ys, Yz=Yz)

    @staticmethod
    def _coef(f, a):
        W, P, Q = f["W"][:, :a], f["P"][:, :a], f["Q"][:, :a]
        return W @ np.linalg.inv(P.T @ W) @ Q.T

    def _predict_z(self, f, X, a):
        Z = (X - f["mean"]) / f["std"]
        return (Z @ self._coef(f, a)) * f["ys"] + f["ym"]

    def fit(self, X, y=None, groups=None):
        if self.preprocess:
            raise ValueError("the stand-in has no preprocessing")
        self.feature_names_in_ = np.asarray([str(c) for c in X.columns], dtype=object)
        self.object_names_ = [str(i) for i in X.index]
        Xv = X.to_numpy(dtype=float)
        n, m = Xv.shape
        Y = None
        if y is not None:
            Y = (y.to_numpy(dtype=float) if hasattr(y, "to_numpy") else np.asarray(y, float)).reshape(n, -1)
            self.response_names_ = [str(c) for c in y.columns] if hasattr(y, "columns") else ["y0"]
        A = self.n_components or min(5, n - 1, m)
        if A > min(n - 1, m):
            raise ValueError("%d components: at most %d" % (A, min(n - 1, m)))
        f = self._fit_one(Xv, Y, A)
        self._f, self.n_components_ = f, A
        Z, T, P = f["Z"], f["T"], f["P"]
        total = np.sum(Z ** 2)
        E = Z - T @ P.T
        self.x_scores_, self.x_loadings_ = T, P
        self.explained_variance_ = np.sum(T ** 2, axis=0) / (n - 1)
        resid = [np.sum((Z - T[:, :a + 1] @ P[:, :a + 1].T) ** 2) for a in range(A)]
        self.explained_variance_ratio_ = -np.diff(np.r_[total, resid]) / total
        lam = np.sum(T ** 2, axis=0) / (n - 1)
        self.t2_ = np.sum(T ** 2 / lam, axis=1)
        self.q_ = np.sum(E ** 2, axis=1)
        self.t2_limit_, self.q_limit_ = _limits(T, E, n, A)
        self.recommended_n_components_ = None
        folds = _folds(n, groups and "groups" or self.cv)
        if groups is not None:
            labels = list(groups)
            folds = [np.array([i for i in range(n) if labels[i] == g]) for g in dict.fromkeys(labels)]
        tables = {"scores": pd.DataFrame(T, index=self.object_names_, columns=self._labels(A)),
                  "loadings": pd.DataFrame(P, index=list(self.feature_names_in_), columns=self._labels(A))}
        if Y is None:
            self.components_ = P.T
            self.explained_variance_cv_ = None
            if folds is not None:
                press = np.zeros(A)
                for held in folds:
                    train = np.setdiff1d(np.arange(n), held)
                    g = self._fit_one(Xv[train], None, A)
                    Zh = (Xv[held] - g["mean"]) / g["std"]
                    for a in range(A):
                        Pa = g["P"][:, :a + 1]
                        press[a] += np.sum((Zh - Zh @ Pa @ Pa.T) ** 2)
                Ztot = np.sum(_scale(Xv, self.center, self.scale)[0] ** 2)
                self.explained_variance_cv_ = -np.diff(np.r_[Ztot, press]) / Ztot
                self.recommended_n_components_ = int(np.argmin(press)) + 1
        else:
            self.x_weights_, self.y_loadings_ = f["W"], f["Q"]
            B = self._coef(f, A)
            self.coef_scaled_ = B
            self.coef_ = (B * f["ys"][None, :] / f["std"][:, None]).T
            fitted = [self._predict_z(f, Xv, a + 1) for a in range(A)]
            self.y_fitted_ = fitted[-1]
            ss = np.sum((Y - Y.mean(axis=0)) ** 2, axis=0)
            self.rmsec_ = np.array([np.sqrt(np.mean((Y - F) ** 2, axis=0)) for F in fitted])
            self.r2_ = np.array([1 - np.sum((Y - F) ** 2, axis=0) / ss for F in fitted])
            ytot = np.sum(f["Yz"] ** 2)
            yres = [np.sum((f["Yz"] - T[:, :a + 1] @ f["Q"][:, :a + 1].T) ** 2) for a in range(A)]
            self.explained_y_variance_ratio_ = -np.diff(np.r_[ytot, yres]) / ytot
            self.rmsecv_ = self.q2_ = self.cv_predictions_ = self.explained_y_variance_cv_ = None
            tables["weights"] = pd.DataFrame(f["W"], index=list(self.feature_names_in_), columns=self._labels(A))
            tables["coefficients"] = pd.DataFrame(self.coef_.T, index=list(self.feature_names_in_),
                                                  columns=self.response_names_)
            tables["fitted"] = pd.DataFrame(self.y_fitted_, index=self.object_names_, columns=self.response_names_)
            if folds is not None:
                pred = np.zeros((A, n, Y.shape[1]))
                for held in folds:
                    train = np.setdiff1d(np.arange(n), held)
                    g = self._fit_one(Xv[train], Y[train], A)
                    for a in range(A):
                        pred[a, held] = self._predict_z(g, Xv[held], a + 1)
                self.rmsecv_ = np.sqrt(np.mean((pred - Y) ** 2, axis=1))
                self.q2_ = 1 - np.sum((pred - Y) ** 2, axis=1) / ss
                self.cv_predictions_ = pred[-1]
                q2tot = np.mean(self.q2_, axis=1)
                self.explained_y_variance_cv_ = np.diff(np.r_[0.0, q2tot])
                self.recommended_n_components_ = int(np.argmin(self.rmsecv_[:, 0])) + 1
                tables["validated"] = pd.DataFrame(pred[-1], index=self.object_names_, columns=self.response_names_)
        tables["object_statistics"] = pd.DataFrame({"T2": self.t2_, "Q": self.q_}, index=self.object_names_)
        self.tables_ = tables
        return self

    def _labels(self, A):
        return ["%s%d" % (self._prefix, a + 1) for a in range(A)]

    def to_document(self):
        f = self._f
        doc = {"format": "latentix-model", "version": 2, "kind": self._kind, "standin": True,
               "components": self.n_components_, "xVariables": list(self.feature_names_in_),
               "center": self.center, "scale": self.scale, "center_y": self.center_y,
               "scale_y": self.scale_y,
               "f": {k: v.tolist() for k, v in f.items() if k not in ("Z", "Yz")},
               "t2_limit": self.t2_limit_, "q_limit": self.q_limit_,
               "responses": getattr(self, "response_names_", [])}
        return json.dumps(doc)

    def predict_diagnostics(self, X):
        f = self._f
        Xv = X.to_numpy(dtype=float)
        Z = (Xv - f["mean"]) / f["std"]
        A = self.n_components_
        if "W" in f:
            E, T = Z.copy(), np.zeros((Z.shape[0], A))
            for a in range(A):
                T[:, a] = E @ f["W"][:, a]
                E = E - np.outer(T[:, a], f["P"][:, a])
        else:
            T = Z @ f["P"]
            E = Z - T @ f["P"].T
        lam = np.sum(f["T"] ** 2, axis=0) / (f["T"].shape[0] - 1)
        t2 = np.sum(T ** 2 / lam, axis=1)
        q = np.sum(E ** 2, axis=1)
        cols = {}
        if "W" in f:
            Y = self._predict_z(f, Xv, A)
            for r, name in enumerate(self.response_names_):
                cols[name] = Y[:, r]
        cols["T2"], cols["Q"] = t2, q
        cols["outside"] = (t2 > self.t2_limit_) | (q > self.q_limit_)
        return pd.DataFrame(cols, index=[str(i) for i in X.index])


class PCA(_Model):
    _kind, _prefix = "pca", "PC"

    def __init__(self, n_components=None, center=True, scale=True, preprocess=None, cv=None):
        super().__init__(n_components, center, scale, True, True, preprocess, cv)


class PLSRegression(_Model):
    _kind, _prefix = "pls", "LV"


def from_document(text):
    doc = json.loads(text)
    if doc.get("format") != "latentix-model":
        raise ValueError("not a latentix model document")
    cls = PCA if doc["kind"] == "pca" else PLSRegression
    m = cls.__new__(cls)
    m.center, m.scale = doc["center"], doc["scale"]
    m.center_y, m.scale_y = doc["center_y"], doc["scale_y"]
    m._f = {k: np.asarray(v) for k, v in doc["f"].items()}
    m.n_components_ = doc["components"]
    m.feature_names_in_ = np.asarray(doc["xVariables"], dtype=object)
    m.response_names_ = doc["responses"]
    m.t2_limit_, m.q_limit_ = doc["t2_limit"], doc["q_limit"]
    return m
