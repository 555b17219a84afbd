"""Fitted attributes read long after the fit, in any order, after calls that move the model's
count in use, and through pickling, hold what they held when read at once."""
import pickle

import numpy as np
import pandas as pd
import pytest

import latentix

COMMON = ["x_scores_", "x_loadings_", "explained_variance_ratio_", "explained_variance_cv_",
          "t2_limit_", "q_limit_", "score_variances_", "t2_", "q_", "validation_",
          "recommended_n_components_", "cv_scores_", "figures_", "tables_"]
PCA_ONLY = ["components_", "explained_variance_", "mean_", "x_std_", "x_mean_"]
PLS_ONLY = ["x_weights_", "y_loadings_", "y_scores_", "intercept_", "coef_", "coef_scaled_",
            "rmsec_", "r2_", "explained_y_variance_ratio_", "explained_y_variance_cv_",
            "rmsecv_", "q2_", "y_fitted_", "cv_predictions_", "vip_", "coef_uncertainty_",
            "x_mean_", "x_std_", "y_train_"]


def _pca(X, y):
    return latentix.PCA(n_components=4).fit(X)


def _pca_cv(X, y):
    return latentix.PCA(n_components=3, scale="pareto", cv="venetian:5").fit(X)


def _pls1_cv(X, y):
    return latentix.PLSRegression(n_components=4, preprocess="snv", cv=6).fit(X, y)


def _pls2(X, y):
    Y = pd.DataFrame({"a": y, "b": X.iloc[:, 10] * 3 + y}, index=X.index)
    return latentix.PLSRegression(n_components=3).fit(X, Y)


def _predictions(est, X):
    # Reads of the model at other counts (its count in use moves and comes back).
    est.transform(X)
    est.predict_diagnostics(X, n_components=2)
    est.contributions(X.iloc[:5], n_components=1)
    est.to_document()
    return est


def _select(est, X):
    return est.select_components(2)


def _pickled(est, X):
    return pickle.loads(pickle.dumps(est))


def _same(a, b, where):
    assert type(a) is type(b), where
    if isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b, check_exact=True, obj=where)
    elif isinstance(a, np.ndarray):
        assert a.dtype == b.dtype and a.shape == b.shape, where
        np.testing.assert_array_equal(a, b, err_msg=where)
    elif isinstance(a, dict):
        assert list(a) == list(b), where
        for key in a:
            _same(a[key], b[key], "%s[%r]" % (where, key))
    elif isinstance(a, float) and np.isnan(a):
        assert np.isnan(b), where
    else:
        assert a == b, where


@pytest.mark.parametrize("fit, names", [(_pca, COMMON + PCA_ONLY), (_pca_cv, COMMON + PCA_ONLY),
                                        (_pls1_cv, COMMON + PLS_ONLY), (_pls2, COMMON + PLS_ONLY)])
@pytest.mark.parametrize("steps", [[], [_predictions], [_select, _select, _predictions],
                                   [_pickled], [_select, _pickled]])
def test_attributes_read_late_equal_those_read_at_once(gasoline, fit, names, steps):
    X, y = gasoline
    # Every attribute read after the fit and after each step, or only at the end.
    eager = fit(X, y)
    values = {name: getattr(eager, name) for name in names}
    for step in steps:
        eager = step(eager, X)
        values = {name: getattr(eager, name) for name in names}
    late = fit(X, y)
    for step in steps:
        late = step(late, X)
    for name in reversed(names):
        _same(values[name], getattr(late, name), name)
    # The attributes are the model's own: per object, at the count in use.
    assert late.t2_.shape == (X.shape[0],) and np.all(late.q_ >= 0)
    assert late.figures_["q_limit"] == late.q_limit_ == late._library_model.limits()[1]
    if "mean_" in names:
        np.testing.assert_array_equal(late.mean_, late.x_mean_)


def test_unfitted_and_unknown_attributes_are_missing(gasoline):
    X, _ = gasoline
    assert not hasattr(latentix.PCA(), "q_limit_")
    model = latentix.PCA(n_components=2).fit(X)
    assert not hasattr(model, "no_such_attribute_")
    model.q_limit_ = 1.5  # a value set by the caller stays
    assert model.q_limit_ == 1.5
    model.fit(X)  # a new fit records its own
    assert model.q_limit_ == model.figures_["q_limit"] != 1.5
