"""The SIMCA… and OPLS… entries: class models (one PCA model per class, the acceptance area from
its members' distances) and orthogonal PLS of one response or of two classes.

Each fits the latentix package's estimator (latentix.SIMCA, latentix.OPLS, latentix.OPLSDA) to
the range, writes a result sheet (the figures the package hands out, as labelled blocks), a
charts sheet (the acceptance chart of each class; the S-plot and the scores) and keeps the
model document in the spreadsheet like the other entries, so Predict can apply it. Everything
is computed before the document is touched, on a worker thread with the library's progress on
the status bar and a Cancel button (latentix_calc.running), as the PCA and PLS entries do; a
cancel writes nothing, and a failure while writing removes what was added.
"""

import json
import math

from . import adapter, running, store
from .adapter import Block, _cell, _rows
from .errors import InputError
from .progress import Progress
from .settings import scaling_text
from .sheets import CHARTS_SUFFIX, fit_columns, new_sheet, read_range, write_blocks

KINDS = ("simca", "opls")
LIMITS = ("moments", "robust", "jm")
TEAL = 0x17BECF     # test members (beside the charts module's colours)
SPLOT_NAMES = 10    # variables named on the S-plot


# ---- settings ---------------------------------------------------------------------------------
def _fraction(d, key, default):
    value = d.get(key, default)
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise InputError(f"setting \"{key}\" must be a number between 0 and 1, not "
                         f"{value!r}") from None
    if not 0.0 < number < 1.0:
        raise InputError(f"setting \"{key}\" must lie strictly between 0 and 1, not {value!r}")
    return number


def read_settings(s, d):
    """The class-model and OPLS settings, checked, on the Settings object s (d its raw
    dict): SIMCA "classes" (the class column), "target" (one class; empty: every class),
    "alpha", "gamma", "limits" (moments, robust or jm: the T2 and Jackson-Mudholkar Q limits),
    "components" (default 2); OPLS "y" (one response) or "classes" (a column of two classes)
    and "orthogonal" (default 1)."""
    what = "SIMCA" if s.kind == "simca" else "OPLS"
    for key, given in (("use", s.use is not None), ("report", s.report),
                       ("exclude_objects", bool(s.exclude_objects))):
        if given:  # refused rather than passed over: the sheet would not show it
            raise InputError(f"setting \"{key}\" is not available for {what}")
    if s.kind == "simca":
        if not s.classes:
            raise InputError("SIMCA needs the class column (setting \"classes\")")
        s.target = str(d.get("target") or "").strip() or None
        s.alpha = _fraction(d, "alpha", 0.05)
        s.gamma = _fraction(d, "gamma", 0.01)
        s.limits = str(d.get("limits") or "moments").strip().lower()
        if s.limits not in LIMITS:
            raise InputError(f"setting \"limits\" must be moments, robust or jm, not "
                             f"{d.get('limits')!r}")
        if "components" not in d:
            s.components = 2
        if s.validation.kind == "groups":
            raise InputError("SIMCA is validated by folds, by a test range (validation "
                             "\"test:RANGE\", its objects with their classes) or not at all, not "
                             f"by \"{s.validation.text}\"")
        return
    if bool(s.y) == bool(s.classes):
        raise InputError("OPLS needs one response (setting \"y\") or a column of two classes "
                         "(setting \"classes\"), one of the two")
    if len(s.y) > 1:
        raise InputError(f"OPLS models one response; {len(s.y)} are given ({', '.join(s.y)})")
    value = d.get("orthogonal", 1)
    try:
        s.orthogonal = int(value)
    except (TypeError, ValueError):
        raise InputError(f"setting \"orthogonal\" must be a whole number, not {value!r}") from None
    if s.orthogonal != float(value) or s.orthogonal < 0:
        raise InputError(f"setting \"orthogonal\" must be a whole number of 0 or more, not "
                         f"{value!r}")
    if s.validation.kind not in ("none", "plan"):
        raise InputError("OPLS here is validated by folds (blocks, blinds, random, leave one "
                         f"out) or not at all, not by \"{s.validation.text}\"")


class _As:
    """The settings as another kind sees them (to read the range as PLS or PLS-DA does)."""

    def __init__(self, settings, kind):
        self._settings, self.kind = settings, kind

    def __getattr__(self, name):
        return getattr(self._settings, name)


def _package():
    try:
        import latentix
    except ImportError as e:
        raise InputError(f"the latentix Python package cannot be loaded: {e}") from None
    return latentix


