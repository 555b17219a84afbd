// The validation of a calibrated model on held-out rows: one path for every plan. A test set is
// projected on the calibration model; the folds of a plan are fitted once each by the engine's
// fold runner (side by side on the options' threads) and their held-out rows projected on the
// fold's model. Either way the held-out rows leave their scores, X residuals and, with
// responses, predictions after each component count.
#include <algorithm>
#include <mutex>
#include <new>

#include "analysis/failure.h"
#include "analysis/figures.h"
#include "analysis/fit_steps.h"
#include "analysis/gaps.h"
#include "analysis/jackknife.h"
#include "analysis/solvers/fit_projection.h"
#include "analysis/solvers/fold_path.h"
#include "memory/allocation.h"
#include "model/fold_runner.h"
#include "numeric/kernels.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace {

// The held-out rows' residual sums: total, the sum of squares of every entry; ss[a], after
// a + 1 components; perObject (h x A), each row's after a + 1 components. The bits of
// SumSquares and XResidualSums over a copy of the rows: every sum is still one running total
// in the same order (row by row, then column by column) of the same deflated values, but each
// row is deflated component by component across its columns (independent entries) and its
// squares then added into the 2 A + 1 totals side by side, column by column, where one total
// after another each waited on its own adds; and the rows are read where they are.
void HeldResidualSums(const double* x, int h, int m, const Matrix& p, int A, const double* scores,
                      double& total, double* ss, Matrix& perObject) {
    const std::size_t rm = static_cast<std::size_t>(m), ra = static_cast<std::size_t>(A);
    total = 0.0;
    std::fill(ss, ss + A, 0.0);
    std::vector<double> rowSums(ra), v(rm), squares(ra * rm);
    for (int i = 0; i < h; ++i) {
        const double* r = x + static_cast<std::size_t>(i) * rm;
        const double* t = scores + static_cast<std::size_t>(i) * ra;
        std::copy(r, r + rm, v.begin());
        for (std::size_t a = 0; a < ra; ++a) {
            const double* pa = p.v.data() + a * rm;
            double* sq = squares.data() + a * rm;
            for (std::size_t j = 0; j < rm; ++j) {
                v[j] -= t[a] * pa[j];
                sq[j] = v[j] * v[j];
            }
        }
        std::fill(rowSums.begin(), rowSums.end(), 0.0);
        for (std::size_t j = 0; j < rm; ++j) {
            total += r[j] * r[j];
            for (std::size_t a = 0; a < ra; ++a) {
                const double squared = squares[a * rm + j];
                ss[a] += squared;
                rowSums[a] += squared;
            }
        }
        for (int a = 0; a < A; ++a) perObject.at(i, a) = rowSums[static_cast<std::size_t>(a)];
    }
}

lx::Buffer ToBuffer(const Matrix& m) {
    lx::Buffer b;
    NeedMemory(b.Obtain(m.v.size()));
    std::copy(m.v.begin(), m.v.end(), b.data());
    return b;
}

// Per-fold partial sums, added in fold order once every fold is done (folds may run
// concurrently; fold order keeps the bits independent of the schedule).
class FoldVisitor final : public lx::FoldVisitor {
public:
    FoldVisitor(const Options& o, int k, const Matrix& calP, int folds, Validation& v)
        : o_(o), k_(k), calP_(calP), v_(v), xSs_(static_cast<std::size_t>(folds) * o.components, 0.0),
          xTotal_(static_cast<std::size_t>(folds), 0.0),
          ownY_(k > 0 && o.scaleY && OwnScaling(o.yScaling)),
          yMean_(ownY_ ? static_cast<std::size_t>(folds) : 0),
          yDivisor_(ownY_ ? static_cast<std::size_t>(folds) : 0) {}

    // Prepare and PrepareY leave every fold's rows as the engine reads them: no step or column
    // scaling is fitted to a fold's training rows, so a fold can be worked out from the whole
    // table's cross-products (fold_path.h).
    bool LeavesRowsAsTheyAre() const {
        return o_.steps.empty() && !(o_.scaleX && OwnScaling(o_.xScaling)) && !ownY_;
    }

