import os

import matplotlib
matplotlib.use("Agg")
import numpy as np
import pandas as pd
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.environ.get("LATENTIX_DATA") or os.path.join(HERE, "..", "..", "data")


@pytest.fixture(scope="session")
def gasoline():
    """The bundled NIR spectra: X (60 x 401, wavelength columns, sample index) and octane."""
    table = pd.read_csv(os.path.join(DATA, "gasoline.csv"), index_col=0)
    return table.drop(columns="octane"), table["octane"]


@pytest.fixture(scope="session")
def linnerud():
    table = pd.read_csv(os.path.join(DATA, "linnerud.csv"))
    if not np.issubdtype(table.iloc[:, 0].dtype, np.number):
        table = table.set_index(table.columns[0])
    return table


@pytest.fixture(scope="session")
def plot_dir(tmp_path_factory):
    out = os.environ.get("LATENTIX_TEST_OUT")
    if out:
        os.makedirs(out, exist_ok=True)
        return out
    return str(tmp_path_factory.mktemp("plots"))
