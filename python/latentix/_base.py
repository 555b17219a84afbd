"""The part PCA and PLSRegression share: checks, the library fit, labelled tables, pickling."""
import re

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_is_fitted

from . import _native
from ._data import check_x, have_pandas, object_names
from ._plans import plan_string
from .preprocessing import check_width, parse_steps

DEFAULT_MAX_COMPONENTS = 5
_AXIS_NAME = re.compile(r"^\s*([-+]?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)\s*(\S.*)?$")


def variable_axis(names):
    """(values, unit) when every name is a number with an optional common unit ("900 nm"),
    else (None, None)."""
    values, units = [], set()
    for name in names:
        match = _AXIS_NAME.match(str(name))
        if not match:
            return None, None
        values.append(float(match.group(1)))
        units.add((match.group(2) or "").strip())
    if len(units) != 1 or len(values) < 2:
        return None, None
    return np.asarray(values), units.pop() or None


class LatentixModel(BaseEstimator):
    """Shared machinery of the library's models (not an estimator on its own)."""

    _kind = None          # "pca" or "pls"
    _prefix = "PC"

    # ---- fitting ---------------------------------------------------------------------------
    def _check_switches(self):
        for name in ("center", "scale", "center_y", "scale_y"):
            if hasattr(self, name):
                value = getattr(self, name)
                if not isinstance(value, (bool, np.bool_)):
                    raise ValueError("%s must be True or False, got %r" % (name, value))
        a = self.n_components
        if a is not None:
            if isinstance(a, (bool, np.bool_)) or not isinstance(a, (int, np.integer)):
                raise ValueError("n_components must be None or a whole number, got %r" % (a,))
            if a < 1:
                raise ValueError("n_components must be at least 1, got %d" % a)

    def _fit_library(self, X, y, groups, kind):
        """Validates X (and y), fits the library's model and records every fitted attribute."""
        self._check_switches()
        names = object_names(X)
        if y is None:
            Xv = check_x(self, X, reset=True, min_samples=2)
            yv = None
        else:
            response_labels = _response_labels(y)
            Xv, yv = check_x(self, X, reset=True, y=y, y_required=True, min_samples=2)
        n, m = Xv.shape
        steps = parse_steps(self.preprocess)
        check_width(steps, m)
        plan, codes = plan_string(self.cv, groups)
        if codes is not None and codes.shape[0] != n:
            raise ValueError("groups has %d labels for %d objects" % (codes.shape[0], n))
        if yv is not None:
            self._y_1d = yv.ndim == 1
            Y = yv.reshape(n, -1)
            if Y.shape[1] == 0:
                raise ValueError("y has no response columns")
            self.response_names_ = (response_labels if response_labels is not None
                                    else ["y%d" % r for r in range(Y.shape[1])])
        else:
            Y = None
        options = dict(kind=kind, center=bool(self.center), scale=bool(self.scale),
                       center_y=bool(getattr(self, "center_y", True)),
                       scale_y=bool(getattr(self, "scale_y", True)),
                       steps=steps, plan=plan, groups=codes,
                       objects=([str(v) for v in names] if names is not None
                                else [str(i) for i in range(n)]),
                       variables=(list(map(str, self.feature_names_in_))
                                  if hasattr(self, "feature_names_in_")
                                  else ["x%d" % j for j in range(m)]),
                       responses=(list(map(str, self.response_names_)) if Y is not None
                                  else None),
                       threads=_threads(getattr(self, "n_jobs", None)))
        model = _fit_default(Xv, Y, self.n_components, options)
        self._record(model, Xv, Y, names)
        # Kept (as copies: the caller may change its arrays) for validate() and
        # transform(X, Y), which refit with a test set; not pickled.
        self._training = (Xv.copy(), None if Y is None else Y.copy(), options)
        return self

    def _record(self, model, X, Y, names):
        n, m = X.shape
        self._library_model = model
        self.n_components_ = model.n_components
        self.object_names_ = names if names is not None else list(range(n))
        variables = (list(self.feature_names_in_) if hasattr(self, "feature_names_in_")
                     else ["x%d" % j for j in range(m)])
        self.variable_names_ = variables
        self.variable_axis_, self.variable_unit_ = variable_axis(variables)
        self.preprocess_ = parse_steps(self.preprocess)
        self._set_tables(model, Y)

    # ---- labels ----------------------------------------------------------------------------
    def _component_labels(self, count=None):
        count = self.n_components_ if count is None else count
        return ["%s%d" % (self._prefix, a + 1) for a in range(count)]

    # ---- documents and pickling --------------------------------------------------------------
    def to_document(self):
        """The model as the library's JSON model document (a str), as `latentix --save`
        writes it; ``from_document`` reads it back."""
        check_is_fitted(self, "n_components_")
        return self._library_model.document()

    @classmethod
    def from_document(cls, document):
        """A fitted estimator from a model document (str, bytes or a path); see
        ``latentix.from_document``. ValueError when the document holds another kind."""
        from ._document import from_document
        est = from_document(document)
        if not isinstance(est, cls):
            raise ValueError("the document holds a %s model, not a %s"
                             % (type(est).__name__, cls.__name__))
        return est

    def __getstate__(self):
        state = self.__dict__.copy()
        model = state.pop("_library_model", None)
        state.pop("_training", None)
        if model is not None:
            state["_library_document"] = model.document()
        return state

    def __setstate__(self, state):
        document = state.pop("_library_document", None)
        self.__dict__.update(state)
        if document is not None:
            self._library_model = _native.load(document)

    # ---- new objects -----------------------------------------------------------------------
    def _check_new(self, X):
        check_is_fitted(self, "n_components_")
        return check_x(self, X, reset=False)

    def predict_diagnostics(self, X):
        """Per new object: the predicted responses (PLS, original units; one column per
        response), ``T2`` (Hotelling), ``Q`` (squared residual), the model's 95 % limits
        ``T2 limit`` and ``Q limit`` (also in ``t2_limit_``/``q_limit_``), and ``outside``
        (True beyond either limit). A DataFrame indexed by X's index when pandas is
        installed, else a dict of arrays. A version 1 document holds no loadings: T², Q and
        the limits are then NaN and ``outside`` False."""
        names = object_names(X)
        Xv = self._check_new(X)
        result = self._library_model.predict(Xv)
        rows = names if names is not None else list(range(Xv.shape[0]))
        columns, data = [], []
        if result.get("y") is not None:
            for r, name in enumerate(self.response_names_):
                columns.append(str(name))
                data.append(result["y"][:, r])
        for key, label in (("t2", "T2"), ("q", "Q")):
            columns.append(label)
            data.append(result[key])
        h = Xv.shape[0]
        for label, limit in (("T2 limit", self.t2_limit_), ("Q limit", self.q_limit_)):
            columns.append(label)
            data.append(np.full(h, np.nan if limit is None else limit))
        columns.append("outside")
        data.append(result["outside"].astype(bool))
        if not have_pandas():
            return dict(zip(columns, data))
        import pandas as pd
        return pd.DataFrame(dict(zip(columns, data)), index=rows, columns=columns)

    def _more_tags(self):
        tags = {"preserves_dtype": [np.float64]}
        steps = parse_steps(self.preprocess) if _parses(self.preprocess) else ""
        xfail = {}
        if "snv" in steps.split(",") or "msc" in steps.split(","):
            xfail["check_estimators_dtypes"] = (
                "the check's integer data (values 0, 1, 2 in rows of five) has constant rows, "
                "which SNV and MSC cannot scale: a ValueError naming the row, as intended")
        if "msc" in steps.split(",") and self._kind == "pls":
            xfail["check_regressors_train"] = (
                "MSC regresses each row on the mean row, which for the check's random, centred "
                "features is close to zero: the correction removes the signal and R² stays "
                "below the check's 0.5, as it should")
        if xfail:
            tags["_xfail_checks"] = xfail
        return tags


def _parses(preprocess):
    try:
        parse_steps(preprocess)
        return True
    except ValueError:
        return False


def _threads(n_jobs):
    """The library's thread count for n_jobs (None and 1: one; -1: one per fold)."""
    if n_jobs is None:
        return 1
    if isinstance(n_jobs, (bool, np.bool_)) or not isinstance(n_jobs, (int, np.integer)) \
            or n_jobs == 0 or n_jobs < -1:
        raise ValueError("n_jobs must be None, -1 or a positive number, got %r" % (n_jobs,))
    return 0 if n_jobs == -1 else int(n_jobs)


def _fit_default(X, Y, n_components, options):
    """Fits n_components, or for None the most the data support up to five: the library
    refuses a count it cannot support (smallest training set, rank), so fewer are tried."""
    if n_components is not None:
        return _native.fit(X, Y, n_components, **options)
    n, m = X.shape
    count = min(DEFAULT_MAX_COMPONENTS, m, n - 1 if options["center"] else n)
    count = max(count, 1)
    while True:
        try:
            return _native.fit(X, Y, count, **options)
        except ValueError as error:
            if count == 1 or not _native.is_too_many_components(error):
                raise
            count -= 1


def _response_labels(y):
    from ._data import response_names
    return response_names(y)
