"""scikit-learn's own estimator checks. Checks that cannot apply are listed, each with its
reason, in the estimator's _more_tags()["_xfail_checks"]."""
from sklearn.utils.estimator_checks import parametrize_with_checks

import latentix
from latentix.preprocessing import MSC, SNV, SavitzkyGolay


@parametrize_with_checks([
    latentix.PCA(),
    latentix.PCA(n_components=2, preprocess="snv", cv="venetian:3"),
    latentix.PLSRegression(),
    latentix.PLSRegression(n_components=2, scale=False, preprocess=[MSC()], cv=True),
    SNV(),
    MSC(),
    SavitzkyGolay(window=3, order=2, deriv=1),
])
def test_sklearn_estimator_checks(estimator, check):
    check(estimator)
