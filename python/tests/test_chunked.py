"""Fits from blocks of rows (latentix.chunked, fit_chunks, partial_fit): the same bits however
the rows come (block sizes, float32 memmaps, merged shares, saved text), and the figures of an
SVD and of scikit-learn's PLS on the same data."""
import pickle

import numpy as np
import pytest
from sklearn.cross_decomposition import PLSRegression as SkPLS

import latentix
from latentix import chunked


def _autoscaled(X):
    return (X - X.mean(axis=0)) / X.std(axis=0, ddof=1)


def _svd_pca(X, k):
    """Loadings (largest entry positive) and eigenvalues of autoscaled X by numpy's SVD."""
    Z = _autoscaled(X)
    _, s, vt = np.linalg.svd(Z, full_matrices=False)
    v = vt[:k]
    signs = np.sign(v[np.arange(k), np.argmax(np.abs(v), axis=1)])
    return v * signs[:, None], s[:k] ** 2 / (X.shape[0] - 1)


def _state(est):
    keys = ["components_", "explained_variance_", "explained_variance_ratio_", "x_mean_",
            "x_std_", "t2_limit_", "q_limit_"]
    return {k: np.asarray(getattr(est, k)).tobytes() for k in keys}


def test_pca_from_blocks_has_the_same_bits_and_the_svd_figures(gasoline, tmp_path):
    X = np.ascontiguousarray(gasoline[0].to_numpy())
    fits = [latentix.PCA(n_components=4).fit_chunks(chunked.blocks(X, rows)) for rows in (1, 7, 60)]
    for other in fits[1:]:
        assert _state(other) == _state(fits[0])
    loadings, eigenvalues = _svd_pca(X, 4)
    np.testing.assert_allclose(fits[0].components_, loadings, rtol=0, atol=1e-10)
    np.testing.assert_allclose(fits[0].explained_variance_, eigenvalues, rtol=1e-10)
    assert fits[0].n_objects_ == 60 and fits[0].figures_["method"] == "gram"
    # partial_fit block by block ends at the same bits.
    est = latentix.PCA(n_components=4)
    for block in chunked.blocks(X, 13):
        est.partial_fit(block)
    assert _state(est) == _state(fits[0])
    # float32 from a memmap on disk: the bits of the float64 values of those floats.
    path = tmp_path / "x32.dat"
    mm = np.memmap(path, dtype=np.float32, mode="w+", shape=X.shape)
    mm[:] = X
    mm.flush()
    ro = np.memmap(path, dtype=np.float32, mode="r", shape=X.shape)
    from32 = latentix.PCA(n_components=4).fit_chunks(ro)
    from64 = latentix.PCA(n_components=4).fit_chunks(chunked.blocks(np.asarray(ro, dtype=np.float64), 9))
    assert _state(from32) == _state(from64)
    # A block at an address no double is aligned to (as a buffer unpickled out of band can
    # be): the same bits, and predictions of it too.
    raw = np.zeros(X.size * 8 + 1, dtype=np.uint8)
    unaligned = raw[1:].view(np.float64).reshape(X.shape)
    unaligned[:] = X
    assert not unaligned.flags.aligned
    assert _state(latentix.PCA(n_components=4).fit_chunks(unaligned)) == _state(fits[0])
    np.testing.assert_array_equal(fits[0].transform(unaligned), fits[0].transform(X))
    # The second pass: scores of the rows equal the in-memory model's, block by block.
    memory = latentix.PCA(n_components=4).fit(X)
    scores = np.vstack([fits[0].transform(b) for b in chunked.blocks(X, 7)])
    np.testing.assert_allclose(scores, memory.transform(X), rtol=0, atol=1e-10 * np.abs(scores).max())


def test_pls_from_blocks_matches_scikit_learn(gasoline):
    X = np.ascontiguousarray(gasoline[0].to_numpy())
    y = gasoline[1].to_numpy()
    est = latentix.PLSRegression(n_components=5).fit_chunks(zip(chunked.blocks(X, 7), chunked.blocks(y, 7)))
    sk = SkPLS(n_components=5, scale=True).fit(X, y)
    np.testing.assert_allclose(est.predict(X), sk.predict(X).ravel(), rtol=0, atol=1e-8)
    assert est.predict(X).shape == (60,)
    memory = latentix.PLSRegression(n_components=5).fit(X, y)
    np.testing.assert_allclose(est.coef_, memory.coef_, rtol=0, atol=1e-10 * np.abs(memory.coef_).max())
    # Two responses from arrays that slice by rows (scikit-learn iterated to convergence: the
    # kernel algorithm takes the exact dominant direction).
    Y = np.column_stack([y, X[:, 100] * 3.0])
    two = latentix.PLSRegression(n_components=3).fit_chunks(X, Y)
    np.testing.assert_allclose(two.predict(X), SkPLS(n_components=3, tol=1e-15, max_iter=5000).fit(X, Y).predict(X), rtol=0,
                               atol=1e-8 * np.abs(Y).max())


