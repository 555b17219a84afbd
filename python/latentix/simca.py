"""latentix.SIMCA: class models (one PCA model per class with an acceptance area from its
members' distances; the data-driven limits) by the Latentix analysis library, as a
scikit-learn estimator."""
from ctypes import POINTER, c_char_p, c_double, c_int32
from numbers import Integral, Real

import numpy as np
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import check_is_fitted, column_or_1d

from . import _classes, _native
from ._base import LatentixModel
from ._data import class_labels, frame, have_pandas, missing_labels, object_names
from ._document import parameters
from ._native import _P, _declare, _lib
from ._registry import register
from ._tables import _labelled

KIND_SIMCA = _native.KIND_SIMCA

_declare("lxa_options_set_class_model", c_int32, _P, c_char_p, c_double, c_double, c_int32, _P)
_declare("lxa_options_set_class_components", c_int32, _P, c_int32, POINTER(c_char_p),
         POINTER(c_int32), _P)

# The limits, by the library's names: chi-squared with degrees of freedom by moments or robust
# statistics of the members' distances, or the T2 (F) and Jackson-Mudholkar Q limits.
LIMITS = {"moments": 0, "robust": 1, "jm": 2}
STATUS = {0.0: "regular", 1.0: "extreme", 2.0: "outlier"}
LIMIT_COLUMNS = ("components", "members", "h0", "q0", "Nh", "Nq", "acceptance limit",
                 "outlier limit")


class _ClassModelOptions:
    """The class-model options of one fit (picklable: a fitted estimator keeps its request
    to fit again with a test set)."""

    def __init__(self, target, alpha, gamma, estimate, components=()):
        self.target, self.alpha, self.gamma, self.estimate = target, alpha, gamma, estimate
        self.components = list(components)  # (library class name, count)

    def __call__(self, options, error):
        target = None if self.target is None else self.target.encode("utf-8")
        error.check(_lib.lxa_options_set_class_model(options, target, float(self.alpha),
                                                     float(self.gamma), int(self.estimate),
                                                     error.handle), "class model")
        if self.components:
            names = (c_char_p * len(self.components))(*[n.encode("utf-8")
                                                        for n, _ in self.components])
            counts = (c_int32 * len(self.components))(*[int(k) for _, k in self.components])
            error.check(_lib.lxa_options_set_class_components(
                options, len(self.components), names, counts, error.handle), "class_components")


