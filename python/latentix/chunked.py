"""Fits from tables that do not fit in memory: the library's accumulator of column statistics
(include/latentix/analysis.h, "chunked statistics") fed block by block, and the estimator
methods built on it (``fit_chunks``, ``partial_fit``).

    acc = latentix.chunked.Accumulator(n_features=200)
    for block in latentix.chunked.blocks(np.load("cube.npy", mmap_mode="r")):
        acc.add(block)
    pca = latentix.PCA(n_components=3).fit_accumulator(acc)

The statistics are a function of the rows alone: the same bits whatever the blocks, float32 or
float64 input of the same values, accumulators of consecutive rows merged in any grouping
(``merge``), and after ``dumps``/``loads``. The model then agrees with ``fit`` of the same
rows in memory (method "gram" for PCA, "kernel" for PLS) within 1e-10. What needs every
object (scores, T² and Q of the training rows) is a second pass: ``transform`` or
``predict_diagnostics`` block by block; ``predict_blocks`` applies any fitted estimator (class
models included) to an array too large to hold, block by block.

Cross-validation runs in the same pass: with ``cv`` (contiguous:K, venetian:K, random:K:SEED,
loo; folds decided by each row's global index) every fold keeps its own statistics, and the
fit gives the validation attributes of an in-memory fit with the same plan (within 1e-10),
except those that need every object (cv_predictions_, cv_scores_, the recommended count).
Folds other than venetian depend on the number of rows: give ``n_rows`` unless the source
has a shape. Ctrl-C during a large block's add or the fit raises KeyboardInterrupt and keeps
nothing.
"""
import ctypes
from ctypes import POINTER, byref, c_char_p, c_float, c_int32, c_int64, c_void_p

import numpy as np
from sklearn.utils.metaestimators import available_if

from . import _native
from ._native import _Error, _declare, _Interrupt, _lib, _names, _PROGRESS
from ._plans import plan_string

_P = c_void_p
_D = POINTER(ctypes.c_double)
_F = POINTER(c_float)

_declare("lxa_accumulator_create", c_int32, c_int32, c_int32, POINTER(_P), _P)
_declare("lxa_accumulator_free", None, _P)
_declare("lxa_accumulator_set_first_row", c_int32, _P, c_int64, _P)
_declare("lxa_accumulator_rows", c_int32, _P, POINTER(c_int64), POINTER(c_int64))
_declare("lxa_accumulator_add", c_int32, _P, _D, c_int32, c_int32, c_int64, c_int64, _D, c_int32,
         c_int64, c_int64, _P)
_declare("lxa_accumulator_add_float", c_int32, _P, _F, c_int32, c_int32, c_int64, c_int64, _F,
         c_int32, c_int64, c_int64, _P)
_declare("lxa_accumulator_merge", c_int32, _P, _P, _P)
_declare("lxa_accumulator_save_string", c_int32, _P, POINTER(c_void_p), _P)
_declare("lxa_accumulator_load_string", c_int32, c_char_p, POINTER(_P), _P)
_declare("lxa_accumulator_fit", c_int32, _P, _P, POINTER(c_char_p), POINTER(c_char_p),
         POINTER(_P), _P)
_declare("lxa_accumulator_set_validation", c_int32, _P, c_char_p, c_int64, _P)
_declare("lxa_accumulator_validation", c_int32, _P, POINTER(c_char_p), POINTER(c_int64),
         POINTER(c_int32))
_declare("lxa_accumulator_set_progress", c_int32, _P, _PROGRESS, _P)


def _interruptible(call, attach, detach):
    """Runs a library call with Ctrl-C (and the thread's watcher) reaching it through the
    progress callback: KeyboardInterrupt (Cancelled for the watcher) after it, whether the call
    was cut short (LXA_ERROR_CANCELLED, nothing kept) or had just finished."""
    with _Interrupt() as interrupt:
        attach(interrupt.callback)
        try:
            code = call()
        finally:
            detach()
    if interrupt.raised:
        raise KeyboardInterrupt
    if interrupt.stopped:
        raise _native.Cancelled("the fit was cancelled")
    return code

#: Rows per block that ``blocks`` hands out by default (a few MB of float64 for 200 bands).
DEFAULT_BLOCK_ROWS = 16384