def _steps(s):
    return ",".join(s.preprocess) if s.preprocess else None


def _scaling_note(s):
    steps = ", ".join(s.preprocess) if s.preprocess else "none"
    return (("centred" if s.center else "not centred") + ", " +
            scaling_text(s.scale) + f"; preprocessing: {steps}")


# ---- the job ----------------------------------------------------------------------------------
def fit(ctx, doc, s):
    """The SIMCA or OPLS job on the document: the answer job.run returns."""
    from .job import _data_range
    from .settings import PREFIX
    from .sheets import unique_base
    progress = Progress(doc, f"Latentix: {PREFIX[s.kind]} model")
    try:
        progress(5, "Latentix: reading the data")
        range_text = _data_range(doc, s)
        table = read_range(doc, range_text, s.header, s.skip_hidden, s.names)
        as_kind = "plsda" if s.classes else "pls"
        data = adapter.gather(table, _As(s, as_kind))
        test = None
        if s.validation.kind == "test":
            test_table = read_range(doc, s.validation.test_range, s.header, s.skip_hidden,
                                    s.names)
            test = adapter.gather(test_table, _As(s, as_kind), for_test=True)
            if test.x_names != data.x_names:
                raise InputError(f"the test range {test_table.describe()} must have the same "
                                 f"columns as the data ({len(data.x_names)} X variables, same "
                                 "names)")
        name = s.name or (s.y[0] if s.y else getattr(s, "target", None) or s.classes)
        s.name = name
        progress(15, "Latentix: fitting")
        # On a worker thread, which touches no document: the fits and the blocks' numbers; the
        # charts are drawn here afterwards. Folds report a validation stage; a test range
        # fits nothing more.
        shown = []
        title = f"Latentix: {PREFIX[s.kind]} {name}"
        work = (lambda: _simca(s, data, test)) if s.kind == "simca" else (lambda: _opls(s, data))
        result = running.run(ctx, doc, progress, work, title, s.validation.kind == "plan", shown)
        progress(70, "Latentix: writing the result sheets")
        base = unique_base(doc, PREFIX[s.kind], name, suffixes=("", CHARTS_SUFFIX))
        kept = dict(s.raw, range=range_text, name=name)
        charts = _write(ctx, doc, base, result, json.dumps(kept))
        progress(100)
        return {"ok": True, "sheet": base, "charts_sheet": base + CHARTS_SUFFIX, "model": base,
                "charts": charts, "summary": result["summary"], "progress": shown}
    finally:
        progress.end()


def _write(ctx, doc, base, result, settings_text):
    from .job import _activate, _roll_back, _undo
    created, stored, new_store = [], False, False
    doc.lockControllers()
    undo = _undo(doc)
    if undo is not None:
        undo.enterUndoContext(f"Latentix {base}")
    try:
        sheet = new_sheet(doc, base)
        created.append(base)
        blocks = result["blocks"]
        write_blocks(sheet, blocks, doc=doc)
        fit_columns(sheet, 1 + max(len(b.columns) for b in blocks),
                    [x for b in blocks for x in [b.row_header] + b.rows])
        chart_sheet = new_sheet(doc, base + CHARTS_SUFFIX)
        created.append(base + CHARTS_SUFFIX)
        names = result["charts"](ctx, doc, chart_sheet, base)
        new_store = not doc.Sheets.hasByName(store.SHEET)
        stored = True
        store.save(doc, base, result["document"], settings_text)
        _activate(doc, sheet)
        return names
    except Exception:
        _roll_back(doc, created, base if stored else None, new_store)
        raise
    finally:
        if undo is not None:
            undo.leaveUndoContext()
        doc.unlockControllers()


def _fitted(estimator, *args):
    try:
        return estimator.fit(*args)
    except ValueError as e:
        raise InputError(str(e)) from None
    except MemoryError as e:
        raise InputError(f"out of memory while fitting: {e}") from None


# ---- SIMCA ------------------------------------------------------------------------------------
ACCEPTANCE_COLUMNS = ["members", "members accepted", "sensitivity", "aliens", "aliens rejected",
                      "specificity"]


