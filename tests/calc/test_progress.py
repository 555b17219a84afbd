"""A long fit in the headless office: the library's progress reaches the status bar, and a
cancel (the job service's cancel(), or the progress dialog's Cancel button pressed through the
office's accessibility) ends it within a second, writing nothing; the same for the SIMCA and
OPLS entries; the threads setting."""

import json
import os
import threading
import time

import pytest

from conftest import PICTURES, run_job

ROWS, COLUMNS = 1200, 100


@pytest.fixture
def long_table(office):
    """A random table whose leave-one-out PCA lasts seconds, reporting every fold: a header
    row, object names, ROWS x COLUMNS numbers, then a column of two classes (a, b in turn)."""
    import numpy as np
    rng = np.random.default_rng(21)
    values = rng.standard_normal((ROWS, COLUMNS))
    rows = [["object"] + [f"v{j}" for j in range(COLUMNS)] + ["class"]]
    for i in range(ROWS):
        rows.append([f"o{i}"] + [float(v) for v in values[i]] + ["ab"[i % 2]])
    doc = office.new_document()
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "long"
    sheet.getCellRangeByPosition(0, 0, COLUMNS + 1, ROWS).setDataArray(tuple(map(tuple, rows)))
    yield doc
    doc.close(True)


def settings(rows=ROWS):
    return {"kind": "pca", "range": f"long.A1:{column_letter(COLUMNS)}{rows + 1}",
            "components": 10, "center": True, "scale": False, "validation": "loo"}


def column_letter(index):
    from latentix_calc.table import column_letters
    return column_letters(index)


def test_the_status_bar_follows_the_library(office, long_table):
    answer = run_job(office, long_table, settings(rows=500))
    assert answer["ok"], answer
    shown = answer["progress"]
    stages = [s for s, _, _ in shown]
    assert stages == sorted(stages) and stages[-1] == 2, stages
    # The validation's reports move on fold by fold: many distinct, rising fractions.
    folds = [f for s, f, _ in shown if s == 2]
    assert len(set(folds)) >= 5 and folds == sorted(folds), folds
    percents = [p for _, _, p in shown]
    assert percents == sorted(percents) and 15 <= percents[0] and percents[-1] <= 60, percents


def _sheets(doc):
    return [doc.Sheets.getByIndex(i).Name for i in range(doc.Sheets.Count)]


def _cancelled_within_a_second(doc, start, cancel):
    """Runs `start()` (the job) on a thread, calls cancel() after a second; the answer and
    the seconds from cancel() to the answer."""
    before = _sheets(doc)
    out = {}
    worker = threading.Thread(target=lambda: out.update(answer=start()))
    begun = time.monotonic()
    worker.start()
    time.sleep(1.0)
    assert worker.is_alive(), "the fit ended before it could be cancelled"
    cancelled = time.monotonic()
    cancel()
    worker.join(30)
    assert not worker.is_alive(), "the job did not end after cancel"
    took = time.monotonic() - cancelled
    assert _sheets(doc) == before, "a cancelled job wrote sheets"
    return out["answer"], took, cancelled - begun


def test_the_job_service_cancels_a_long_fit(office, long_table):
    service = office.smgr.createInstanceWithContext("org.latentix.calc.Job", office.ctx)
    answer, took, _ = _cancelled_within_a_second(
        long_table, lambda: run_job(office, long_table, settings()), service.cancel)
    assert answer == {"ok": False, "cancelled": True,
                      "error": "The fit was cancelled: nothing was written."}
    assert took < 1.0, f"the job answered {took:.2f} s after cancel"
    # The office goes on: the same job without cancel completes on a smaller range.
    assert run_job(office, long_table, settings(rows=30))["ok"]


# SIMCA (a PCA per class, refitted for each fold) and OPLS of v0, left out of X, on the long
# table: leave-one-out lasts seconds.
CLASS_JOBS = {
    "simca": {"kind": "simca", "classes": "class", "components": 2, "validation": "loo",
              "last": COLUMNS + 1},
    "opls": {"kind": "opls", "y": "v0", "orthogonal": 1, "validation": "loo", "last": COLUMNS},
}


