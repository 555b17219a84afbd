"""The library's PLS-DA against scikit-learn on the wine data.

Runs plsda_dump (the library) and, with the same folds (the library's "folds" table), fits
scikit-learn's PLSRegression (NIPALS, scaled X and Y) to the same 0/1 class columns, assigns each
object the class of the largest predicted value and checks:
- the fitted and cross-validated class values agree within the inner iteration's tolerance;
- the confusion matrices equal those counted by sklearn.metrics from scikit-learn's own
  assignments (objects whose two largest values lie within the tolerance are left out of the
  comparison of assignments, and there are none on this data);
- sensitivity, specificity, precision, accuracy and the balanced error rate equal those of
  sklearn.metrics on the same assignments.

usage: plsda_sklearn_check.py PLSDA_DUMP WINE.csv
"""
import csv
import json
import subprocess
import sys

import numpy as np
from sklearn.cross_decomposition import PLSRegression
from sklearn.metrics import (balanced_accuracy_score, confusion_matrix, multilabel_confusion_matrix,
                             precision_score, recall_score)

COMPONENTS = 5
PLANS = ["none", "venetian:5", "stratified:5:11", "contiguous:10"]
VALUE_TOLERANCE = 3e-7   # the inner iteration stops once no score moves by more than 1e-10 t't
FIGURE_TOLERANCE = 1e-12


def read_wine(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    labels = [r[1] for r in rows[1:]]
    x = np.array([[float(v) for v in r[2:]] for r in rows[1:]])
    return labels, x


def dummies(labels, classes):
    y = np.zeros((len(labels), len(classes)))
    for i, label in enumerate(labels):
        y[i, classes.index(label)] = 1.0
    return y


def sklearn_values(x_train, y_train, x_new, a):
    model = PLSRegression(n_components=a, scale=True, max_iter=100000, tol=1e-15)
    model.fit(x_train, y_train)
    return model.predict(x_new)


def check_close(what, ours, theirs, failures):
    ours = np.asarray(ours, dtype=float)
    worst = float(np.max(np.abs(ours - theirs)))
    if not worst <= VALUE_TOLERANCE:
        failures.append(f"{what}: largest difference {worst:.3g} above {VALUE_TOLERANCE}")
    return worst


def same(what, ours, theirs, failures):
    ours = np.array([np.nan if v is None else v for v in np.ravel(ours)], dtype=float)
    theirs = np.ravel(np.asarray(theirs, dtype=float))
    both_nan = np.isnan(ours) & np.isnan(theirs)
    if ours.shape != theirs.shape or not np.all(both_nan | (np.abs(ours - theirs) <= FIGURE_TOLERANCE)):
        failures.append(f"{what}: library {ours.tolist()} scikit-learn {theirs.tolist()}")


def nan_where(values, denominators):
    """scikit-learn 1.2 reports 0/0 as 0; the library as not-a-number."""
    return [np.nan if d == 0 else v for v, d in zip(values, denominators)]


def main():
    dump, wine_path = sys.argv[1], sys.argv[2]
    labels, x = read_wine(wine_path)
    result = json.loads(subprocess.run([dump, wine_path, str(COMPONENTS)] + PLANS, check=True,
                                       capture_output=True, text=True).stdout)
    classes = result["classes"]
    if classes != sorted(set(labels)):
        print(f"classes {classes} are not the sorted distinct labels")
        return 1
    C = len(classes)
    y = dummies(labels, classes)
    actual = np.array([classes.index(v) for v in labels])
    n = len(labels)
    failures = []
    report = []
    for plan in PLANS:
        entry = result["plans"][plan]
        folds = None if plan == "none" else np.array(entry["folds"], dtype=int) - 1
        for a in range(1, COMPONENTS + 1):
            cal = sklearn_values(x, y, x, a)
            worst = check_close(f"{plan} a={a} fitted values", np.reshape(entry["cal"][a - 1], (n, C)), cal,
                                failures)
            sets = [("cal", cal, entry["confusion"][a - 1], "")]
            if folds is not None:
                val = np.zeros((n, C))
                for f in range(folds.max() + 1):
                    held = folds == f
                    val[held] = sklearn_values(x[~held], y[~held], x[held], a)
                worst = max(worst, check_close(f"{plan} a={a} validated values",
                                               np.reshape(entry["val"][a - 1], (n, C)), val, failures))
                sets.append(("val", val, entry["valConfusion"][a - 1], "val_"))
            report.append(f"{plan} a={a}: largest value difference {worst:.2e}")
            for name, values, ours, prefix in sets:
                ordered = np.sort(values, axis=1)
                if np.any(ordered[:, -1] - ordered[:, -2] <= VALUE_TOLERANCE):
                    failures.append(f"{plan} a={a} {name}: an object's two largest values tie")
                assigned = np.argmax(values, axis=1)
                labels_all = list(range(C))
                theirs = confusion_matrix(actual, assigned, labels=labels_all)
                if np.ravel(theirs).tolist() != list(ours):
                    failures.append(f"{plan} a={a} {name} confusion: library {ours} scikit-learn "
                                    f"{np.ravel(theirs).tolist()}")
                figures = entry["figures"]
                mcm = multilabel_confusion_matrix(actual, assigned, labels=labels_all)
                specificity = [m[0, 0] / (m[0, 0] + m[0, 1]) for m in mcm]
                same(f"{plan} a={a} {name} sensitivity", figures[prefix + "sensitivity"][a - 1],
                     nan_where(recall_score(actual, assigned, labels=labels_all, average=None,
                                            zero_division=0), [np.sum(actual == c) for c in labels_all]),
                     failures)
                same(f"{plan} a={a} {name} precision", figures[prefix + "precision"][a - 1],
                     nan_where(precision_score(actual, assigned, labels=labels_all, average=None,
                                               zero_division=0), [np.sum(assigned == c) for c in labels_all]),
                     failures)
                same(f"{plan} a={a} {name} specificity", figures[prefix + "specificity"][a - 1],
                     specificity, failures)
                same(f"{plan} a={a} {name} accuracy", [figures[prefix + "accuracy"][a - 1]],
                     [np.mean(assigned == actual)], failures)
                same(f"{plan} a={a} {name} BER", [figures[prefix + "ber"][a - 1]],
                     [1.0 - balanced_accuracy_score(actual, assigned)], failures)
    print("\n".join(report))
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("the library's PLS-DA agrees with scikit-learn on every plan and component count")
    return 0


if __name__ == "__main__":
    sys.exit(main())