    int Prepare(int fold, double* trainX, int nTrain, double* heldX, int nHeld, int m) override {
        const bool own = o_.scaleX && OwnScaling(o_.xScaling);
        if (o_.steps.empty() && !own) return 1;
        return Guarded("unexpected failure in a fold's preprocessing", [&] {
            std::vector<int> trainRows, heldRows;
            for (int i = 0; i < static_cast<int>(v_.foldOf.size()); ++i)
                (v_.foldOf[i] == fold ? heldRows : trainRows).push_back(i);
            Matrix train(nTrain, m), held(nHeld, m);
            std::copy(trainX, trainX + train.v.size(), train.v.begin());
            std::copy(heldX, heldX + held.v.size(), held.v.begin());
            std::vector<Step> steps = o_.steps;
            FitAndApply(steps, train, trainRows.data(), &held, heldRows.data());
            if (own) {  // the fold's own column scaling, from its training rows
                std::vector<double> mean, divisor;
                ColumnScales(train, o_.xScaling, mean, divisor);
                ScaleColumns(train, o_.centerX, mean, divisor);
                ScaleColumns(held, o_.centerX, mean, divisor);
                if (v_.foldModels) KeepFoldScaling(*v_.foldModels, fold, mean, divisor);
            }
            std::copy(train.v.begin(), train.v.end(), trainX);
            std::copy(held.v.begin(), held.v.end(), heldX);
        });
    }

    // The fold's own column scaling of the (transformed) responses, from its training rows;
    // the engine fits them as they are (its Y centring and scaling off).
    int PrepareY(int fold, double* trainY, int nTrain, double* heldY, int nHeld, int k) override {
        if (!ownY_) return 1;
        return Guarded("unexpected failure in a fold's response scaling", [&] {
            Matrix train(nTrain, k), held(nHeld, k);
            std::copy(trainY, trainY + train.v.size(), train.v.begin());
            std::copy(heldY, heldY + held.v.size(), held.v.begin());
            ColumnScales(train, o_.yScaling, yMean_[fold], yDivisor_[fold]);
            ScaleColumns(train, o_.centerY, yMean_[fold], yDivisor_[fold]);
            ScaleColumns(held, o_.centerY, yMean_[fold], yDivisor_[fold]);
            std::copy(train.v.begin(), train.v.end(), trainY);
            std::copy(held.v.begin(), held.v.end(), heldY);
        });
    }

    int Visit(const lx::FoldView& view) override {
        return Guarded("unexpected failure in a fold", [&] { VisitFold(view); });
    }

    // The fold sums in fold order.
    void Finish() {
        const int A = o_.components, folds = static_cast<int>(xTotal_.size());
        v_.xSs.assign(static_cast<std::size_t>(A), 0.0);
        v_.xTotal = 0.0;
        for (int f = 0; f < folds; ++f) {
            v_.xTotal += xTotal_[f];
            for (int a = 0; a < A; ++a) v_.xSs[a] += xSs_[static_cast<std::size_t>(f) * A + a];
        }
    }

    bool failed = false;
    Failure failure;

private:
    // The fold runner's answer for a step of one fold: 1 done, 0 out of memory, 2 failed (the
    // first failure of any fold kept for the caller). Nothing is thrown across the engine.
    template <class Work>
    int Guarded(const char* unexpected, Work&& work) {
        try {
            work();
            return 1;
        } catch (const Failure& f) {
            return Keep(f);
        } catch (const std::bad_alloc&) {
            return 0;
        } catch (...) {
            return Keep(Failure{kInternal, unexpected, "", -1, -1});
        }
    }

