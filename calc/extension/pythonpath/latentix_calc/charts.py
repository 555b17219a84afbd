"""Native Calc charts of a fitted model on its own sheet.

The numbers each chart shows are written on the charts sheet itself, to the right of the
charts (one labelled block per chart), so the charts do not depend on the result sheet's layout
and keep working when that sheet is edited. The series are built with the chart2 API so every
series has its own X values (reference lines, limits, the recommended component).
"""

import uno
from com.sun.star.awt import Point, Size

from .sheets import bold, write_grid
from .table import column_letters

DATA_COL = 16           # column Q: the chart data starts here
CHART_W, CHART_H = 15000, 9500   # 1/100 mm
GAP = 400

BLUE, ORANGE, GREEN, RED, GREY, PURPLE = 0x2A6EBB, 0xE8710A, 0x2E9E44, 0xC8102E, 0x707070, 0x7B3FA0
# Marker colours of the classes of a PLS-DA score plot, in class order.
CLASS_COLOURS = (0x1F77B4, 0xD62728, 0x2CA02C, 0xFF7F0E, 0x9467BD, 0x8C564B, 0xE377C2,
                 0x7F7F7F, 0xBCBD22, 0x17BECF)


def _rep(sheet_name, col, row0, row1):
    name = "'" + sheet_name.replace("'", "''") + "'"
    c = column_letters(col)
    return f"${name}.${c}${row0 + 1}:${c}${row1 + 1}"


class _Writer:
    """Places one block per chart side by side: title in row 0, headers in row 1, data below."""

    def __init__(self, sheet):
        self.sheet = sheet
        self.col = DATA_COL

    def block(self, title, headers, columns):
        """columns: lists of equal or differing length. Returns the block's first column."""
        col0 = self.col
        write_grid(self.sheet, 0, col0, [[title]])
        bold(self.sheet, col0, 0, col0, 0)
        write_grid(self.sheet, 1, col0, [headers])
        bold(self.sheet, col0, 1, col0 + len(headers) - 1, 1)
        height = max(len(c) for c in columns)
        grid = [[(c[r] if r < len(c) else None) for c in columns] for r in range(height)]
        write_grid(self.sheet, 2, col0, grid)
        self.col += len(headers) + 1
        return col0


