"""Preprocessing as scikit-learn transformers.

Each transformer runs the analysis library's own step, so a ``Pipeline`` of these and a model
fitted with ``preprocess=[...]`` see the same numbers to the last bit. All work row by row
along the variables (columns); the variables must be in their natural (wavelength) order for
the steps that look at neighbours (Savitzky-Golay, gap-segment derivatives, baselines).

One transformer per step (``SNV``, ``MSC``, ``SavitzkyGolay``, ``Area``, ``UnitLength``,
``Maximum``, ``InternalStandard``, ``PQN``, ``Log``, ``Log10``, ``Log1p``, ``Detrend``, ``EMSC``,
``ALS``, ``ArPLS``, ``NorrisWilliams``) and ``Steps("pqn,log10:1")`` for any list in the
library's text form. The steps that need a variable axis (``Detrend``, ``EMSC`` of degree 1 or
more, ``Area(trapezoid=True)``) take it from the feature names when they are the same text
around a number ("900 nm"), and from the column positions when X has no feature names; the
library's formulas are in the README.

The estimators' ``preprocess`` parameter accepts a list of these transformers or the step
strings (``"snv"``, ``"msc"``, ``"sg:15:2:1"``, ``"pqn"``, ...), and then refits them inside every
validation fold.
"""
import ctypes
import numbers

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted

from ctypes import POINTER, byref, c_char_p, c_int32, c_int64, c_void_p

from . import _native
from ._data import check_x

__all__ = ["SNV", "MSC", "SavitzkyGolay", "Area", "UnitLength", "Maximum", "InternalStandard",
           "PQN", "Log", "Log10", "Log1p", "Detrend", "EMSC", "ALS", "ArPLS", "NorrisWilliams",
           "Steps", "StepList", "parse_steps", "step_forms"]

# ---- the library's fitted steps (include/latentix/analysis.h, "preprocessing on its own") ----
_lib = _native._lib
for _name, _restype, _args in (
        ("lxa_preprocessing_forms", c_char_p, []),
        ("lxa_preprocessing_check", c_int32, [c_char_p, c_int32, c_void_p, c_void_p]),
        ("lxa_steps_create", c_int32, [c_char_p, POINTER(c_void_p), c_void_p]),
        ("lxa_steps_free", None, [c_void_p]),
        ("lxa_steps_fit", c_int32, [c_void_p, _native._D, c_int32, c_int32, c_int64, c_int64,
                                    c_void_p, _native._D, c_void_p]),
        ("lxa_steps_apply", c_int32, [c_void_p, _native._D, c_int32, c_int32, c_int64, c_int64,
                                      _native._D, c_void_p]),
        ("lxa_steps_save_string", c_int32, [c_void_p, POINTER(c_void_p), c_void_p]),
        ("lxa_steps_load_string", c_int32, [c_char_p, POINTER(c_void_p), c_void_p])):
    _function = getattr(_lib, _name)
    _function.restype = _restype
    _function.argtypes = _args


def step_forms():
    """The library's step forms, e.g. ``["snv", "msc", "sg:WINDOW:ORDER:DERIV", ...]``."""
    return _lib.lxa_preprocessing_forms().decode().split("\n")


def check_steps(steps, m=0, names=None):
    """ValueError with the library's message when the step list is not in its grammar or, for
    m > 0, does not fit m variables (named names, if given)."""
    error = _native._Error()
    array, keep = None, None
    if m and names is not None:
        array, _, keep = _native._name_block(names)
    error.check(_lib.lxa_preprocessing_check(steps.encode("utf-8"), m, array, error.handle))
    del keep


class _Handle:
    """Owns one LxaSteps handle."""

    def __init__(self):
        self.p = c_void_p()

    def __del__(self):
        if self.p:
            _lib.lxa_steps_free(self.p)
            self.p = None


