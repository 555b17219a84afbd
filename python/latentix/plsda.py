"""latentix.PLSDA: PLS discriminant analysis by the Latentix analysis library, as a
scikit-learn classifier."""
import numpy as np
from sklearn.base import ClassifierMixin
from sklearn.utils._param_validation import StrOptions
from sklearn.utils.validation import check_is_fitted

from . import _classes, _native
from ._base import LatentixModel
from ._data import class_labels, frame, have_pandas, object_names
from ._registry import register
from ._tables import _all_tables, _common, _document, _statistics, coefficient_uncertainty


@register(_native.KIND_PLSDA)
class PLSDA(ClassifierMixin, LatentixModel):
    """PLS discriminant analysis: each class becomes a 0/1 response (one column per class; for
    two classes one column, the first class's, fitted by PLS1), fitted by the library's NIPALS
    PLS with centred and scaled responses; an object goes to the class with the largest
    predicted value.

    Parameters
    ----------
    n_components : int or None
        Latent variables; None takes up to 5, as many as the data support.
    center, scale : bool
        Centre / autoscale X with the training statistics.
    preprocess : None, str, transformer or list
        Row-wise steps for X before centring (see ``latentix.PCA``); refitted inside every fold.
    cv : None, True, int or str
        Validation inside ``fit``, as for ``latentix.PCA``, plus ``"stratified:K:SEED"`` (every
        fold holds every class in proportion). An int K is K contiguous folds: on data sorted
        by class these hold out whole classes, so prefer ``"venetian:K"`` or
        ``"stratified:K:SEED"``.
    n_jobs : None or int
        Threads the fit and its validation folds may use (None or -1: the library's own; 1 pins
        one thread); the results have the same bits whatever the number.
    jackknife : "auto", "model", "mean" or None
        The jack-knife of the cross-validation fold models (``coef_uncertainty_``): "auto"
        (the default) under cross-validation only, about the full model's coefficients;
        "model" or "mean" (about the folds' mean) ask for it, and need ``cv``; None skips it.

    Attributes
    ----------
    classes_ : the class labels, sorted (numpy.unique's order).
    class_values_ : (n_samples, n_classes) the fitted per-class values for the count in use
        (``components_in_use_``: every fitted component unless ``select_components`` chose
        fewer).
        They are predicted 0/1 responses, not probabilities: they need not lie in [0, 1].
    cv_class_values_ : the same from the validation (None without cv).
    accuracy_, ber_ : (n_components,) calibration accuracy and balanced error rate per
        component count; ``cv_accuracy_``, ``cv_ber_`` the validation's (None without cv).
    confusion_matrix_ : (n_classes, n_classes) calibration confusion matrix for the count in use
        (rows actual, columns assigned, as sklearn.metrics.confusion_matrix);
        ``cv_confusion_matrix_`` the validation's for recommended_n_components_ (or
        n_components_ when there is no recommendation).
    recommended_n_components_ : the fewest components whose validation BER is within one
        standard error of the smallest (the library's rule; None without cv).
    x_scores_, x_loadings_, x_weights_, t2_, q_, t2_limit_, q_limit_, tables_, figures_ : as for
        ``latentix.PLSRegression``; ``tables_`` holds the library's classification tables too.
    coef_uncertainty_ : under cross-validation, per variable and 0/1 class response (one per
        class; for two classes the first class's only) the coefficient (original units, the
        count in use), its jack-knife standard error
        se = sqrt((g - 1) / g * sum over the g folds of (b_fold - b)^2), t = b / se and the
        two-sided p of Student's t with g - 1 degrees of freedom; a DataFrame with columns
        (class, "coefficient" | "se" | "t" | "p") with pandas. None without it.
        ``tables_["loading_uncertainty"]`` and ``tables_["weight_uncertainty"]`` hold the
        standard errors of the loadings and weights.
    notes_ : what the library noted (folds whose training rows lack a class).
    """

    _kinds = (_native.KIND_PLSDA,)
    _prefix = "LV"
    _parameter_constraints = {**LatentixModel._parameter_constraints,
                              "jackknife": [StrOptions({"auto", "model", "mean"}), None]}

    def __init__(self, n_components=None, center=True, scale=True, preprocess=None, cv=None,
                 n_jobs=None, missing="nipals", missing_projection="pmp", method="auto",
                 jackknife="auto"):
        super().__init__(n_components=n_components, center=center, scale=scale,
                         preprocess=preprocess, cv=cv, n_jobs=n_jobs, missing=missing,
                         missing_projection=missing_projection, method=method)
        self.jackknife = jackknife

    # ---- fitting ---------------------------------------------------------------------------
    def fit(self, X, y, groups=None):
        """Fits to X (objects in rows) and y (one class label per object: numbers or text).
        groups: one label per object for the groups validation plan."""
        return self._fit_with_y(X, y, groups)

    def _check_data(self, X, y):
        Xv, labels, self.classes_, codes, self._text_labels, self._integer_labels = \
            class_labels(self, X, y)
        self._training_classes = self.classes_[codes]  # for the plots' colours
        return Xv, None, self._library_labels(labels, codes)

    def _library_labels(self, labels, codes):
        """Labels as the library takes them, in an order that keeps classes_'s: texts (ordered
        by code point, as numpy does), integers by value, anything else by its index in
        classes_."""
        if self._text_labels:
            return _classes._Labels(texts=[str(v) for v in labels])
        if self._integer_labels:
            return _classes._Labels(codes=np.asarray(labels, dtype=np.int64))
        return _classes._Labels(codes=codes)

    def _set_tables(self, model, Y):
        tables, raw = _all_tables(self, model)
        self.tables_ = tables
        doc = _document(model)
        _common(self, model, raw, doc)
        known, _ = _classes.class_names(model)
        expected = ([str(c) for c in self.classes_] if self._text_labels or self._integer_labels
                    else [str(i) for i in range(len(self.classes_))])
        if known != expected:
            raise RuntimeError("latentix internal error (please report it): the library's "
                               "classes %s do not match %s" % (known, expected))
        self.x_weights_ = raw["weights"][0].copy()
        self.vip_ = raw["vip"][0][:, 0].copy() if "vip" in raw else None
        self.x_mean_, self.x_std_ = _statistics(model, doc)
        A = model.n_components
        validated = self.validation_ is not None
        self.class_values_ = raw["class_values"][0].copy()
        self.cv_class_values_ = (raw["validation_class_values"][0].copy()
                                 if validated and "validation_class_values" in raw else None)
        per = lambda name: np.array([_classes.figure(model, name, a) for a in range(1, A + 1)])
        self.accuracy_ = per("accuracy")
        self.ber_ = per("ber")
        self.cv_accuracy_ = per("val_accuracy") if validated else None
        self.cv_ber_ = per("val_ber") if validated else None
        self.confusion_matrix_ = _classes.confusion(model, model.in_use(), False)
        at = self.recommended_n_components_ or A
        self.cv_confusion_matrix_ = _classes.confusion(model, at, True) if validated else None
        self.notes_ = _classes.notes(model)
        self.coef_uncertainty_ = coefficient_uncertainty(self, raw, self._class_responses())
        self._relabel_tables()

    def _class_responses(self):
        """The classes whose 0/1 responses the library fits: every class, or for two classes
        the first one only."""
        return list(self.classes_[:1] if len(self.classes_) == 2 else self.classes_)

    def _relabel_tables(self):
        """The classification tables with the caller's labels as column names."""
        if not have_pandas():
            return
        labels = list(self.classes_)
        for name in ("class_values", "validation_class_values"):
            if name in self.tables_:
                self.tables_[name].columns = labels

    # ---- new objects -----------------------------------------------------------------------
    def _predicted(self, X, n_components=None):
        model = self._model_for(self._count(n_components))
        Xv = self._check_new(X)
        return _classes.predict(model, Xv, len(self.classes_))

    def class_values(self, X, n_components=None):
        """Per-class values of new objects, (n_samples, n_classes), columns in classes_ order:
        the predicted 0/1 responses of the regression on the classes. Not probabilities: they
        need not lie in [0, 1] nor sum to 1 (for two classes they do sum to 1).
        n_components: as for ``predict``."""
        return self._predicted(X, n_components)["values"]

    def decision_function(self, X):
        """scikit-learn's decision values: for two classes, value of classes_[1] minus value of
        classes_[0] (positive means classes_[1]); for more, the per-class values."""
        values = self.class_values(X)
        if len(self.classes_) == 2:
            return values[:, 1] - values[:, 0]
        return values

    def predict(self, X, n_components=None):
        """The class with the largest per-class value with the first n_components components
        (None: the count in use, see ``select_components``). An object far from the model is
        still given that class; ``predict_diagnostics`` marks it."""
        assigned = self._predicted(X, n_components)["assigned"]
        return self.classes_[assigned]

    def predict_diagnostics(self, X):
        """Per new object: the assigned class, each class's value, Hotelling T², Q, the model's
        95 % limits and ``outside`` (True beyond either limit: the object lies outside the
        model, and its class should not be trusted). A DataFrame with pandas, else a dict of
        arrays."""
        names = object_names(X)
        result = self._predicted(X)
        rows = names if names is not None else list(range(result["values"].shape[0]))
        h = result["values"].shape[0]
        columns = (["class"] + [str(c) for c in self.classes_] +
                   ["T2", "Q", "T2 limit", "Q limit", "outside"])
        limits = [np.full(h, np.nan if v is None else v) for v in (self.t2_limit_, self.q_limit_)]
        data = ([self.classes_[result["assigned"]]] +
                [result["values"][:, c] for c in range(len(self.classes_))] +
                [result["t2"], result["q"]] + limits + [result["outside"].astype(bool)])
        if not have_pandas():
            return dict(zip(columns, data))
        import pandas as pd
        return pd.DataFrame(dict(zip(columns, data)), index=rows, columns=columns)

    def confusion(self, n_components=None, validation=True):
        """The confusion matrix (rows actual, columns assigned) after n_components (default:
        the recommended count with validation, else n_components_), of the validation or the
        calibration; a labelled DataFrame with pandas."""
        check_is_fitted(self, "n_components_")
        if validation and self.validation_ is None:
            raise ValueError("the model was fitted without validation (cv)")
        a = n_components or (self.recommended_n_components_ if validation else None) \
            or self.n_components_
        counts = _classes.confusion(self._library_model, int(a), bool(validation))
        labels = list(self.classes_)
        return frame(counts, index=labels[:counts.shape[0]], columns=labels)

    def get_feature_names_out(self, input_features=None):
        check_is_fitted(self, "n_components_")
        return np.asarray(["lv%d" % (a + 1) for a in range(self.components_in_use_)],
                          dtype=object)

    def project(self, X):
        """X scores of new objects (n_samples, n_components_). (Not ``transform``: the model is
        a classifier, not a transformer in a pipeline.)"""
        Xv = self._check_new(X)
        return self._library_model.transform(Xv)

    def _more_tags(self):
        tags = LatentixModel._more_tags(self)
        tags["binary_only"] = False
        return tags

    def _restore_more(self, model, meta):
        known, _ = _classes.class_names(model)
        if meta.get("classLabels") == "integer":
            self.classes_ = np.asarray(meta.get("classValues"), dtype=np.int64)
            self._integer_labels, self._text_labels = True, False
        else:
            self.classes_ = np.asarray(known, dtype=object if not known else None)
            self._integer_labels, self._text_labels = False, True
        self.notes_ = []
