"""Spectral preprocessing as scikit-learn transformers.

Each transformer runs the analysis library's own step, so a ``Pipeline`` of these and a model
fitted with ``preprocess=[...]`` see the same numbers to the last bit. All work row by row
along the variables (columns); the variables must be in their natural (wavelength) order for
Savitzky-Golay.

The estimators' ``preprocess`` parameter accepts a list of these transformers or the command's
step strings (``"snv"``, ``"msc"``, ``"sg:15:2:1"``), and then refits them inside every
validation fold.
"""
import numbers

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted

from . import _native
from ._data import check_x

__all__ = ["SNV", "MSC", "SavitzkyGolay", "parse_steps"]

_DTYPES_REASON = ("the check's integer data (values 0, 1, 2 in rows of five) has constant rows, "
                  "which this step cannot scale: a ValueError naming the row, as intended")


def check_width(steps, m):
    """ValueError when X's m variables are too few for a step (SNV and MSC need two, a
    Savitzky-Golay window its width); the library checks the same, this says it in
    scikit-learn's terms."""
    for step in filter(None, steps.split(",")):
        if step.startswith("sg:"):
            try:
                need = int(step.split(":")[1])
            except (IndexError, ValueError):
                continue  # malformed: the library names it
        elif step in ("snv", "msc"):
            need = 2
        else:
            continue
        if m < need:
            raise ValueError("preprocessing step %r needs at least %d variables; X has %d "
                             "feature(s)" % (step, need, m))


class _Step(TransformerMixin, BaseEstimator):
    """Common part: validation of X, feature names, and the library call."""

    def _check(self, X, reset):
        return check_x(self, X, reset=reset)

    def get_feature_names_out(self, input_features=None):
        check_is_fitted(self, "n_features_in_")
        if input_features is not None:
            input_features = np.asarray(input_features, dtype=object)
            if len(input_features) != self.n_features_in_:
                raise ValueError("input_features should have length %d, got %d"
                                 % (self.n_features_in_, len(input_features)))
            return input_features
        names = getattr(self, "feature_names_in_", None)
        if names is not None:
            return np.asarray(names, dtype=object)
        return np.asarray(["x%d" % i for i in range(self.n_features_in_)], dtype=object)


class SNV(_Step):
    """Standard normal variate: each row centred on its own mean and divided by its own
    standard deviation (n - 1 in the denominator). Stateless; needs at least two variables and
    rows that are not constant.
    """

    def fit(self, X, y=None):
        X = self._check(X, reset=True)
        check_width("snv", X.shape[1])
        return self

    def transform(self, X):
        check_is_fitted(self, "n_features_in_")
        X = self._check(X, reset=False)
        return _native.preprocess(self.to_step(), X)

    def to_step(self):
        return "snv"

    def _more_tags(self):
        return {"stateless": True,
                "_xfail_checks": {"check_estimators_dtypes": _DTYPES_REASON}}


class MSC(_Step):
    """Multiplicative scatter correction: each row x regressed on a reference spectrum r
    (x = intercept + slope * r); the corrected row is (x - intercept) / slope.

    ``reference`` (optional, length n_features) fixes the reference; by default ``fit`` takes
    the mean of the training rows, kept in ``reference_``.
    """

    def __init__(self, reference=None):
        self.reference = reference

    def fit(self, X, y=None):
        X = self._check(X, reset=True)
        check_width("msc", X.shape[1])
        if self.reference is None:
            self.reference_ = _native.msc_reference(X)
        else:
            reference = np.asarray(self.reference, dtype=np.float64)
            if reference.ndim != 1 or reference.shape[0] != X.shape[1]:
                raise ValueError("MSC reference must be one value per variable (%d), got shape %s"
                                 % (X.shape[1], reference.shape))
            if not np.all(np.isfinite(reference)):
                raise ValueError("MSC reference holds a value that is not a finite number")
            self.reference_ = reference.copy()
        return self

    def transform(self, X):
        check_is_fitted(self, "reference_")
        X = self._check(X, reset=False)
        return _native.preprocess(self.to_step(), X, reference=self.reference_)

    def to_step(self):
        return "msc"

    def _more_tags(self):
        return {"_xfail_checks": {"check_estimators_dtypes": _DTYPES_REASON}}


