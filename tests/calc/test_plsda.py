"""The extension's PLS-DA entry on the bundled wine data, in the private headless LibreOffice:
the menu entry, the figures and the confusion matrix against the latentix command, the score
plot with one series per class, and predict on a stored PLS-DA model."""

import math
import os

import pytest

from conftest import DATA, PICTURES, command_json, read_blocks, run_job

WINE = os.path.join(DATA, "wine.csv")
RANGE = "wine.A1:O179"      # sample, cultivar and 13 variables, header row + 178 objects


@pytest.fixture
def wine(office):
    doc = office.open_csv(WINE)
    assert doc is not None, "the wine CSV did not open"
    yield doc
    doc.close(True)


def test_menu_has_the_plsda_entry(office):
    from office import pv
    provider = office.smgr.createInstanceWithContext(
        "com.sun.star.configuration.ConfigurationProvider", office.ctx)
    access = provider.createInstanceWithArguments(
        "com.sun.star.configuration.ConfigurationAccess",
        (pv("nodepath", "/org.openoffice.Office.Addons/AddonUI/OfficeMenuBar/org.latentix.calc.menu"),))
    entries = [access.Submenu.getByName(n) for n in sorted(access.Submenu.ElementNames)]
    plsda = [e for e in entries if e.URL.endswith("?plsda")]
    assert [e.Title for e in plsda] == ["PLS-DA…"]


def test_plsda_sheets_match_the_command_and_the_scores_show_each_class(office, wine):
    r = run_job(office, wine, {"kind": "plsda", "range": RANGE, "classes": "cultivar",
                               "components": 3, "validation": "stratified:5:1"})
    assert r["ok"], r
    blocks = read_blocks(wine.Sheets.getByName(r["sheet"]))
    ref = command_json("plsda", WINE, "--class", "cultivar", "-a", "3", "--cv", "stratified:5:1")
    header, rows = blocks["Figures per component"]
    assert header[1:] == ["accuracy", "BER", "validation accuracy", "validation BER", "recommended"]
    for row, want in zip(rows, ref["perComponent"]):
        assert math.isclose(row[1], want["accuracy"], rel_tol=1e-12)
        assert math.isclose(row[2], want["ber"], rel_tol=1e-12)
        assert math.isclose(row[3], want["validation"]["accuracy"], rel_tol=1e-12)
        assert math.isclose(row[4], want["validation"]["ber"], rel_tol=1e-12, abs_tol=1e-15)
    assert [row[5] for row in rows].index("recommended") + 1 == ref["recommendedComponents"]
    title = [t for t in blocks if t.startswith("Confusion matrix")][0]
    header, rows = blocks[title]
    assert header[1:] == ref["confusion"]["assigned"]
    assert [[int(v) for v in row[1:]] for row in rows] == ref["confusion"]["counts"]

    charts = wine.Sheets.getByName(r["charts_sheet"]).Charts
    scores = charts.getByName(f"{r['sheet']} scores").EmbeddedObject
    series = scores.getFirstDiagram().getCoordinateSystems()[0].getChartTypes()[0].getDataSeries()
    names, colours, points = [], set(), 0
    for s in series:
        for lds in s.getDataSequences():
            if lds.getValues().Role == "values-y":
                names.append("".join(str(x) for x in lds.getLabel().Data))
                points += len(lds.getValues().Data)
        colours.add(s.Color)
    assert names == ["cultivar_1", "cultivar_2", "cultivar_3"]
    assert len(colours) == 3 and points == 178
    os.makedirs(PICTURES, exist_ok=True)
    from pictures import charts_png
    charts_png(office.ctx, wine.Sheets.getByName(r["charts_sheet"]),
               os.path.join(PICTURES, "plsda_charts.png"))

    # Predict with the stored model: the class of each object, its values, T2, Q, outside.
    p = run_job(office, wine, {"kind": "predict", "model": r["sheet"], "range": RANGE})
    assert p["ok"], p
    header, rows = list(read_blocks(wine.Sheets.getByName(p["sheet"])).values())[0]
    assert header[1:5] == ["class", "cultivar_1", "cultivar_2", "cultivar_3"]
    assert header[-1] == "outside"
    # Predicting the training rows gives the calibration's assignments: per class as many as the
    # command's calibration confusion matrix (3 latent variables, no validation) assigns to it.
    fitted = command_json("plsda", WINE, "--class", "cultivar", "-a", "3")
    assert fitted["confusion"]["of"] == "calibration"
    assigned = [sum(row[c] for row in fitted["confusion"]["counts"]) for c in range(3)]
    assert [sum(row[1] == name for row in rows) for name in header[2:5]] == assigned


def test_plsda_dialog_hands_the_class_column_and_a_stratified_plan(office, wine):
    from latentix_calc import dialog
    import uno
    names = ["cultivar", "alcohol", "malic_acid"]
    dlg = dialog.build(office.ctx, "plsda", names=names, range_text=RANGE)
    m = dlg.getModel()
    m.getByName("classes").SelectedItems = uno.Any("[]short", (0,))
    codes = [code for code, _ in dialog.VALIDATIONS]
    m.getByName("validation").SelectedItems = uno.Any("[]short", (codes.index("stratified"),))
    m.getByName("folds").Value = 5.0
    m.getByName("seed").Value = 3.0
    dialog.update_enabled(m)
    assert m.getByName("seed").Enabled
    got = dialog.settings(dlg, "plsda")
    assert got["classes"] == "cultivar" and got["validation"] == "stratified:5:3"
    os.makedirs(PICTURES, exist_ok=True)
    from pictures import dialog_png
    dialog_png(office.ctx, dlg, os.path.join(PICTURES, "dialog-plsda.png"))
    r = run_job(office, wine, dict(got, components=3))
    assert r["ok"], r