@register(KIND_SIMCA)
class SIMCA(LatentixModel):
    """Class models for identity testing and authentication: a PCA model of each modelled
    class fitted on its members alone (each with the preprocessing and scaling given here,
    fitted to the class), and for every object and class the score distance h (Hotelling T²
    on the class's model) and the orthogonal distance q (the squared residual Q), each over its
    scale from the members, and the full distance f = Nh·h/h0 + Nq·q/q0. A class accepts an
    object when f is at most χ²₁₋α(Nh + Nq); a member beyond that is an extreme, and beyond
    χ²₍₁₋γ₎^(1/I)(Nh + Nq) (I the class's members) an outlier. An object may be accepted by
    one class, several or none.

    Parameters
    ----------
    n_components : int
        Principal components of every class's model (each class needs at least its count + 2
        members).
    class_components : None or dict
        Counts of named classes ({label: count}); the other classes take n_components.
    target : None or a class label
        The one class to model (the others in y are its aliens: never in its training set);
        None models every class.
    alpha : float in (0, 1)
        Significance of the acceptance limit (the share of members a class rejects).
    gamma : float in (0, 1)
        Significance of the outlier limit.
    limits : "moments", "robust" or "jm"
        How Nh, Nq, h0 and q0 are estimated from the members' distances: "moments" from the
        mean and standard deviation (N = 2 (mean/sd)²), "robust" from the median and the
        inter-quartile range (for classes that hold outliers). N is rounded and kept in 1..250.
        "jm": the classic limits instead, Hotelling's T² by F and the Jackson–Mudholkar Q
        limit, f = max(T²/T²limit, Q/Qlimit), accepted when f ≤ 1 (acceptance_limit_ 1,
        outlier_limit_ NaN; the outlier limits are in t2q_limits_).
    cv : None, int or str
        Cross-validation, as for ``latentix.PCA`` ("venetian:K", "random:K:SEED", "loo", ...):
        each member is judged by its class's model fitted without its fold; aliens never train
        a class. Figures in the ``cv_`` attributes.
    center, scale, preprocess, n_jobs : as for ``latentix.PCA`` (applied to each class's
        members on their own).

    Attributes
    ----------
    classes_ : the modelled classes (the target only, or every class), the column order of
        ``decision_function``, ``predict_membership`` and the per-class attributes.
    training_classes_ : every class of the training labels (numpy.unique's order).
    limits_ : per modelled class its components, members, h0, q0, Nh, Nq, acceptance limit
        and outlier limit of f (a DataFrame with pandas); ``h0_``, ``q0_``, ``n_h_``,
        ``n_q_``, ``acceptance_limit_``, ``outlier_limit_`` the same as arrays.
    h_, q_, f_ : (n_samples, n_classes) every training object's scaled distances h/h0, q/q0
        and its full distance f to each modelled class.
    membership_ : (n_samples, n_classes) True where the class accepts the training object.
    status_ : (n_samples, n_classes) for members of the class "regular", "extreme" or
        "outlier"; None for the other objects.
    sensitivity_, specificity_ : (n_classes,) on the training objects: the share of members
        accepted and of aliens rejected (NaN without aliens); ``acceptance_`` the library's
        table with the counts.
    confusion_ : per actual class the objects each modelled class accepts, those none and
        those several accept, and the objects (the library's table).
    t2q_limits_ : per class the T² and Q limits at 1 − α and (1 − γ)^(1/I).
    acceptance_plot_ : (n_samples, 2 n_classes) the acceptance plot's coordinates of the
        training objects, log(1 + h/h0) and log(1 + q/q0) per class.
    limit_curves_ : per class {"acceptance": (x, y), "outlier": (x, y)}, each limit's boundary
        in the acceptance plot's coordinates log(1 + h/h0), log(1 + q/q0).
    cv_h_, cv_q_, cv_f_, cv_membership_, cv_status_, cv_sensitivity_, cv_specificity_,
    cv_acceptance_, cv_confusion_, cv_acceptance_plot_ : the same from the cross-validation
        (None without cv).
    tables_ : the library's tables (class_limits, class_distances, class_decisions,
        class_status, class_acceptance).
    notes_ : what the library noted.

    ``predict`` gives the accepted classes: with one modelled class, per object that class's
    label or None (rejected); with several, per object a tuple of the labels of the classes
    that accept it (empty when none does), in ``classes_`` order. ``predict_membership``
    gives the same as a boolean array, ``decision_function`` the full distances (smaller is
    nearer), ``evaluate`` the sensitivity and specificity on a labelled test set.
    """

    _kinds = (KIND_SIMCA,)
    _prefix = "PC"
    # Class models are fitted with the library's complete-data path.
    missing = "error"
    missing_projection = "pmp"

    _parameter_constraints = {
        "n_components": [Interval(Integral, 1, None, closed="left")],
        "class_components": [None, dict],
        "target": "no_validation",
        "alpha": [Interval(Real, 0, 1, closed="neither")],
        "gamma": [Interval(Real, 0, 1, closed="neither")],
        "limits": [StrOptions(set(LIMITS))],
        "center": LatentixModel._parameter_constraints["center"],
        "scale": LatentixModel._parameter_constraints["scale"],
        "preprocess": LatentixModel._parameter_constraints["preprocess"],
        "cv": LatentixModel._parameter_constraints["cv"],
        "n_jobs": LatentixModel._parameter_constraints["n_jobs"],
    }

    def __init__(self, n_components=1, target=None, alpha=0.05, gamma=0.01, limits="moments",
                 class_components=None, center=True, scale=True, preprocess=None, cv=None,
                 n_jobs=None):
        self.n_components = n_components
        self.class_components = class_components
        self.target = target
        self.alpha = alpha
        self.gamma = gamma
        self.limits = limits
        self.center = center
        self.scale = scale
        self.preprocess = preprocess
        self.cv = cv
        self.n_jobs = n_jobs

    # ---- fitting ---------------------------------------------------------------------------
    def fit(self, X, y):
        """Fits the class models to X (objects in rows) and y (one class label per object:
        numbers or text)."""
        return self._fit_with_y(X, y, None)

    def _check_data(self, X, y):
        Xv, labels, classes, codes, self._text_labels, self._integer_labels = \
            class_labels(self, X, y)
        self.training_classes_ = classes
        # The library's name of each class: the text, the integer's decimal text, or (other
        # labels) the class's index in training_classes_.
        if self._text_labels:
            self._names = [str(c) for c in classes]
            library = _classes._Labels(texts=[str(v) for v in labels])
        elif self._integer_labels:
            self._names = [str(int(c)) for c in classes]
            library = _classes._Labels(codes=np.asarray(labels, dtype=np.int64))
        else:
            self._names = [str(i) for i in range(len(classes))]
            library = _classes._Labels(codes=codes)
        self._target_name = None
        if self.target is not None:
            matches = [i for i, c in enumerate(classes) if _same_label(c, self.target)]
            if not matches:
                raise ValueError("target %r is not among the classes of y (%s)"
                                 % (self.target, ", ".join(repr(c) for c in classes[:10])))
            self._target_name = self._names[matches[0]]
        self._training_classes = classes[codes]  # per object, for the plots' colours
        self._counts = []
        for label, count in (self.class_components or {}).items():
            matches = [i for i, c in enumerate(classes) if _same_label(c, label)]
            if not matches:
                raise ValueError("class_components names %r, which is not among the classes "
                                 "of y (%s)" % (label, ", ".join(repr(c) for c in classes[:10])))
            if isinstance(count, (bool, np.bool_)) or not isinstance(count, Integral) \
                    or count < 1:
                raise ValueError("class_components: the count of class %r must be a whole "
                                 "number of 1 or more, got %r" % (label, count))
            self._counts.append((self._names[matches[0]], int(count)))
        most = max([self.n_components] + [k for _, k in self._counts])
        if most >= Xv.shape[1]:
            # Every member would lie on its class's model (no orthogonal distance to scale).
            raise ValueError("a class model of %d component(s) needs more variables than "
                             "components; X has %d feature(s)" % (most, Xv.shape[1]))
        return Xv, None, library

    def _kind_options(self):
        return _ClassModelOptions(getattr(self, "_target_name", None), self.alpha, self.gamma,
                                  LIMITS[self.limits], getattr(self, "_counts", ()))

    def _set_tables(self, model, Y):
        tables, raw = {}, {}
        for name in model.table_names():
            values, rows, cols, corner = model.table(name)
            raw[name] = values
            tables[name] = _labelled(self.object_names_, values, rows, cols, corner)
        known, _ = _classes.class_names(model)
        by_name = dict(zip(self._names, self.training_classes_))
        self.classes_ = np.asarray([by_name[n] for n in known],
                                   dtype=self.training_classes_.dtype)
        self._record_limits(raw, tables)
        for prefix, attribute in (("", ""), ("validation_", "cv_")):
            present = prefix + "class_distances" in raw
            decided = _decided(raw, tables, prefix, self.classes_) if present else {}
            for key in ("h", "q", "f", "membership", "status", "sensitivity", "specificity",
                        "acceptance", "confusion"):
                setattr(self, attribute + key + "_", decided.get(key))
            setattr(self, attribute + "acceptance_plot_", decided.get("plot"))
        self.tables_ = tables
        self.notes_ = [text for _, _, text in model.notes()]
        kind, plan = model.plan
        self.validation_ = plan if self.cv_f_ is not None else None

    def _record_limits(self, raw, tables):
        limits = raw["class_limits"]
        self.limits_ = self._class_frame(limits, list(LIMIT_COLUMNS))
        self.t2q_limits_ = tables.get("class_t2q_limits")
        curves = raw.get("class_limit_curves")
        self.limit_curves_ = None if curves is None else [
            {"acceptance": (curves[:, 4 * c].copy(), curves[:, 4 * c + 1].copy()),
             "outlier": (curves[:, 4 * c + 2].copy(), curves[:, 4 * c + 3].copy())}
            for c in range(limits.shape[0])]
        self.h0_, self.q0_ = limits[:, 2].copy(), limits[:, 3].copy()
        self.n_h_ = limits[:, 4].astype(np.int64)
        self.n_q_ = limits[:, 5].astype(np.int64)
        self.acceptance_limit_ = limits[:, 6].copy()
        self.outlier_limit_ = limits[:, 7].copy()
        self.class_components_ = limits[:, 0].astype(np.int64)

    def _class_frame(self, values, columns):
        return frame(values, index=list(self.classes_), columns=columns)

    # ---- new objects -----------------------------------------------------------------------
    def decision_function(self, X):
        """The full distances f of new objects to each modelled class, (n_samples,
        n_classes) in ``classes_`` order: smaller is nearer; a class accepts the object when
        f is at most its ``acceptance_limit_``."""
        Xv = self._check_new(X)
        return _classes.predict(self._library_model, Xv, len(self.classes_))["values"]

    def predict_membership(self, X):
        """(n_samples, n_classes) booleans: True where the class accepts the object."""
        return self.decision_function(X) <= self.acceptance_limit_[None, :]

    def predict(self, X):
        """The accepted classes of new objects: with one modelled class its label or None per
        object (an object array); with several, per object a tuple of the accepting classes'
        labels in ``classes_`` order (empty when none accepts it)."""
        accepted = self.predict_membership(X)
        out = np.empty(accepted.shape[0], dtype=object)
        if len(self.classes_) == 1:
            for i, a in enumerate(accepted[:, 0]):
                out[i] = self.classes_[0] if a else None
            return out
        for i, row in enumerate(accepted):
            out[i] = tuple(self.classes_[row])
        return out

    def predict_diagnostics(self, X):
        """Per new object and modelled class: the full distance f ("<class> f") and whether
        the class accepts it ("<class>"), and "accepted by" (the accepting classes, comma
        separated, "" for none). A DataFrame indexed by X's index with pandas, else a dict of
        arrays."""
        names = object_names(X)
        f = self.decision_function(X)
        accepted = f <= self.acceptance_limit_[None, :]
        columns, data = ["accepted by"], [np.asarray(
            [", ".join(str(c) for c in self.classes_[row]) for row in accepted], dtype=object)]
        for c, name in enumerate(self.classes_):
            columns += ["%s f" % name, str(name)]
            data += [f[:, c], accepted[:, c]]
        if not have_pandas():
            return dict(zip(columns, data))
        import pandas as pd
        rows = names if names is not None else list(range(f.shape[0]))
        return pd.DataFrame(dict(zip(columns, data)), index=rows, columns=columns)

    def distances(self, X):
        """Scaled distances of new objects to each modelled class: a dict of (n_samples,
        n_classes) arrays "h" (h/h0), "q" (q/q0), "f" (the full distance; for limits="jm"
        max(T²/T²limit, Q/Qlimit)) and "plot" (n_samples, 2 n_classes: the acceptance plot's
        log(1 + h/h0), log(1 + q/q0) per class)."""
        names = object_names(X)
        Xv = self._check_new(X)
        model, _ = self._test_model(Xv, [None] * Xv.shape[0], names)
        d = model.table("test_class_distances")[0]
        return {"h": d[:, 0::3].copy(), "q": d[:, 1::3].copy(), "f": d[:, 2::3].copy(),
                "plot": model.table("test_class_acceptance_plot")[0].copy()}

    def evaluate(self, X, y):
        """The class models on a labelled test set (classes the training never saw are aliens
        of every class). A dict:

        - "acceptance": per modelled class members, members accepted, sensitivity (the share
          of members accepted), aliens, aliens rejected and specificity (the share of aliens
          rejected); NaN where there are none to count. "sensitivity" and "specificity" the
          same as arrays.
        - "membership" (n_samples, n_classes) booleans, "status" (regular / extreme /
          outlier for members, None otherwise), "h", "q", "f" the scaled distances.
        - "confusion": rows the test set's actual classes (the training's, then those it
          never saw), columns per modelled class how many of its objects that class accepts,
          then "none" (accepted by no class), "several" (by two or more) and "objects" (the
          library's table).
        - "notes": what the library noted (classes the training never saw).
        The library fits the model again with X as its test set (the same options, so the
        same bits); a model read from a document does not hold its training data."""
        names = object_names(X)
        Xv = self._check_new(X)
        labels = column_or_1d(y, warn=True)
        if labels.shape[0] != Xv.shape[0]:
            raise ValueError("y has %d labels for %d objects" % (labels.shape[0], Xv.shape[0]))
        missing_labels(labels, object_names(y) or names)
        model, given = self._test_model(Xv, list(labels), names)
        tables, raw = _tables_of(model, names)
        out = _decided(raw, tables, "test_", self.classes_)
        if have_pandas() and out["confusion"] is not None:
            # The rows by the caller's labels (the library's are the names it was given).
            out["confusion"].index = [given.get(str(r), r) for r in out["confusion"].index]
        out["notes"] = [text for _, _, text in model.notes()]
        return out

    def _test_model(self, Xv, labels, names):
        """(the model fitted again to its training data with Xv as its test set, the objects'
        classes given by labels (None: a class the training never saw); the label of each
        class name the library was given)."""
        check_is_fitted(self, "classes_")
        training = getattr(self, "_training", None)
        if training is None:
            raise ValueError("this model was read from a document, which holds no training "
                             "data: fit it again to evaluate a test set")
        by_label = list(zip(self.training_classes_, self._names))
        texts, given = [], {}
        for v in labels:
            name = next((n for c, n in by_label if v is not None and _same_label(c, v)), None)
            if name is None:
                # A class the training never saw: a name none of the library's classes has.
                name = "(new) %s" % ("object" if v is None else v)
                while name in self._names:
                    name = "(new) " + name
            texts.append(name)
            given[name] = v
        rows = [str(v) for v in (names if names is not None else range(Xv.shape[0]))]
        request = training.copy()
        request.test = (Xv, None, _classes._Labels(texts=texts), rows)
        return _native.fit(request), given

    # ---- documents -------------------------------------------------------------------------
    @classmethod
    def _document_parameters(cls, model, meta):
        base = parameters(model, meta)
        simca = meta.get("simca") or {}
        base.pop("cv", None)
        known, _ = _classes.class_names(model)
        classes = _document_classes(simca, known)
        values = model.table("class_limits")[0]
        counts = {c: int(k) for c, k in zip(classes, values[:, 0]) if int(k) != base[
            "n_components"]}
        return dict(base, alpha=simca.get("alpha", 0.05), gamma=simca.get("gamma", 0.01),
                    limits=simca.get("estimate", "moments"), class_components=counts or None,
                    target=classes[0] if len(known) == 1 else None)

    def _restore_more(self, model, meta):
        known, _ = _classes.class_names(model)
        simca = meta.get("simca") or {}
        self.classes_ = _document_classes(simca, known)
        self.training_classes_ = self.classes_
        self._names = list(known)
        tables, raw = _tables_of(model, None)
        self._record_limits(raw, tables)
        self.tables_ = tables
        self.notes_ = []

    def _more_tags(self):
        return {"requires_y": True, "preserves_dtype": [np.float64], "allow_nan": False,
                "_xfail_checks": _XFAIL}

    def __sklearn_is_fitted__(self):
        return hasattr(self, "classes_")