def class_settings(kind, rows=ROWS):
    s = dict(CLASS_JOBS[kind], center=True, scale=False)
    s["range"] = f"long.A1:{column_letter(s.pop('last'))}{rows + 1}"
    return s


@pytest.mark.parametrize("kind", sorted(CLASS_JOBS))
def test_simca_and_opls_show_progress_and_cancel(office, long_table, kind):
    answer = run_job(office, long_table, class_settings(kind, rows=500))
    assert answer["ok"], answer
    shown = answer["progress"]
    stages = [s for s, _, _ in shown]
    assert stages and stages == sorted(stages), stages
    percents = [p for _, _, p in shown]
    assert percents == sorted(percents) and 15 <= percents[0] and percents[-1] <= 60, percents
    service = office.smgr.createInstanceWithContext("org.latentix.calc.Job", office.ctx)
    answer, took, _ = _cancelled_within_a_second(
        long_table, lambda: run_job(office, long_table, class_settings(kind)), service.cancel)
    assert answer == {"ok": False, "cancelled": True,
                      "error": "The fit was cancelled: nothing was written."}
    assert took < 1.0, f"the job answered {took:.2f} s after cancel"


def _press(control):
    """Presses a button as a user would, through its accessible action (the office's own click
    handling, which then calls the button's listeners)."""
    context = control.getPeer().getAccessibleContext()
    assert context.getAccessibleActionCount() >= 1
    context.doAccessibleAction(0)


def test_the_dialogs_cancel_button_ends_the_fit(office, long_table, monkeypatch):
    """The job in this process over the bridge, as the menu entry runs it: the fit on a worker
    thread, this thread showing the dialog; its Cancel button, pressed, ends the fit."""
    from conftest import _package
    _package()
    from latentix_calc import job, running
    opened = []
    real_open = running.CancelDialog.open

    def open_and_keep(*args):
        dialog = real_open(*args)
        opened.append(dialog)
        return dialog
    monkeypatch.setattr(running.CancelDialog, "open", open_and_keep)

    window = long_table.CurrentController.Frame.ContainerWindow

    def press():
        assert opened and opened[0] is not None, "no progress dialog was shown"
        assert not window.isEnabled(), "the document takes input while the job runs"
        control = opened[0].dialog.getControl("cancel")
        _press(control)
    answer, took, _ = _cancelled_within_a_second(
        long_table, lambda: job.run(office.ctx, long_table, settings()), press)
    assert answer["cancelled"] and answer["ok"] is False, answer
    assert "cancelled" in answer["error"]
    assert took < 1.0, f"the job answered {took:.2f} s after the press"
    assert window.isEnabled()


def test_the_progress_dialog_picture(office):
    """The dialog as it stands during a validation, drawn off screen for people to look at."""
    from latentix_calc import running
    title = "Latentix: PLS octane"
    dlg = running.build_dialog(office.ctx, title)
    model = dlg.getModel()
    model.getByName("bar").ProgressValue = 42
    model.getByName("text").Label = f"{title}: {running.stage_text(2, 0.42)}"
    assert model.getByName("cancel").Label == "Cancel"
    os.makedirs(PICTURES, exist_ok=True)
    from pictures import dialog_png
    w, h = dialog_png(office.ctx, dlg, os.path.join(PICTURES, "dialog-cancel.png"))
    assert w > 200 and h > 60


def _cells(doc, name):
    cursor = doc.Sheets.getByName(name).createCursor()
    cursor.gotoStartOfUsedArea(False)
    cursor.gotoEndOfUsedArea(True)
    return cursor.getDataArray()


def test_one_thread_gives_the_sheets_of_the_librarys_own(office, long_table):
    answers = [run_job(office, long_table, dict(settings(rows=600), validation="venetian:4",
                                                 name=f"t{threads}", threads=threads))
               for threads in (0, 1)]
    assert all(a["ok"] for a in answers), answers
    own, one = (_cells(long_table, a["sheet"]) for a in answers)
    # The sheets differ only in the model's name in their titles.
    assert [[str(v).replace("t1", "t0") for v in row] for row in one] == \
        [[str(v) for v in row] for row in own]
    for bad in (-1, 1.5, "two", True):
        answer = run_job(office, long_table, dict(settings(rows=50), threads=bad))
        assert not answer["ok"] and "threads" in answer["error"], (bad, answer)
