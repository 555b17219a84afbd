"""latentix.PLSRegression: the library's NIPALS PLS1 / PLS2 as a scikit-learn regressor."""
import numpy as np
from sklearn.base import RegressorMixin, TransformerMixin
from sklearn.utils._param_validation import Options, StrOptions
from sklearn.utils.estimator_checks import CROSS_DECOMPOSITION

from . import _native
from ._base import _SCALINGS, _SWITCH, LatentixModel
from .chunked import ChunkedFitMixin
from ._data import check_finite, check_unique, check_x, object_names, response_names
from ._document import parameters
from ._registry import register
from ._tables import record_pls, test_set_figures, test_set_model


@register(_native.KIND_PLS1, _native.KIND_PLS2)
class PLSRegression(TransformerMixin, RegressorMixin, ChunkedFitMixin, LatentixModel):
    """Partial least squares regression by NIPALS, computed by the Latentix analysis library:
    PLS1 for one response, PLS2 for several.

    Parameters
    ----------
    n_components : int or None
        Latent variables; None takes up to 5, as many as the data support.
    center, scale, center_y, scale_y : bool
        Centre / autoscale X and Y with the training statistics (n - 1; a constant column is
        not divided). ``scale`` and ``scale_y`` may also be "pareto" (÷ √sd), "range"
        (÷ (max − min)), "level" (÷ mean), "auto" or "none" (see ``latentix.PCA``), fitted
        to the training rows (of every fold too).
    transform_y : None or str
        A transform of the responses before their centring and scaling: "log" (ln(y + C)),
        "log10" (log10(y + C)) or "log1p" (ln(1 + y + C)), each optionally ":C" (e.g.
        "log10:1"; C = 0 by default). ``predict``, ``y_fitted_``, ``cv_predictions_``,
        ``rmsec_``, ``rmsecv_``, ``r2_`` and ``q2_`` are in original units (the inverse
        transform); ``coef_``, ``intercept_`` and the Y variance are of the transformed
        responses. A value with y + C <= 0 is a ValueError naming the object.
    method : "auto", "nipals" or "kernel"
        The decomposition (the library's lxa_options_set_method): "nipals" gives the six
        exports' bits, "kernel" the kernel algorithm (on XᵀX, or X Xᵀ for tables with fewer
        rows than columns); ``method_`` says which ran.
    preprocess : None, str, transformer or list
        Row-wise steps for X before centring (see ``latentix.PCA``); refitted inside every fold.
    cv : None, True, int or str
        Validation inside ``fit`` (see ``latentix.PCA``): then ``rmsecv_``, ``q2_``,
        ``cv_predictions_``, ``explained_variance_cv_`` and ``recommended_n_components_``.
    jackknife : "auto", "model", "mean" or None
        The jack-knife of the cross-validation fold models (``coef_uncertainty_``): "auto"
        (the default) under cross-validation only, about the full model's coefficients;
        "model" or "mean" (about the folds' mean) ask for it, and need ``cv``; None skips it.

    Attributes
    ----------
    components_in_use_ : the count ``predict``, ``transform``, ``coef_``, ``y_fitted_``,
        ``cv_predictions_``, ``t2_``, ``q_``, the limits and ``to_document`` use: every fitted
        component unless ``select_components(k)`` chose k (n_components_ stays the count
        fitted, and per-component tables and figures cover every fitted count).
    x_weights_, x_loadings_ : (n_features, n_components), as scikit-learn's PLSRegression.
    y_loadings_ : (n_targets, n_components), as scikit-learn's (for PLS1 the inner regression
        coefficients q_a; scikit-learn's PLS1 y_loadings_ are the same quantity).
    x_scores_, y_scores_ : (n_samples, n_components) calibration scores (y_scores_ from the
        library's Y side: PLS1 the response residual before each component).
    coef_ : (n_targets, n_features) regression coefficients in original units for
        n_components_ components. Orientation: scikit-learn 1.3 and later use this one;
        scikit-learn 1.2's PLSRegression.coef_ is its transpose.
    intercept_ : (n_targets,) so that predict(X) = X·coef_ᵀ + intercept_ (without preprocessing).
    coef_scaled_ : (n_features, n_targets) coefficients in autoscaled units (the saved model's).
    rmsec_, r2_ : (n_components, n_targets) calibration error and R² per component count.
    rmsecv_, q2_ : the same in validation (None without cv); with ``validate`` for a test set.
    explained_variance_ratio_, explained_y_variance_ratio_ : X and Y variance explained per
        component (fractions); ``explained_variance_cv_``, ``explained_y_variance_cv_`` the
        validation's.
    cv_predictions_ : held-out predictions for n_components_ (shape of y).
    y_fitted_ : fitted responses for n_components_, (n_samples, n_targets).
    t2_, q_, t2_limit_, q_limit_, vip_ : diagnostics; tables_ and figures_ as for PCA.
    coef_uncertainty_ : under cross-validation, per variable and response the coefficient
        (original units, the count in use), its jack-knife standard error
        se = sqrt((g - 1) / g * sum over the g folds of (b_fold - b)^2), t = b / se and the
        two-sided p of Student's t with g - 1 degrees of freedom; a DataFrame with columns
        (response, "coefficient" | "se" | "t" | "p") with pandas. None without it.
        ``tables_["loading_uncertainty"]`` and ``tables_["weight_uncertainty"]`` hold the
        standard errors of the loadings and weights. ``latentix.plot.coefficient_uncertainty``
        draws the coefficients with their intervals.
    """

    _kinds = (_native.KIND_PLS1, _native.KIND_PLS2)
    _prefix = "LV"
    _parameter_constraints = {**LatentixModel._parameter_constraints,
                              "center_y": LatentixModel._parameter_constraints["center"],
                              "scale_y": _SWITCH + [Options(str, _SCALINGS)],
                              "transform_y": [None, str],
                              "jackknife": [StrOptions({"auto", "model", "mean"}), None]}

    def __init__(self, n_components=None, center=True, scale=True, center_y=True,
                 scale_y=True, preprocess=None, cv=None, n_jobs=None, missing="nipals",
                 missing_projection="pmp", jackknife="auto", transform_y=None, method="auto"):
        self.n_components = n_components
        self.center = center
        self.scale = scale
        self.center_y = center_y
        self.scale_y = scale_y
        self.preprocess = preprocess
        self.cv = cv
        self.n_jobs = n_jobs
        self.missing = missing
        self.missing_projection = missing_projection
        self.jackknife = jackknife
        self.transform_y = transform_y
        self.method = method

    def fit(self, X, y, groups=None):
        """Fits to X (objects in rows) and y (one response: 1-D or one column; several: 2-D).
        groups: one label per object for the groups validation plan."""
        return self._fit_with_y(X, y, groups)

    def _check_data(self, X, y):
        labels = response_names(y)
        Xv, yv = check_x(self, X, reset=True, y=y, y_required=True, min_samples=2)
        n = Xv.shape[0]
        Y = yv.reshape(n, -1)
        if Y.shape[1] == 0:
            raise ValueError("y has no response columns")
        self._y_1d = yv.ndim == 1
        self.response_names_ = labels if labels is not None else ["y%d" % r for r in
                                                                   range(Y.shape[1])]
        check_unique(self.response_names_, "y")
        return Xv, Y, None

    def _kind_code(self, Y):
        return _native.KIND_PLS1 if Y.shape[1] == 1 else _native.KIND_PLS2

    @classmethod
    def _document_parameters(cls, model, meta):
        return dict(parameters(model, meta), center_y=bool(meta.get("centerY", True)),
                    scale_y=meta.get("yScaling", bool(meta.get("scaleY", True))),
                    transform_y=meta.get("yTransform"))

    def predict(self, X, n_components=None):
        """Predicted responses in original units (1-D when the model was fitted on a 1-D y)
        with the first n_components components (None: the count in use, all fitted unless
        ``select_components`` chose fewer); each count predicts what a fit with that many
        components predicts."""
        model = self._model_for(self._count(n_components))
        X = self._check_new(X)
        Y = model.predict(X, want_diagnostics=False)["y"]
        return Y.ravel() if self._y_1d else Y

    def transform(self, X, Y=None):
        """X scores of new objects (n_samples, components_in_use_); given their responses Y too,
        (X scores, Y scores) as scikit-learn's PLSRegression returns them. The Y scores are
        the library's (PLS1: the response residual before each component; PLS2:
        u_a = F_a q_a / q_a'q_a), from the model refitted with these objects as its test
        set, which needs the training data (not kept by a loaded or unpickled model)."""
        names = object_names(X)
        Xv = self._check_new(X)
        scores = self._library_model.transform(Xv)
        if Y is None:
            return scores
        Yv = self._check_responses(Y, Xv.shape[0])
        model = test_set_model(self, Xv, Yv, names)
        return scores, model.table("validation_y_table")[0]

    def fit_transform(self, X, y=None):
        """fit(X, y) then the training objects' (X scores, Y scores) when y is given, as
        scikit-learn's PLSRegression does."""
        self.fit(X, y)
        return self.x_scores_.copy(), self.y_scores_.copy()

    def _check_responses(self, y, rows):
        yv = y.to_numpy(dtype=np.float64) if hasattr(y, "to_numpy") else \
            np.asarray(y, dtype=np.float64)
        Y = yv.reshape(yv.shape[0], -1) if yv.ndim in (1, 2) and yv.size else None
        if Y is None or Y.shape[0] != rows or Y.shape[1] != len(self.response_names_):
            raise ValueError("y must hold %d response(s) for each of the %d objects of X, got "
                             "shape %s" % (len(self.response_names_), rows, yv.shape))
        check_finite(self, Y, "y", columns=self.response_names_)
        return Y

    def get_feature_names_out(self, input_features=None):
        from sklearn.utils.validation import check_is_fitted
        check_is_fitted(self, "n_components_")
        return np.asarray(["lv%d" % (a + 1) for a in range(self.components_in_use_)],
                          dtype=object)

    def validate(self, X, y):
        """Test-set validation: the model's predictions of X compared with y by the library,
        per component count 1..n_components_: RMSEP, R² of prediction, bias, SEP and RPD
        (``rmsep``, ``r2``, ``bias``, ``sep``, ``rpd``; a model read from a document gives
        its own count only, the other rows NaN), and at the count in use the predictions
        (``validated``), T², Q and flags (``test_object_statistics``) and the scores
        (``validation_scores``); with the training data (a fitted or unpickled model) also
        the explained X and Y variance of the test set per count (``explained_variance``)
        and its Y scores (``validation_y_table``). A dict of labelled tables (DataFrames
        with pandas)."""
        names = object_names(X)
        Xv = self._check_new(X)
        Y = self._check_responses(y, Xv.shape[0])
        return test_set_figures(self, Xv, Y, names)

    def _more_tags(self):
        tags = LatentixModel._more_tags(self)
        tags["multioutput"] = True
        tags["requires_y"] = True
        if type(self).__name__ not in CROSS_DECOMPOSITION:
            # scikit-learn relaxes these for its own PLSRegression by class name; a subclass
            # of another name meets them as a plain transformer would.
            reason = ("fit_transform(X, y) returns (X scores, Y scores), as scikit-learn's "
                      "PLSRegression does, where the check expects the X scores alone")
            xfail = tags.setdefault("_xfail_checks", {})
            xfail["check_transformer_general"] = reason
            xfail["check_transformer_data_not_an_array"] = reason
        return tags

    def _set_tables(self, model, Y):
        record_pls(self, model, Y)