    int Keep(const Failure& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed) {
            failed = true;
            failure = f;
        }
        return 2;
    }

    void VisitFold(const lx::FoldView& view) {
        const int A = o_.components, h = view.nHeld, m = calP_.cols, k = k_;
        const lx::FittedModel& fm = *view.model;
        if (v_.foldModels)
            KeepFoldModel(*v_.foldModels, view.fold, fm, o_.scaleX && OwnScaling(o_.xScaling),
                          ownY_ ? &yMean_[view.fold] : nullptr,
                          ownY_ ? &yDivisor_[view.fold] : nullptr);
        Matrix foldP = ComponentMajor(fm.pLoadings, A, m);
        std::vector<double> sign(static_cast<std::size_t>(A), 1.0);
        for (int a = 0; a < A; ++a)
            if (lx::Dot(foldP.row(a), calP_.row(a), m) < 0.0) sign[a] = -1.0;
        for (int r = 0; r < h; ++r) {
            const int i = view.heldRows[r];
            for (int a = 0; a < A; ++a) {
                const double t = view.heldScores[static_cast<std::size_t>(r) * A + a];
                v_.rawScores.at(i, a) = t;
                v_.scores.at(i, a) = sign[a] * t;
            }
        }
        const auto score = [&](int r, int a) {
            return view.heldScores[static_cast<std::size_t>(r) * A + a];
        };
        Matrix perObject(h, A);
        HeldResidualSums(view.heldX, h, m, foldP, A, view.heldScores, xTotal_[view.fold],
                         xSs_.data() + static_cast<std::size_t>(view.fold) * A, perObject);
        for (int r = 0; r < h; ++r)
            for (int a = 0; a < A; ++a) v_.xObject.at(view.heldRows[r], a) = perObject.at(r, a);
        if (k == 0) return;

        // Y table of the held-out objects from their scaled responses.
        lx::Buffer table;
        NeedMemory(table.Obtain(static_cast<std::size_t>(A) * h + 1));
        NeedMemory(lx::ScaledHeldYScores(fm, view.heldY, view.heldScores, h, h, table.data()) == 1);
        for (int a = 0; a < A; ++a)
            for (int r = 0; r < h; ++r)
                v_.yTable.at(a, view.heldRows[r]) = table.data()[static_cast<std::size_t>(a) * h + r];

        const Matrix q = ComponentMajor(fm.qLoadings, A, k);
        const std::vector<Matrix> ps = ScaledPredictions(h, k, q, A, score);
        for (int a = 0; a < A; ++a)
            for (int r = 0; r < h; ++r)
                for (int kk = 0; kk < k; ++kk) {
                    const double v =
                        ownY_ ? Unscale(o_.centerY, true, yMean_[view.fold][kk],
                                        yDivisor_[view.fold][kk], ps[a].at(r, kk))
                              : Unscale(o_.centerY, o_.scaleY, fm.yMean.data()[kk],
                                        fm.yStd.data()[kk], ps[a].at(r, kk));
                    v_.predicted[a].at(view.heldRows[r], kk) = InverseResponse(o_.yTransform, v);
                }
    }

    const Options& o_;
    const int k_;
    const Matrix& calP_;
    Validation& v_;
    std::vector<double> xSs_, xTotal_;
    // Pareto, range, level of the responses: each fold's means and divisors (written by the
    // fold's own PrepareY, read by its Visit).
    const bool ownY_;
    std::vector<std::vector<double>> yMean_, yDivisor_;
    std::mutex mutex_;
};

// The folds on up to `threads` threads (0: the engine's thread budget, the processors the
// process may use or LATENTIX_THREADS): the engine's fold runner fits them side by side on a
// team of that many threads, each fold on one thread with its own working copies. The figures
// are the same bits whatever the count: each fold's sums are its own, added in fold order
// afterwards.
int RunFoldsOnThreads(const lx::ModelOptions& eo, const lx::RowSource& x, const lx::RowSource* y,
                      const std::vector<int>& foldOf, int folds, int threads, FoldVisitor& visitor) {
    const int t = threads == 0 ? 0 : std::max(1, std::min(threads, folds));
    const lx::TeamScope team(static_cast<double>(x.rows()) * static_cast<double>(x.cols()), t);
    return lx::RunFolds(eo, x, y, foldOf.data(), folds, visitor);
}

// The test set through the calibration model.
void ValidateTestSet(const Options& o, const Data& d, const Calibration& c, Model& model,
                     Validation& v) {
    const int h = v.count, A = o.components, m = d.x.cols, k = model.responses;
    Matrix held = Read(d.testX);
    ApplySteps(c.steps, held, nullptr);
    lx::Buffer rows = ToBuffer(held), tNew;
    NeedMemory(tNew.Obtain(static_cast<std::size_t>(h) * A + 1));
    NeedMemory(lx::ProjectRows(c.fit, rows.data(), h, tNew.data()) == 1);
    for (int r = 0; r < h; ++r)
        for (int a = 0; a < A; ++a)
            v.scores.at(r, a) = v.rawScores.at(r, a) = tNew.data()[static_cast<std::size_t>(r) * A + a];
    Matrix e(h, m);
    std::copy(rows.data(), rows.data() + e.v.size(), e.v.begin());
    v.xTotal = SumSquares(e);
    model.testScaled = e;
    model.testScores = v.scores;
    const auto heldScore = [&](int r, int a) { return v.scores.at(r, a); };
    v.xSs = XResidualSums(e, model.p, A, heldScore, &v.xObject);
    ValidationObjectStatistics(model, d.testObjectNames, v.scores, e);
    if (!v.responses) return;
    lx::Buffer responses, table;
    NeedMemory(responses.Obtain(static_cast<std::size_t>(k) * h + 1));
    NeedMemory(table.Obtain(static_cast<std::size_t>(A) * h + 1));
    for (int kk = 0; kk < k; ++kk)
        for (int r = 0; r < h; ++r)
            responses.data()[static_cast<std::size_t>(kk) * h + r] =
                TransformResponse(o.yTransform, v.measured.at(r, kk));
    NeedMemory(lx::HeldYScores(c.fit, responses.data(), tNew.data(), h, h, table.data()) == 1);
    std::copy(table.data(), table.data() + v.yTable.v.size(), v.yTable.v.begin());
    const std::vector<Matrix> ps = ScaledPredictions(h, k, model.q, A, heldScore);
    for (int a = 0; a < A; ++a)
        for (int r = 0; r < h; ++r)
            for (int kk = 0; kk < k; ++kk)
                v.predicted[a].at(r, kk) = InOriginalUnits(model, kk, ps[a].at(r, kk));
}

