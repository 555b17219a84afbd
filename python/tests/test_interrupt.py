"""Ctrl-C during a long fit: a child process fitting a PCA with ten-fold cross-validation (in
memory and from chunks), or a single NIPALS calibration with no validation (PCA, PLS2: stopped
between its passes), gets SIGINT mid-fit and must raise KeyboardInterrupt within half a second,
keeping nothing; a fit from another thread (no signal handler there) still completes."""
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import latentix

CHILD = r"""
import signal, sys, time
import numpy as np
import latentix
# A shell that starts jobs in the background hands them SIGINT ignored, and Python then keeps it
# ignored; an interactive session has Python's own handler, as here.
signal.signal(signal.SIGINT, signal.default_int_handler)
rng = np.random.default_rng(3)
x = rng.standard_normal((20000, 300))
y = rng.standard_normal((20000, 3))
print("ready", flush=True)
start = time.monotonic()
try:
    for _ in range(50):
        %s
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


# Random data: close eigenvalues, so each NIPALS component takes hundreds of passes.
FITS = {
    "pca with cross-validation": "latentix.PCA(n_components=10, cv=10, n_jobs=1).fit(x)",
    "chunked pca with cross-validation":
        "latentix.PCA(n_components=10, cv='venetian:10').fit_chunks(x)",
    "one nipals pca": "latentix.PCA(n_components=10, method='nipals').fit(x)",
    "one nipals pls2": "latentix.PLSRegression(n_components=10, method='nipals').fit(x, y)",
}


@pytest.mark.parametrize("fit", sorted(FITS))
def test_ctrl_c_during_fit_raises_keyboard_interrupt_within_half_a_second(fit):
    child = subprocess.Popen([sys.executable, "-c", CHILD % FITS[fit]], stdout=subprocess.PIPE,
                             text=True, env=dict(os.environ))
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(1.0)  # well inside the fits
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().strip()
        answered = time.monotonic() - sent
        assert line == "interrupted"
        assert answered < 0.5, "KeyboardInterrupt came %.2f s after SIGINT" % answered
        assert child.wait(timeout=10) == 0
    finally:
        if child.poll() is None:
            child.kill()


def test_a_fit_off_the_main_thread_completes_and_says_its_method():
    x = np.random.default_rng(4).standard_normal((400, 60))
    out = {}
    worker = threading.Thread(target=lambda: out.update(m=latentix.PCA(n_components=3).fit(x)))
    worker.start()
    worker.join()
    assert out["m"].components_.shape == (3, 60)
    assert out["m"]._library_model.method == "gram"


def test_a_watcher_sees_the_progress_and_stops_the_fit_from_any_thread():
    from latentix import _native
    x = np.random.default_rng(5).standard_normal((3000, 200))
    seen = []
    with _native.watching(lambda stage, fraction: seen.append((stage, fraction))):
        model = latentix.PCA(n_components=4, cv=5).fit(x)
    assert model.components_.shape == (4, 200)
    # Calibration first, then validation; fractions in [0, 1], never going back in a stage.
    assert {s for s, _ in seen} == {_native.STAGE_CALIBRATION, _native.STAGE_VALIDATION}
    stages = [s for s, _ in seen]
    assert stages == sorted(stages)
    for stage in set(stages):
        fractions = [f for s, f in seen if s == stage]
        assert fractions == sorted(fractions) and 0 <= fractions[0] and fractions[-1] <= 1

    def stop_in_validation(stage, fraction):
        return stage == _native.STAGE_VALIDATION

    def fail(stage, fraction):
        raise RuntimeError("a broken watcher")

    for watcher in (stop_in_validation, fail):
        out = {}

        def work():
            try:
                with _native.watching(watcher):
                    latentix.PCA(n_components=4, cv=5).fit(x)
                out["result"] = "finished"
            except _native.Cancelled as e:
                out["result"] = str(e)
        worker = threading.Thread(target=work)
        worker.start()
        worker.join()
        assert out["result"] == "the fit was cancelled", watcher.__name__
    # The watcher belongs to its block and thread: a later fit here runs to the end.
    assert latentix.PCA(n_components=2).fit(x).components_.shape == (2, 200)