class SavitzkyGolay(_Step):
    """Savitzky-Golay smoothing or derivative along the variables.

    window: odd number of points; order: polynomial order below the window; deriv: 0 (smooth),
    1 or 2. The result is per unit variable spacing (as SciPy's ``savgol_filter`` with
    ``delta=1``); the first and last window/2 points come from the polynomial fitted to the
    first and last window (SciPy's ``mode="interp"``). Stateless.
    """

    def __init__(self, window=15, order=2, deriv=0):
        self.window = window
        self.order = order
        self.deriv = deriv

    def _check_params(self):
        for name in ("window", "order", "deriv"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, numbers.Integral):
                raise ValueError("SavitzkyGolay %s must be an integer, got %r" % (name, value))
        if self.window < 1 or self.window % 2 == 0:
            raise ValueError("SavitzkyGolay window must be a positive odd number, got %d"
                             % self.window)
        if not 0 <= self.order < self.window:
            raise ValueError("SavitzkyGolay order must be at least 0 and below the window (%d), "
                             "got %d" % (self.window, self.order))
        if self.deriv not in (0, 1, 2):
            raise ValueError("SavitzkyGolay deriv must be 0, 1 or 2, got %d" % self.deriv)
        if self.deriv > self.order:
            raise ValueError("SavitzkyGolay deriv (%d) cannot exceed the polynomial order (%d)"
                             % (self.deriv, self.order))

    def fit(self, X, y=None):
        """Checks the parameters and records the number of variables (stateless: the width
        is checked against the window by transform)."""
        self._check_params()
        self._check(X, reset=True)
        return self

    def transform(self, X):
        check_is_fitted(self, "n_features_in_")
        self._check_params()
        X = self._check(X, reset=False)
        check_width(self.to_step(), X.shape[1])
        return _native.preprocess(self.to_step(), X)

    def to_step(self):
        return "sg:%d:%d:%d" % (self.window, self.order, self.deriv)

    def _more_tags(self):
        return {"stateless": True, "_xfail_checks": {
            "check_fit_idempotent": "the check's data has two variables, fewer than any "
            "Savitzky-Golay window (3 or more): a ValueError, as intended"}}


def parse_steps(preprocess):
    """The estimators' ``preprocess`` parameter as the library's step string.

    Accepts None, a step string (``"snv,sg:15:2:1"``), one transformer, or a list mixing
    transformers and step strings. MSC with a fixed reference cannot be refitted per fold and is
    refused here.
    """
    if preprocess is None:
        return ""
    if isinstance(preprocess, str):
        items = [preprocess]
    elif isinstance(preprocess, _Step):
        items = [preprocess]
    else:
        try:
            items = list(preprocess)
        except TypeError:
            raise ValueError("preprocess must be None, a step string, a transformer or a list of "
                             "them; got %r" % (preprocess,)) from None
    parts = []
    for item in items:
        if isinstance(item, str):
            parts.extend(p.strip() for p in item.split(",") if p.strip())
        elif isinstance(item, MSC):
            if item.reference is not None:
                raise ValueError("preprocess: MSC with a fixed reference cannot be used inside a "
                                 "model (its reference is refitted on the training rows)")
            parts.append("msc")
        elif isinstance(item, SavitzkyGolay):
            item._check_params()
            parts.append(item.to_step())
        elif isinstance(item, _Step):
            parts.append(item.to_step())
        else:
            raise ValueError("preprocess: %r is neither a step string nor one of SNV, MSC, "
                             "SavitzkyGolay" % (item,))
    return ",".join(parts)

