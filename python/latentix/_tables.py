"""Fitted attributes from the library's tables and figures, labelled with the caller's names."""
import numpy as np

from . import _native
from ._data import frame
from ._document import read_json

_VALIDATION_NONE, _VALIDATION_TEST, _VALIDATION_CV = 0, 1, 2


def _labelled(names, values, rows, cols, corner, variables=None, texts=None):
    """A table with the caller's own labels where the library's labels are the ones we gave
    it (object names of any type come back as they were in the DataFrame index, numeric
    variable labels as numbers). texts: the names' and variables' text, when worked out once
    for many tables."""
    rows = list(rows)
    head = rows[:1] if rows[:1] == ["(intercept)"] else []
    if texts is None:
        texts = _texts(names, variables)
    for given, text in zip((names, variables), texts):
        if given is not None and len(rows) - len(head) == len(text) and rows[len(head):] == text:
            rows = head + list(given)
            break
    table = frame(values, index=rows, columns=list(cols))
    if hasattr(table, "index"):
        table.index.name = corner or None
    return table


def _texts(names, variables):
    return [None if given is None else [str(v) for v in given] for given in (names, variables)]


def _all_tables(est, model):
    tables, raw = {}, {}
    texts = _texts(est.object_names_, est.variable_names_)
    for name in model.table_names():
        values, rows, cols, corner = model.table(name)
        raw[name] = (values, rows, cols)
        tables[name] = _labelled(est.object_names_, values, rows, cols, corner,
                                 est.variable_names_, texts)
    return tables, raw


def _per_component(model, name, responses=0):
    values = model.figures(name, responses)
    return values if responses else values[:, 0]


def _none_if_nan(values):
    values = np.asarray(values)
    return None if values.size == 0 or np.all(np.isnan(values)) else values


class Source:
    """What a model's fitted attributes are read from: the library model as the estimator
    recorded it, read on first need. raw: every table already read (name -> (values, rows,
    cols)), when the caller read them all; doc: the parsed model document, when at hand.

    The document holds the Q limit, which costs min(n, m)^3 to work out: it is read only for
    the attributes that come from it."""

    def __init__(self, model, raw=None, doc=None):
        self.model = model
        self._raw, self._doc, self._limits, self._names = raw, doc, None, None
        self.figures = {}  # entries figures_ gets when it is worked out (select_components)

    def has(self, name):
        if self._raw is not None:
            return name in self._raw
        if self._names is None:
            self._names = set(self.model.table_names())
        return name in self._names

    def values(self, name):
        """A table's values as a new array (the caller keeps it)."""
        if self._raw is not None:
            return self._raw[name][0].copy()
        return self.model.values(name)

    def doc(self):
        if self._doc is None:
            self._doc = _document(self.model)
        return self._doc

    def limits(self):
        if self._limits is None:
            self._limits = self.model.limits()
        return self._limits

    def validated(self):
        return _validation(self.model) is not None


def _validation(model):
    kind, plan = model.plan
    return {_VALIDATION_NONE: None, _VALIDATION_TEST: "test",
            _VALIDATION_CV: plan}.get(kind, plan)


def _statistic(src, table, key):
    values = src.values(table)
    return values[:, src.model.column(table, key)].copy()


def _figures(est, src):
    recommended = src.model.recommended()
    t2_limit, q_limit = src.limits()
    figures = {
        "t2_limit": t2_limit,
        "q_limit": q_limit,
        "validation": _validation(src.model),
        "recommended_n_components": recommended[0] if recommended else None,
        "recommended_figure": recommended[1] if recommended else None,
        "recommended_value": recommended[2] if recommended else None,
        "n_components": src.model.n_components,
    }
    figures.update(src.figures)
    return figures


def _recommended(est, src):
    recommended = src.model.recommended()
    return recommended[0] if recommended else None


# The attributes every projection model has: name -> recipe(estimator, source).
_COMMON = {
    "x_scores_": lambda est, src: src.values("scores"),
    "x_loadings_": lambda est, src: src.values("loadings"),
    "explained_variance_ratio_": lambda est, src:
        _per_component(src.model, "x_explained") / 100.0,
    "explained_variance_cv_": lambda est, src:
        _none_if_nan(_per_component(src.model, "x_val_explained") / 100.0),
    "t2_limit_": lambda est, src: src.limits()[0],
    "q_limit_": lambda est, src: src.limits()[1],
    "score_variances_": lambda est, src: _score_variances(src.model, src.doc()),
    "t2_": lambda est, src: _statistic(src, "object_statistics", "t2"),
    "q_": lambda est, src: _statistic(src, "object_statistics", "q"),
    "validation_": lambda est, src: _validation(src.model),
    "recommended_n_components_": _recommended,
    "cv_scores_": lambda est, src:
        src.values("validation_scores") if src.has("validation_scores") else None,
    "figures_": _figures,
}


