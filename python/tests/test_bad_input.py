"""Bad input is a ValueError with a message that says what was wrong, never a crash."""
import numpy as np
import pandas as pd
import pytest

import latentix
from latentix.preprocessing import MSC, SNV, SavitzkyGolay

rng = np.random.default_rng(3)
X = rng.normal(size=(12, 6))
y = X @ rng.normal(size=6)
text_frame = pd.DataFrame(X, columns=list("abcdef")).astype(object)
text_frame.iloc[4, 2] = "n/a"
nan_X = X.copy()
nan_X[5, 3] = np.nan
inf_y = y.copy()
inf_y[2] = np.inf

PLS = latentix.PLSRegression
CASES = [
    # (what, call, message pattern)
    ("X 1-D", lambda: PLS(2).fit(X[:, 0], y), "2D array"),
    ("X 3-D", lambda: PLS(2).fit(X[None], y), "dim"),
    ("rows of X and y differ", lambda: PLS(2).fit(X, y[:-1]), "inconsistent numbers of samples"),
    ("no rows", lambda: PLS(2).fit(X[:0], y[:0]), "0 sample"),
    ("no columns", lambda: latentix.PCA(2).fit(X[:, :0]), "0 feature"),
    ("text cell", lambda: PLS(2).fit(text_frame, y), r"row 4 \(row 5 counting from 1\), column 'c'.*'n/a'"),
    ("text in y", lambda: PLS(2).fit(X, pd.Series(y.astype(object)).where(
        np.arange(12) != 9, "high")), r"y: the cell at row 9 \(row 10 counting from 1\)"),
    ("NaN in X", lambda: PLS(2).fit(nan_X, y), r"NaN.*row 6, column 4 \(counting from 1; index \[5, 3\]\)"),
    ("inf in y", lambda: PLS(2).fit(X, inf_y), r"inf.*row 3"),
    ("too many components", lambda: PLS(20).fit(X, y), "component"),
    ("too many for the folds", lambda: latentix.PCA(11, cv="loo").fit(X), "component"),
    ("zero components", lambda: PLS(0).fit(X, y), "at least 1"),
    ("components not a number", lambda: PLS("3").fit(X, y), "whole number"),
    ("unknown plan", lambda: PLS(2, cv="bootstrap:10").fit(X, y), "bootstrap"),
    ("malformed plan", lambda: PLS(2, cv="venetian:x").fit(X, y), "venetian"),
    ("one fold", lambda: PLS(2, cv="contiguous:1").fit(X, y), "contiguous"),
    ("cv of another type", lambda: PLS(2, cv=2.5).fit(X, y), "cv must be"),
    ("groups and a plan", lambda: PLS(2, cv="loo").fit(X, y, groups=np.arange(12) % 3),
     "groups"),
    ("one group", lambda: PLS(2).fit(X, y, groups=np.zeros(12)), "group"),
    ("groups of the wrong length", lambda: PLS(2).fit(X, y, groups=np.arange(5)), "labels"),
    ("unknown step", lambda: PLS(2, preprocess="detrend").fit(X, y), "detrend"),
    ("step of another type", lambda: PLS(2, preprocess=[3]).fit(X, y), "step"),
    ("even window", lambda: SavitzkyGolay(4, 2, 1).fit(X), "odd"),
    ("order not below window", lambda: SavitzkyGolay(5, 5, 0).fit(X), "order"),
    ("derivative 3", lambda: SavitzkyGolay(5, 3, 3).fit(X), "deriv"),
    ("window wider than X", lambda: SavitzkyGolay(7, 2, 0).fit_transform(X), "feature"),
    ("window wider than X in a model", lambda: PLS(2, preprocess="sg:9:2:0").fit(X, y),
     "window|variables"),
    ("SNV of one variable", lambda: SNV().fit(X[:, :1]), "feature"),
    ("MSC reference of the wrong length", lambda: MSC(reference=np.ones(3)).fit(X), "reference"),
    ("switch not a bool", lambda: PLS(2, scale="yes").fit(X, y), "True or False"),
    ("predict with other width", lambda: PLS(2).fit(X, y).predict(X[:, :5]), "features"),
    ("predict NaN", lambda: PLS(2).fit(X, y).predict(nan_X), "NaN"),
    ("not a document", lambda: latentix.from_document("{\"format\": \"spreadsheet\"}"),
     "document|model"),
    ("not JSON", lambda: latentix.from_document("PK\x03\x04"), "document|JSON|json"),
    ("validate with the wrong y", lambda: PLS(2).fit(X, y).validate(X, y[:3]), "response"),
]


@pytest.mark.parametrize("what, call, pattern", CASES, ids=[c[0] for c in CASES])
def test_bad_input_is_a_clear_value_error(what, call, pattern):
    with pytest.raises(ValueError, match=pattern):
        call()


def test_constant_row_under_snv_names_the_row():
    Z = X.copy()
    Z[7] = 2.0
    with pytest.raises(ValueError, match="row 8") as info:
        SNV().fit(Z).transform(Z)
    assert info.value.row == 7


def test_library_error_carries_its_code():
    with pytest.raises(ValueError) as info:
        PLS(20).fit(X, y)
    assert getattr(info.value, "code", None) == 3  # LXA_ERROR_MODEL