def _simca(s, data, test):
    latentix = _package()
    cv = s.validation.plan if s.validation.kind == "plan" else None
    model = _fitted(latentix.SIMCA(n_components=s.components, target=s.target, alpha=s.alpha,
                                   gamma=s.gamma, limits=s.limits, center=s.center,
                                   scale=s.scale, preprocess=_steps(s), cv=cv),
                    data.x_frame(), data.classes)
    classes = [str(c) for c in model.classes_]
    estimate = {"moments": "chi-squared, degrees of freedom by moments",
                "robust": "chi-squared, degrees of freedom by median and IQR",
                "jm": "T2 (F) and Jackson-Mudholkar Q; f = max(T2/T2 limit, Q/Q limit)"}
    note = (f"X {_scaling_note(s)}; limits: {estimate[s.limits]}, alpha {s.alpha:g} "
            f"(acceptance), gamma {s.gamma:g} (outliers); validation: {s.validation.text}; "
            + ("target class " + classes[0] + ", the other classes its aliens" if s.target
               else "every class modelled"))
    for extra in data.notes:
        note += "; " + extra
    limits = model.limits_
    blocks = [Block("class_limits", "Class models: limits of the full distance f", "class",
                    classes, list(limits.columns), _rows(limits), note)]
    t2q = model.t2q_limits_
    blocks.append(Block("t2q_limits", "T2 and Q limits of each class's model", "class",
                        classes, [str(c) for c in t2q.columns], _rows(t2q),
                        "at 1 - alpha (acceptance) and (1 - gamma)^(1/I) (outliers), I the "
                        "class's members"))
    blocks.append(_acceptance_block("acceptance", "Sensitivity and specificity, training objects",
                                    model.acceptance_, "sensitivity: members accepted; "
                                    "specificity: aliens rejected"))
    summary = {"kind": "simca", "classes": classes,
               "sensitivity": [_cell(v) for v in model.sensitivity_],
               "specificity": [_cell(v) for v in model.specificity_]}
    confusion, of = model.confusion_, "training objects"
    if model.cv_acceptance_ is not None:
        blocks.append(_acceptance_block(
            "cv_acceptance", f"Sensitivity and specificity, cross-validation ({cv})",
            model.cv_acceptance_, "members held out by the plan, each judged by its class's "
            "model without its fold; aliens never train a class"))
        summary["cv"] = {"sensitivity": [_cell(v) for v in model.cv_sensitivity_],
                         "specificity": [_cell(v) for v in model.cv_specificity_]}
        confusion, of = model.cv_confusion_, "cross-validation"
    tested = None
    if test is not None:
        try:
            tested = model.evaluate(test.x_frame(), test.classes)
        except ValueError as e:
            raise InputError(f"test range: {e}") from None
        blocks.append(_acceptance_block(
            "test_acceptance", f"Sensitivity and specificity, test range ({len(test.objects)} "
            "objects)", tested["acceptance"], "; ".join(tested["notes"]) or None))
        summary["test"] = {"sensitivity": [_cell(v) for v in tested["sensitivity"]],
                           "specificity": [_cell(v) for v in tested["specificity"]]}
        confusion, of = tested["confusion"], "test range"
    blocks.append(Block("confusion", f"Decisions by actual class ({of}; columns: objects "
                        "each class accepts, none, several)", "actual class",
                        [str(r) for r in confusion.index], [str(c) for c in confusion.columns],
                        _rows(confusion)))
    blocks.append(_decisions_block("decisions", "Decisions, training objects", data,
                                   model.classes_, model.membership_, model.status_, model.f_))
    if model.cv_f_ is not None:
        blocks.append(_decisions_block("cv_decisions", "Decisions, cross-validation", data,
                                       model.classes_, model.cv_membership_, model.cv_status_,
                                       model.cv_f_))
    if tested is not None:
        blocks.append(_decisions_block("test_decisions", "Decisions, test range", test,
                                       model.classes_, tested["membership"], tested["status"],
                                       tested["f"]))
    distances = model.tables_["class_distances"]
    blocks.append(Block("distances", "Distances to each class (h/h0 score, q/q0 orthogonal, "
                        "f full distance), training objects", data.table.name_column or "object",
                        [str(o) for o in data.objects], [str(c) for c in distances.columns],
                        _rows(distances)))

    def charts(ctx, doc, sheet, base):
        return _acceptance_charts(ctx, doc, sheet, base, model, data, tested, test)
    return {"blocks": blocks, "charts": charts, "document": model.to_document(),
            "summary": summary}


def _acceptance_block(key, title, table, note):
    return Block(key, title, "class", [str(r) for r in table.index], ACCEPTANCE_COLUMNS,
                 _rows(table), note)