def _tables_of(model, names):
    """(labelled tables, raw values) of every table of a library model."""
    tables, raw = {}, {}
    for name in model.table_names():
        values, rows, cols, corner = model.table(name)
        raw[name] = values
        tables[name] = _labelled(names, values, rows, cols, corner)
    return tables, raw


def _decided(raw, tables, prefix, classes):
    """The distances, decisions and figures of one set of objects (the training objects,
    the validation or a test set: the library's tables of that prefix)."""
    d = raw[prefix + "class_distances"]
    acceptance = raw[prefix + "class_acceptance"]
    return {"h": d[:, 0::3].copy(), "q": d[:, 1::3].copy(), "f": d[:, 2::3].copy(),
            "membership": raw[prefix + "class_decisions"] == 1.0,
            "status": _status(raw[prefix + "class_status"]),
            "sensitivity": acceptance[:, 2].copy(), "specificity": acceptance[:, 5].copy(),
            "acceptance": frame(acceptance, index=list(classes),
                                columns=list(getattr(tables[prefix + "class_acceptance"],
                                                     "columns", [])) or None),
            "confusion": tables.get(prefix + "class_confusion"),
            "plot": raw[prefix + "class_acceptance_plot"].copy()
            if prefix + "class_acceptance_plot" in raw else None}


