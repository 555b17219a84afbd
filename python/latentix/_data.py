"""Input checks shared by the estimators and transformers, and the labels a table carries."""
import numbers
import re

import numpy as np

try:
    import pandas as _pd
except ImportError:  # pandas is optional: tables then come back as arrays
    _pd = None


def have_pandas():
    return _pd is not None


def is_frame(X):
    return _pd is not None and isinstance(X, (_pd.DataFrame, _pd.Series))


def object_names(X):
    """The row labels of a DataFrame (as a list), or None for other inputs."""
    if _pd is not None and isinstance(X, (_pd.DataFrame, _pd.Series)):
        return list(X.index)
    return None


def _locate_non_numeric(X, what):
    """A message naming the first cell of X that is not a number, or None."""
    if _pd is not None and isinstance(X, _pd.DataFrame):
        for j, column in enumerate(X.columns):
            values = _pd.to_numeric(X[column], errors="coerce")
            bad = values.isna() & X[column].notna()
            if bad.any():
                i = int(np.flatnonzero(bad.to_numpy())[0])
                return ("%s: the cell at row %r (row %d counting from 1), column %r is not a "
                        "number: %r" % (what, X.index[i], i + 1, column, X[column].iloc[i]))
        return None
    try:
        array = np.asarray(X, dtype=object)
    except Exception:
        return None
    if array.ndim != 2:
        return None
    for (i, j), value in np.ndenumerate(array):
        try:
            float(value)
        except (TypeError, ValueError):
            return ("%s: the cell at row %d, column %d (counting from 1) is not a number: %r"
                    % (what, i + 1, j + 1, value))
    return None


def _column_name(est, j):
    names = getattr(est, "feature_names_in_", None)
    return repr(names[j]) if names is not None and j < len(names) else str(j + 1)


def check_finite(est, array, what, columns=None):
    """ValueError naming the first row and column holding NaN or infinity (infinity only when
    the estimator takes NaN as a missing value: missing="nipals")."""
    # One pass without temporaries for the usual case: a finite sum means no NaN and no
    # infinity (a sum that overflows takes the cell-by-cell path below).
    if isinstance(array, np.ndarray) and array.dtype.kind == "f" and np.isfinite(np.sum(array)):
        return
    finite = np.isfinite(array)
    if getattr(est, "missing", "error") == "nipals":
        finite = finite | np.isnan(array)
    if finite.all():
        return
    i, j = np.argwhere(~finite)[0]
    value = array[i, j] if array.ndim == 2 else array[i]
    kind = "NaN" if np.isnan(value) else "inf"
    if columns is not None:
        column = repr(columns[j]) if j < len(columns) else str(j)
    else:
        column = _column_name(est, j)
    raise ValueError("%s contains %s (NaN and inf are not accepted) at row %d, column %s "
                     "(counting from 1; index [%d, %d])" % (what, kind, i + 1, column, i, j))


def check_x(est, X, reset, y=None, y_required=False, min_samples=1):
    """Validates X (and y) through scikit-learn's machinery and returns float64 arrays in
    their own memory order (the library reads strides). Feature names and counts are recorded
    on est when reset is True and checked otherwise. Non-numeric cells and NaN/inf raise
    ValueError naming their position."""
    kwargs = dict(dtype=np.float64, force_all_finite=False, reset=reset,
                  ensure_min_samples=min_samples)
    if y is not None:
        _check_y_finite(est, y)
    gaps = None
    if y is not None and getattr(est, "missing", "error") == "nipals":
        # scikit-learn refuses NaN in y: its missing responses are set aside and put back.
        try:
            values = np.asarray(y, dtype=np.float64)
        except (TypeError, ValueError):
            values = None
        if values is not None and np.isnan(values).any():
            gaps = np.isnan(values)
            y = np.where(gaps, 0.0, values)
    try:
        if y is None and not y_required:
            out = est._validate_data(X, **kwargs)
        else:
            out = est._validate_data(X, y, multi_output=True, y_numeric=True, **kwargs)
    except ValueError as error:
        text = str(error)
        if "could not convert" in text or "convert string" in text:
            where = _locate_non_numeric(X, "X")
            if where is not None:
                raise ValueError(where) from None
            if y is not None:
                where = _locate_non_numeric(_as_2d(y), "y")
                if where is not None:
                    raise ValueError(where) from None
        raise
    if y is None and not y_required:
        check_finite(est, out, "X")
        return out
    Xv, yv = out
    check_finite(est, Xv, "X")
    yv = np.asarray(yv, dtype=np.float64)
    if gaps is not None:
        yv = yv.copy()
        yv[gaps.reshape(yv.shape)] = np.nan
    y2 = yv.reshape(yv.shape[0], -1)
    check_finite(est, y2, "y", columns=[str(c) for c in range(y2.shape[1])])
    return Xv, yv


def _check_y_finite(est, y):
    """NaN or inf in y, named by row, before scikit-learn's check (which does not say where)."""
    try:
        values = np.asarray(y)
        if values.dtype.kind == "c":
            return  # scikit-learn refuses complex data with its own message
        values = values.astype(np.float64)
    except (TypeError, ValueError):
        return
    if values.ndim in (1, 2) and values.size:
        values = values.reshape(values.shape[0], -1)
        check_finite(est, values, "y", columns=[str(c + 1) for c in range(values.shape[1])])