def _block(array, what):
    """A 2-D float32 or float64 array the library reads in place (other dtypes as float64;
    a copy only when a stride is not a positive whole number of elements or the data are not
    aligned)."""
    a = np.asarray(array)
    if a.dtype != np.float32:
        a = np.asarray(a, dtype=np.float64)
    if a.ndim == 1:
        a = a.reshape(-1, 1) if what == "Y" else a.reshape(1, -1)
    if a.ndim != 2:
        raise ValueError("%s: expected a 2-D block of rows, got %d dimension(s)" % (what, a.ndim))
    if any(s <= 0 or s % a.itemsize for s in a.strides) and a.size:
        a = np.ascontiguousarray(a)
    # A buffer unpickled out of band (a Dask worker's block) may sit at any address: the
    # library reads whole doubles (floats), so an unaligned block is copied.
    return np.require(a, requirements="A")


def _steps(a):
    if a.shape[0] <= 1 and a.shape[1] <= 1:
        return 1, 1
    return a.strides[0] // a.itemsize, a.strides[1] // a.itemsize


class Accumulator:
    """The library's accumulator of n_features X columns and n_targets responses, starting at
    global row ``first_row`` (for the share of a worker: accumulators merge in row order),
    with the folds of the plan ``cv`` over a source of ``n_rows`` rows (None: no validation;
    every worker gets the same cv and n_rows)."""

    def __init__(self, n_features, n_targets=0, first_row=0, cv=None, n_rows=None):
        error = _Error()
        self.handle = _P()
        error.check(_lib.lxa_accumulator_create(int(n_features), int(n_targets),
                                                byref(self.handle), error.handle))
        self.n_features, self.n_targets = int(n_features), int(n_targets)
        plan = plan_string(cv, None)[0]
        if plan is not None:
            error.check(_lib.lxa_accumulator_set_validation(
                self.handle, plan.encode(), int(n_rows or 0), error.handle), "cv")
        if first_row:
            error.check(_lib.lxa_accumulator_set_first_row(self.handle, int(first_row),
                                                           error.handle), "first_row")

    def __del__(self):
        handle = getattr(self, "handle", None)
        if handle:
            _lib.lxa_accumulator_free(handle)
            self.handle = None

    @property
    def first_row(self):
        first, rows = c_int64(), c_int64()
        _lib.lxa_accumulator_rows(self.handle, byref(first), byref(rows))
        return first.value

    @property
    def cv(self):
        """The validation plan ("venetian:5", ...), or None."""
        plan, rows, folds = c_char_p(), c_int64(), c_int32()
        _lib.lxa_accumulator_validation(self.handle, byref(plan), byref(rows), byref(folds))
        text = plan.value.decode()
        return None if text == "none" else text

    @property
    def n_rows(self):
        first, rows = c_int64(), c_int64()
        _lib.lxa_accumulator_rows(self.handle, byref(first), byref(rows))
        return rows.value

    def add(self, X, Y=None):
        """Adds a block of rows (and its responses). float32 blocks are read as float32
        (each value exactly as the double it is); NumPy memmaps and strided views in place.
        ValueError naming the global row and column of a value that is not finite; a refused
        block adds nothing."""
        x = _block(X, "X")
        y = None if Y is None else _block(Y, "Y")
        if y is not None and y.dtype != x.dtype:
            y = np.asarray(y, dtype=x.dtype)
        rows = x.shape[0]
        if y is not None and y.shape[0] != rows:
            raise ValueError("Y has %d rows and X %d" % (y.shape[0], rows))
        error = _Error()
        xs, ys = _steps(x), (_steps(y) if y is not None else (0, 0))
        single = x.dtype == np.float32
        add = _lib.lxa_accumulator_add_float if single else _lib.lxa_accumulator_add
        pointer = _F if single else _D
        code = _interruptible(
            lambda: add(self.handle, x.ctypes.data_as(pointer), rows, x.shape[1], xs[0], xs[1],
                        y.ctypes.data_as(pointer) if y is not None else None,
                        y.shape[1] if y is not None else 0, ys[0], ys[1], error.handle),
            lambda callback: _lib.lxa_accumulator_set_progress(self.handle, callback, None),
            lambda: _lib.lxa_accumulator_set_progress(self.handle, _PROGRESS(), None))
        error.check(code)
        return self

    def merge(self, other):
        """Appends the rows of other, which must start where these end. Returns self."""
        error = _Error()
        error.check(_lib.lxa_accumulator_merge(self.handle, other.handle, error.handle), "merge")
        return self

    def dumps(self):
        """The accumulator as text (the library's saved form: exact bits, with a check)."""
        error = _Error()
        text = c_void_p()
        error.check(_lib.lxa_accumulator_save_string(self.handle, byref(text), error.handle))
        try:
            return ctypes.string_at(text.value).decode("ascii")
        finally:
            _lib.lxa_string_free(text)

    @classmethod
    def loads(cls, text):
        """The accumulator ``dumps`` wrote (ValueError for damaged text or another format)."""
        if isinstance(text, str):
            text = text.encode("ascii", "replace")
        error = _Error()
        handle = _P()
        error.check(_lib.lxa_accumulator_load_string(text, byref(handle), error.handle))
        acc = cls.__new__(cls)
        acc.handle = handle
        first, rows = c_int64(), c_int64()
        # The shape is in the text's second line; the library checked it.
        head = text.split(b"\n", 2)[1].split()
        acc.n_features, acc.n_targets = int(head[1]), int(head[3])
        _lib.lxa_accumulator_rows(handle, byref(first), byref(rows))
        return acc

    def __getstate__(self):
        return {"text": self.dumps()}

    def __setstate__(self, state):
        other = Accumulator.loads(state["text"])
        self.handle, other.handle = other.handle, None
        self.n_features, self.n_targets = other.n_features, other.n_targets

    def fit(self, kind, n_components=None, center=True, scale=True, center_y=True,
            scale_y=True, variables=None, responses=None, cap=None, transform_y=None):
        """A library model (latentix._native.Model) fitted to the accumulated rows."""
        error = _Error()
        options = _P()
        error.check(_lib.lxa_options_create(byref(options), error.handle))
        try:
            error.check(_lib.lxa_options_set_kind(options, kind, error.handle))
            if n_components is None:
                error.check(_lib.lxa_options_set_component_cap(options, cap or 5, error.handle))
            error.check(_lib.lxa_options_set_components(options, int(n_components or 0),
                                                        error.handle), "n_components")
            # A switch, or the name of a choice ("pareto", ..., "none").
            scaled = scale != "none" if isinstance(scale, str) else bool(scale)
            scaled_y = scale_y != "none" if isinstance(scale_y, str) else bool(scale_y)
            error.check(_lib.lxa_options_set_scaling(options, int(bool(center)), int(scaled),
                                                     int(bool(center_y)), int(scaled_y),
                                                     error.handle))
            if isinstance(scale, str):
                error.check(_lib.lxa_options_set_column_scaling(
                    options, scale.encode(), None, error.handle), "scale")
            if isinstance(scale_y, str):
                error.check(_lib.lxa_options_set_column_scaling(
                    options, None, scale_y.encode(), error.handle), "scale_y")
            if transform_y:  # refused by a fit from statistics, with the library's message
                error.check(_lib.lxa_options_set_response_transform(
                    options, transform_y.encode(), error.handle), "transform_y")
            names = _names(variables)[0] if variables is not None else None
            ynames = _names(responses)[0] if responses is not None else None
            handle = _P()
            try:
                code = _interruptible(
                    lambda: _lib.lxa_accumulator_fit(self.handle, options, names, ynames,
                                                     byref(handle), error.handle),
                    lambda callback: _lib.lxa_options_set_progress(options, callback, None),
                    lambda: _lib.lxa_options_set_progress(options, _PROGRESS(), None))
            except BaseException:
                if handle:  # finished just before Ctrl-C: not kept
                    _lib.lxa_model_free(handle)
                raise
            error.check(code)
        finally:
            _lib.lxa_options_free(options)
        return _native.Model(handle)


