"""Agreement with scikit-learn's PCA and PLSRegression on gasoline (independent code: SVD, and
scikit-learn's own NIPALS) within the convergence tolerance, up to the sign of a component;
and SNV / MSC / Savitzky-Golay against the formulas computed another way (SciPy)."""
import numpy as np
import pytest
import sklearn
from scipy.signal import savgol_filter
from sklearn.cross_decomposition import PLSRegression as SkPLS
from sklearn.decomposition import PCA as SkPCA

import latentix
from latentix.preprocessing import MSC, SNV, SavitzkyGolay


def _match_signs(ours, theirs):
    """Flips each column of ours to the sign of the corresponding column of theirs."""
    signs = np.sign(np.sum(ours * theirs, axis=0))
    return ours * signs


def _original_units_coef(theirs, X, scale):
    """scikit-learn's coefficients as (targets, features) in original X units: before 1.3
    coef_ is (features, targets) and applies to X divided by its deviation."""
    major, minor = (int(v) for v in sklearn.__version__.split(".")[:2])
    if (major, minor) >= (1, 3):
        return np.asarray(theirs.coef_)
    coef = np.asarray(theirs.coef_)
    if scale:
        coef = coef / X.to_numpy().std(axis=0, ddof=1)[:, None]
    return coef.T


def test_pca_agrees_with_svd(gasoline):
    X, _ = gasoline
    ours = latentix.PCA(n_components=5, scale=False).fit(X)
    theirs = SkPCA(n_components=5, svd_solver="full").fit(X.to_numpy())
    np.testing.assert_allclose(ours.explained_variance_, theirs.explained_variance_, rtol=1e-8)
    np.testing.assert_allclose(ours.explained_variance_ratio_,
                               theirs.explained_variance_ratio_, rtol=1e-8)
    np.testing.assert_allclose(ours.mean_, theirs.mean_, rtol=1e-13)
    loadings = _match_signs(ours.components_.T, theirs.components_.T)
    np.testing.assert_allclose(loadings, theirs.components_.T, atol=1e-7)
    scores = _match_signs(ours.x_scores_, theirs.transform(X.to_numpy()))
    np.testing.assert_allclose(scores, theirs.transform(X.to_numpy()), atol=1e-7 * np.abs(
        ours.x_scores_).max())


@pytest.mark.filterwarnings("ignore:The attribute `coef_` will be transposed")
@pytest.mark.parametrize("scale", [True, False])
def test_pls1_agrees_with_sklearn(gasoline, scale):
    X, y = gasoline
    ours = latentix.PLSRegression(n_components=6, scale=scale, scale_y=scale).fit(X, y)
    theirs = SkPLS(n_components=6, scale=scale, tol=1e-12, max_iter=1000).fit(X, y)
    their_coef = _original_units_coef(theirs, X, scale)
    np.testing.assert_allclose(ours.coef_, their_coef, rtol=1e-7, atol=1e-9 * np.abs(
        their_coef).max())
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X).ravel(), rtol=1e-10)
    np.testing.assert_allclose(_match_signs(ours.x_weights_, theirs.x_weights_),
                               theirs.x_weights_, atol=1e-8)
    np.testing.assert_allclose(_match_signs(ours.x_loadings_, theirs.x_loadings_),
                               theirs.x_loadings_, atol=1e-8)
    np.testing.assert_allclose(_match_signs(ours.y_loadings_, theirs.y_loadings_),
                               theirs.y_loadings_, rtol=1e-7)


def test_pls2_agrees_with_sklearn(linnerud):
    X, Y = linnerud[["Chins", "Situps", "Jumps"]], linnerud[["Weight", "Waist", "Pulse"]]
    ours = latentix.PLSRegression(n_components=2).fit(X, Y)
    theirs = SkPLS(n_components=2, tol=1e-14, max_iter=10000).fit(X, Y)
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-7)
    np.testing.assert_allclose(_match_signs(ours.x_weights_, theirs.x_weights_),
                               theirs.x_weights_, atol=1e-7)
    np.testing.assert_allclose(_match_signs(ours.y_loadings_, theirs.y_loadings_),
                               theirs.y_loadings_, rtol=1e-7)
    np.testing.assert_allclose(_match_signs(ours.x_scores_, theirs.x_scores_),
                               theirs.x_scores_, rtol=1e-7, atol=1e-9)


def test_preprocessing_agrees_with_formulas(gasoline):
    X = gasoline[0].to_numpy()
    mean = X.mean(axis=1, keepdims=True)
    snv = (X - mean) / X.std(axis=1, ddof=1, keepdims=True)
    np.testing.assert_allclose(SNV().fit_transform(X), snv, rtol=1e-11, atol=1e-12)

    msc = MSC().fit(X[:40])
    reference = X[:40].mean(axis=0)
    np.testing.assert_allclose(msc.reference_, reference, rtol=1e-14)
    slope, intercept = np.polyfit(reference, X[40:].T, 1)
    expected = (X[40:] - intercept[:, None]) / slope[:, None]
    np.testing.assert_allclose(msc.transform(X[40:]), expected, rtol=1e-9, atol=1e-11)

    for window, order, deriv in [(15, 2, 1), (7, 3, 0), (11, 4, 2)]:
        ours = SavitzkyGolay(window, order, deriv).fit_transform(X)
        theirs = savgol_filter(X, window, order, deriv=deriv, axis=1, mode="interp")
        np.testing.assert_allclose(ours, theirs, rtol=1e-9, atol=1e-12 * np.abs(theirs).max())


@pytest.mark.parametrize("center, scale", [(True, True), (True, False), (False, False)])
def test_pca_inverse_transform_rebuilds_x(center, scale):
    rng = np.random.default_rng(5)
    X = rng.normal(size=(12, 4)) * [1, 10, 100, 0.1] + [5, -3, 0, 2]
    model = latentix.PCA(n_components=4, center=center, scale=scale).fit(X)
    np.testing.assert_allclose(model.inverse_transform(model.transform(X)), X, rtol=1e-9,
                               atol=1e-9)
    sk = SkPCA(n_components=2).fit(X) if (center and not scale) else None
    if sk is not None:
        two = latentix.PCA(n_components=2, scale=False).fit(X)
        np.testing.assert_allclose(two.inverse_transform(two.transform(X)),
                                   sk.inverse_transform(sk.transform(X)), rtol=1e-7, atol=1e-7)