def _apply(est, recipes, src):
    """Sets every attribute of recipes now (in their order)."""
    for name, recipe in recipes.items():
        setattr(est, name, recipe(est, src))


def _common(est, model, raw, doc=None):
    """The common attributes, worked out now from tables the caller has read."""
    _apply(est, _COMMON, Source(model, raw, doc))


def _document(model):
    """The model document, parsed: read once per fit's attributes (writing and parsing it
    costs as much as the tables of a wide table)."""
    return read_json(model.document())


def _score_variances(model, doc=None):
    """Each component's score variance t'a ta / (n - 1), the T² denominators, from the model
    document (written with round-trip precision)."""
    values = (doc if doc is not None else _document(model)).get("scoreVariances")
    return None if values is None else np.asarray(values, dtype=np.float64)


def _labelled_tables(est, src):
    return _all_tables(est, src.model)[0]


_PCA = {
    **_COMMON,
    "tables_": _labelled_tables,
    "components_": lambda est, src: np.ascontiguousarray(src.values("loadings").T),
    "explained_variance_": lambda est, src: _per_component(src.model, "eigenvalue"),
    "mean_": lambda est, src: _statistics(src.model, src.doc())[0],
    "x_std_": lambda est, src: _statistics(src.model, src.doc())[1],
    "x_mean_": lambda est, src: est.mean_,
}


def record_pca(est, model):
    """The PCA attributes, each worked out on first access (see LatentixModel._defer)."""
    est._defer(_PCA, Source(model))


def _statistics(model, doc=None):
    """The training means and deviations of the (preprocessed) X variables, from the model
    document (written with round-trip precision, so these are the library's bits)."""
    doc = doc if doc is not None else _document(model)
    return (np.asarray(doc.get("xMean"), dtype=np.float64),
            np.asarray(doc.get("xStd"), dtype=np.float64))


def _pls_tables(est, src):
    tables = _all_tables(est, src.model)[0]
    tables["measured"] = frame(est.y_train_.copy(), index=est.object_names_,
                               columns=est.response_names_)
    return tables


def _responses(src):
    return src.model.n_responses


def _cv_predictions(est, src):
    if not (src.has("validated") and src.validated()):
        return None
    cv = _predicted(src.model, src.values("validated"), "validated", _responses(src))
    return cv.ravel() if est._y_1d else cv


_PLS = {
    **_COMMON,
    "tables_": _pls_tables,
    "x_weights_": lambda est, src: src.values("weights"),
    "y_loadings_": lambda est, src: src.values("y_loadings"),
    "y_scores_": lambda est, src: src.values("y_scores"),
    "intercept_": lambda est, src: src.values("coefficients")[0].copy(),
    "coef_": lambda est, src: np.ascontiguousarray(src.values("coefficients")[1:].T),
    "coef_scaled_": lambda est, src: src.values("coefficients_scaled"),
    "rmsec_": lambda est, src: _per_component(src.model, "rmsec", _responses(src)),
    "r2_": lambda est, src: _per_component(src.model, "r2", _responses(src)),
    "explained_y_variance_ratio_": lambda est, src:
        _per_component(src.model, "y_explained") / 100.0,
    "explained_y_variance_cv_": lambda est, src:
        _none_if_nan(_per_component(src.model, "y_val_explained") / 100.0),
    "rmsecv_": lambda est, src:
        _per_component(src.model, "rmsev", _responses(src)) if src.validated() else None,
    "q2_": lambda est, src:
        _per_component(src.model, "q2", _responses(src)) if src.validated() else None,
    "y_fitted_": lambda est, src:
        _predicted(src.model, src.values("fitted"), "fitted", _responses(src)),
    "cv_predictions_": _cv_predictions,
    "vip_": lambda est, src: src.values("vip")[:, 0].copy() if src.has("vip") else None,
    "coef_uncertainty_": lambda est, src: _uncertainty_table(
        est, src.values("coefficient_uncertainty")
        if src.has("coefficient_uncertainty") else None),
    "x_mean_": lambda est, src: _statistics(src.model, src.doc())[0],
    "x_std_": lambda est, src: _statistics(src.model, src.doc())[1],
}