def test_accumulators_merge_save_and_pickle_to_the_same_bits():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(500, 5)) + 1000.0
    one = chunked.Accumulator(5)
    one.add(X)
    cuts = [0, 63, 64, 300, 500]
    shares = []
    for a, b in zip(cuts[:-1], cuts[1:]):
        share = chunked.Accumulator(5, first_row=a)
        share.add(X[a:b])
        shares.append(share)
    # ((s0 + s1) + (s2 + s3)), each share through its saved text.
    left = chunked.Accumulator.loads(shares[0].dumps()).merge(shares[1])
    right = pickle.loads(pickle.dumps(shares[2])).merge(shares[3])
    assert left.merge(right).dumps() == one.dumps()
    with pytest.raises(ValueError, match="row order"):
        shares[0].merge(shares[2])
    damaged = one.dumps().replace("node", "nope", 1)
    with pytest.raises(ValueError, match="saved accumulator"):
        chunked.Accumulator.loads(damaged)


def test_bad_blocks_are_refused_by_global_row():
    rng = np.random.default_rng(4)
    blocks = [rng.normal(size=(10, 4)) for _ in range(3)]
    blocks[2][6, 1] = np.nan
    with pytest.raises(ValueError, match=r"row 27, column 2 is not a finite number") as caught:
        latentix.PCA(n_components=2).fit_chunks(iter(blocks))
    assert caught.value.row == 26 and caught.value.column == 1
    with pytest.raises(ValueError, match="3 columns; the accumulator takes 4"):
        latentix.PCA(n_components=2).fit_chunks([blocks[0], blocks[1][:, :3]])
    with pytest.raises(ValueError, match="no rows"):
        latentix.PCA(n_components=2).fit_chunks([])
    # Preprocessing needs the rows themselves, and partial_fit refits each time: no chunked
    # methods then.
    assert not hasattr(latentix.PCA(n_components=2, cv=5), "partial_fit")
    assert not hasattr(latentix.PLSRegression(preprocess="snv"), "fit_chunks")
    with pytest.raises(ValueError, match="needs responses"):
        latentix.PLSRegression(n_components=2).fit_chunks(blocks[:2])


@pytest.mark.parametrize("store", ["h5py", "zarr"])
def test_hdf5_and_zarr_arrays_read_by_blocks(store, tmp_path, gasoline):
    X = np.ascontiguousarray(gasoline[0].to_numpy())
    if store == "h5py":
        h5py = pytest.importorskip("h5py")
        f = h5py.File(tmp_path / "x.h5", "w")
        source = f.create_dataset("x", data=X, chunks=(8, X.shape[1]))
    else:
        zarr = pytest.importorskip("zarr")
        source = zarr.open(str(tmp_path / "x.zarr"), mode="w", shape=X.shape, chunks=(8, X.shape[1]),
                           dtype="f8")
        source[:] = X
    est = latentix.PCA(n_components=3).fit_chunks(chunked.blocks(source, 11))
    assert _state(est) == _state(latentix.PCA(n_components=3).fit_chunks(X))


_CV_ATTRIBUTES = {"PCA": ["explained_variance_ratio_", "explained_variance_cv_"],
                  "PLSRegression": ["explained_variance_cv_", "explained_y_variance_cv_", "rmsec_",
                                    "r2_", "rmsecv_", "q2_", "coef_"]}


@pytest.mark.parametrize("make, cv, with_y", [
    (lambda: latentix.PCA(n_components=4), 10, False),
    (lambda: latentix.PCA(n_components=3, cv="venetian:7"), None, False),
    (lambda: latentix.PLSRegression(n_components=5), "random:6:2", True),
    (lambda: latentix.PLSRegression(n_components=3, cv="loo"), None, True),
])
def test_cross_validation_in_the_same_pass_equals_the_in_memory_fit(gasoline, make, cv, with_y):
    X = np.ascontiguousarray(gasoline[0].to_numpy())
    y = gasoline[1].to_numpy()
    plan = cv if cv is not None else make().cv
    memory = make().set_params(cv=plan).fit(X, y) if with_y else make().set_params(cv=plan).fit(X)
    fits = []
    for rows in (1, 7, 60):
        pairs = zip(chunked.blocks(X, rows), chunked.blocks(y, rows)) if with_y else chunked.blocks(X, rows)
        fits.append(make().fit_chunks(pairs, cv=cv, n_rows=60))
    for other in fits[1:]:
        for key in _CV_ATTRIBUTES[type(memory).__name__]:
            assert np.asarray(getattr(other, key)).tobytes() == np.asarray(getattr(fits[0], key)).tobytes()
    est = fits[0]
    assert est.validation_ == memory.validation_
    for key in _CV_ATTRIBUTES[type(memory).__name__]:
        want = np.asarray(getattr(memory, key))
        np.testing.assert_allclose(getattr(est, key), want, rtol=1e-10, atol=1e-12 * np.abs(want).max(),
                                   err_msg=key)
    assert est.cv_scores_ is None and est.recommended_n_components_ is None
    # An array with a shape gives its own row count.
    again = make().fit_chunks(X, y, cv=cv) if with_y else make().fit_chunks(X, cv=cv)
    assert np.asarray(again.explained_variance_cv_).tobytes() == np.asarray(est.explained_variance_cv_).tobytes()


