"""ctypes binding of include/latentix/analysis.h and the few Python-side calls built on it.

Every array handed to the library is float64; strides are passed in elements as the header
asks, so row-major and column-major NumPy arrays are read in place. Every failure the library
reports becomes ValueError (argument, data, model, document, state), MemoryError (memory) or
RuntimeError (internal), with the library's message. ctypes releases the GIL around each call.
"""
import contextlib
import ctypes
import functools
import os
import signal
import threading
from ctypes import POINTER, byref, c_char_p, c_double, c_int32, c_int64, c_void_p

import numpy as np

from ._library import load_library

OK, ERROR_ARGUMENT, ERROR_DATA, ERROR_MODEL, ERROR_MEMORY = 0, 1, 2, 3, 4
ERROR_DOCUMENT, ERROR_IO, ERROR_STATE, ERROR_INTERNAL = 5, 6, 7, 8
ERROR_CANCELLED = 9
KIND_PCA, KIND_PLS1, KIND_PLS2, KIND_PLSDA, KIND_OPLS, KIND_OPLSDA = 1, 2, 3, 4, 5, 6
KIND_SIMCA = 7
FLAG_T2, FLAG_Q = 1, 2
NAMES_OBJECTS, NAMES_VARIABLES, NAMES_RESPONSES, NAMES_TEST_OBJECTS = 1, 2, 3, 4

_lib = load_library()
_P = c_void_p
_D = POINTER(c_double)
_I32 = POINTER(c_int32)