def _decisions_block(key, title, data, classes, membership, status, f):
    columns = ["class"]
    for c in classes:
        columns += [f"{c} f", f"{c}", f"{c} status"]
    values = []
    for i, actual in enumerate(data.classes):
        row = [str(actual)]
        for c in range(len(classes)):
            row += [_cell(f[i, c]), "accepted" if membership[i, c] else "rejected",
                    status[i, c] or ""]
        values.append(row)
    return Block(key, title, data.table.name_column or "object", [str(o) for o in data.objects],
                 columns, values, "status of the class's own members: regular (accepted), "
                 "extreme (beyond the acceptance limit), outlier (beyond the outlier limit)")


GROUPS = (("regular", "members, regular"), ("extreme", "members, extreme"),
          ("outlier", "members, outlier"), (None, "aliens"))


def _acceptance_charts(ctx, doc, sheet, base, model, data, tested, test):
    """One acceptance chart per modelled class: the training objects (members by status,
    aliens) and, with a test range, its objects, in log(1 + h/h0) against log(1 + q/q0), and
    the acceptance and outlier limits as curves (the library's coordinates and curves)."""
    from . import charts as ch
    b = ch.ChartBuilder(ctx, doc, sheet, base)
    w = ch._Writer(sheet)
    sn = sheet.Name
    colours = {"regular": ch.BLUE, "extreme": ch.ORANGE, "outlier": ch.RED, None: ch.GREY}
    drawn = []
    for c, cls in enumerate(model.classes_):
        sets = [(label, [i for i in range(len(data.objects)) if model.status_[i, c] == key],
                 colours[key], 0, data, model.acceptance_plot_) for key, label in GROUPS]
        if tested is not None:
            members = [i for i, a in enumerate(test.classes) if str(a) == str(cls)]
            aliens = [i for i in range(len(test.objects)) if i not in set(members)]
            sets += [("test members", members, TEAL, 3, test, tested["plot"]),
                     ("test aliens", aliens, ch.PURPLE, 3, test, tested["plot"])]
        blocks = []
        for label, rows, colour, symbol, where, plot in sets:
            if not rows:
                continue
            c0 = w.block(f"{cls}: {label}", ["object", "log(1 + h/h0)", label],
                         [[str(where.objects[i]) for i in rows],
                          [_cell(plot[i, 2 * c]) for i in rows],
                          [_cell(plot[i, 2 * c + 1]) for i in rows]])
            blocks.append((c0, len(rows), colour, symbol))
        curves = []
        for key, colour in (("acceptance", ch.GREEN), ("outlier", ch.RED)):
            xs, ys = model.limit_curves_[c][key]
            limit = float(getattr(model, key + "_limit_")[c])
            label = f"{key} limit" + ("" if model.limits == "jm" else f", f = {limit:.6g}")
            c0 = w.block(f"{cls}: {label}", ["x", f"{key} limit"],
                         [[_cell(v) for v in xs], [_cell(v) for v in ys]])
            curves.append((c0, colour, len(xs)))

        def series(cdoc, blocks=blocks, curves=curves):
            out = []
            for c0, m, colour, symbol in blocks:
                out.append(b._series(cdoc, ch._rep(sn, c0 + 2, 1, 1),
                                     [(ch._rep(sn, c0 + 1, 2, m + 1), "values-x"),
                                      (ch._rep(sn, c0 + 2, 2, m + 1), "values-y")],
                                     colour, size=180, symbol=symbol))
            for c0, colour, m in curves:
                out.append(b._series(cdoc, ch._rep(sn, c0 + 1, 1, 1),
                                     [(ch._rep(sn, c0, 2, m + 1), "values-x"),
                                      (ch._rep(sn, c0 + 1, 2, m + 1), "values-y")],
                                     colour, line=True, symbols=False, width=35))
            return out
        key = "acceptance" if c == 0 else f"acceptance {cls}"
        limits = ("T2 and Q limits" if model.limits == "jm" else
                  f"Nh {int(model.n_h_[c])}, Nq {int(model.n_q_[c])}")
        title = (f"Acceptance plot: {cls} ({int(model.class_components_[c])} PC, {limits}, "
                 f"alpha {model.alpha:g}) — {base}")
        b._scatter(key, title, "log(1 + h/h0), score distance",
                   "log(1 + q/q0), orthogonal distance", series)
        drawn.append(key)
    ch.fit_to_pages(doc, sheet, b)
    return drawn


# ---- predict ----------------------------------------------------------------------------------
def is_class_model(document):
    try:
        return '"simca"' in document and json.loads(document).get("simca") is not None
    except ValueError:
        return False