// The folds of the plan, each fitted once on its training rows.
void ValidateFolds(const Options& o, const Data& d, const FoldPlan& plan, const Calibration& c,
                   Model& model, Validation& v) {
    const int n = d.x.rows, m = d.x.cols, k = model.responses;
    lx::StridedRows xs(d.x.data, n, m, static_cast<std::ptrdiff_t>(d.x.rowStride),
                       static_cast<std::ptrdiff_t>(d.x.colStride));
    // The folds read the transformed responses (a row-wise transform: no fold statistics).
    Matrix transformedY;
    View yView = d.y;
    if (k > 0 && o.yTransform.on()) {
        transformedY = Read(d.y);
        TransformResponses(o.yTransform, transformedY);
        yView = View{transformedY.v.data(), n, k, k, 1};
    }
    lx::StridedRows ys(k > 0 ? yView.data : nullptr, n, k, static_cast<std::ptrdiff_t>(yView.rowStride),
                       static_cast<std::ptrdiff_t>(yView.colStride));
    FoldVisitor visitor(o, k, model.p, plan.folds, v);
    // NIPALS folds run side by side on the engine's fold runner unless progress is asked for
    // (the callback runs on the calling thread, between folds); the other methods fold by fold,
    // each fit on the team's threads. The bits are the same either way.
    const Progress progress{o.progress, o.progressUser, kStageValidation};
    const int method = solvers::ResolveMethod(o.method, c.engine.kind, n, m, k, o.components, plan.folds);
    const auto byMethod = [&] {
        const lx::TeamScope team(static_cast<double>(n) * static_cast<double>(m), o.threads);
        return solvers::RunFoldsByMethod(method, c.engine, xs, k > 0 ? &ys : nullptr,
                                         v.foldOf.data(), plan.folds, visitor, progress,
                                         visitor.LeavesRowsAsTheyAre(),
                                         d.x.colStride == 1 && d.x.rowStride == m ? d.x.data : nullptr);
    };
    const int rc = method == solvers::kNipals && o.progress == nullptr
                       ? RunFoldsOnThreads(c.engine, xs, k > 0 ? &ys : nullptr, v.foldOf,
                                           plan.folds, o.threads, visitor)
                       : byMethod();
    if (visitor.failed) throw visitor.failure;
    if (rc == 0) Fail(kMemory, "memory exhausted");
    if (rc != 1) Fail(kInternal, "the fold loop ended with result " + std::to_string(rc));
    visitor.Finish();
}

}  // namespace

void ValidateHeldOut(const Options& o, const Data& d, const FoldPlan& plan, const Calibration& c,
                     Model& model, Validation& v) {
    const bool test = o.plan.kind == Plan::kTest, cv = o.plan.crossValidation();
    if (!test && !cv) return;
    const int n = d.x.rows, A = o.components, k = model.responses;
    // Response-side validation: folds always have the responses; a test set when it brings them.
    v.responses = k > 0 && (cv || d.hasTestY);
    v.foldOf = plan.foldOf;
    v.count = test ? d.testX.rows : n;
    v.scores = Matrix(v.count, A);
    v.rawScores = Matrix(v.count, A);
    v.xObject = Matrix(v.count, A);
    if (v.responses) {
        v.yTable = Matrix(A, v.count);
        v.predicted.assign(static_cast<std::size_t>(A), Matrix(v.count, k));
        v.measured = test ? Read(d.testY) : c.y;
    }
    if (c.gaps || (test && o.missing == 1 && AnyMissing(d.testX)))
        ValidateWithGaps(o, d, plan, c, model, v);
    else if (test)
        ValidateTestSet(o, d, c, model, v);
    else
        ValidateFolds(o, d, plan, c, model, v);

    const std::vector<std::string>& names = test ? d.testObjectNames : d.objectNames;
    model.validationKind = test ? 1 : 2;
    AddVariance(model, "x_val", v.xSs, v.xTotal);
    model.tables.push_back({"validation_scores", "object", names, c.comps, v.scores});
    if (cv)
        model.tables.push_back({"validation_scores_raw", "object", names, c.comps, v.rawScores});
    if (v.responses)
        model.tables.push_back(
            {"validation_y_table", "object", names, c.comps, Transposed(v.yTable)});
    if (cv) {
        Matrix f(n, 1);
        for (int i = 0; i < n; ++i) f.at(i, 0) = v.foldOf[i] + 1;
        model.tables.push_back({"folds", "object", d.objectNames, {"fold"}, f});
    }
}

}  // namespace lxa
