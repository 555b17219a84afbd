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


def _common(est, model, raw, doc=None):
    A = model.n_components
    est.x_scores_ = raw["scores"][0].copy()
    est.x_loadings_ = raw["loadings"][0].copy()
    est.explained_variance_ratio_ = _per_component(model, "x_explained") / 100.0
    est.explained_variance_cv_ = _none_if_nan(_per_component(model, "x_val_explained") / 100.0)
    est.t2_limit_, est.q_limit_ = model.limits()
    est.score_variances_ = _score_variances(model, doc)
    stats = raw["object_statistics"][0]
    est.t2_ = stats[:, model.column("object_statistics", "t2")].copy()
    est.q_ = stats[:, model.column("object_statistics", "q")].copy()
    kind, plan = model.plan
    est.validation_ = {_VALIDATION_NONE: None, _VALIDATION_TEST: "test",
                       _VALIDATION_CV: plan}.get(kind, plan)
    recommended = model.recommended()
    est.recommended_n_components_ = recommended[0] if recommended else None
    est.cv_scores_ = raw["validation_scores"][0].copy() if "validation_scores" in raw else None
    est.figures_ = {
        "t2_limit": est.t2_limit_,
        "q_limit": est.q_limit_,
        "validation": est.validation_,
        "recommended_n_components": recommended[0] if recommended else None,
        "recommended_figure": recommended[1] if recommended else None,
        "recommended_value": recommended[2] if recommended else None,
        "n_components": A,
    }


def _document(model):
    """The model document, parsed: read once per fit's attributes (writing and parsing it
    costs as much as the tables of a wide table)."""
    return read_json(model.document())


def _score_variances(model, doc=None):
    """Each component's score variance t'a ta / (n - 1), the T² denominators, from the model
    document (written with round-trip precision)."""
    values = (doc if doc is not None else _document(model)).get("scoreVariances")
    return None if values is None else np.asarray(values, dtype=np.float64)


def record_pca(est, model):
    tables, raw = _all_tables(est, model)
    est.tables_ = tables
    doc = _document(model)
    _common(est, model, raw, doc)
    est.components_ = est.x_loadings_.T.copy()
    est.explained_variance_ = _per_component(model, "eigenvalue")
    est.mean_, est.x_std_ = _statistics(model, doc)
    est.x_mean_ = est.mean_


def _statistics(model, doc=None):
    """The training means and deviations of the (preprocessed) X variables, from the model
    document (written with round-trip precision, so these are the library's bits)."""
    doc = doc if doc is not None else _document(model)
    return (np.asarray(doc.get("xMean"), dtype=np.float64),
            np.asarray(doc.get("xStd"), dtype=np.float64))


def record_pls(est, model, Y):
    tables, raw = _all_tables(est, model)
    est.tables_ = tables
    doc = _document(model)
    _common(est, model, raw, doc)
    k = model.n_responses
    est.x_weights_ = raw["weights"][0].copy()
    est.y_loadings_ = raw["y_loadings"][0].copy()
    est.y_scores_ = raw["y_scores"][0].copy()
    coefficients = raw["coefficients"][0]
    est.intercept_ = coefficients[0].copy()
    est.coef_ = coefficients[1:].T.copy()
    est.coef_scaled_ = raw["coefficients_scaled"][0].copy()
    est.rmsec_ = _per_component(model, "rmsec", k)
    est.r2_ = _per_component(model, "r2", k)
    est.explained_y_variance_ratio_ = _per_component(model, "y_explained") / 100.0
    est.explained_y_variance_cv_ = _none_if_nan(_per_component(model, "y_val_explained") / 100.0)
    validated = est.validation_ is not None
    est.rmsecv_ = _per_component(model, "rmsev", k) if validated else None
    est.q2_ = _per_component(model, "q2", k) if validated else None
    est.y_fitted_ = _predicted(model, raw, "fitted", k)
    if "validated" in raw and validated:
        cv = _predicted(model, raw, "validated", k)
        est.cv_predictions_ = cv.ravel() if est._y_1d else cv
    else:
        est.cv_predictions_ = None
    est.vip_ = raw["vip"][0][:, 0].copy() if "vip" in raw else None
    est.coef_uncertainty_ = coefficient_uncertainty(est, raw)
    est.x_mean_, est.x_std_ = _statistics(model, doc)
    est.y_train_ = Y.copy()
    measured = frame(Y, index=est.object_names_, columns=est.response_names_)
    est.tables_["measured"] = measured


def _predicted(model, raw, name, k):
    """The (n, k) predictions for the model's own component count from a prediction table
    (per response a measured and a predicted column)."""
    values = raw[name][0]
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
        evaluation = _native.evaluate(est._model_for(a).predict(X)["y"], Y)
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
    values = raw["coefficient_uncertainty"][0].copy()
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
