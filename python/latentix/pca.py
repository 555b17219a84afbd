"""latentix.PCA: the library's NIPALS principal component analysis as a scikit-learn
transformer."""
import numpy as np
from sklearn.base import TransformerMixin

from . import _native
from ._base import LatentixModel
from .chunked import ChunkedFitMixin
from ._registry import register
from ._tables import record_pca


@register(_native.KIND_PCA)
class PCA(TransformerMixin, ChunkedFitMixin, LatentixModel):
    """Principal component analysis by NIPALS, computed by the Latentix analysis library.

    Parameters
    ----------
    n_components : int or None
        Components to extract; None takes up to 5, as many as the data support.
    center, scale : bool
        Centre each variable on its training mean; divide it by its training standard
        deviation (n - 1; a constant variable is not divided). ``scale`` may also name the
        library's column scaling: "auto" (True), "pareto" (by the square root of the
        deviation), "range", "level" (by the mean) or "none" (False).
    preprocess : None, str, transformer or list
        Row-wise steps applied before centring, in order: ``latentix.preprocessing`` transformers
        or the command's strings (``"snv"``, ``"msc"``, ``"sg:15:2:1"``, or ``"snv,sg:15:2:1"``).
        Under validation they are refitted on each fold's training rows.
    cv : None, True, int or str
        Validation inside ``fit``: True is ten contiguous folds; an int K is K contiguous folds;
        or one of the library's plans ``"contiguous:K"``, ``"venetian:K"``,
        ``"random:K:SEED"``, ``"loo"``; group labels go to ``fit(X, groups=...)``.
    n_jobs : None or int
        Threads the fit and its validation folds may use (None or -1: the library's own, the
        processors the process may use; 1 pins one thread). The results have the same bits
        whatever the number.
    method : "auto", "nipals", "gram", "svd" or "krylov"
        The decomposition (the library's lxa_options_set_method; "auto" its cost rule by the
        table's shape): "nipals" gives the six exports' bits, "krylov" (a restarted block
        Krylov method) suits a few components of a large square table; ``method_`` says which ran.

    Attributes (scikit-learn's names where it has the quantity)
    ----------
    components_ : (n_components, n_features) loadings, one component per row, as scikit-learn's
        PCA; ``x_loadings_`` is the same table transposed (variables in rows).
    explained_variance_ : eigenvalues, t'a ta / (n - 1) (in autoscaled units when scale=True).
    explained_variance_ratio_ : fraction of the total (preprocessed, centred/scaled) X variance.
    explained_variance_cv_ : fraction of X variance explained in validation, per component
        (None without cv).
    x_scores_ : (n_samples, n_components) calibration scores.
    mean_, x_std_ : training statistics of the preprocessed variables.
    t2_, q_, t2_limit_, q_limit_ : Hotelling T² and Q residual per training object, 95 % limits.
    recommended_n_components_ : the library's recommended count (None without cv).
    tables_ : every table the library returns, labelled (DataFrames when pandas is installed).
    figures_ : the library's scalar figures (limits, recommended count and the figure it rests
        on, stop status).

    Signs: NIPALS fixes each component's sign by its own start column; scikit-learn's PCA by
    the SVD. Components may differ in sign from scikit-learn's, never otherwise beyond the
    convergence tolerance.
    """

    _kinds = (_native.KIND_PCA,)
    _prefix = "PC"

    def fit(self, X, y=None, groups=None):
        """Fits the model to X (objects in rows). y is ignored. groups: one label per object
        for the groups validation plan."""
        return self._fit(X, None, groups)

    def transform(self, X):
        """Scores of new objects (n_samples, components_in_use_): preprocessed and scaled with the
        training statistics, then projected on the loadings with the model's deflation."""
        X = self._check_new(X)
        return self._library_model.transform(X)

    def inverse_transform(self, X):
        """Back from scores to the (preprocessed) variable space: scores · components_, then
        the training scaling and centring undone (NumPy arithmetic, not the library's)."""
        from sklearn.utils.validation import check_array, check_is_fitted
        check_is_fitted(self, "components_")
        T = check_array(X, dtype=np.float64)
        k = self.components_in_use_
        if T.shape[1] != k:
            raise ValueError("X has %d columns; the model uses %d components"
                             % (T.shape[1], k))
        scaled = self.scale not in (False, "none")
        scale = np.where(self.x_std_ > 0, self.x_std_, 1.0) if scaled else 1.0
        return (T @ self.components_[:k]) * scale + (self.mean_ if self.center else 0.0)

    def get_feature_names_out(self, input_features=None):
        from sklearn.utils.validation import check_is_fitted
        check_is_fitted(self, "n_components_")
        return np.asarray(["pc%d" % (a + 1) for a in range(self.components_in_use_)],
                          dtype=object)

    def _set_tables(self, model, Y):
        record_pca(self, model)
