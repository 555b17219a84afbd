"""latentix.dask on a LocalCluster of two worker processes bound to 127.0.0.1: the fit has the
bits of fit_chunks over the same rows and the in-memory figures; predictions by map_blocks equal
the model's; a bad block fails the computation with the library's message, and a worker that
dies fails the fit, leaving the estimator unfitted."""
import numpy as np
import pytest

import latentix

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
import latentix.dask as ldask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def _table():
    rng = np.random.default_rng(9)
    T = rng.normal(size=(3000, 3)) * [5.0, 2.0, 1.0]
    P = rng.normal(size=(3, 20))
    X = T @ P + 0.1 * rng.normal(size=(3000, 20)) + 50.0
    y = T @ [1.0, -0.5, 0.2] + 0.05 * rng.normal(size=3000)
    return X, y


def test_fit_on_a_cluster_equals_the_chunked_and_in_memory_fits(client):
    X, y = _table()
    dx = da.from_array(X, chunks=(233, 20))
    est = ldask.fit(latentix.PCA(n_components=3), dx, split_every=3)
    reference = latentix.PCA(n_components=3).fit_chunks(X)
    for key in ("components_", "explained_variance_", "x_mean_", "x_std_", "q_limit_"):
        assert np.asarray(getattr(est, key)).tobytes() == np.asarray(getattr(reference, key)).tobytes()
    memory = latentix.PCA(n_components=3).fit(X)
    np.testing.assert_allclose(est.components_, memory.components_, rtol=0, atol=1e-10)
    np.testing.assert_allclose(est.explained_variance_, memory.explained_variance_, rtol=1e-10)
    scores = ldask.transform(est, dx).compute()
    np.testing.assert_array_equal(scores, est.transform(X))
    stats = ldask.diagnostics(est, dx).compute()
    d = est.predict_diagnostics(X)
    np.testing.assert_array_equal(stats[:, 0], d["T2"].to_numpy())
    pls = ldask.fit(latentix.PLSRegression(n_components=3), dx, da.from_array(y, chunks=500))
    np.testing.assert_allclose(pls.predict(X), latentix.PLSRegression(n_components=3).fit(X, y).predict(X),
                               rtol=0, atol=1e-9)
    np.testing.assert_array_equal(ldask.predict(pls, dx).compute()[:, 0], pls.predict(X))


def test_cross_validation_on_a_cluster_equals_fit_chunks_and_the_in_memory_fit(client):
    X, y = _table()
    dx, dy = da.from_array(X, chunks=(233, 20)), da.from_array(y, chunks=500)
    for est, reference, memory in [
            (ldask.fit(latentix.PCA(n_components=3, cv="venetian:4"), dx, split_every=3),
             latentix.PCA(n_components=3, cv="venetian:4").fit_chunks(X),
             latentix.PCA(n_components=3, cv="venetian:4").fit(X)),
            (ldask.fit(latentix.PLSRegression(n_components=3), dx, dy, cv="contiguous:5"),
             latentix.PLSRegression(n_components=3).fit_chunks(X, y, cv="contiguous:5"),
             latentix.PLSRegression(n_components=3, cv="contiguous:5").fit(X, y))]:
        keys = ["explained_variance_cv_"] + (["rmsecv_", "q2_"] if hasattr(memory, "q2_") else [])
        for key in keys:
            assert np.asarray(getattr(est, key)).tobytes() == np.asarray(getattr(reference, key)).tobytes()
            np.testing.assert_allclose(getattr(est, key), getattr(memory, key), rtol=1e-10)
        assert est.validation_ == memory.validation_


def test_a_bad_block_fails_the_computation_with_its_row(client):
    X, _ = _table()
    X[2500, 4] = np.inf
    with pytest.raises(ValueError, match="row 2501, column 5 is not a finite number"):
        ldask.fit(latentix.PCA(n_components=2), da.from_array(X, chunks=(300, 20)))


def _dies_on_a_late_block(block, block_info=None):
    import os
    if block_info is not None and block_info[0]["chunk-location"][0] == 5:
        os._exit(3)  # the worker process dies mid-computation
    return block


def test_a_worker_that_dies_fails_the_fit_and_fits_nothing(client):
    X, _ = _table()
    dx = da.from_array(X, chunks=(300, 20)).map_blocks(_dies_on_a_late_block, dtype=X.dtype)
    est = latentix.PCA(n_components=2)
    # The scheduler retries the task on a fresh worker (which dies too) until it gives up.
    with pytest.raises(distributed.scheduler.KilledWorker):
        ldask.fit(est, dx)
    assert not hasattr(est, "n_components_")
    client.wait_for_workers(2, timeout=30)