def _declare(name, restype, *argtypes):
    function = getattr(_lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


_declare("lxa_error_create", c_int32, POINTER(_P))
_declare("lxa_error_free", None, _P)
_declare("lxa_error_code", c_int32, _P)
_declare("lxa_error_message", c_char_p, _P)
_declare("lxa_error_argument", c_char_p, _P)
_declare("lxa_error_row", c_int32, _P)
_declare("lxa_error_column", c_int32, _P)
_declare("lxa_code_name", c_char_p, c_int32)
_declare("lxa_version", c_char_p)
_declare("lxa_options_create", c_int32, POINTER(_P), _P)
_declare("lxa_options_free", None, _P)
_declare("lxa_options_set_kind", c_int32, _P, c_int32, _P)
_declare("lxa_options_set_components", c_int32, _P, c_int32, _P)
_declare("lxa_options_set_component_cap", c_int32, _P, c_int32, _P)
_declare("lxa_options_set_scaling", c_int32, _P, c_int32, c_int32, c_int32, c_int32, _P)
_declare("lxa_options_set_preprocessing", c_int32, _P, c_char_p, _P)
_declare("lxa_options_set_column_scaling", c_int32, _P, c_char_p, c_char_p, _P)
_declare("lxa_options_set_response_transform", c_int32, _P, c_char_p, _P)
_declare("lxa_options_set_validation", c_int32, _P, c_char_p, _P)
_declare("lxa_options_set_threads", c_int32, _P, c_int32, _P)
_declare("lxa_options_set_method", c_int32, _P, c_char_p, _P)
_PROGRESS = ctypes.CFUNCTYPE(c_int32, c_void_p, c_int32, c_double)
_declare("lxa_options_set_progress", c_int32, _P, _PROGRESS, _P)
_declare("lxa_model_method", c_int32, _P, POINTER(c_char_p), _P)
_declare("lxa_options_set_missing", c_int32, _P, c_char_p, _P)
_declare("lxa_options_set_missing_projection", c_int32, _P, c_char_p, _P)
_declare("lxa_options_set_jackknife", c_int32, _P, c_char_p, _P)
_declare("lxa_options_set_object_contributions", c_int32, _P, c_int32, _P)
_declare("lxa_model_set_missing_projection", c_int32, _P, c_char_p, _P)
_declare("lxa_data_create", c_int32, POINTER(_P), _P)
_declare("lxa_data_free", None, _P)
_declare("lxa_data_set_x", c_int32, _P, _D, c_int32, c_int32, c_int64, c_int64, _P)
_declare("lxa_data_set_y", c_int32, _P, _D, c_int32, c_int32, c_int64, c_int64, _P)
_declare("lxa_data_set_test", c_int32, _P, _D, c_int32, c_int32, c_int64, c_int64, _D, c_int32,
         c_int64, c_int64, _P)
_declare("lxa_data_set_groups_int", c_int32, _P, POINTER(c_int64), c_int32, _P)
_declare("lxa_data_set_names", c_int32, _P, c_int32, POINTER(c_char_p), c_int32, _P)
_declare("lxa_fit", c_int32, _P, _P, POINTER(_P), _P)
_declare("lxa_model_free", None, _P)
_declare("lxa_model_shape", c_int32, _P, _I32, _I32, _I32, _I32, _I32)
_declare("lxa_model_use_components", c_int32, _P, c_int32, _P)
_declare("lxa_model_components_in_use", c_int32, _P, _I32)
_declare("lxa_model_name", c_int32, _P, c_int32, c_int32, POINTER(c_char_p), _P)
_declare("lxa_model_table_count", c_int32, _P, _I32)
_declare("lxa_model_table_name", c_int32, _P, c_int32, POINTER(c_char_p), _P)
_declare("lxa_model_table_shape", c_int32, _P, c_char_p, _I32, _I32, _P)
_declare("lxa_model_table_copy", c_int32, _P, c_char_p, _D, c_int64, c_int64, _P)
_declare("lxa_model_table_row_label", c_int32, _P, c_char_p, c_int32, POINTER(c_char_p), _P)
_declare("lxa_model_table_row_labels", c_int32, _P, c_char_p, POINTER(c_void_p), POINTER(c_int64),
         _P)
_declare("lxa_model_table_col_label", c_int32, _P, c_char_p, c_int32, POINTER(c_char_p), _P)
_declare("lxa_model_table_corner", c_int32, _P, c_char_p, POINTER(c_char_p), _P)
_declare("lxa_model_table_find_col", c_int32, _P, c_char_p, c_char_p, _I32, _P)
_declare("lxa_model_note_count", c_int32, _P, _I32)
_declare("lxa_model_note", c_int32, _P, c_int32, POINTER(c_char_p), POINTER(c_char_p),
         POINTER(c_char_p), _P)
_declare("lxa_model_figure", c_int32, _P, c_char_p, c_int32, c_int32, _D, _P)
_declare("lxa_model_validation", c_int32, _P, _I32, POINTER(c_char_p), _P)
_declare("lxa_model_recommended", c_int32, _P, _I32, POINTER(c_char_p), _D, _P)
_declare("lxa_model_limits", c_int32, _P, _D, _D, _P)
_declare("lxa_predict", c_int32, _P, _D, c_int32, c_int32, c_int64, c_int64, _D, _D, _D, _D,
         _I32, _P)
_declare("lxa_predict_contributions", c_int32, _P, _D, c_int32, c_int32, c_int64, c_int64, _D,
         _D, _D, _P)
_declare("lxa_model_save_string", c_int32, _P, POINTER(c_void_p), _P)
_declare("lxa_string_free", None, c_void_p)
_declare("lxa_model_load_string", c_int32, c_char_p, POINTER(_P), _P)
_declare("lxa_model_save_file", c_int32, _P, c_char_p, _P)


def version():
    return _lib.lxa_version().decode()


# ---- errors ---------------------------------------------------------------------------------
class _Error:
    """An LxaError handle owned by one call sequence."""

    def __init__(self):
        self.handle = _P()
        if _lib.lxa_error_create(byref(self.handle)) != OK:
            raise MemoryError("latentix: cannot allocate an error record")

    def __del__(self):
        if getattr(self, "handle", None):
            _lib.lxa_error_free(self.handle)
            self.handle = None

    def check(self, code, context=""):
        if code == OK:
            return
        message = (_lib.lxa_error_message(self.handle) or b"").decode("utf-8", "replace")
        if not message:
            message = "the library returned code %d (%s)" % (
                code, (_lib.lxa_code_name(code) or b"?").decode())
        if context:
            message = "%s: %s" % (context, message)
        if code == ERROR_MEMORY:
            raise MemoryError(message)
        if code == ERROR_INTERNAL:
            raise RuntimeError("latentix internal error (please report it): " + message)
        error = ValueError(message)
        error.code = code
        error.argument = (_lib.lxa_error_argument(self.handle) or b"").decode("utf-8", "replace")
        error.row = _lib.lxa_error_row(self.handle)
        error.column = _lib.lxa_error_column(self.handle)
        raise error


def _strides(array):
    """Element strides of a 2-D float64 array, as the library takes them."""
    item = array.itemsize
    return array.strides[0] // item, array.strides[1] // item


def _as_input(array):
    """A 2-D float64 array the library can read through its strides: copied (C order) when a
    stride is zero or negative (reversed views, broadcasts) or not a whole number of elements;
    read in place otherwise."""
    array = np.asarray(array, dtype=np.float64)
    if array.ndim != 2:
        raise ValueError("expected a 2-D array, got %d dimension(s)" % array.ndim)
    if any(s <= 0 or s % array.itemsize for s in array.strides):
        array = np.ascontiguousarray(array)
    if not array.flags.aligned:  # a buffer unpickled out of band may sit at any address
        array = np.require(array, requirements="A")
    return array


def _ptr(array):
    return array.ctypes.data_as(_D)


def _names(values):
    encoded = [str(v).encode("utf-8") for v in values]
    array = (c_char_p * len(encoded))(*encoded)
    return array, len(encoded)


def _name_block(values):
    """The names as the C array of pointers lxa_data_set_names reads (it copies them), and
    what must stay alive until that call returns: the text in one NUL-separated block and the
    pointers into it worked out by NumPy, with no ctypes object per name (a name per object
    of a long table)."""
    texts = values if isinstance(values, list) else list(values)
    try:
        joined = "\0".join(texts)
    except TypeError:  # names that are not all text
        texts = list(map(str, texts))
        joined = "\0".join(texts)
    count = len(texts)
    block = (joined + "\0").encode("utf-8")
    codes = np.frombuffer(block, dtype=np.uint8)
    ends = np.flatnonzero(codes == 0)
    if ends.shape[0] != count:  # a name holding a NUL: C reads it up to there, as always
        array, count = _names(texts)
        return array, count, array
    starts = np.empty(count, dtype=np.uintp)
    starts[:1] = 0
    starts[1:] = ends[:-1] + 1
    pointers = starts + np.uintp(codes.ctypes.data)
    return pointers.ctypes.data_as(POINTER(c_char_p)), count, (block, codes, pointers)


def _text(p):
    return p.decode("utf-8", "replace") if p is not None else ""


# ---- the model handle ------------------------------------------------------------------------
class _ReadWriteLock:
    """Many readers or one writer. The library's reading calls on one model may run at once
    (ctypes releases the GIL); changing the count in use may not run beside any of them."""

    def __init__(self):
        self._condition = threading.Condition()
        self._readers = 0

    @contextlib.contextmanager
    def reading(self):
        with self._condition:
            self._readers += 1
        try:
            yield
        finally:
            with self._condition:
                self._readers -= 1
                if self._readers == 0:
                    self._condition.notify_all()

    @contextlib.contextmanager
    def writing(self):
        with self._condition:
            while self._readers:
                self._condition.wait()
            yield


def _reads(method):
    """A Model method that reads the handle: runs beside other readers, never beside a change
    of the count in use."""
    @functools.wraps(method)
    def run(self, *args, **kwargs):
        with self._lock.reading():
            return method(self, *args, **kwargs)
    return run


class Model:
    """Owns one LxaModel handle; freed with the object. n_components is the count fitted (a
    loaded document's count); in_use() the count that predictions, limits and the
    count-following tables use."""

    def __init__(self, handle):
        self.handle = handle
        shape = [c_int32() for _ in range(5)]
        _lib.lxa_model_shape(handle, *[byref(s) for s in shape])
        self.kind, self.n_components, self.n_objects, self.n_variables, self.n_responses = (
            s.value for s in shape)
        self._lock = _ReadWriteLock()
        # A model read from a document holds no training tables and is used at its own count
        # only.
        self.loaded = not self.has_table("scores")
        self._at = {}  # count -> a model at that count, made from this one's document

    def reading(self):
        """For calls on the handle made outside this class (the classification calls)."""
        return self._lock.reading()

    @_reads
    def in_use(self):
        count = c_int32()
        _lib.lxa_model_components_in_use(self.handle, byref(count))
        return count.value

    def use(self, components):
        """Sets the count in use (1 .. n_components)."""
        error = _Error()
        with self._lock.writing():
            error.check(_lib.lxa_model_use_components(self.handle, int(components),
                                                      error.handle), "n_components")

    def at(self, components):
        """A model that predicts with the given count, this one when it is the count in use,
        else a model read from this one's document at that count (kept for later calls), so
        this model's own count is never changed under a reader."""
        current = self.in_use()
        if components == current:
            return self
        if components not in self._at:
            error = _Error()
            text = c_void_p()
            with self._lock.writing():
                error.check(_lib.lxa_model_use_components(self.handle, int(components),
                                                          error.handle), "n_components")
                try:
                    code = _lib.lxa_model_save_string(self.handle, byref(text), error.handle)
                finally:
                    _lib.lxa_model_use_components(self.handle, current, None)
            error.check(code)
            try:
                self._at[components] = load(ctypes.string_at(text.value))
            finally:
                _lib.lxa_string_free(text)
        return self._at[components]

    def __del__(self):
        handle = getattr(self, "handle", None)
        if handle:
            _lib.lxa_model_free(handle)
            self.handle = None

    @property
    def method(self):
        """The decomposition that produced the components ("nipals", "gram", "svd", "krylov", "kernel")."""
        error = _Error()
        text = c_char_p()
        error.check(_lib.lxa_model_method(self.handle, byref(text), error.handle))
        return _text(text.value)

    @property
    @_reads
    def plan(self):
        error = _Error()
        kind, text = c_int32(), c_char_p()
        error.check(_lib.lxa_model_validation(self.handle, byref(kind), byref(text),
                                              error.handle))
        return kind.value, _text(text.value)

    @_reads
    def table_names(self):
        count = c_int32()
        _lib.lxa_model_table_count(self.handle, byref(count))
        error = _Error()
        names = []
        for i in range(count.value):
            p = c_char_p()
            error.check(_lib.lxa_model_table_name(self.handle, i, byref(p), error.handle))
            names.append(_text(p.value))
        return names

    def _table_values(self, name, key, error):
        rows, cols = c_int32(), c_int32()
        error.check(_lib.lxa_model_table_shape(self.handle, key, byref(rows), byref(cols),
                                               error.handle), "table %r" % name)
        values = np.empty((rows.value, cols.value), dtype=np.float64)
        if values.size:
            error.check(_lib.lxa_model_table_copy(self.handle, key, _ptr(values),
                                                  cols.value, 1, error.handle))
        return values

    @_reads
    def table(self, name):
        """(values, row labels, column labels, corner) of one table."""
        error = _Error()
        key = name.encode()
        values = self._table_values(name, key, error)
        # The row labels in one call (a table may have a row per object).
        block, size = c_void_p(), c_int64()
        error.check(_lib.lxa_model_table_row_labels(self.handle, key, byref(block), byref(size),
                                                    error.handle))
        try:
            joined = ctypes.string_at(block, size.value) if size.value else b""
        finally:
            _lib.lxa_string_free(block)
        row_labels = joined.decode("utf-8", "replace").split("\0")[:-1]
        p = c_char_p()
        col_labels = []
        for j in range(values.shape[1]):
            error.check(_lib.lxa_model_table_col_label(self.handle, key, j, byref(p),
                                                       error.handle))
            col_labels.append(_text(p.value))
        error.check(_lib.lxa_model_table_corner(self.handle, key, byref(p), error.handle))
        return values, row_labels, col_labels, _text(p.value)

    @_reads
    def values(self, name):
        """The values of one table (rows x cols, a new array) without its labels."""
        return self._table_values(name, name.encode(), _Error())

    @_reads
    def column(self, table, key):
        """The index of a table's column by its stable key ("t2", "q", "predicted_1", ...)."""
        error = _Error()
        col = c_int32()
        error.check(_lib.lxa_model_table_find_col(self.handle, table.encode(), key.encode(),
                                                  byref(col), error.handle),
                    "table %r" % table)
        return col.value

    @_reads
    def notes(self):
        """What the library notes about the model: (key, subject, text) each; keys such as
        "constant_response", "constant_x", "not_finite", "fold_lacks_class"."""
        count = c_int32()
        _lib.lxa_model_note_count(self.handle, byref(count))
        error = _Error()
        out = []
        for i in range(count.value):
            key, subject, text = c_char_p(), c_char_p(), c_char_p()
            error.check(_lib.lxa_model_note(self.handle, i, byref(key), byref(subject),
                                            byref(text), error.handle))
            out.append((_text(key.value), _text(subject.value), _text(text.value)))
        return out

    @_reads
    def has_table(self, name):
        rows, cols = c_int32(), c_int32()
        return _lib.lxa_model_table_shape(self.handle, name.encode(), byref(rows), byref(cols),
                                          None) == OK

    @_reads
    def figure(self, name, a, r=0):
        error = _Error()
        value = c_double()
        error.check(_lib.lxa_model_figure(self.handle, name.encode(), a, r, byref(value),
                                          error.handle), "figure %r" % name)
        return value.value

    def figures(self, name, responses):
        """(components, responses) array of one figure (responses 1 for figures that are not
        per response)."""
        out = np.empty((self.n_components, max(responses, 1)), dtype=np.float64)
        for a in range(1, self.n_components + 1):
            for r in range(max(responses, 1)):
                out[a - 1, r] = self.figure(name, a, r)
        return out

    @_reads
    def recommended(self):
        """(count, figure name, value), or None without validation."""
        error = _Error()
        count, name, value = c_int32(), c_char_p(), c_double()
        code = _lib.lxa_model_recommended(self.handle, byref(count), byref(name), byref(value),
                                          error.handle)
        if code == ERROR_STATE:
            return None
        error.check(code)
        return count.value, _text(name.value), value.value

    @_reads
    def limits(self):
        error = _Error()
        t2, q = c_double(), c_double()
        error.check(_lib.lxa_model_limits(self.handle, byref(t2), byref(q), error.handle))
        return t2.value, q.value

    @_reads
    def name(self, which, index):
        error = _Error()
        p = c_char_p()
        error.check(_lib.lxa_model_name(self.handle, which, index, byref(p), error.handle))
        return _text(p.value)

    @_reads
    def predict(self, x, want_responses=True, want_diagnostics=True):
        """Responses, scores and, with want_diagnostics, T², Q and the flags (which need the
        Q limit, worked out on first use); without it those three are None."""
        x = _as_input(x)
        h = x.shape[0]
        error = _Error()
        responses = None
        if want_responses and self.n_responses > 0:
            responses = np.empty((h, self.n_responses), dtype=np.float64)
        scores = np.empty((h, self.in_use()), dtype=np.float64)
        t2 = q = flags = None
        if want_diagnostics:
            t2 = np.empty(h, dtype=np.float64)
            q = np.empty(h, dtype=np.float64)
            flags = np.empty(h, dtype=np.int32)
        rs, cs = _strides(x)
        error.check(_lib.lxa_predict(
            self.handle, _ptr(x), h, x.shape[1], rs, cs,
            _ptr(responses) if responses is not None else None, _ptr(scores),
            _ptr(t2) if t2 is not None else None, _ptr(q) if q is not None else None,
            flags.ctypes.data_as(_I32) if flags is not None else None, error.handle))
        return {"y": responses, "scores": scores, "t2": t2, "q": q, "flags": flags,
                "outside": flags != 0 if flags is not None else None}

    def transform(self, x):
        return self.predict(x, want_responses=False, want_diagnostics=False)["scores"]

    @_reads
    def contributions(self, x):
        """Per row and variable the contributions to T² and Q and the signed residual."""
        x = _as_input(x)
        h, m = x.shape
        out = {key: np.empty((h, m), dtype=np.float64) for key in ("t2", "q", "residuals")}
        rs, cs = _strides(x)
        error = _Error()
        error.check(_lib.lxa_predict_contributions(
            self.handle, _ptr(x), h, m, rs, cs, _ptr(out["t2"]), _ptr(out["q"]),
            _ptr(out["residuals"]), error.handle))
        return out

    def set_missing_projection(self, projection):
        """Rows with gaps are scored by projection ("pmp", "scp" or "tsr") from now on."""
        error = _Error()
        with self._lock.writing():
            error.check(_lib.lxa_model_set_missing_projection(
                self.handle, projection.encode("utf-8"), error.handle), "missing_projection")

    @_reads
    def save(self, path):
        """Writes the document to path (the library writes a temporary beside it and renames
        it at the end, so a failed save leaves no half-written file)."""
        error = _Error()
        error.check(_lib.lxa_model_save_file(self.handle, os.fsencode(path), error.handle),
                    "save")

    @_reads
    def document(self):
        error = _Error()
        text = c_void_p()
        error.check(_lib.lxa_model_save_string(self.handle, byref(text), error.handle))
        try:
            return ctypes.string_at(text.value).decode("utf-8")
        finally:
            _lib.lxa_string_free(text)


_declare("lxa_evaluate", c_int32, _D, _D, c_int32, c_int32, c_int64, c_int64, POINTER(_P), _P)
_declare("lxa_evaluation_free", None, _P)
_declare("lxa_evaluation_figure", c_int32, _P, c_char_p, c_int32, _D, _P)

EVALUATION_FIGURES = ("rmsep", "bias", "sep", "rpd", "r2")


def evaluate(predicted, reference):
    """The library's figures of predictions against reference values (both h x k): a dict
    of RMSEP, bias, SEP, RPD and R² per column."""
    predicted = np.ascontiguousarray(predicted, dtype=np.float64)
    reference = np.ascontiguousarray(reference, dtype=np.float64)
    rows, cols = predicted.shape
    error = _Error()
    handle = _P()
    error.check(_lib.lxa_evaluate(_ptr(predicted), _ptr(reference), rows, cols, cols, 1,
                                  byref(handle), error.handle), "evaluation")
    try:
        value = c_double()
        out = {}
        for name in EVALUATION_FIGURES:
            out[name] = np.empty(cols)
            for c in range(cols):
                error.check(_lib.lxa_evaluation_figure(handle, name.encode(), c, byref(value),
                                                       error.handle))
                out[name][c] = value.value
        return out
    finally:
        _lib.lxa_evaluation_free(handle)


def load(document):
    """A model from its JSON document (str or bytes)."""
    if isinstance(document, str):
        document = document.encode("utf-8")
    if not isinstance(document, (bytes, bytearray)):
        raise ValueError("a model document must be str or bytes, got %s" % type(document).__name__)
    error = _Error()
    handle = _P()
    error.check(_lib.lxa_model_load_string(bytes(document), byref(handle), error.handle))
    return Model(handle)


# ---- fitting ---------------------------------------------------------------------------------
class Request:
    """One fit as the library takes it: the options (kind code, components, 0 for as many as
    the data support up to cap, the four scaling switches, steps, plan, threads) and the data (x, and y or class labels, group codes, names,
    a test set). Arrays are float64 (x, y, test x and y) or as the library's setters take them.
    classes and test_classes are objects with a set(data, error, test) method."""

    def __init__(self, kind, components, x, y=None, classes=None, center=True, scale=True,
                 center_y=True, scale_y=True, steps="", plan=None, groups=None, objects=None,
                 variables=None, responses=None, threads=1, cap=None, missing="error",
                 projection="pmp", jackknife=None, object_contributions=False):
        self.kind, self.components, self.cap = kind, components, cap
        self.x, self.y, self.classes = x, y, classes
        self.center, self.scale, self.center_y, self.scale_y = center, scale, center_y, scale_y
        self.steps, self.plan, self.groups, self.threads = steps, plan, groups, threads
        self.objects, self.variables, self.responses = objects, variables, responses
        self.missing, self.projection = missing, projection
        self.jackknife = jackknife  # "model", "mean" or None (the fold models' jack-knife)
        # Keep the training objects' T2 and Q contribution tables (each of X's size).
        self.object_contributions = object_contributions
        self.test = None  # (x, y or None, classes or None, object names or None)

    def copy(self, **changes):
        other = Request.__new__(Request)
        other.__dict__.update(self.__dict__)
        other.__dict__.update(changes)
        return other


class Cancelled(Exception):
    """A fit stopped by the watcher of watching(); the library kept nothing."""


_watchers = threading.local()


@contextlib.contextmanager
def watching(watcher):
    """Fits on this thread report to watcher(stage, fraction) (STAGE_*, fraction of that
    stage done) from the library's progress calls, on this thread, several times a second; a
    true answer (or an exception) stops the fit, which then raises Cancelled. For hosts that
    show progress or offer a cancel button (the Calc extension)."""
    previous = getattr(_watchers, "watcher", None)
    _watchers.watcher = watcher
    try:
        yield
    finally:
        _watchers.watcher = previous


STAGE_CALIBRATION, STAGE_VALIDATION = 1, 2


class _Interrupt:
    """Ctrl-C during a fit: while the library works (the GIL released), a SIGINT only sets
    Python's pending-signal flag; the library's progress callback (on the calling thread,
    several times a second) lets the interpreter run the handler, which sets `raised`, and the
    callback's non-zero answer ends the fit (LXA_ERROR_CANCELLED), after which fit() raises
    KeyboardInterrupt (off the main thread there are no signal handlers). On any thread the
    progress also goes to the thread's watcher (watching()), whose true answer sets `stopped`
    and ends the fit the same way, after which fit() raises Cancelled."""

    def __init__(self):
        self.raised = False
        self.stopped = False
        self.previous = None
        self.watcher = getattr(_watchers, "watcher", None)
        self.callback = _PROGRESS(self._progress)

    def _progress(self, user, stage, fraction):
        if self.raised or self.stopped:
            return 1
        if self.watcher is not None:
            try:
                self.stopped = bool(self.watcher(stage, fraction))
            except BaseException:  # nothing may unwind through the library: stop instead
                self.stopped = True
        return 1 if self.stopped else 0

    def _handler(self, signum, frame):
        self.raised = True

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            previous = signal.getsignal(signal.SIGINT)
            # Only where Ctrl-C would raise KeyboardInterrupt anyway (the default handler).
            if previous is signal.default_int_handler:
                self.previous = previous
                signal.signal(signal.SIGINT, self._handler)
        return self

    def __exit__(self, *exc):
        if self.previous is not None:
            signal.signal(signal.SIGINT, self.previous)
        return False


def fit(request):
    """Fits the model a Request describes; ValueError with the library's message when the
    library refuses it; KeyboardInterrupt when Ctrl-C ends the fit early, Cancelled when the
    thread's watcher does (nothing is kept)."""
    r = request
    error = _Error()
    options, data = _P(), _P()
    error.check(_lib.lxa_options_create(byref(options), error.handle))
    try:
        error.check(_lib.lxa_data_create(byref(data), error.handle))
        try:
            _set_options(options, r, error)
            keep = _set_data(data, r, error)
            handle = _P()
            with _Interrupt() as interrupt:
                _lib.lxa_options_set_progress(options, interrupt.callback, None)
                code = _lib.lxa_fit(options, data, byref(handle), error.handle)
            if interrupt.raised:
                # Ctrl-C after the library's last progress call: the fit completed, but the
                # user asked to stop, so it is not kept (a loop of fits must not swallow it).
                if code == 0:
                    _lib.lxa_model_free(handle)
                raise KeyboardInterrupt
            if interrupt.stopped:
                if code == 0:
                    _lib.lxa_model_free(handle)
                raise Cancelled("the fit was cancelled")
            error.check(code)
            del keep
            return Model(handle)
        finally:
            _lib.lxa_data_free(data)
    finally:
        _lib.lxa_options_free(options)


def check_response_transform(text):
    """ValueError with the library's message unless text is a response transform it takes
    ("none", "log", "log10", "log1p", each optionally ":OFFSET")."""
    error = _Error()
    options = _P()
    error.check(_lib.lxa_options_create(byref(options), error.handle))
    try:
        error.check(_lib.lxa_options_set_response_transform(options, text.encode("utf-8"),
                                                            error.handle))
    finally:
        _lib.lxa_options_free(options)


def _set_options(options, r, error):
    error.check(_lib.lxa_options_set_kind(options, r.kind, error.handle))
    error.check(_lib.lxa_options_set_components(options, int(r.components), error.handle),
                "n_components")
    if r.cap is not None:
        error.check(_lib.lxa_options_set_component_cap(options, int(r.cap), error.handle))
    # scale, scale_y: a switch (True: autoscaling) or the library's choice ("pareto", ...).
    choice = r.scale if isinstance(r.scale, str) else None
    switch = choice != "none" if choice is not None else bool(r.scale)
    choice_y = r.scale_y if isinstance(r.scale_y, str) else None
    switch_y = choice_y != "none" if choice_y is not None else bool(r.scale_y)
    error.check(_lib.lxa_options_set_scaling(options, int(r.center), int(switch),
                                             int(r.center_y), int(switch_y), error.handle))
    if choice is not None:
        error.check(_lib.lxa_options_set_column_scaling(options, choice.encode("utf-8"), None,
                                                        error.handle), "scale")
    if choice_y is not None:
        error.check(_lib.lxa_options_set_column_scaling(options, None, choice_y.encode("utf-8"),
                                                        error.handle), "scale_y")
    transform = getattr(r, "transform_y", None)
    if transform:
        error.check(_lib.lxa_options_set_response_transform(options, transform.encode("utf-8"),
                                                            error.handle), "transform_y")
    error.check(_lib.lxa_options_set_preprocessing(options, r.steps.encode("utf-8"),
                                                   error.handle), "preprocess")
    plan = "test" if r.test is not None else (r.plan or "none")
    error.check(_lib.lxa_options_set_validation(options, plan.encode("utf-8"), error.handle),
                "cv")
    error.check(_lib.lxa_options_set_threads(options, int(r.threads), error.handle))
    method = getattr(r, "method", None)
    if method:
        error.check(_lib.lxa_options_set_method(options, method.encode("utf-8"), error.handle),
                    "method")
    # NaN cells are missing values ("nipals") or refused ("error").
    handling = b"nipals" if getattr(r, "missing", "error") == "nipals" else b"refuse"
    error.check(_lib.lxa_options_set_missing(options, handling, error.handle), "missing")
    error.check(_lib.lxa_options_set_missing_projection(
        options, getattr(r, "projection", "pmp").encode("utf-8"), error.handle),
        "missing_projection")
    jackknife = getattr(r, "jackknife", None)
    if jackknife:
        error.check(_lib.lxa_options_set_jackknife(options, jackknife.encode("utf-8"),
                                                   error.handle), "jackknife")
    if getattr(r, "object_contributions", False):
        error.check(_lib.lxa_options_set_object_contributions(options, 1, error.handle),
                    "object_contributions")
    # A kind's own options (the class models' target and limits): a callable given the
    # options and error handles.
    kind_options = getattr(r, "kind_options", None)
    if kind_options is not None:
        kind_options(options, error)


def _set_matrix(setter, data, array, what, keep, error):
    array = _as_input(array)
    keep.append(array)
    rs, cs = _strides(array)
    error.check(setter(data, _ptr(array), array.shape[0], array.shape[1], rs, cs, error.handle),
                what)


def _set_data(data, r, error):
    """Hands the request's arrays to the data handle; returns what must stay alive until the
    fit has read it."""
    keep = []
    _set_matrix(_lib.lxa_data_set_x, data, r.x, "X", keep, error)
    if r.y is not None:
        _set_matrix(_lib.lxa_data_set_y, data, r.y, "y", keep, error)
    if r.classes is not None:
        keep.append(r.classes)
        r.classes.set(data, error, test=False)
    if r.groups is not None:
        labels = np.ascontiguousarray(r.groups, dtype=np.int64)
        keep.append(labels)
        error.check(_lib.lxa_data_set_groups_int(
            data, labels.ctypes.data_as(POINTER(c_int64)), labels.shape[0], error.handle),
            "groups")
    if r.test is not None:
        tx, ty, tclasses, tnames = r.test
        tx = _as_input(tx)
        keep.append(tx)
        rs, cs = _strides(tx)
        if ty is not None:
            ty = _as_input(ty)
            keep.append(ty)
            yrs, ycs = _strides(ty)
            yp, ycols = _ptr(ty), ty.shape[1]
        else:
            yp, ycols, yrs, ycs = None, 0, 0, 0
        error.check(_lib.lxa_data_set_test(data, _ptr(tx), tx.shape[0], tx.shape[1], rs, cs,
                                           yp, ycols, yrs, ycs, error.handle), "test set")
        if tclasses is not None:
            keep.append(tclasses)
            tclasses.set(data, error, test=True)
        if tnames is not None:
            _set_names(data, NAMES_TEST_OBJECTS, tnames, error)
    for which, names in ((NAMES_OBJECTS, r.objects), (NAMES_VARIABLES, r.variables),
                         (NAMES_RESPONSES, r.responses)):
        if names is not None:
            _set_names(data, which, names, error)
    return keep


def _set_names(data, which, names, error):
    array, count, keep = _name_block(names)
    error.check(_lib.lxa_data_set_names(data, which, array, count, error.handle), "names")
    del keep


# ---- preprocessing on its own ------------------------------------------------------------------
_declare("lxa_preprocess", c_int32, c_char_p, _D, c_int32, c_int32, c_int64, c_int64, _D, _D, _D,
         _P)


def _run_steps(steps, x, reference, want_reference):
    x = _as_input(x)
    rows, cols = x.shape
    out = np.empty((rows, cols), dtype=np.float64)
    ref_in = None
    if reference is not None:
        ref_in = np.ascontiguousarray(reference, dtype=np.float64)
    ref_out = np.empty(cols, dtype=np.float64) if want_reference else None
    error = _Error()
    rs, cs = _strides(x)
    error.check(_lib.lxa_preprocess(steps.encode("utf-8"), _ptr(x), rows, cols, rs, cs,
                                    _ptr(ref_in) if ref_in is not None else None, _ptr(out),
                                    _ptr(ref_out) if ref_out is not None else None,
                                    error.handle))
    return out, ref_out


def preprocess(steps, x, reference=None):
    """The library's preprocessing of the rows of x (MSC with the given reference)."""
    return _run_steps(steps, x, reference, False)[0]


def msc_reference(x):
    """MSC's reference fitted to the rows of x: the library's mean of the rows."""
    return _run_steps("msc", x, None, True)[1]