def predict(doc, s, document):
    """Predict with a stored class model: per object and class the full distance f and the
    decision, and the classes that accept it."""
    from .job import _activate, _data_range, _roll_back
    from .settings import PREFIX
    from .sheets import unique_base
    latentix = _package()
    try:
        model = latentix.from_document(document)
    except ValueError as e:
        raise InputError(f"the stored model cannot be read: {e}") from None
    table = read_range(doc, _data_range(doc, s), s.header, s.skip_hidden, s.names)
    names = [str(n) for n in model.variable_names_]
    missing = [n for n in names if n not in table.names]
    if missing:
        shown = ", ".join(f"\"{n}\"" for n in missing[:5]) + (" ..." if len(missing) > 5 else "")
        raise InputError(f"the range {table.describe()} lacks {len(missing)} of the model's "
                         f"X variables: {shown}")
    X = adapter._frame(table.numeric([table.names.index(n) for n in names], missing=True),
                       table.objects, names)
    try:
        f = model.decision_function(X)
    except ValueError as e:
        raise InputError(str(e)) from None
    accepted = f <= model.acceptance_limit_[None, :]
    classes = [str(c) for c in model.classes_]
    columns = ["accepted by"]
    for c in classes:
        columns += [f"{c} f", c]
    values = []
    for i in range(len(table.objects)):
        row = [", ".join(c for c, a in zip(classes, accepted[i]) if a) or "none"]
        for c in range(len(classes)):
            row += [_cell(f[i, c]), "accepted" if accepted[i, c] else "rejected"]
        values.append(row)
    note = "; ".join(f"{c}: accepted when f <= {float(v):.6g}"
                     for c, v in zip(classes, model.acceptance_limit_))
    block = Block("predictions", f"Predictions of {s.model} for {table.describe()}",
                  table.name_column or "object", table.objects, columns, values, note)
    base = unique_base(doc, PREFIX["predict"], s.name or s.model, suffixes=("",))
    doc.lockControllers()
    created = []
    try:
        sheet = new_sheet(doc, base)
        created.append(base)
        write_blocks(sheet, [block], doc=doc)
        fit_columns(sheet, 1 + len(columns), [block.row_header] + block.rows)
        _activate(doc, sheet)
    except Exception:
        _roll_back(doc, created, None)
        raise
    finally:
        doc.unlockControllers()
    return {"ok": True, "sheet": base, "model": s.model,
            "summary": {"columns": columns, "objects": len(values),
                        "accepted": [int(a) for a in accepted.sum(0)]}}


# ---- OPLS -------------------------------------------------------------------------------------
def _opls(s, data):
    latentix = _package()
    cv = s.validation.plan if s.validation.kind == "plan" else None
    common = dict(n_orthogonal=s.orthogonal, center=s.center, scale=s.scale,
                  preprocess=_steps(s), cv=cv)
    if s.classes:
        model = _fitted(latentix.OPLSDA(**common), data.x_frame(), data.classes)
        what = f"two classes of {s.classes} ({', '.join(str(c) for c in model.classes_)})"
    else:
        model = _fitted(latentix.OPLS(center_y=s.center_y, scale_y=s.scale_y,
                                      transform_y=getattr(s, "transform_y", None), **common),
                        data.x_frame(), data.y_frame())
        what = f"response {s.y[0]}"
    K = s.orthogonal
    note = f"{what}; X {_scaling_note(s)}; validation: {s.validation.text}"
    if model.recommended_n_orthogonal_ is not None:
        note += (f"; recommended: {model.recommended_n_orthogonal_} orthogonal component(s) "
                 "(one more raises Q2 by less than 0.01)")
    for extra in data.notes:
        note += "; " + extra
    summary_table = model.tables_["opls_summary"]
    heads = ["R2X predictive", "R2X orthogonal", "R2X", "R2Y", "Q2", "RMSECV"]
    blocks = [Block("opls_summary", "OPLS summary per orthogonal count (1 predictive + k "
                    "orthogonal)", "components", [str(r) for r in summary_table.index], heads,
                    _rows(summary_table), note)]
    orth = [f"to[{k + 1}]" for k in range(K)]
    import numpy as np
    scores = np.column_stack([model.x_scores_] + ([model.orthogonal_scores_] if K else []))
    blocks.append(Block("scores", "Predictive and orthogonal scores", data.table.name_column
                        or "object", [str(o) for o in data.objects], ["t[1]"] + orth,
                        _rows(scores)))
    splot = np.column_stack([model.s_plot_["covariance"], model.s_plot_["correlation"],
                             model.vip_predictive_, model.vip_orthogonal_])
    variables = [str(v) for v in data.x_names]
    blocks.append(Block("s_plot", "S-plot: covariance and correlation of each variable with "
                        "the predictive score (scaled X), and VIP", "variable", variables,
                        ["p[1] covariance", "p(corr)[1] correlation", "VIP predictive",
                         "VIP orthogonal"], _rows(splot)))
    loadings = np.column_stack([model.x_loadings_predictive_]
                               + ([model.orthogonal_loadings_] if K else []))
    blocks.append(Block("loadings", "Predictive and orthogonal loadings", "variable", variables,
                        ["p[1]"] + [f"po[{k + 1}]" for k in range(K)], _rows(loadings)))
    last = [_cell(v) for v in summary_table.to_numpy()[-1]]
    summary = {"kind": "opls", "orthogonal": K, "r2x": last[2], "r2y": last[3], "q2": last[4],
               "recommended": model.recommended_n_orthogonal_}

    def charts(ctx, doc, sheet, base):
        return _opls_charts(ctx, doc, sheet, base, model, data, variables, scores, orth)
    return {"blocks": blocks, "charts": charts, "document": model.to_document(),
            "summary": summary}


