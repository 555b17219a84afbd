"""The part the estimators share: the parameter table, one fit path through the library,
labelled tables, documents and pickling, new objects by column name."""
import threading
import warnings
from collections import namedtuple
from numbers import Integral

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils._param_validation import Interval, InvalidParameterError, Options, StrOptions
from sklearn.utils.validation import check_is_fitted

from . import _native
from ._data import (check_unique, check_x, column_labels, frame, have_pandas, number_labels,
                    object_names, select_by_name, variable_axis)
from ._document import from_document as _read_document
from ._document import parameters, restore
from ._plans import plan_string
from .preprocessing import _Step, check_width, parse_steps

DEFAULT_MAX_COMPONENTS = 5

# What LatentixModel.contributions returns: per object and variable the contributions to T²
# and Q and the signed residual.
Contributions = namedtuple("Contributions", ["t2", "q", "residuals"])


class DataWarning(UserWarning):
    """The data leave some of the model's figures undefined (a constant response, constant
    variables); the message names the cause."""


_SWITCH = [bool, np.bool_]
_SCALINGS = {"auto", "pareto", "range", "level", "none"}


def _choice(scale):
    """A scaling parameter as the library takes it: a switch, or the name of a choice."""
    return scale if isinstance(scale, str) else bool(scale)


