"""The estimators' method parameter: "nipals" gives the bits of the library's NIPALS through
a second binding of the C API and of the latentix command; method_ names the decomposition
that ran; a method the kind does not take is refused."""
import os
import subprocess

import numpy as np
import pandas as pd
import pytest
from sklearn.utils._param_validation import InvalidParameterError

import latentix
import raw_capi

CLI = os.environ.get("LATENTIX_CLI") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "hosts", "cli", "latentix")


@pytest.mark.parametrize("make, kind, responses", [
    (lambda m: latentix.PCA(n_components=4, method=m), 1, False),
    (lambda m: latentix.PLSRegression(n_components=4, method=m), 2, True),
])
def test_nipals_gives_the_library_nipals_bits(gasoline, make, kind, responses):
    X, y = gasoline
    est = make("nipals").fit(X, y) if responses else make("nipals").fit(X)
    assert est.method_ == "nipals"
    raw = raw_capi.fit_tables(kind, X.to_numpy(), y.to_numpy() if responses else None, 4,
                              tables=["scores", "loadings"], method="nipals")
    assert np.array_equal(est.x_scores_, raw["scores"])
    assert np.array_equal(est.x_loadings_, raw["loadings"])
    assert np.array_equal(est.transform(X), raw["predict_scores"])
    # auto chooses by the table's shape and says so; for PCA of this table the cross-product,
    # whose components agree with NIPALS's up to sign and NIPALS's stop rule.
    auto = make("auto").fit(X, y) if responses else make("auto").fit(X)
    assert auto.method_ == ("nipals" if responses else "gram")
    scale = np.abs(est.x_scores_).max()
    assert np.allclose(np.abs(auto.x_scores_), np.abs(est.x_scores_), rtol=0, atol=1e-6 * scale)


@pytest.mark.skipif(not os.path.isfile(CLI), reason="the latentix command is not built")
def test_nipals_pls_gives_the_command_bits(gasoline, tmp_path):
    X, y = gasoline
    est = latentix.PLSRegression(n_components=3, method="nipals").fit(X, y)
    data = os.path.join(os.environ.get("LATENTIX_DATA", os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")), "gasoline.csv")
    subprocess.run([CLI, "pls1", data, "--y", "octane", "-a", "3", "--out", str(tmp_path)],
                   check=True, capture_output=True, timeout=120)
    fitted = pd.read_csv(tmp_path / "fitted.csv", index_col=0)["octane predicted"].to_numpy()
    assert np.array_equal(est.y_fitted_.ravel(), fitted)


@pytest.mark.parametrize("make, error, match", [
    (lambda: latentix.PLSRegression(method="gram"), ValueError, "is a PCA method"),
    (lambda: latentix.PCA(method="kernel"), ValueError, "is a PLS method"),
    (lambda: latentix.PCA(method="qr"), InvalidParameterError, "method"),
    (lambda: latentix.PLSRegression(method="krylov"), ValueError, "is a PCA method"),
])
def test_a_method_the_kind_does_not_take_is_refused(gasoline, make, error, match):
    X, y = gasoline
    est = make()
    with pytest.raises(error, match=match):
        est.fit(X, y) if isinstance(est, latentix.PLSRegression) else est.fit(X)


def test_every_pca_method_gives_the_components_of_an_svd(gasoline):
    """Each PCA decomposition against numpy's SVD of the autoscaled table, up to sign."""
    X, _ = gasoline
    values = X.to_numpy()
    scaled = (values - values.mean(axis=0)) / values.std(axis=0, ddof=1)
    _, s, vt = np.linalg.svd(scaled, full_matrices=False)
    for method in ("nipals", "gram", "svd", "krylov"):
        est = latentix.PCA(n_components=3, method=method).fit(X)
        assert est.method_ == method
        loadings = est.components_ * np.sign(est.components_ @ vt[:3].T).diagonal()[:, None]
        tolerance = 1e-6 if method == "nipals" else 1e-10
        assert np.allclose(loadings, vt[:3], rtol=0, atol=tolerance), method
        assert np.allclose(est.explained_variance_, s[:3] ** 2 / (len(values) - 1), rtol=tolerance)
