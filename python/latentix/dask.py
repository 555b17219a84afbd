"""The library's models on Dask arrays (Debian's python3-dask and python3-distributed): each
block of rows is accumulated where it lies (the library's accumulator, serialised as its
exact text), the accumulators are merged by a tree reduction in row order, and the small
decomposition is done here; predictions run block by block with ``map_blocks``.

    import dask.array as da, latentix, latentix.dask
    X = da.from_zarr("cube.zarr").reshape(-1, bands)          # pixels × bands
    pca = latentix.dask.fit(latentix.PCA(n_components=3), X)
    scores = latentix.dask.transform(pca, X)                   # a dask array

The fitted model has the bits of fit_chunks over the same rows (the statistics do not depend
on the chunking or the grouping of the merges), so it agrees with the in-memory fit as
``fit_chunks`` does. A task that fails (bad values named by their global row, a worker that
dies) fails the computation with its message; nothing is fitted from part of the rows.
With a validation plan (``cv``, or the estimator's) every task keeps its rows' fold
statistics too, so the fit is cross-validated without a second pass over the array.
"""
import numpy as np

from ._plans import plan_string
from .chunked import Accumulator

__all__ = ["accumulate", "fit", "transform", "diagnostics", "predict"]


def _accumulate_block(x, y, first_row, n_targets, plan=None, n_rows=0):
    """The saved accumulator of one block of rows that starts at global row first_row (with
    the folds of plan over n_rows rows)."""
    acc = Accumulator(x.shape[1], n_targets, first_row=first_row, cv=plan, n_rows=n_rows)
    acc.add(x, y)
    return acc.dumps()


def _merge(left, right):
    """Two saved accumulators of consecutive rows, merged (left then right), saved."""
    acc = Accumulator.loads(left)
    acc.merge(Accumulator.loads(right))
    return acc.dumps()


def _as_rows(X, what):
    import dask.array as da
    X = da.asarray(X)
    if X.ndim == 1 and what == "Y":
        X = X[:, None]
    if X.ndim != 2:
        raise ValueError("%s: expected a 2-D dask array (rows × columns), got %d dimension(s)"
                         % (what, X.ndim))
    if X.shape[0] == 0:
        raise ValueError("%s: the array holds no rows" % what)
    return X.rechunk({1: -1})  # every block holds whole rows


def accumulate(X, Y=None, split_every=2, cv=None):
    """The Accumulator of a dask array's rows (and of Y's responses, chunked alike), with
    the folds of the plan cv: one task per block of rows, then merges of neighbours,
    `split_every` at a time, in row order, up to one; computed on the current scheduler."""
    import dask
    X = _as_rows(X, "X")
    plan = plan_string(cv, None)[0]
    n_rows = int(X.shape[0]) if plan is not None and not np.isnan(X.shape[0]) else 0
    if Y is not None:
        Y = _as_rows(Y, "Y")
        if Y.shape[0] != X.shape[0]:
            raise ValueError("Y has %d rows and X %d" % (Y.shape[0], X.shape[0]))
        Y = Y.rechunk({0: X.chunks[0]})
    n_targets = 0 if Y is None else Y.shape[1]
    xs = X.to_delayed().ravel()
    ys = Y.to_delayed().ravel() if Y is not None else [None] * len(xs)
    starts = np.concatenate([[0], np.cumsum(X.chunks[0])[:-1]])
    level = [dask.delayed(_accumulate_block, pure=True)(x, y, int(s), n_targets, plan, n_rows)
             for x, y, s in zip(xs, ys, starts)]
    while len(level) > 1:
        merged = []
        for i in range(0, len(level), split_every):
            group = level[i:i + split_every]
            text = group[0]
            for other in group[1:]:
                text = dask.delayed(_merge, pure=True)(text, other)
            merged.append(text)
        level = merged
    (text,) = dask.compute(level[0])
    return Accumulator.loads(text)


def fit(estimator, X, Y=None, split_every=2, cv=None):
    """Fits a latentix PCA (X) or PLSRegression (X and Y) to dask arrays, cross-validated by
    cv or the estimator's cv (contiguous:K, venetian:K, random:K:SEED, loo); returns the
    estimator, fitted as by ``fit_accumulator``."""
    from .chunked import _plan
    acc = accumulate(X, Y, split_every, cv=_plan(estimator, cv))
    acc.y_1d = Y is not None and getattr(Y, "ndim", 2) == 1
    return estimator.fit_accumulator(acc)


def _blockwise(estimator, X, width, function):
    X = _as_rows(X, "X")
    return X.map_blocks(function, estimator, dtype=np.float64, chunks=(X.chunks[0], (width,)))


def _rows(x):
    """A block as the library reads it: float64 and aligned (a block unpickled out of band on a
    worker may sit at any address)."""
    return np.require(np.asarray(x, dtype=np.float64), requirements="A")


def _scores(x, estimator):
    return estimator._library_model.predict(_rows(x), False, False)["scores"]


def _diagnostics(x, estimator):
    result = estimator._library_model.predict(_rows(x), False)
    return np.column_stack([result["t2"], result["q"], result["flags"]])


def _responses(x, estimator):
    return estimator._library_model.predict(_rows(x), want_diagnostics=False)["y"]


def transform(estimator, X):
    """The scores of X's rows (a dask array, rows × components in use)."""
    return _blockwise(estimator, X, estimator.components_in_use_, _scores)


def diagnostics(estimator, X):
    """T², Q and the flags (1 beyond the T² limit, 2 beyond Q) of X's rows: a dask array,
    rows × 3."""
    return _blockwise(estimator, X, 3, _diagnostics)


def predict(estimator, X):
    """The predicted responses of X's rows (PLS; a dask array, rows × responses)."""
    k = estimator._library_model.n_responses
    if not k:
        raise ValueError("a PCA model predicts no responses: use transform or diagnostics")
    return _blockwise(estimator, X, k, _responses)