def _as_2d(y):
    if _pd is not None and isinstance(y, _pd.Series):
        return y.to_frame()
    if _pd is not None and isinstance(y, _pd.DataFrame):
        return y
    array = np.asarray(y, dtype=object)
    return array.reshape(array.shape[0], -1) if array.ndim == 1 else array


def response_names(y):
    """Names of the response columns when y is a Series or DataFrame, else None."""
    if _pd is None:
        return None
    if isinstance(y, _pd.Series):
        return [y.name if y.name is not None else "y"]
    if isinstance(y, _pd.DataFrame):
        return [str(c) for c in y.columns]
    return None


def frame(values, index=None, columns=None):
    """A DataFrame of values with the given labels, or the array itself without pandas."""
    values = np.asarray(values)
    if _pd is None:
        return values
    return _pd.DataFrame(values, index=index, columns=columns)


def column_labels(X):
    """The column labels of a DataFrame (as a list), or None for other inputs."""
    if _pd is not None and isinstance(X, _pd.DataFrame):
        return list(X.columns)
    return None


def check_unique(names, what):
    """ValueError naming the first label that appears twice: a model maps variables and
    responses by name, so two columns of one name would be one column to a reader."""
    seen = {}
    for position, name in enumerate(names):
        key = str(name)
        if key in seen:
            raise ValueError("%s has two columns named %r (columns %d and %d, counting from 1): "
                             "give every column a name of its own"
                             % (what, name, seen[key] + 1, position + 1))
        seen[key] = position


def is_number_label(label):
    return isinstance(label, numbers.Real) and not isinstance(label, (bool, np.bool_))


def number_labels(labels):
    """The labels when every one is a number (wavelengths as DataFrame columns), else None."""
    if labels is None or not labels or not all(is_number_label(v) for v in labels):
        return None
    return list(labels)


_AXIS_NAME = re.compile(r"^\s*([-+]?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)\s*(\S.*)?$")


def variable_axis(names):
    """(values, unit) when every name is a number, or a number with a common unit ("900 nm"),
    else (None, None)."""
    if number_labels(names) is not None:
        return (np.asarray(names, dtype=np.float64), None) if len(names) >= 2 else (None, None)
    values, units = [], set()
    for name in names:
        match = _AXIS_NAME.match(str(name))
        if not match:
            return None, None
        values.append(float(match.group(1)))
        units.add((match.group(2) or "").strip())
    if len(units) != 1 or len(values) < 2:
        return None, None
    return np.asarray(values), units.pop() or None


def select_by_name(X, names):
    """X's columns in the model's order, found by name: a DataFrame may hold them in another
    order or hold more. names are the model's variable labels; a column matches a name that is
    equal to it or, failing that, whose text is equal to its text (a document keeps names as
    text). Other inputs are returned unchanged. ValueError naming the missing columns."""
    if _pd is None or not isinstance(X, _pd.DataFrame) or names is None:
        return X
    columns = list(X.columns)
    if columns == list(names):
        return X
    positions = {}
    for j, c in enumerate(columns):
        positions.setdefault(c, []).append(j)
    text_positions = {}
    for j, c in enumerate(columns):
        text_positions.setdefault(str(c), []).append(j)
    chosen, missing = [], []
    for name in names:
        found = positions.get(name) if _hashable(name) else None
        if not found:
            found = text_positions.get(str(name))
        if not found:
            missing.append(name)
        elif len(found) > 1:
            raise ValueError("X has %d columns named %r; the model needs one" % (len(found), name))
        else:
            chosen.append(found[0])
    if missing:
        shown = ", ".join(repr(m) for m in missing[:5]) + (", ..." if len(missing) > 5 else "")
        raise ValueError("X lacks %d of the model's %d variables: %s" % (len(missing), len(names),
                                                                         shown))
    out = X.iloc[:, chosen].copy()
    out.columns = list(names)
    return out


def _hashable(value):
    try:
        hash(value)
        return True
    except TypeError:
        return False


def missing_labels(labels, index=None):
    """ValueError naming the first label that is missing (None, NaN, pandas' NA)."""
    for i, value in enumerate(labels):
        missing = value is None or (isinstance(value, float) and value != value)
        if not missing and _pd is not None:
            try:
                missing = bool(_pd.isna(value))
            except (TypeError, ValueError):
                missing = False
        if missing:
            where = ("row %r (row %d counting from 1)" % (index[i], i + 1) if index is not None
                     else "row %d (counting from 1)" % (i + 1))
            raise ValueError("y: the class label at %s is missing (%r); every object needs a "
                             "class" % (where, value))


def class_labels(est, X, y):
    """X checked for the estimator and y read as one class label per object (numbers or text):
    (X's values, the labels, the sorted classes, each label's index among them, whether the
    classes are text, whether they are integers)."""
    from sklearn.utils.multiclass import check_classification_targets
    from sklearn.utils.validation import column_or_1d

    Xv = check_x(est, X, reset=True, min_samples=2)
    index = object_names(y) or object_names(X)
    labels = column_or_1d(y, warn=True)
    if labels.shape[0] != Xv.shape[0]:
        raise ValueError("y has %d labels for %d objects" % (labels.shape[0], Xv.shape[0]))
    missing_labels(labels, index)
    check_classification_targets(labels)
    classes, codes = np.unique(labels, return_inverse=True)
    text = all(isinstance(c, str) for c in classes)
    integer = not text and np.asarray(classes).dtype.kind in "iu"
    return Xv, labels, classes, codes, text, integer