def record_pls(est, model, Y):
    """The PLS attributes, each worked out on first access (see LatentixModel._defer); the
    training responses kept now (the caller may change its array)."""
    est.y_train_ = Y.copy()
    est._defer(_PLS, Source(model))


def _predicted(model, values, name, k):
    """The (n, k) predictions for the model's own component count from a prediction table's
    values (per response a measured and a predicted column)."""
    return values[:, [model.column(name, "predicted_%d" % (r + 1)) for r in range(k)]].copy()


def test_set_model(est, X, Y, names):
    """The estimator's model refitted to its training data (same options, same bits) with
    X and Y as the test set."""
    request = getattr(est, "_training", None)
    if request is None:
        raise ValueError("this needs the training data, which a model read from a document "
                         "does not hold: fit the model again first")
    rows = list(names) if names is not None else list(range(X.shape[0]))
    request = request.copy(plan=None, groups=None, components=est.n_components_, jackknife=None)
    request.test = (X, Y, None, [str(v) for v in rows])
    return _native.fit(request)


def test_set_figures(est, X, Y, names):
    """The library's evaluation of the model's predictions of X against Y, per component
    count (RMSEP, R², bias, SEP, RPD), and at the count in use the predictions, T², Q, the
    flags and the scores of the test objects."""
    rows = list(names) if names is not None else list(range(X.shape[0]))
    A, k = est.n_components_, Y.shape[1]
    figures = {key: np.full((A, k), np.nan) for key in _native.EVALUATION_FIGURES}
    for a in range(1, A + 1):
        if not est._reachable(a):
            continue
        evaluation = _native.evaluate(est._model_for(a).predict(X, want_diagnostics=False)["y"], Y)
        for key in figures:
            figures[key][a - 1] = evaluation[key]
    index = est._component_labels()
    result = {key: frame(values, index=index, columns=est.response_names_)
              for key, values in figures.items()}
    at = est._library_model.predict(X)
    responses = [str(r) for r in est.response_names_]
    paired = np.column_stack([column for r in range(k) for column in (Y[:, r], at["y"][:, r])])
    result["validated"] = frame(paired, index=rows, columns=[
        "%s %s" % (name, what) for name in responses for what in ("measured", "predicted")])
    result["test_object_statistics"] = frame(
        np.column_stack([at["t2"], at["q"], at["flags"]]), index=rows,
        columns=["T2", "Q", "flags"])
    result["validation_scores"] = frame(at["scores"], index=rows,
                                        columns=est._component_labels(at["scores"].shape[1]))
    if getattr(est, "_training", None) is not None:
        # The explained X and Y variance of the test set and its Y scores have no call of their
        # own: the library works them out for a model fitted with this test set.
        model = test_set_model(est, X, Y, names)
        explained = np.column_stack([model.figures(name, 0)[:, 0] for name in
                                     ("x_val_explained", "x_val_cumulative", "y_val_explained",
                                      "y_val_cumulative")])
        result["explained_variance"] = frame(explained, index=index,
                                             columns=["X", "X cumulative", "Y", "Y cumulative"])
        values, r, c, corner = model.table("validation_y_table")
        result["validation_y_table"] = _labelled(rows, values, r, c, corner)
    return result


def coefficient_uncertainty(est, raw, responses=None):
    """The jack-knife table of the coefficients (None when the fit computed none): per variable
    and response the coefficient (original units), its standard error, t and p. With pandas a
    DataFrame indexed by the variables, its columns (response, quantity) with quantity one of
    "coefficient", "se", "t", "p"; without it the library's array, those four columns per
    response. responses: the labels of the response columns (default the estimator's
    response_names_)."""
    if "coefficient_uncertainty" not in raw:
        return None
    return _uncertainty_table(est, raw["coefficient_uncertainty"][0].copy(), responses)


def _uncertainty_table(est, values, responses=None):
    """coefficient_uncertainty from the table's values (None: the fit computed none)."""
    if values is None:
        return None
    table = frame(values)
    if not hasattr(table, "columns"):
        return values
    import pandas as pd
    table.index = list(est.variable_names_)
    table.index.name = "variable"
    table.columns = pd.MultiIndex.from_tuples(
        [(name, quantity) for name in (est.response_names_ if responses is None else responses)
         for quantity in ("coefficient", "se", "t", "p")], names=["response", "quantity"])
    return table