class ChartBuilder:
    def __init__(self, ctx, doc, sheet, prefix):
        self.prefix = prefix  # chart (OLE object) names are unique in the whole document
        self.ctx = ctx
        self.doc = doc
        self.sheet = sheet
        self.smgr = ctx.ServiceManager
        self.count = 0

    def _new_chart(self, name, title):
        from com.sun.star.awt import Rectangle
        from com.sun.star.table import CellRangeAddress
        i = self.count
        self.count += 1
        rect = Rectangle()
        rect.X = 500 + (i % 2) * (CHART_W + GAP)
        rect.Y = 500 + (i // 2) * (CHART_H + GAP)
        rect.Width, rect.Height = CHART_W, CHART_H
        addr = CellRangeAddress()
        addr.Sheet = self.sheet.RangeAddress.Sheet
        addr.StartColumn = addr.EndColumn = DATA_COL
        addr.StartRow, addr.EndRow = 1, 2
        charts = self.sheet.Charts
        name = f"{self.prefix} {name}"
        charts.addNewByName(name, rect, (addr,), True, False)
        cdoc = charts.getByName(name).EmbeddedObject
        cdoc.lockControllers()
        cdoc.HasMainTitle = True
        cdoc.Title.String = title
        cdoc.Title.CharHeight = 12
        return cdoc

    def _seq(self, cdoc, rep, role):
        seq = cdoc.getDataProvider().createDataSequenceByRangeRepresentation(rep)
        seq.Role = role
        return seq

    def _series(self, cdoc, label_rep, reps, color, line=False, symbols=True, size=250,
                symbol=0, width=0):
        """reps: [(rep, role)...]; label_rep: the cell holding the series name."""
        data = []
        for rep, role in reps:
            lds = self.smgr.createInstanceWithContext("com.sun.star.chart2.data.LabeledDataSequence", self.ctx)
            lds.setValues(self._seq(cdoc, rep, role))
            if role == "values-y" and label_rep:
                lds.setLabel(self._seq(cdoc, label_rep, "label"))
            data.append(lds)
        series = self.smgr.createInstanceWithContext("com.sun.star.chart2.DataSeries", self.ctx)
        series.setData(tuple(data))
        series.Color = color
        series.LineStyle = uno.Enum("com.sun.star.drawing.LineStyle", "SOLID" if line else "NONE")
        if line:
            series.LineWidth = width
        sym = uno.createUnoStruct("com.sun.star.chart2.Symbol")
        sym.Style = uno.Enum("com.sun.star.chart2.SymbolStyle", "STANDARD" if symbols else "NONE")
        sym.StandardSymbol = symbol
        sym.Size = Size(size, size)
        sym.FillColor = color
        sym.BorderColor = color
        series.Symbol = sym
        return series

    def _scatter(self, name, title, xtitle, ytitle, series_fn, legend=True):
        cdoc = self._new_chart(name, title)
        cdoc.setDiagram(cdoc.createInstance("com.sun.star.chart.XYDiagram"))
        diagram = cdoc.getFirstDiagram()
        ct = diagram.getCoordinateSystems()[0].getChartTypes()[0]
        ct.setDataSeries(tuple(series_fn(cdoc)))
        self._axes(cdoc, xtitle, ytitle, legend)
        cdoc.unlockControllers()
        return cdoc

    def _axes(self, cdoc, xtitle, ytitle, legend):
        d = cdoc.Diagram
        # Axes along the plot's edges (not through zero, where they hide the score labels),
        # on a white wall.
        start = uno.Enum("com.sun.star.chart.ChartAxisPosition", "START")
        for axis in (d.XAxis, d.YAxis):
            axis.CrossoverPosition = start
        d.Wall.FillStyle = uno.Enum("com.sun.star.drawing.FillStyle", "SOLID")
        d.Wall.FillColor = 0xFFFFFF
        d.HasXAxisTitle = True
        d.XAxisTitle.String = xtitle
        d.HasYAxisTitle = True
        d.YAxisTitle.String = ytitle
        cdoc.HasLegend = legend
        if legend:
            cdoc.Legend.Alignment = uno.Enum("com.sun.star.chart.ChartLegendPosition", "BOTTOM")

    def label_points(self, series, labels):
        """Each point's data label shows its object name."""
        field_type = uno.Enum("com.sun.star.chart2.DataPointCustomLabelFieldType", "TEXT")
        series.CharHeight = 6
        for i, text in enumerate(labels):
            if text is None or text == "":
                continue
            point = series.getDataPointByIndex(i)
            field = self.smgr.createInstanceWithContext("com.sun.star.chart2.DataPointCustomLabelField", self.ctx)
            field.FieldType = field_type
            field.String = str(text)
            try:
                field.CharHeight = 6.0
            except Exception:  # older offices keep the label's own size
                pass
            point.CustomLabelFields = (field,)
            label = uno.createUnoStruct("com.sun.star.chart2.DataPointLabel")
            label.ShowCustomLabel = True
            point.Label = label
            point.CharHeight = 6
            point.LabelPlacement = 0  # com.sun.star.chart.DataLabelPlacement.AVOID_OVERLAP


def draw(ctx, doc, sheet, ch, prefix):
    """Writes the chart data and adds the charts for ChartData `ch`, named "<prefix> scores"
    and so on; returns the kinds drawn ("scores", "loadings", ...)."""
    w = _Writer(sheet)
    b = ChartBuilder(ctx, doc, sheet, prefix)
    sn = sheet.Name
    n = len(ch.objects)
    names = []

    # 1. score plot, labelled with the object names
    k = len(ch.scores[0]) if ch.scores else 0
    cols = [ch.objects] + [[row[a] for row in ch.scores] for a in range(k)]
    c0 = w.block("Scores", ["object"] + ch.score_axes, cols)
    if k >= 2:
        xs, ys, yt = (_rep(sn, c0 + 1, 2, n + 1), _rep(sn, c0 + 2, 2, n + 1), ch.score_axes[1])
        xt = ch.score_axes[0]
    else:
        xs, ys = None, _rep(sn, c0 + 1, 2, n + 1)
        xt, yt = "object", ch.score_axes[0]
    lab = _rep(sn, c0 + 2 if k >= 2 else c0 + 1, 1, 1)

    def scores(cdoc):
        reps = ([(xs, "values-x")] if xs else []) + [(ys, "values-y")]
        s = b._series(cdoc, lab, reps, BLUE, size=200)
        b.label_points(s, ch.objects)
        return [s]
    if getattr(ch, "classes", None) and k >= 2:
        # One series per class, each from a block of its own objects, in the class's colour.
        blocks = []
        for name in sorted(set(ch.classes)):
            rows = [i for i, c in enumerate(ch.classes) if c == name]
            c1 = w.block(f"Scores of {name}", ["object", ch.score_axes[0], name],
                         [[ch.objects[i] for i in rows], [ch.scores[i][0] for i in rows],
                          [ch.scores[i][1] for i in rows]])
            blocks.append((c1, rows))

        def scores(cdoc):  # noqa: F811 (the score plot by class)
            out = []
            for j, (c1, rows) in enumerate(blocks):
                m = len(rows)
                s = b._series(cdoc, _rep(sn, c1 + 2, 1, 1),
                              [(_rep(sn, c1 + 1, 2, m + 1), "values-x"),
                               (_rep(sn, c1 + 2, 2, m + 1), "values-y")],
                              CLASS_COLOURS[j % len(CLASS_COLOURS)], size=200)
                b.label_points(s, [ch.objects[i] for i in rows])
                out.append(s)
            return out
        b._scatter("scores", "Score plot by class", xt, yt, scores, legend=True)
    else:
        b._scatter("scores", "Score plot", xt, yt, scores, legend=False)
    names.append("scores")

    # 2. loadings against the variables (a real axis when the names are numbers)
    p = len(ch.variables)
    axis = ch.axis if ch.axis is not None else list(range(1, p + 1))
    kl = len(ch.loading_names)
    cols = [ch.variables, axis] + [[row[a] for row in ch.loadings] for a in range(kl)]
    c0 = w.block("Loadings", ["variable", ch.axis_title] + ch.loading_names, cols)
    colors = [BLUE, ORANGE, GREEN]

    def loadings(cdoc):
        return [b._series(cdoc, _rep(sn, c0 + 2 + a, 1, 1),
                          [(_rep(sn, c0 + 1, 2, p + 1), "values-x"),
                           (_rep(sn, c0 + 2 + a, 2, p + 1), "values-y")],
                          colors[a], line=True, symbols=p <= 40, size=150, width=35)
                for a in range(kl)]
    cd = b._scatter("loadings", "Loadings", ch.axis_title if ch.axis is not None else "variable number",
                    "loading", loadings)
    x = cd.Diagram.XAxis
    x.AutoMin = x.AutoMax = False
    x.Min, x.Max = min(axis), max(axis)
    names.append("loadings")

    # 3. explained variance per component (cumulative)
    A = len(ch.components)
    keys = list(ch.explained)
    c0 = w.block("Explained variance, cumulative %", ["components"] + keys,
                 [ch.components] + [ch.explained[kk] for kk in keys])
    ev_colors = [BLUE, ORANGE, GREEN, PURPLE]

    def explained(cdoc):
        return [b._series(cdoc, _rep(sn, c0 + 1 + j, 1, 1),
                          [(_rep(sn, c0, 2, A + 1), "values-x"),
                           (_rep(sn, c0 + 1 + j, 2, A + 1), "values-y")],
                          ev_colors[j % 4], line=True, size=220, width=35, symbol=j)
                for j in range(len(keys))]
    cd = b._scatter("explained", "Explained variance", "components", "cumulative explained, %",
                    explained)
    _integer_x(cd, A)
    names.append("explained")

    # 4. RMSEC / RMSECV per component (PCA: residual X variance), the recommended count marked
    keys = list(ch.errors)
    rec = ch.recommended
    cols = [ch.components] + [ch.errors[kk] for kk in keys]
    heads = ["components"] + keys
    if rec is not None:
        cols += [[rec[0]], [rec[1]]]
        heads += ["recommended", "value"]
    c0 = w.block(ch.error_title, heads, cols)
    err_colors = [BLUE, RED]

    def errors(cdoc):
        out = [b._series(cdoc, _rep(sn, c0 + 1 + j, 1, 1),
                         [(_rep(sn, c0, 2, A + 1), "values-x"),
                          (_rep(sn, c0 + 1 + j, 2, A + 1), "values-y")],
                         err_colors[j % 2], line=True, size=220, width=35, symbol=j)
               for j in range(len(keys))]
        if rec is not None:
            rc = c0 + 1 + len(keys)
            out.append(b._series(cdoc, _rep(sn, rc, 1, 1),
                                 [(_rep(sn, rc, 2, 2), "values-x"), (_rep(sn, rc + 1, 2, 2), "values-y")],
                                 GREEN, size=450, symbol=1))
        return out
    title = ch.error_title.split(" per component")[0] + " per component"
    cd = b._scatter("errors", title, "components", ch.error_title.split(" per component")[0]
                    if ch.response is None else f"{ch.response}", errors)
    _integer_x(cd, A)
    names.append("errors")

    # 5. predicted against measured with the 1:1 line (PLS only)
    if ch.response is not None:
        vals = ch.measured + ch.fitted + (ch.validated or [])
        lo, hi = min(vals), max(vals)
        pad = 0.03 * (hi - lo if hi > lo else 1.0)
        lo, hi = lo - pad, hi + pad
        cols = [ch.objects, ch.measured, ch.fitted] + ([ch.validated] if ch.validated else [])
        heads = ["object", "measured", "fitted"] + (["cross-validated"] if ch.validated else [])
        cols += [[lo, hi], [lo, hi]]
        heads += ["1:1 x", "1:1"]
        c0 = w.block(f"Predicted and measured {ch.response}", heads, cols)
        one = c0 + len(heads) - 2

        def predicted(cdoc):
            out = [b._series(cdoc, _rep(sn, c0 + 2, 1, 1),
                             [(_rep(sn, c0 + 1, 2, n + 1), "values-x"),
                              (_rep(sn, c0 + 2, 2, n + 1), "values-y")], BLUE, size=150)]
            if ch.validated:
                out.append(b._series(cdoc, _rep(sn, c0 + 3, 1, 1),
                                     [(_rep(sn, c0 + 1, 2, n + 1), "values-x"),
                                      (_rep(sn, c0 + 3, 2, n + 1), "values-y")], ORANGE, size=220,
                                     symbol=1))
            out.append(b._series(cdoc, _rep(sn, one + 1, 1, 1),
                                 [(_rep(sn, one, 2, 3), "values-x"), (_rep(sn, one + 1, 2, 3), "values-y")],
                                 GREY, line=True, symbols=False, width=25))
            return out
        b._scatter("predicted", f"Predicted against measured: {ch.response}",
                   f"measured {ch.response}", f"predicted {ch.response}", predicted)
        names.append("predicted")

    # 6. T2 against Q with both limits; objects beyond a limit are labelled
    if ch.t2 and ch.q:
        xmax = max(ch.t2 + ([ch.t2_limit] if ch.t2_limit else [])) * 1.08
        ymax = max(ch.q + ([ch.q_limit] if ch.q_limit else [])) * 1.08
        cols = [ch.objects, ch.t2, ch.q]
        heads = ["object", "T2", "Q"]
        if ch.t2_limit is not None:
            cols += [[ch.t2_limit, ch.t2_limit], [0.0, ymax]]
            heads += ["T2 limit x", "T2 limit (95 %)"]
        if ch.q_limit is not None:
            cols += [[0.0, xmax], [ch.q_limit, ch.q_limit]]
            heads += ["Q limit x", "Q limit (95 %)"]
        c0 = w.block("Hotelling T2 and Q residuals", heads, cols)
        outside = [name if ((ch.t2_limit is not None and t > ch.t2_limit) or
                            (ch.q_limit is not None and q > ch.q_limit)) else None
                   for name, t, q in zip(ch.objects, ch.t2, ch.q)]

        def t2q(cdoc):
            s = b._series(cdoc, _rep(sn, c0 + 2, 1, 1),
                          [(_rep(sn, c0 + 1, 2, n + 1), "values-x"),
                           (_rep(sn, c0 + 2, 2, n + 1), "values-y")], BLUE, size=200)
            b.label_points(s, outside)
            out = [s]
            col = c0 + 3
            for present, color in ((ch.t2_limit is not None, RED), (ch.q_limit is not None, PURPLE)):
                if present:
                    out.append(b._series(cdoc, _rep(sn, col + 1, 1, 1),
                                         [(_rep(sn, col, 2, 3), "values-x"),
                                          (_rep(sn, col + 1, 2, 3), "values-y")],
                                         color, line=True, symbols=False, width=25))
                    col += 2
            return out
        cd = b._scatter("t2q", "Hotelling T2 against Q residual", "Hotelling T2", "Q residual", t2q)
        _range(cd, 0.0, xmax, 0.0, ymax)
        names.append("t2q")
    return names


def _integer_x(cdoc, count):
    x = cdoc.Diagram.XAxis
    x.AutoMin = x.AutoMax = x.AutoStepMain = False
    x.Min, x.Max, x.StepMain = 0.0, count + 1.0, 1.0


def _range(cdoc, x0, x1, y0, y1):
    d = cdoc.Diagram
    d.XAxis.AutoMin = d.XAxis.AutoMax = False
    d.XAxis.Min, d.XAxis.Max = x0, x1
    d.YAxis.AutoMin = d.YAxis.AutoMax = False
    d.YAxis.Min, d.YAxis.Max = y0, y1
