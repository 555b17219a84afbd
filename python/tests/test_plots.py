"""Each plot runs headless and writes a PNG (written to LATENTIX_TEST_OUT in CI)."""
import os

import matplotlib.pyplot as plt
import pytest

import latentix
from latentix import plot


@pytest.fixture(scope="module")
def fitted(gasoline):
    X, y = gasoline
    pls = latentix.PLSRegression(n_components=6, preprocess="snv,sg:15:2:1",
                                 cv="venetian:10").fit(X, y)
    pca = latentix.PCA(n_components=4, cv="venetian:10").fit(X)
    return pls, pca


DRAWINGS = {
    "scores": lambda pls, pca: plot.scores(pca, validation=True),
    "loadings": lambda pls, pca: plot.loadings(pca, components=(1, 2, 3)),
    "weights": lambda pls, pca: plot.loadings(pls, components=(1, 2), weights=True),
    "explained_variance": lambda pls, pca: plot.explained_variance(pca),
    "explained_y_variance": lambda pls, pca: plot.explained_variance(pls, response=True),
    "rmsecv": lambda pls, pca: plot.rmsecv(pls),
    "predicted_vs_measured": lambda pls, pca: plot.predicted_vs_measured(pls),
    "t2_q": lambda pls, pca: plot.t2_q(pca),
}


@pytest.mark.parametrize("name", list(DRAWINGS))
def test_plot_writes_a_png(fitted, plot_dir, name):
    ax = DRAWINGS[name](*fitted)
    assert ax.has_data()
    path = os.path.join(plot_dir, name + ".png")
    ax.figure.savefig(path, dpi=80)
    plt.close(ax.figure)
    with open(path, "rb") as handle:
        assert handle.read(8) == b"\x89PNG\r\n\x1a\n"


def test_rmsecv_plot_needs_validation(gasoline):
    X, y = gasoline
    with pytest.raises(ValueError, match="cv="):
        plot.rmsecv(latentix.PLSRegression(n_components=2).fit(X, y))


def test_plots_of_a_loaded_model_say_what_is_missing(fitted):
    pls, _ = fitted
    loaded = latentix.from_document(pls.to_document())
    with pytest.raises(ValueError, match="model document"):
        plot.scores(loaded)