def test_cross_validated_accumulators_merge_and_refuse_what_folds_cannot_give(gasoline):
    X = np.ascontiguousarray(gasoline[0].to_numpy())
    one = chunked.Accumulator(X.shape[1], cv="contiguous:5", n_rows=60)
    one.add(X)
    shares = []
    for a, b in ((0, 17), (17, 40), (40, 60)):
        share = chunked.Accumulator(X.shape[1], first_row=a, cv="contiguous:5", n_rows=60)
        share.add(X[a:b])
        shares.append(pickle.loads(pickle.dumps(share)))
    merged = shares[0].merge(shares[1]).merge(shares[2])
    assert merged.dumps() == one.dumps() and merged.cv == "contiguous:5"
    est = latentix.PCA(n_components=3).fit_accumulator(merged)
    assert est.validation_ == "contiguous:5" and est.explained_variance_cv_.shape == (3,)
    with pytest.raises(ValueError, match="same plan"):
        chunked.Accumulator(X.shape[1], cv="venetian:5").merge(one)
    with pytest.raises(ValueError, match="number of rows"):
        latentix.PCA(n_components=2).fit_chunks(iter([X]), cv="contiguous:5")
    with pytest.raises(ValueError, match="label per row"):
        latentix.PCA(n_components=2).fit_chunks(X, cv="stratified:3:1")
    with pytest.raises(ValueError, match="pareto"):
        latentix.PCA(n_components=2, scale="pareto").fit_chunks(X, cv="venetian:3")
    with pytest.raises(ValueError, match="give one"):
        latentix.PCA(n_components=2, cv=5).fit_chunks(X, cv="venetian:3")
    with pytest.raises(ValueError, match="folds are none"):
        latentix.PCA(n_components=2, cv=5).fit_accumulator(chunked.accumulate([X]))


def test_every_kind_predicts_by_blocks_what_one_call_gives(tmp_path, gasoline):
    """A memmap of new objects through each kind of estimator by blocks of 7 rows (a last,
    partial block too): the same values, classes and memberships as one call."""
    import os
    import pandas as pd
    data = os.environ.get("LATENTIX_DATA", os.path.join(os.path.dirname(__file__), "..", "..", "data"))
    wine = pd.read_csv(os.path.join(data, "wine.csv"), index_col=0)
    labels = wine.pop("cultivar").to_numpy()
    Xw = np.ascontiguousarray(wine.to_numpy(dtype=np.float64))
    X, y = np.ascontiguousarray(gasoline[0].to_numpy()), gasoline[1].to_numpy().ravel()
    two = labels != "cultivar_3"
    cases = [
        (latentix.PCA(n_components=3).fit(X), X, ["transform"]),
        (latentix.PLSRegression(n_components=3).fit(X, y), X, ["predict", "transform"]),
        (latentix.OPLS(n_orthogonal=2).fit(X, y), X, ["predict"]),
        (latentix.PLSDA(n_components=3).fit(Xw, labels), Xw, ["predict", "class_values", "decision_function"]),
        (latentix.OPLSDA(n_orthogonal=1).fit(Xw[two], labels[two]), Xw, ["predict", "decision_function"]),
        (latentix.SIMCA(n_components=2).fit(Xw, labels), Xw, ["predict", "decision_function", "predict_membership"]),
    ]
    for k, (est, data, methods) in enumerate(cases):
        path = tmp_path / ("x%d.npy" % k)
        np.save(path, data * 1.02)   # new objects: shifted a little
        source = np.load(path, mmap_mode="r")
        for method in methods:
            whole = getattr(est, method)(np.asarray(source))
            by_blocks = chunked.predict_blocks(est, source, method, rows=7)
            assert by_blocks.shape == whole.shape, (type(est).__name__, method)
            if whole.dtype == object:
                assert list(by_blocks) == list(whole), (type(est).__name__, method)
            else:
                assert np.array_equal(by_blocks, whole, equal_nan=whole.dtype.kind == "f"), (type(est).__name__, method)
    with pytest.raises(ValueError, match="no rows"):
        chunked.predict_blocks(cases[0][0], np.empty((0, X.shape[1])), "transform")