class LatentixModel(BaseEstimator):
    """Shared machinery of the library's models (not an estimator on its own)."""

    _kinds = ()           # the library's kind codes this class fits
    _prefix = "PC"

    # Every parameter and what it may hold, checked by scikit-learn's _validate_params() at
    # the start of fit; the estimators add their own.
    _parameter_constraints = {
        "n_components": [Interval(Integral, 1, None, closed="left"), None],
        "center": _SWITCH,
        "scale": _SWITCH + [Options(str, _SCALINGS)],
        "preprocess": [None, str, list, tuple, _Step],
        "cv": [None, bool, Interval(Integral, 2, None, closed="left"), str],
        "n_jobs": [None, Interval(Integral, 1, None, closed="left"), Options(Integral, {-1})],
        "missing": [StrOptions({"nipals", "error"})],
        "missing_projection": [StrOptions({"pmp", "scp", "tsr"})],
        "method": [StrOptions({"auto", "nipals", "gram", "svd", "krylov", "kernel"})],
    }

    def __init__(self, n_components=None, center=True, scale=True, preprocess=None, cv=None,
                 n_jobs=None, missing="nipals", missing_projection="pmp", method="auto"):
        self.n_components = n_components
        self.center = center
        self.scale = scale
        self.preprocess = preprocess
        self.cv = cv
        self.n_jobs = n_jobs
        self.missing = missing
        self.missing_projection = missing_projection
        self.method = method

    # ---- fitting ---------------------------------------------------------------------------
    def _fit_with_y(self, X, y, groups):
        if y is None:
            raise ValueError("%s requires y to be passed, but the target y is None"
                             % type(self).__name__)
        return self._fit(X, y, groups)

    def _check_data(self, X, y):
        """(X, Y, classes) as float64 arrays and class labels for the library; estimators
        with responses or classes override it. Records feature names and counts."""
        return check_x(self, X, reset=True, min_samples=2), None, None

    def _kind_code(self, Y):
        return self._kinds[0]

    def _library_components(self):
        """The component count the library fits (None: as many as the data support)."""
        return self.n_components

    def _kind_options(self):
        """Options of the kind beyond the common ones, as a picklable callable given the
        library's options and error handles (None: none)."""
        return None

    def _fit(self, X, y=None, groups=None):
        """Checks the parameters and the data, fits the library's model and records every
        fitted attribute."""
        request, Xv, Y, names, variables = self._request(X, y, groups)
        # The training data are kept (as copies: the caller may change its arrays) for
        # validate() and transform(X, Y), which refit with a test set. X is copied beside the
        # fit (both release the GIL): a large copy into new memory costs as much as a fast fit.
        with _Copy(Xv, X) as training_x:
            model = _native.fit(request)
        self._record(model, Xv, Y, names, variables)
        self._training = request.copy(x=training_x.result, y=None if Y is None else Y.copy())
        self._check_supported()
        return self

    def _request(self, X, y=None, groups=None):
        """The library request a fit of X (and y) makes, after the checks of the parameters and
        the data; with the checked arrays and the object and variable names."""
        self._validate_params()
        if isinstance(self.n_components, (bool, np.bool_)):
            raise InvalidParameterError("The 'n_components' parameter of %s must be an int in "
                                        "the range [1, inf) or None. Got %r instead."
                                        % (type(self).__name__, self.n_components))
        names = object_names(X)
        labels = column_labels(X)
        if labels is not None:
            check_unique(labels, "X")
        Xv, Y, classes = self._check_data(X, y)
        n, m = Xv.shape
        self._number_names = (number_labels(labels) if not hasattr(self, "feature_names_in_")
                              else None)
        variables = (list(self.feature_names_in_) if hasattr(self, "feature_names_in_")
                     else self._number_names or ["x%d" % j for j in range(m)])
        steps = parse_steps(self.preprocess)
        if steps:  # no steps suit any width
            check_width(steps, m, [str(v) for v in variables])
        plan, codes = plan_string(self.cv, groups)
        if codes is not None and codes.shape[0] != n:
            raise ValueError("groups has %d labels for %d objects" % (codes.shape[0], n))
        request = _native.Request(
            kind=self._kind_code(Y), components=self._library_components(), x=Xv, y=Y,
            classes=classes,
            center=bool(self.center),
            scale=_choice(self.scale),
            center_y=bool(getattr(self, "center_y", True)),
            scale_y=_choice(getattr(self, "scale_y", True)), steps=steps, plan=plan, groups=codes,
            objects=list(map(str, names if names is not None else range(n))),
            variables=[str(v) for v in variables],
            responses=(list(map(str, self.response_names_)) if Y is not None else None),
            threads=_threads(self.n_jobs), missing=self.missing,
            projection=self.missing_projection,
            jackknife=_jackknife(getattr(self, "jackknife", None), plan),
            object_contributions=getattr(self, "_object_contributions", False))
        if getattr(self, "transform_y", None) is not None:
            request = request.copy(transform_y=self.transform_y)
        if getattr(self, "method", "auto") != "auto":
            request = request.copy(method=self.method)
        extra = self._kind_options()
        if extra is not None:
            request = request.copy(kind_options=extra)
        if request.components is None:  # as many as the data support, up to the default
            request = request.copy(components=0, cap=DEFAULT_MAX_COMPONENTS)
        return request, Xv, Y, names, variables

    def _record(self, model, X, Y, names, variables):
        n, m = X.shape
        self._library_model = model
        self.n_components_ = model.n_components
        self.components_in_use_ = model.in_use()
        self.method_ = model.method  # the decomposition that ran ("nipals", "gram", ...)
        self.object_names_ = names if names is not None else list(range(n))
        self.variable_names_ = variables
        self.variable_axis_, self.variable_unit_ = variable_axis(variables)
        self.preprocess_ = parse_steps(self.preprocess)
        self._set_tables(model, Y)

    def _check_supported(self):
        """The library's notes on figures the data leave undefined: a DataWarning naming the
        cause (a constant response, constant X); a ValueError when the results are not
        finite for another reason (values beyond what the arithmetic holds)."""
        for key, _, text in self._library_model.notes():
            if key == "not_finite":
                raise ValueError("%s; express the data in other units, or scale them "
                                 "(scale=True)" % text)
            if key in ("constant_response", "constant_x"):
                warnings.warn("the data cannot support the model: %s; the figures it leaves "
                              "undefined are NaN" % text, DataWarning, stacklevel=4)

    # ---- the count in use -----------------------------------------------------------------
    def select_components(self, n_components):
        """Uses the first n_components of the fitted components (None: all of them), as an
        analyst settles the count after validation: predict, transform, the coefficients, the
        fitted and cross-validated values, T², Q and their limits, and the saved document
        follow it, each what a fit with that many components gives; the per-component tables
        and figures stay over every fitted count, and n_components_ stays the count fitted.
        A model read from a document is used at its own count only. Returns self."""
        k = self._count(n_components) or self.n_components_
        model = self._library_model
        if k != model.in_use():
            if model.loaded:
                model = self._refitted()
            model.use(k)
            self._set_tables(model, getattr(self, "y_train_", None))
        self.components_in_use_ = k
        self._note_figure("components_in_use", k)
        return self

    def _count(self, n_components):
        """n_components of a call (None: the count in use) checked against the fitted."""
        check_is_fitted(self, "n_components_")
        if n_components is None:
            return None
        if isinstance(n_components, (bool, np.bool_)) or not isinstance(n_components, Integral) \
                or not 1 <= n_components <= self.n_components_:
            raise ValueError("n_components must be a whole number from 1 to %d (the components "
                             "fitted), got %r" % (self.n_components_, n_components))
        return int(n_components)

    def _reachable(self, k):
        """True when the model can predict with k components (a model read from a document
        without training data only at its own count)."""
        model = self._library_model
        return (k == model.in_use() or not model.loaded
                or getattr(self, "_training", None) is not None)

    def _model_for(self, k):
        """The library model that predicts with k components (None: the count in use)."""
        model = self._library_model
        if k is None or k == model.in_use():
            return model
        if model.loaded:
            model = self._refitted()
        return model.at(k)

    def _refitted(self):
        """The model fitted again from the training data it keeps (the same options, so the
        same bits), with every fitted count at hand: a model read from a document, or
        unpickled, is used at its own count only."""
        training = getattr(self, "_training", None)
        if training is None:
            raise ValueError("this model was read from a document, which holds it at %d "
                             "components only: fit it again to use another count"
                             % self._library_model.in_use())
        model = _native.fit(training.copy(components=self.n_components_, cap=None))
        model.use(self._library_model.in_use())
        self._library_model = model
        return model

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

    def save(self, path):
        """Writes the model document to path (what ``to_document`` gives); the library
        writes a temporary file beside it and renames it, so a failed save leaves no partial
        file."""
        check_is_fitted(self, "n_components_")
        self._library_model.save(path)

    @classmethod
    def from_document(cls, document):
        """A fitted estimator from a model document (str, bytes or a path); see
        ``latentix.from_document``. ValueError when the document holds another kind."""
        est = _read_document(document)
        if not isinstance(est, cls):
            raise ValueError("the document holds a %s model, not a %s"
                             % (type(est).__name__, cls.__name__))
        return est

    @classmethod
    def _from_library(cls, model, meta):
        """A fitted estimator of this class from a loaded model handle and its document."""
        est = cls(**cls._document_parameters(model, meta))
        restore(est, model)
        est._restore_more(model, meta)
        return est

    @classmethod
    def _document_parameters(cls, model, meta):
        return parameters(model, meta)

    def _restore_more(self, model, meta):
        pass

    # ---- fitted attributes worked out on first access ------------------------------------
    # A fit records the cheap attributes at once and the rest as recipes: the labelled tables,
    # the per-object arrays and the limits cost more than the fit of a long or wide table,
    # and the Q limit alone costs min(n, m)^3. Each recipe runs on the first access of its
    # attribute and its value is kept in the instance's dictionary like any other attribute,
    # so later reads are plain lookups; pickling works out every one first.
    def _defer(self, recipes, source):
        """Records attributes to work out on first access: recipes maps a name to a function
        of (estimator, source). Values kept before under these names are dropped (a new fit or
        count in use)."""
        pending = self.__dict__.setdefault("_pending", {})
        for name, recipe in recipes.items():
            self.__dict__.pop(name, None)
            pending[name] = (recipe, source)

    def __getattr__(self, name):
        # Only for names the instance and its class do not hold.
        pending = self.__dict__.get("_pending")
        if pending is None or name not in pending:
            raise AttributeError("%r object has no attribute %r" % (type(self).__name__, name))
        recipe, source = pending[name]
        try:
            value = recipe(self, source)
        except AttributeError as error:  # not "no such attribute": a fault in the recipe
            raise RuntimeError("latentix internal error (please report it): working out %s: %s"
                               % (name, error)) from error
        value = self.__dict__.setdefault(name, value)
        pending.pop(name, None)
        if not pending:
            self.__dict__.pop("_pending", None)
        return value

    def _work_out_all(self):
        """Every attribute still pending, worked out now."""
        for name in list(self.__dict__.get("_pending", ())):
            if name not in self.__dict__:
                getattr(self, name)
        self.__dict__.pop("_pending", None)

    def _note_figure(self, key, value):
        """figures_[key] = value, without working figures_ out when it is still pending."""
        entry = self.__dict__.get("_pending", {}).get("figures_")
        if entry is not None:
            entry[1].figures[key] = value
        else:
            self.figures_[key] = value

    def __getstate__(self):
        self._work_out_all()
        state = self.__dict__.copy()
        model = state.pop("_library_model", None)
        if model is not None:
            state["_library_document"] = model.document()
        return state

    def __setstate__(self, state):
        document = state.pop("_library_document", None)
        self.__dict__.update(state)
        if document is not None:
            self._library_model = _native.load(document)

    # ---- new objects -----------------------------------------------------------------------
    def _model_columns(self):
        names = getattr(self, "feature_names_in_", None)
        if names is not None:
            return list(names)
        return getattr(self, "_number_names", None)

    def _check_new(self, X):
        """New objects as a float64 array in the model's variable order: a DataFrame's
        columns are found by name (another order and further columns are fine)."""
        check_is_fitted(self, "n_components_")
        X = select_by_name(X, self._model_columns())
        Xv = check_x(self, X, reset=False)
        if np.isnan(Xv).any():
            # Rows with gaps are scored by the estimator's missing_projection (it may have
            # changed since fit).
            self._library_model.set_missing_projection(
                getattr(self, "missing_projection", "pmp"))
        return Xv

    def predict_diagnostics(self, X, n_components=None):
        """Per new object, with n_components (None: the count in use): the predicted responses (PLS, original units; one column per
        response), ``T2`` (Hotelling), ``Q`` (squared residual), the model's 95 % limits
        ``T2 limit`` and ``Q limit`` (also in ``t2_limit_``/``q_limit_``), and ``outside``
        (True beyond either limit). A DataFrame indexed by X's index when pandas is
        installed, else a dict of arrays. A version 1 document holds no loadings: T², Q and
        the limits are then NaN and ``outside`` False."""
        names = object_names(X)
        model = self._model_for(self._count(n_components))
        Xv = self._check_new(X)
        result = model.predict(Xv)
        t2_limit, q_limit = _limits(model)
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
        for label, limit in (("T2 limit", t2_limit), ("Q limit", q_limit)):
            columns.append(label)
            data.append(np.full(h, np.nan if limit is None else limit))
        columns.append("outside")
        data.append(result["outside"].astype(bool))
        if not have_pandas():
            return dict(zip(columns, data))
        import pandas as pd
        return pd.DataFrame(dict(zip(columns, data)), index=rows, columns=columns)

    def contributions(self, X, n_components=None):
        """Why each new object lies where it does: per object (rows) and variable (columns),
        with n_components (None: the count in use), ``t2`` its contribution to the object's
        Hotelling T² (x_j Σ_a t_a r_aj / s_a² on the row as the model reads it: preprocessed,
        centred and scaled; R = P for PCA, W(P'W)⁻¹ for PLS), ``q`` its contribution to Q (the
        squared residual e_j²) and ``residuals`` the signed residual e_j (the side of the model
        the variable lies on). Each row of ``t2`` sums to the object's T² and each row of ``q``
        to its Q, as ``predict_diagnostics`` gives them. A named tuple of three tables
        (DataFrames indexed by X's index with the variables as columns when pandas is
        installed, else arrays): ``t2, q, residuals = model.contributions(X)``. Every cell
        must be a number: a missing cell is a ValueError naming it."""
        names = object_names(X)
        model = self._model_for(self._count(n_components))
        Xv = self._check_new(X)
        out = model.contributions(Xv)
        rows = names if names is not None else list(range(Xv.shape[0]))
        columns = list(getattr(self, "feature_names_in_", self.variable_names_))
        tables = [frame(out[key], index=rows, columns=columns) for key in ("t2", "q", "residuals")]
        return Contributions(*tables)

    def _more_tags(self):
        tags = {"preserves_dtype": [np.float64],
                "allow_nan": getattr(self, "missing", "nipals") == "nipals"}
        steps = parse_steps(self.preprocess) if _parses(self.preprocess) else ""
        xfail = {}
        if tags["allow_nan"]:
            xfail["check_estimators_pickle"] = (
                "with allow_nan the check sets 10 % of its cells of two features to NaN at "
                "random, leaving objects with no present value, which the library refuses by "
                "rule (a clear ValueError naming the object)")
        if "snv" in steps.split(",") or "msc" in steps.split(","):
            xfail["check_estimators_dtypes"] = (
                "the check's integer data (values 0, 1, 2 in rows of five) has constant rows, "
                "which SNV and MSC cannot scale: a ValueError naming the row, as intended")
        if "msc" in steps.split(",") and 2 in self._kinds:
            xfail["check_regressors_train"] = (
                "MSC regresses each row on the mean row, which for the check's random, centred "
                "features is close to zero: the correction removes the signal and R² stays "
                "below the check's 0.5, as it should")
        if xfail:
            tags["_xfail_checks"] = xfail
        return tags