def _fit_state(steps, X, names):
    """Fits the steps to the rows of X; the fitted steps as the library's document, and X
    preprocessed."""
    error = _native._Error()
    handle = _Handle()
    error.check(_lib.lxa_steps_create(steps.encode("utf-8"), byref(handle.p), error.handle),
                "preprocess")
    X = _native._as_input(X)
    rows, cols = X.shape
    out = np.empty((rows, cols), dtype=np.float64)
    rs, cs = _native._strides(X)
    keep = _native._names(names)[0] if names is not None else None
    error.check(_lib.lxa_steps_fit(handle.p, _native._ptr(X), rows, cols, rs, cs, keep,
                                   _native._ptr(out), error.handle))
    text = c_void_p()
    error.check(_lib.lxa_steps_save_string(handle.p, byref(text), error.handle))
    try:
        state = ctypes.string_at(text.value).decode("utf-8")
    finally:
        _native._lib.lxa_string_free(text)
    return state, out


def _apply_state(state, X):
    """The fitted steps of a document applied to the rows of X."""
    error = _native._Error()
    handle = _Handle()
    error.check(_lib.lxa_steps_load_string(state.encode("utf-8"), byref(handle.p), error.handle))
    X = _native._as_input(X)
    rows, cols = X.shape
    out = np.empty((rows, cols), dtype=np.float64)
    rs, cs = _native._strides(X)
    error.check(_lib.lxa_steps_apply(handle.p, _native._ptr(X), rows, cols, rs, cs,
                                     _native._ptr(out), error.handle))
    return out

_DTYPES_REASON = ("the check's integer data (values 0, 1, 2 in rows of five) has constant rows, "
                  "which this step cannot scale: a ValueError naming the row, as intended")


def check_width(steps, m, names=None):
    """ValueError when X's m variables do not suit a step (SNV and MSC need two, a window its
    width, a polynomial more variables than its degree, ...): the library's own check, said in
    scikit-learn's terms too."""
    try:
        check_steps(steps, m, names)
    except ValueError as error:
        if getattr(error, "code", None) != _native.ERROR_MODEL:
            raise
        raise ValueError("%s; X has %d feature(s)" % (error, m)) from None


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


