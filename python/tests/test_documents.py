"""Model documents, pickling and cloning keep the model's bits."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone

import latentix


@pytest.fixture(scope="module")
def models(gasoline):
    X, y = gasoline
    return {
        "pls": latentix.PLSRegression(n_components=4, preprocess="msc,sg:15:2:1",
                                      cv="venetian:6").fit(X, y),
        "pca": latentix.PCA(n_components=3, preprocess="snv").fit(X),
    }


@pytest.mark.parametrize("key", ["pls", "pca"])
def test_document_round_trip_predicts_the_same_bits(gasoline, models, key, tmp_path):
    X, _ = gasoline
    model = models[key]
    text = model.to_document()
    loaded = latentix.from_document(text)
    assert type(loaded) is type(model)
    assert loaded.n_components_ == model.n_components_
    assert list(loaded.feature_names_in_) == list(X.columns)
    assert np.array_equal(loaded.transform(X), model.transform(X))
    if key == "pls":
        assert np.array_equal(loaded.predict(X), model.predict(X))
        assert loaded.recommended_n_components_ == model.recommended_n_components_
        assert loaded.get_params()["preprocess"] == "msc,sg:15:2:1"
    path = tmp_path / "model.json"
    path.write_text(text)
    assert np.array_equal(type(model).from_document(path).transform(X), model.transform(X))
    other = latentix.PCA if key == "pls" else latentix.PLSRegression
    with pytest.raises(ValueError, match="holds a"):
        other.from_document(text)


@pytest.mark.parametrize("key", ["pls", "pca"])
def test_pickle_and_clone(gasoline, models, key):
    X, y = gasoline
    model = models[key]
    again = pickle.loads(pickle.dumps(model))
    assert np.array_equal(again.transform(X), model.transform(X))
    assert np.array_equal(again.x_scores_, model.x_scores_)
    fresh = clone(model)
    assert fresh.get_params() == model.get_params()
    assert not hasattr(fresh, "n_components_")
    refit = fresh.fit(X, y) if key == "pls" else fresh.fit(X)
    assert np.array_equal(refit.x_scores_, model.x_scores_)


def test_version_1_document_predicts(gasoline):
    """A document as the command wrote it before preprocessing existed: predictions, no
    diagnostics (not-a-number T² and Q)."""
    X, y = gasoline
    model = latentix.PLSRegression(n_components=3).fit(X, y)
    import json
    doc = json.loads(model.to_document())
    v1 = {k: doc[k] for k in ("format", "kind", "components", "xVariables", "responses",
                              "centerX", "scaleX", "centerY", "scaleY", "xMean", "xStd",
                              "yMean", "yStd", "coefficientsScaled") if k in doc}
    v1["version"] = 1
    loaded = latentix.from_document(json.dumps(v1))
    np.testing.assert_array_equal(loaded.predict(X), model.predict(X))
    d = loaded.predict_diagnostics(X)
    assert d["T2"].isna().all() and not d["outside"].any()