class _Copy:
    """A copy of the checked array, made on another thread while the block runs (result set
    on leaving it), or the checked array itself when the checks made it (a conversion: no one
    else holds it). Small arrays are copied at once."""

    _BESIDE = 1 << 22  # bytes from which the copy runs beside the block

    def __init__(self, checked, given):
        self.result = None
        self._checked, self._thread = checked, None
        if checked is not given and checked.base is None and checked.flags.owndata:
            self.result = checked
        elif checked.nbytes < self._BESIDE:
            self.result = checked.copy()

    def _run(self):
        self.result = self._checked.copy()

    def __enter__(self):
        if self.result is None:
            self._thread = threading.Thread(target=self._run, name="latentix training copy",
                                            daemon=True)
            self._thread.start()
        return self

    def __exit__(self, *exc):
        if self._thread is not None:
            self._thread.join()
            if self.result is None and exc[0] is None:
                self.result = self._checked.copy()  # the copy failed (memory): here it says so
        return False


def _limits(model):
    try:
        return model.limits()
    except ValueError:  # a version 1 document holds no loadings, hence no limits
        return None, None


def _parses(preprocess):
    try:
        parse_steps(preprocess)
        return True
    except ValueError:
        return False


def _threads(n_jobs):
    """The library's thread count for n_jobs: None and -1 the library's own (the processors
    the process may use, or LATENTIX_THREADS), inside each fit and across its folds, as NumPy's
    BLAS uses the machine; 1 pins everything to the calling thread; k at most k threads. The
    bits do not depend on it."""
    if n_jobs is None or n_jobs == -1:
        return 0
    return int(n_jobs)


def _jackknife(choice, plan):
    """The library's jack-knife centring for the estimator's ``jackknife``: "auto" asks for it
    (about the model) under cross-validation only; "model" and "mean" always (refused by the
    library without cross-validation); None never."""
    if choice == "auto":
        return "model" if plan is not None else None
    return choice