def blocks(array, rows=DEFAULT_BLOCK_ROWS):
    """Blocks of `rows` rows of any array that slices by rows (a NumPy array or memmap, an
    h5py Dataset, a Zarr array): views where the array gives them, one block in memory at a
    time otherwise."""
    n = array.shape[0]
    for start in range(0, n, rows):
        yield array[start:start + rows]


def predict_blocks(estimator, X, method="predict", rows=DEFAULT_BLOCK_ROWS):
    """A fitted estimator's ``method`` (predict, transform, decision_function, class_values,
    predict_membership, ...: those that give one array row per object) over the rows of an
    array that slices by rows (a NumPy memmap, an h5py Dataset, a Zarr array), read one block
    of `rows` rows at a time; the blocks' results joined in row order. The library predicts
    every row on its own, so this is what one call on all the rows gives, for PCA, PLS, OPLS,
    PLS-DA, OPLS-DA and SIMCA alike. ValueError for an empty source."""
    function = getattr(estimator, method)
    parts = [function(np.asarray(block)) for block in blocks(X, rows)]
    if not parts:
        raise ValueError("the source holds no rows")
    return np.concatenate(parts)


def accumulate(chunks, n_targets=None, cv=None, n_rows=None):
    """An Accumulator of the blocks of an iterable: X blocks, or (X, Y) pairs, with the folds
    of cv over n_rows rows. ValueError for an empty source."""
    acc = None
    for chunk in chunks:
        X, Y = chunk if isinstance(chunk, tuple) else (chunk, None)
        x = _block(X, "X")
        if acc is None:
            targets = 0 if Y is None else _block(Y, "Y").shape[1]
            acc = Accumulator(x.shape[1], targets if n_targets is None else n_targets, cv=cv,
                              n_rows=n_rows)
            acc.y_1d = Y is not None and np.ndim(Y) == 1
        acc.add(x, Y)
    if acc is None or acc.n_rows == 0:
        raise ValueError("the source holds no rows")
    return acc


