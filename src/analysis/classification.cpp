#include "analysis/classification.h"

#include <cmath>
#include <limits>

namespace lxa {

ClassFigures CountClassFigures(const std::vector<int>& actual,
                               const std::vector<std::vector<int>>& assigned, int rows,
                               int classes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int n = static_cast<int>(actual.size());
    ClassFigures f;
    f.rows = rows;
    f.classes = classes;
    std::vector<int> present(static_cast<std::size_t>(rows), 0);
    for (int i = 0; i < n; ++i) ++present[actual[i]];
    const auto ratio = [nan](int num, int den) {
        return den > 0 ? static_cast<double>(num) / static_cast<double>(den) : nan;
    };
    for (const std::vector<int>& given : assigned) {
        std::vector<int> counts(static_cast<std::size_t>(rows) * classes, 0);
        for (int i = 0; i < n; ++i)
            ++counts[static_cast<std::size_t>(actual[i]) * classes + given[i]];
        std::vector<double> sens(classes), spc(classes), prec(classes);
        int correct = 0;
        for (int c = 0; c < classes; ++c) {
            const int tp = counts[static_cast<std::size_t>(c) * classes + c];
            int assignedHere = 0;
            for (int r = 0; r < rows; ++r)
                assignedHere += counts[static_cast<std::size_t>(r) * classes + c];
            const int fn = present[c] - tp, fp = assignedHere - tp, tn = n - tp - fn - fp;
            sens[c] = ratio(tp, tp + fn);
            spc[c] = ratio(tn, tn + fp);
            prec[c] = ratio(tp, tp + fp);
            correct += tp;
        }
        // Balanced error rate over the actual classes present; an unknown class is never right.
        double errorSum = 0.0, varianceSum = 0.0;
        int counted = 0;
        for (int r = 0; r < rows; ++r) {
            if (present[r] == 0) continue;
            const int right = r < classes ? counts[static_cast<std::size_t>(r) * classes + r] : 0;
            const double e = 1.0 - static_cast<double>(right) / present[r];
            errorSum += e;
            varianceSum += e * (1.0 - e) / present[r];
            ++counted;
        }
        f.confusion.push_back(counts);
        f.sensitivity.push_back(sens);
        f.specificity.push_back(spc);
        f.precision.push_back(prec);
        f.accuracy.push_back(ratio(correct, n));
        f.ber.push_back(counted > 0 ? errorSum / counted : nan);
        f.berError.push_back(counted > 0 ? std::sqrt(varianceSum) / counted : nan);
    }
    return f;
}

int RecommendByBer(const ClassFigures& f) {
    const int A = static_cast<int>(f.ber.size());
    int best = -1;
    for (int a = 0; a < A; ++a)
        if (std::isfinite(f.ber[a]) && (best < 0 || f.ber[a] < f.ber[best])) best = a;
    if (best < 0) return 0;
    for (int a = 0; a < best; ++a)
        if (f.ber[a] - f.berError[a] <= f.ber[best]) return a + 1;
    return best + 1;
}

int LargestIndex(const double* values, int count) {
    int best = -1;
    for (int c = 0; c < count; ++c)
        if (!std::isnan(values[c]) && (best < 0 || values[c] > values[best])) best = c;
    return best < 0 ? 0 : best;
}

}  // namespace lxa
