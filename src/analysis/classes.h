// Class labels of objects (PLS-DA) and what a classification model keeps besides its PLS part.
//
// Labels are UTF-8 texts or 64-bit integers. The classes of a model are its training labels'
// distinct values in ascending order (integers by value, texts byte by byte, which for UTF-8 is
// code point order), so the same objects in any row order give the same class order. A class
// is named by its text (an integer by its decimal form).
//
// Responses: one 0/1 column per class (1 where the object belongs to the class), fitted by
// PLS2; for two classes one column only, the first class's, fitted by PLS1. With centred
// responses the second column would be exactly 1 minus the first: it adds nothing to the fit
// (the Y block has rank one either way), and PLS1 needs no inner iteration. The second class's
// value is then 1 minus the first's, which is what the two-column fit predicts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/dense.h"

namespace lxa {

struct ClassLabels {
    bool set = false;
    bool integers = false;
    std::vector<std::string> text;     // one per object (integers in decimal form)
    std::vector<std::int64_t> values;  // integers: one per object
};

// One set of classification figures: for the component counts 1..A, the confusion matrix
// (rows the actual classes: the model's, then for a test set the classes it does not know;
// columns the assigned classes, the model's) and the figures worked out from it.
struct ClassFigures {
    int rows = 0, classes = 0;                // confusion rows, model classes
    std::vector<std::vector<int>> confusion;  // per component count, rows x classes row-major
    // Per component count, per model class: sensitivity TP / (TP + FN), specificity
    // TN / (TN + FP), precision TP / (TP + FP); NaN where the denominator is 0.
    std::vector<std::vector<double>> sensitivity, specificity, precision;
    // Per component count: accuracy (objects assigned their own class / all objects; an object
    // of an unknown class is never right), balanced error rate (the mean over the actual
    // classes present, unknown ones included, of 1 - sensitivity) and its standard error
    // sqrt(sum_c e_c (1 - e_c) / n_c) / classes present, e_c = 1 - sensitivity of class c.
    std::vector<double> accuracy, ber, berError;
};

struct Classification {
    bool on = false;
    bool integers = false;
    std::vector<std::string> classes;  // the model's, in order
    std::vector<std::int64_t> values;  // integer labels: their values
    std::vector<std::string> unknown;  // test set classes the model does not know
    std::vector<std::string> notes;    // what a host should tell the user
    ClassFigures calibration, validation;
    bool validated = false;
    // Assigned class (0-based) per object and component count: n x A, validated count x A.
    std::vector<int> fittedClass, validatedClass;
};

}  // namespace lxa