def _from_statistics(est):
    """A fit from statistics serves estimators without preprocessing (it cannot be applied to
    blocks already summed); the methods are absent otherwise. Validation comes from the
    accumulator's folds (fit_chunks, fit_accumulator)."""
    return est.preprocess is None


def _refitted_each_time(est):
    """partial_fit refits after every block: no validation plan there."""
    return _from_statistics(est) and est.cv is None


def _plan(est, cv):
    """The plan of fit_chunks(cv=...) or else the estimator's cv, as the library's text."""
    if cv is not None and est.cv is not None and plan_string(cv, None)[0] != plan_string(est.cv, None)[0]:
        raise ValueError("fit_chunks got cv=%r and the estimator has cv=%r: give one" % (cv, est.cv))
    return plan_string(cv if cv is not None else est.cv, None)[0]


class ChunkedFitMixin:
    """``fit_chunks``, ``partial_fit`` and ``fit_accumulator`` for the library's PCA and PLS
    estimators. The fitted attributes are those of ``fit`` that the statistics give
    (components_/loadings, weights, coefficients, explained variance, means and deviations,
    the limits, tables_); those that need every object (x_scores_, t2_, q_, fitted values)
    are not set: ``transform`` and ``predict_diagnostics`` give them block by block."""

    @available_if(_from_statistics)
    def fit_chunks(self, chunks, y=None, cv=None, n_rows=None):
        """Fits from an iterable of blocks of rows (PCA: X blocks; PLS: (X, Y) pairs), a
        memmap or any array that slices by rows (read in blocks of DEFAULT_BLOCK_ROWS),
        cross-validated in the same pass by cv (or the estimator's cv): contiguous:K,
        venetian:K, random:K:SEED or loo (a number K: contiguous:K), over n_rows rows (an
        array's own count when it has a shape; needed for all but venetian)."""
        if hasattr(chunks, "shape") and hasattr(chunks, "__getitem__"):
            if n_rows is None:
                n_rows = chunks.shape[0]
            if y is not None:
                chunks = zip(blocks(chunks), blocks(y))
                chunks = (tuple(pair) for pair in chunks)
            else:
                chunks = blocks(chunks)
        self._accumulator = accumulate(chunks, cv=_plan(self, cv), n_rows=n_rows)
        return self._fit_from_accumulator()

    @available_if(_refitted_each_time)
    def partial_fit(self, X, y=None):
        """Adds a block of rows (and its responses) to what earlier calls gave and refits
        from the statistics (cost: one decomposition of n_features²; fit_chunks fits once)."""
        x = _block(X, "X")
        acc = getattr(self, "_accumulator", None)
        if acc is None:
            targets = 0 if y is None else _block(y, "Y").shape[1]
            acc = self._accumulator = Accumulator(x.shape[1], targets)
            acc.y_1d = y is not None and np.ndim(y) == 1
        acc.add(x, y)
        return self._fit_from_accumulator()

    @available_if(_from_statistics)
    def fit_accumulator(self, accumulator):
        """Fits from an Accumulator built elsewhere (merged from workers, loaded from text),
        validated by its folds (the estimator's cv must be None or the same plan)."""
        if self.cv is not None and _plan(self, None) != accumulator.cv:
            raise ValueError("the estimator has cv=%r and the accumulator's folds are %s"
                             % (self.cv, accumulator.cv or "none"))
        self._accumulator = accumulator
        return self._fit_from_accumulator()

    def _chunked_kind(self, targets):
        if self._kinds[0] == _native.KIND_PCA:
            return _native.KIND_PCA
        if targets < 1:
            raise ValueError("%s needs responses: give (X, Y) blocks" % type(self).__name__)
        return _native.KIND_PLS1 if targets == 1 else _native.KIND_PLS2

    def _fit_from_accumulator(self):
        self._validate_params()
        acc = self._accumulator
        m = acc.n_features
        for name in ("feature_names_in_", "_number_names"):
            self.__dict__.pop(name, None)
        variables = ["x%d" % j for j in range(m)]
        kind = self._chunked_kind(acc.n_targets)
        responses = (["y%d" % r for r in range(acc.n_targets)]
                     if kind != _native.KIND_PCA else None)
        model = acc.fit(kind, self.n_components, self.center, self.scale,
                        getattr(self, "center_y", True), getattr(self, "scale_y", True),
                        variables, responses, transform_y=getattr(self, "transform_y", None))
        self.n_features_in_ = m
        self.n_objects_ = acc.n_rows
        _record(self, model, variables, responses, getattr(acc, "y_1d", False))
        self._training = None
        return self