def _number_text(value, what):
    """A parameter as the step text takes it (the library checks its range)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError("%s must be a number, got %r" % (what, value))
    if isinstance(value, numbers.Integral):
        return "%d" % value
    return repr(float(value))


def _whole_text(value, what):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError("%s must be an integer, got %r" % (what, value))
    return "%d" % value


_ZERO_ROWS = ("the check's integer data holds rows of zeros, which this step cannot divide by "
              "their area, length, maximum or internal standard: a ValueError naming the row, "
              "as intended")
_NEGATIVE_DATA = ("the check's random data has rows whose largest value or median quotient is "
                  "negative, which this step refuses by its definition: a ValueError naming the "
                  "row, as intended")
_TWO_VARIABLES = ("the check's data has two variables, fewer than the step's second differences, "
                  "gap and segment or polynomial with a reference need: a ValueError naming the "
                  "step, as intended")
_NEGATIVE_DATA_CHECKS = ("check_estimators_fit_returns_self", "check_pipeline_consistency",
                         "check_estimators_overwrite_params", "check_estimators_pickle",
                         "check_transformer_data_not_an_array", "check_transformer_general",
                         "check_transformer_preserve_dtypes")
_TWO_VARIABLE_CHECKS = ("check_estimators_fit_returns_self", "check_estimators_overwrite_params",
                        "check_fit_check_is_fitted", "check_n_features_in", "check_fit_idempotent")


def _tags(stateless, **xfail):
    tags = {"stateless": stateless}
    if xfail:
        tags["_xfail_checks"] = xfail
    return tags


class _LibraryStep(_Step):
    """A step fitted and applied by the library's LxaSteps: ``fit`` keeps the fitted steps as
    the library's text (``state_``: a reference spectrum for PQN, EMSC and MSC), ``transform``
    applies them. Subclasses give ``to_step()``."""

    def _fit(self, X):
        X = self._check(X, reset=True)
        steps = self.to_step()
        names = getattr(self, "feature_names_in_", None)
        names = None if names is None else [str(n) for n in names]
        check_width(steps, X.shape[1], names)
        self.state_, out = _fit_state(steps, X, names)
        self.steps_ = steps
        return out

    def fit(self, X, y=None):
        self._fit(X)
        return self

    def fit_transform(self, X, y=None, **fit_params):
        """Fits and returns the training rows preprocessed (the same bits as fit then
        transform)."""
        return self._fit(X)

    def transform(self, X):
        check_is_fitted(self, "state_")
        X = self._check(X, reset=False)
        return _apply_state(self.state_, X)


class StepList(_LibraryStep):
    """Any list of steps in the library's text form, e.g. ``StepList("pqn,log10:1")`` or
    ``StepList("snv,detrend:2")``, fitted and applied in order. ``Steps(text)`` makes one."""

    def __init__(self, text="snv"):
        self.text = text

    def to_step(self):
        if not isinstance(self.text, str):
            raise ValueError("StepList takes the steps as one string, e.g. \"pqn,log10:1\"; got %r"
                             % (self.text,))
        check_steps(self.text)
        return ",".join(p.strip() for p in self.text.split(",") if p.strip())

    def _more_tags(self):
        return {"_xfail_checks": {"check_estimators_dtypes": _DTYPES_REASON}}


def Steps(text):
    """A transformer for any list of steps in the library's text form: ``Steps("pqn,log10:1")``
    (a ``StepList``; a class named ``Steps`` would be named "steps" by ``make_pipeline``, which
    is the ``Pipeline``'s own parameter)."""
    return StepList(text)


class Area(_LibraryStep):
    """Each row divided by its area: the sum of its absolute values, or with
    ``trapezoid=True`` the trapezoid area of its absolute values over the variable axis."""

    def __init__(self, trapezoid=False):
        self.trapezoid = trapezoid

    def to_step(self):
        if not isinstance(self.trapezoid, (bool, np.bool_)):
            raise ValueError("Area trapezoid must be True or False, got %r" % (self.trapezoid,))
        return "area:trapz" if self.trapezoid else "area"

    def _more_tags(self):
        return _tags(True, check_estimators_dtypes=_ZERO_ROWS)


class UnitLength(_LibraryStep):
    """Each row divided by its Euclidean length."""

    def to_step(self):
        return "unit"

    def _more_tags(self):
        return _tags(True, check_estimators_dtypes=_ZERO_ROWS)


class Maximum(_LibraryStep):
    """Each row divided by its largest value (which must be positive)."""

    def to_step(self):
        return "max"

    def _more_tags(self):
        # Its refusals need a row with no positive value, which the random data of these
        # two checks happens not to hold.
        checks = set(_NEGATIVE_DATA_CHECKS) - {"check_estimators_fit_returns_self",
                                               "check_estimators_overwrite_params"}
        xfail = dict.fromkeys(checks, _NEGATIVE_DATA)
        return _tags(True, check_estimators_dtypes=_ZERO_ROWS, **xfail)


class InternalStandard(_LibraryStep):
    """Each row divided by its value at one variable (an internal standard): ``variable`` is a
    feature name, or a column number counting from 1."""

    def __init__(self, variable=1):
        self.variable = variable

    def to_step(self):
        if isinstance(self.variable, bool) or not isinstance(self.variable, (str, numbers.Integral)):
            raise ValueError("InternalStandard variable must be a feature name or a column "
                             "number (from 1), got %r" % (self.variable,))
        return "norm:%s" % self.variable

    def _more_tags(self):
        return _tags(True, check_estimators_dtypes=_ZERO_ROWS)


class PQN(_LibraryStep):
    """Probabilistic quotient normalisation: each row divided by the median of its quotients
    against the median spectrum of the training rows (``fit`` keeps it in ``state_``)."""

    def to_step(self):
        return "pqn"

    def _more_tags(self):
        xfail = dict.fromkeys(_NEGATIVE_DATA_CHECKS, _NEGATIVE_DATA)
        return _tags(False, check_estimators_dtypes=_ZERO_ROWS, **xfail)


class _Logarithm(_LibraryStep):
    _name = "log"

    def __init__(self, offset=0.0):
        self.offset = offset

    def to_step(self):
        text = self._name if self.offset == 0 else "%s:%s" % (
            self._name, _number_text(self.offset, type(self).__name__ + " offset"))
        check_steps(text)
        return text

    def _more_tags(self):
        return {"stateless": True}


class Log(_Logarithm):
    """ln(x + offset) of every value (x + offset must be positive)."""
    _name = "log"


class Log10(_Logarithm):
    """log10(x + offset) of every value (x + offset must be positive)."""
    _name = "log10"


class Log1p(_Logarithm):
    """ln(1 + x + offset) of every value (1 + x + offset must be positive)."""
    _name = "log1p"


class Detrend(_LibraryStep):
    """Each row minus its least-squares polynomial of the given degree over the variable axis."""

    def __init__(self, degree=1):
        self.degree = degree

    def to_step(self):
        text = "detrend:" + _whole_text(self.degree, "Detrend degree")
        check_steps(text)
        return text

    def _more_tags(self):
        return {"stateless": True}


class EMSC(_LibraryStep):
    """Extended multiplicative scatter correction: each row regressed on the mean of the
    training rows (kept in ``state_``) and a polynomial of the given degree over the variable
    axis; the corrected row is (x - polynomial part) / reference coefficient. Degree 0 is MSC."""

    def __init__(self, degree=2):
        self.degree = degree

    def to_step(self):
        text = "emsc:" + _whole_text(self.degree, "EMSC degree")
        check_steps(text)
        return text

    def _more_tags(self):
        xfail = dict.fromkeys(_TWO_VARIABLE_CHECKS, _TWO_VARIABLES) if self.degree == 1 else {}
        return _tags(False, check_estimators_dtypes=_DTYPES_REASON, **xfail)


class ALS(_LibraryStep):
    """Asymmetric least squares baseline removed from each row: ``lam`` the smoothness
    penalty (> 0), ``p`` the weight of points above the baseline (0 < p < 1), ``iterations``
    the weighted solves."""

    def __init__(self, lam=1e5, p=0.01, iterations=10):
        self.lam = lam
        self.p = p
        self.iterations = iterations

    def to_step(self):
        text = "als:%s:%s:%s" % (_number_text(self.lam, "ALS lam"), _number_text(self.p, "ALS p"),
                                 _whole_text(self.iterations, "ALS iterations"))
        check_steps(text)
        return text

    def _more_tags(self):
        return _tags(True, **dict.fromkeys(_TWO_VARIABLE_CHECKS, _TWO_VARIABLES))


class ArPLS(_LibraryStep):
    """Asymmetrically reweighted penalized least squares baseline removed from each row:
    ``lam`` the smoothness penalty, ``ratio`` the relative change of the weights that stops the
    reweighting."""

    def __init__(self, lam=1e5, ratio=0.001):
        self.lam = lam
        self.ratio = ratio

    def to_step(self):
        text = "arpls:%s:%s" % (_number_text(self.lam, "ArPLS lam"),
                                _number_text(self.ratio, "ArPLS ratio"))
        check_steps(text)
        return text

    def _more_tags(self):
        return _tags(True, **dict.fromkeys(_TWO_VARIABLE_CHECKS, _TWO_VARIABLES))


class NorrisWilliams(_LibraryStep):
    """Gap-segment derivative: the row averaged over ``segment`` (odd) neighbours, then the
    first (``deriv=1``) or second (``deriv=2``) difference of the averages ``gap`` variables
    to either side, per variable index; the edges repeat the first and last values."""

    def __init__(self, gap=5, segment=5, deriv=1):
        self.gap = gap
        self.segment = segment
        self.deriv = deriv

    def to_step(self):
        text = "norris:%s:%s:%s" % (_whole_text(self.gap, "NorrisWilliams gap"),
                                    _whole_text(self.segment, "NorrisWilliams segment"),
                                    _whole_text(self.deriv, "NorrisWilliams deriv"))
        check_steps(text)
        return text

    def _more_tags(self):
        return _tags(True, **dict.fromkeys(_TWO_VARIABLE_CHECKS, _TWO_VARIABLES))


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
            raise ValueError("preprocess: %r is neither a step string nor one of the "
                             "transformers of latentix.preprocessing" % (item,))
    return ",".join(parts)

