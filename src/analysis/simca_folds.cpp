// Cross-validation of class models. A class's model is fitted again without each fold on the
// class's members outside it and judges the members in it with its own scales, degrees of
// freedom and limits; non-members never train a class, so their distances and decisions are the
// class's model of all its members (the calibration's).
#include "analysis/fit_steps.h"
#include "analysis/simca.h"
#include "analysis/solvers/progress.h"

namespace lxa {

Decided CrossValidateClasses(const Options& o, const Data& d, const ClassModels& cm,
                             const std::vector<int>& modelled, const std::vector<int>& counts,
                             const std::vector<int>& ids, const std::vector<int>& foldOf, int folds,
                             const Decided& calibration) {
    Decided out = calibration;
    const int n = d.x.rows, C = static_cast<int>(modelled.size());
    // The fold fits report as one validation stage, each its share of the fits to run.
    int fits = 0, done = 0;
    for (int c = 0; c < C; ++c) {
        std::vector<char> any(static_cast<std::size_t>(folds), 0);
        for (int i = 0; i < n; ++i)
            if (ids[i] == modelled[c]) any[static_cast<std::size_t>(foldOf[i])] = 1;
        for (char a : any) fits += a;
    }
    const Progress validation{o.progress, o.progressUser, kStageValidation};
    validation.Report(0.0);
    NestedProgress nested;
    Options fo = o;
    if (o.progress != nullptr) {
        fo.progress = &NestedProgress::Call;
        fo.progressUser = &nested;
    }
    for (int c = 0; c < C; ++c) {
        const int cls = modelled[c];
        for (int k = 0; k < folds; ++k) {
            std::vector<int> held;
            for (int i = 0; i < n; ++i)
                if (ids[i] == cls && foldOf[i] == k) held.push_back(i);
            if (held.empty()) continue;
            Members train;
            MembersOf(d, ids, cls, train, &foldOf, k);
            nested.part = validation.Part(static_cast<double>(done) / fits,
                                          static_cast<double>(done + 1) / fits);
            ++done;
            const ClassModel fold = FitClassModel(fo, train.data, cm.classes[c].name, counts[c]);
            const int r = static_cast<int>(held.size()), m = d.x.cols;
            Matrix rows(r, m);
            for (int i = 0; i < r; ++i)
                for (int j = 0; j < m; ++j) rows.at(i, j) = d.x.at(held[i], j);
            std::vector<double> h(r), q(r), f(r);
            std::vector<int> status(r);
            ClassDistances(fold, View{rows.v.data(), r, m, m, 1}, h.data(), q.data(), f.data(), status.data());
            for (int i = 0; i < r; ++i) {
                const int at = held[i];
                out.distances.at(at, 3 * c) = h[i];
                out.distances.at(at, 3 * c + 1) = q[i];
                out.distances.at(at, 3 * c + 2) = f[i];
                out.decisions.at(at, c) = status[i] == 0 ? 1.0 : 0.0;
                out.status.at(at, c) = status[i];
            }
        }
    }
    return out;
}

}  // namespace lxa