def _record(est, model, variables, responses, y_1d):
    """The fitted attributes the statistics give (see ChunkedFitMixin)."""
    from ._data import variable_axis
    from ._tables import (_all_tables, _document, _none_if_nan, _per_component, _statistics,
                          _score_variances)
    est._library_model = model
    est.n_components_ = model.n_components
    est.components_in_use_ = model.in_use()
    est.object_names_ = None
    est.variable_names_ = variables
    est.variable_axis_, est.variable_unit_ = variable_axis(variables)
    est.preprocess_ = ""
    est.tables_, raw = _all_tables(est, model)
    est.x_loadings_ = raw["loadings"][0].copy()
    est.explained_variance_ratio_ = _per_component(model, "x_explained") / 100.0
    est.explained_variance_cv_ = _none_if_nan(_per_component(model, "x_val_explained") / 100.0)
    est.t2_limit_, est.q_limit_ = model.limits()
    doc = _document(model)
    est.score_variances_ = _score_variances(model, doc)
    kind, plan = model.plan
    est.validation_ = plan if kind == 2 else None
    est.recommended_n_components_ = None
    est.cv_scores_ = None
    est.x_mean_, est.x_std_ = _statistics(model, doc)
    est.figures_ = {"t2_limit": est.t2_limit_, "q_limit": est.q_limit_, "validation": est.validation_,
                    "recommended_n_components": None, "n_components": est.n_components_,
                    "objects": est.n_objects_, "method": model.method}
    if responses is None:
        est.components_ = est.x_loadings_.T.copy()
        est.explained_variance_ = _per_component(model, "eigenvalue")
        est.mean_ = est.x_mean_
        return
    est.response_names_ = responses
    est._y_1d = bool(y_1d)
    est.x_weights_ = raw["weights"][0].copy()
    est.y_loadings_ = raw["y_loadings"][0].copy()
    coefficients = raw["coefficients"][0]
    est.intercept_ = coefficients[0].copy()
    est.coef_ = coefficients[1:].T.copy()
    est.coef_scaled_ = raw["coefficients_scaled"][0].copy()
    est.explained_y_variance_ratio_ = _per_component(model, "y_explained") / 100.0
    k = model.n_responses
    est.rmsec_ = _per_component(model, "rmsec", k)
    est.r2_ = _per_component(model, "r2", k)
    est.explained_y_variance_cv_ = _none_if_nan(_per_component(model, "y_val_explained") / 100.0)
    validated = est.validation_ is not None
    est.rmsecv_ = _per_component(model, "rmsev", k) if validated else None
    est.q2_ = _per_component(model, "q2", k) if validated else None
    est.cv_predictions_ = None
