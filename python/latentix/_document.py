"""Estimators from saved model documents (the library's JSON, as `latentix --save` writes)."""
import json

import numpy as np

from . import _native


def _default_names(names):
    """True for the names the package gives an array's columns (x0, x1, ...) and for the
    library's own defaults (X1, X2, ...): such a model had no feature names."""
    return (names == ["x%d" % j for j in range(len(names))]
            or names == ["X%d" % (j + 1) for j in range(len(names))])


def from_document(document):
    """A fitted latentix.PCA, latentix.PLSRegression or latentix.PLSDA from a model document (str, bytes, or
    a path-like to a file). It predicts, transforms and gives the tables the document holds;
    training-set tables (scores, validation) are not in a document and stay unset."""
    if hasattr(document, "__fspath__"):
        with open(document, "rb") as handle:
            document = handle.read()
    model = _native.load(document)
    text = document.decode("utf-8") if isinstance(document, (bytes, bytearray)) else document
    try:
        meta = json.loads(text)
    except ValueError:
        meta = {}
    from .pca import PCA
    from .pls import PLSRegression
    switches = dict(center=bool(meta.get("centerX", True)), scale=bool(meta.get("scaleX", True)))
    steps = _steps_text(meta.get("preprocessing"))
    if model.kind == _native.KIND_PLSDA:
        from .plsda import from_model
        return from_model(model, meta, switches, steps)
    if model.kind == _native.KIND_PCA:
        est = PCA(n_components=model.n_components, preprocess=steps or None, **switches)
    else:
        est = PLSRegression(n_components=model.n_components, preprocess=steps or None,
                            center_y=bool(meta.get("centerY", True)),
                            scale_y=bool(meta.get("scaleY", True)), **switches)
    restore(est, model)
    return est


def _steps_text(steps):
    """The preprocessing list of a document as the step string ("snv,sg:15:2:1")."""
    if not steps:
        return ""
    if isinstance(steps, str):
        return steps
    parts = []
    for step in steps:
        if isinstance(step, str):
            parts.append(step)
        elif isinstance(step, dict):
            name = str(step.get("step", step.get("name", step.get("kind", "")))).lower()
            if name in ("sg", "savitzky-golay", "savitzkygolay", "savgol"):
                parts.append("sg:%d:%d:%d" % (step.get("window"), step.get("order"),
                                              step.get("deriv", step.get("derivative", 0))))
            else:
                parts.append(name)
    return ",".join(parts)


def restore(est, model):
    """Records on est what a model handle holds (a loaded document: no training tables)."""
    m, k = model.n_variables, model.n_responses
    variables = [model.name(_native.NAMES_VARIABLES, j) for j in range(m)]
    est._library_model = model
    est.n_features_in_ = m
    if not _default_names(variables):
        est.feature_names_in_ = np.asarray(variables, dtype=object)
    est.n_components_ = model.n_components
    est.variable_names_ = variables
    from ._base import variable_axis
    est.variable_axis_, est.variable_unit_ = variable_axis(variables)
    est.object_names_ = []
    try:
        est.t2_limit_, est.q_limit_ = model.limits()
    except ValueError:  # a version 1 document holds no loadings, hence no limits
        est.t2_limit_ = est.q_limit_ = None
    tables = {}
    for name in model.table_names():
        values, rows, cols, corner = model.table(name)
        from ._data import frame
        table = frame(values, index=rows, columns=cols)
        if hasattr(table, "index"):
            table.index.name = corner or None
        tables[name] = (values, table)
    est.tables_ = {name: t for name, (_, t) in tables.items()}
    if "loadings" in tables:
        est.x_loadings_ = tables["loadings"][0].copy()
        est.components_ = est.x_loadings_.T.copy()
    if k:
        est.response_names_ = [model.name(_native.NAMES_RESPONSES, r) for r in range(k)]
        est._y_1d = k == 1
        if "weights" in tables:
            est.x_weights_ = tables["weights"][0].copy()
        if "coefficients" in tables:
            values = tables["coefficients"][0]
            est.intercept_ = values[0].copy()
            est.coef_ = values[1:].T.copy()
        if "coefficients_scaled" in tables:
            est.coef_scaled_ = tables["coefficients_scaled"][0].copy()
    recommended = model.recommended()
    est.recommended_n_components_ = recommended[0] if recommended else None
    est.figures_ = {"t2_limit": est.t2_limit_, "q_limit": est.q_limit_,
                    "recommended_n_components": est.recommended_n_components_,
                    "n_components": model.n_components}
    return est
