"""The ``cv`` parameter as the analysis library's validation plan string."""
import numbers

import numpy as np


def plan_string(cv, groups):
    """Returns (plan, group_codes): plan None for no validation, else the library's plan
    string; group_codes an int32 array (one code per object) for the groups plan. The plan's
    grammar (contiguous:K, venetian:K, random:K:SEED, loo, groups) is the library's: unknown
    or malformed strings are refused by it, with its message."""
    if groups is not None:
        if cv not in (None, True, "groups"):
            raise ValueError("fit got groups= and cv=%r: groups are a validation plan of their "
                             "own; leave cv unset (or 'groups') when passing groups" % (cv,))
        labels = np.asarray(groups)
        if labels.ndim != 1:
            raise ValueError("groups must be one label per object, got shape %s" % (labels.shape,))
        try:
            _, codes = np.unique(labels, return_inverse=True)
        except TypeError:
            codes = np.unique([str(v) for v in labels], return_inverse=True)[1]
        return "groups", codes.astype(np.int32)
    if cv is None or cv is False:
        return None, None
    if cv is True:
        return "contiguous:10", None
    if isinstance(cv, numbers.Integral) and not isinstance(cv, bool):
        return "contiguous:%d" % cv, None
    if isinstance(cv, str):
        if cv.strip() == "groups":
            raise ValueError("cv='groups' needs the group labels: fit(X, y, groups=labels)")
        return cv.strip(), None
    raise ValueError("cv must be None, True, a number of contiguous folds, or a plan string "
                     "('contiguous:K', 'venetian:K', 'random:K:SEED', 'loo'); got %r" % (cv,))