def _opls_charts(ctx, doc, sheet, base, model, data, variables, scores, orth):
    """The S-plot (each variable's covariance against its correlation with the predictive
    score, labelled) and the scores (predictive against the first orthogonal; by class for
    two classes)."""
    from . import charts as ch
    b = ch.ChartBuilder(ctx, doc, sheet, base)
    w = ch._Writer(sheet)
    sn = sheet.Name
    p = len(variables)
    c0 = w.block("S-plot", ["variable", "p[1] covariance", "p(corr)[1]"],
                 [variables, [_cell(v) for v in model.s_plot_["covariance"]],
                  [_cell(v) for v in model.s_plot_["correlation"]]])

    # The variables farthest out on both axes are named (as the package's S-plot does).
    cov = [v if isinstance(v, float) else 0.0 for v in (_cell(x) for x in model.s_plot_["covariance"])]
    corr = [v if isinstance(v, float) else 0.0 for v in (_cell(x) for x in model.s_plot_["correlation"])]
    span = max([abs(v) for v in cov] + [0.0]) or 1.0
    order = sorted(range(p), key=lambda j: -math.hypot(cov[j] / span, corr[j]))
    named = set(order[:SPLOT_NAMES])

    def splot(cdoc):
        s = b._series(cdoc, ch._rep(sn, c0 + 2, 1, 1),
                      [(ch._rep(sn, c0 + 1, 2, p + 1), "values-x"),
                       (ch._rep(sn, c0 + 2, 2, p + 1), "values-y")], ch.BLUE, size=220)
        b.label_points(s, [v if j in named else None for j, v in enumerate(variables)])
        return [s]
    cd = b._scatter("s-plot", f"S-plot — {base}", "p[1] (covariance with t[1])",
                    "p(corr)[1] (correlation with t[1])", splot, legend=False)
    y = cd.Diagram.YAxis
    y.AutoMin = y.AutoMax = False
    y.Min, y.Max = -1.0, 1.0
    drawn = ["s-plot"]
    if orth:
        groups = ([(str(c), [i for i, a in enumerate(data.classes) if str(a) == str(c)])
                   for c in model.classes_] if getattr(data, "classes", None) is not None
                  and hasattr(model, "classes_") else [("objects", list(range(len(data.objects))))])
        blocks = []
        for label, rows in groups:
            c1 = w.block(f"Scores: {label}", ["object", "t[1]", label],
                         [[str(data.objects[i]) for i in rows], [scores[i, 0] for i in rows],
                          [scores[i, 1] for i in rows]])
            blocks.append((c1, len(rows)))

        def score_series(cdoc):
            return [b._series(cdoc, ch._rep(sn, c1 + 2, 1, 1),
                              [(ch._rep(sn, c1 + 1, 2, m + 1), "values-x"),
                               (ch._rep(sn, c1 + 2, 2, m + 1), "values-y")],
                              ch.CLASS_COLOURS[j % len(ch.CLASS_COLOURS)], size=200)
                    for j, (c1, m) in enumerate(blocks)]
        b._scatter("scores", f"Scores: predictive against orthogonal — {base}",
                   "t[1] (predictive)", "to[1] (orthogonal)", score_series,
                   legend=len(blocks) > 1)
        drawn.append("scores")
    ch.fit_to_pages(doc, sheet, b)
    return drawn