def _document_classes(simca, known):
    if simca.get("classLabels") == "integer" and simca.get("classValues") is not None:
        return np.asarray(simca["classValues"], dtype=np.int64)
    return np.asarray(known, dtype=object)


def _same_label(a, b):
    """Label equality as numpy.unique sees it (2 and 2.0 alike), never raising."""
    try:
        return bool(a == b)
    except Exception:
        return False


def _unique_in_order(labels, known):
    """The test set's classes: the training's (in their order) that occur, then the others
    in their order of appearance."""
    out = [c for c in known if any(_same_label(v, c) for v in labels)]
    for v in labels:
        if not any(_same_label(v, c) for c in out):
            out.append(v)
    return out


def _status(values):
    out = np.empty(values.shape, dtype=object)
    for index, v in np.ndenumerate(values):
        out[index] = STATUS.get(float(v)) if v == v else None
    return out


# Checks that compare predict's answers as numbers: predict gives labels, None and tuples of
# labels (an object array); tests/test_simca.py runs the same invariances on the numbers behind
# them (decision_function, predict_membership).
_PREDICT_AS_NUMBERS = ("predict gives the accepted classes (labels, None, tuples of labels: an "
                       "object array), which this check compares as numbers; the same property "
                       "of decision_function and predict_membership is tested in test_simca.py")
_XFAIL = {name: _PREDICT_AS_NUMBERS for name in (
    "check_estimators_pickle", "check_methods_sample_order_invariance",
    "check_methods_subset_invariance", "check_fit_idempotent")}
