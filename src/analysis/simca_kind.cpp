// The class-model kind: the labels checked, one PCA fit per modelled class on its members (each
// with its own component count), the distances of every object (training, test set and
// cross-validated members) to every class, the decisions, the sensitivity and specificity per
// class and the confusion of the decisions. The model's own PCA part (what a reader that knows
// no class models sees) is the first class's model; the classes live in the document's "simca".
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/failure.h"
#include "analysis/fit_steps.h"
#include "analysis/json_value.h"
#include "analysis/kinds.h"
#include "analysis/limits.h"
#include "analysis/plsda.h"
#include "analysis/simca.h"
#include "analysis/solvers/progress.h"

namespace lxa {
namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Quantile p of sorted values by linear interpolation between order statistics.
double SortedQuantile(const std::vector<double>& s, double p) {
    const double at = p * (static_cast<double>(s.size()) - 1.0);
    const std::size_t lo = static_cast<std::size_t>(std::floor(at));
    const std::size_t hi = std::min(lo + 1, s.size() - 1);
    return s[lo] + (at - static_cast<double>(lo)) * (s[hi] - s[lo]);
}

std::string ClassList(const std::vector<std::string>& classes) {
    std::string list;
    for (const std::string& c : classes) list += (list.empty() ? "" : ", ") + Quoted(c);
    return list;
}

// Rounded and clamped to 1..250 (NaN: 1).
int Clamped(double n) {
    if (!(n >= 1.0)) return 1;
    return n >= 250.0 ? 250 : static_cast<int>(std::lround(n));
}

// The labels, the classes, the modelled ones and the test set's actual classes.
struct Setup {
    std::vector<std::string> classes;
    std::vector<std::int64_t> values;
    std::vector<int> ids, modelled, testIds;  // testIds: -1 for a class the training never saw
    std::vector<int> counts;                  // per modelled class its component count
    FoldPlan folds;
    std::vector<std::string> unseen;
    bool test = false;
};

Setup Prepare(const Options& o, const Data& d) {
    Setup s;
    const int n = d.x.rows;
    if (!d.classes.set)
        Fail(kArgument, "a class model needs class labels (lxa_data_set_classes_text or _int)", "classes");
    if (static_cast<int>(d.classes.text.size()) != n)
        Fail(kArgument, "there are " + std::to_string(d.classes.text.size()) + " class labels and " +
                            std::to_string(n) + " objects", "classes");
    if (!(o.classAlpha > 0.0 && o.classAlpha < 1.0))
        Fail(kArgument, "alpha (the significance of the acceptance limit) must lie strictly between 0 and 1", "alpha");
    if (!(o.classGamma > 0.0 && o.classGamma < 1.0))
        Fail(kArgument, "gamma (the significance of the outlier limit) must lie strictly between 0 and 1", "gamma");
    if (o.classEstimate != kMoments && o.classEstimate != kRobust && o.classEstimate != kJacksonMudholkar)
        Fail(kArgument, "the limits are 0 (moments), 1 (robust) or 2 (Jackson-Mudholkar)", "estimate");
    if (o.components < 1)
        Fail(kArgument, "a class model needs a component count of at least 1 per class", "components");
    s.ids = ClassIds(d.classes, &s.classes, &s.values);
    const int C = static_cast<int>(s.classes.size());
    if (o.classTarget.empty()) {
        for (int c = 0; c < C; ++c) s.modelled.push_back(c);
    } else {
        const auto at = std::find(s.classes.begin(), s.classes.end(), o.classTarget);
        if (at == s.classes.end())
            Fail(kArgument, "target class " + Quoted(o.classTarget) + " is not among the training classes (" +
                                ClassList(s.classes) + ")", "target");
        s.modelled.push_back(static_cast<int>(at - s.classes.begin()));
    }
    // Per-class counts: a named class that is not a training class is refused; a training class
    // that is not modelled (another than the target) is passed over.
    for (const auto& named : o.classComponents)
        if (std::find(s.classes.begin(), s.classes.end(), named.first) == s.classes.end())
            Fail(kArgument, "component count for class " + Quoted(named.first) + ", which is not among the training classes (" +
                                ClassList(s.classes) + ")", "class components");
    for (int c : s.modelled) {
        int a = o.components;
        for (const auto& named : o.classComponents)
            if (named.first == s.classes[c]) a = named.second;
        s.counts.push_back(a);
    }
    std::vector<int> size(static_cast<std::size_t>(C), 0);
    for (int id : s.ids) ++size[id];
    for (std::size_t k = 0; k < s.modelled.size(); ++k) {
        const int c = s.modelled[k], a = s.counts[k];
        if (size[c] < a + 2)
            Fail(kModel, "class " + Quoted(s.classes[c]) + " has " + std::to_string(size[c]) + " objects: a model of " +
                             std::to_string(a) + " components needs at least " + std::to_string(a + 2) +
                             " (components + 2)", "components");
        if (a > d.x.cols)
            Fail(kModel, "class " + Quoted(s.classes[c]) + ": " + std::to_string(a) + " components for " +
                             std::to_string(d.x.cols) + " variables (at most the variables)", "components");
    }
    // Under cross-validation each class's members outside every fold must still support its count.
    s.folds = PlanFolds(o, d);
    if (o.plan.crossValidation()) {
        for (std::size_t k = 0; k < s.modelled.size(); ++k) {
            const int c = s.modelled[k], a = s.counts[k];
            std::vector<int> held(static_cast<std::size_t>(s.folds.folds), 0);
            for (int i = 0; i < n; ++i)
                if (s.ids[i] == c) ++held[s.folds.foldOf[i]];
            const int most = *std::max_element(held.begin(), held.end());
            if (size[c] - most < a + 2)
                Fail(kModel, "validation plan " + Quoted(PlanText(o.plan)) + " leaves " + std::to_string(size[c] - most) +
                                 " members of class " + Quoted(s.classes[c]) + " to fit a model of " + std::to_string(a) +
                                 " components without one fold (at least " + std::to_string(a + 2) + " needed)", "plan");
        }
    }
    s.test = o.plan.kind == Plan::kTest && d.hasTest;
    if (s.test) {
        const int h = d.testX.rows;
        if (!d.testClasses.set)
            Fail(kArgument, "a class model's test set needs the test objects' classes (lxa_data_set_test_classes_text or _int)", "test classes");
        if (static_cast<int>(d.testClasses.text.size()) != h)
            Fail(kArgument, "there are " + std::to_string(d.testClasses.text.size()) + " test class labels and " +
                                std::to_string(h) + " test objects", "test classes");
        for (int i = 0; i < h; ++i) {
            const auto at = std::find(s.classes.begin(), s.classes.end(), d.testClasses.text[i]);
            s.testIds.push_back(at == s.classes.end() ? -1 : static_cast<int>(at - s.classes.begin()));
            if (at == s.classes.end() && std::find(s.unseen.begin(), s.unseen.end(), d.testClasses.text[i]) == s.unseen.end())
                s.unseen.push_back(d.testClasses.text[i]);
        }
    }
    return s;
}

void SetClassification(Model& model, const ClassModels& cm, bool integers, const std::vector<std::int64_t>& values) {
    Classification& cls = model.classification;
    cls = Classification{};
    cls.on = true;
    cls.integers = integers;
    for (std::size_t c = 0; c < cm.classes.size(); ++c) {
        cls.classes.push_back(cm.classes[c].name);
        if (integers) cls.values.push_back(values[c]);
    }
}

// The table of every class's count, members, scales, degrees of freedom and limits (a fitted
// and a loaded model both hold it: predict's decisions need the limits).
void AddLimitsTable(Model& model, const ClassModels& cm) {
    std::vector<std::string> names;
    for (const ClassModel& k : cm.classes) names.push_back(k.name);
    const int C = static_cast<int>(names.size());
    Matrix limits(C, 8), tq(C, 4);
    for (int c = 0; c < C; ++c) {
        const ClassModel& k = cm.classes[c];
        const double row[] = {static_cast<double>(k.pca->components), static_cast<double>(k.members), k.h0, k.q0,
                              static_cast<double>(k.nh), static_cast<double>(k.nq), k.acceptance, k.outlier};
        for (int j = 0; j < 8; ++j) limits.at(c, j) = row[j];
        const double t[] = {k.t2Acceptance, k.qAcceptance, k.t2Outlier, k.qOutlier};
        for (int j = 0; j < 4; ++j) tq.at(c, j) = t[j];
    }
    model.tables.push_back({"class_limits", "class", names,
                            {"components", "members", "h0", "q0", "Nh", "Nq", "acceptance limit", "outlier limit"}, limits});
    model.tables.push_back({"class_t2q_limits", "class", names,
                            {"T2 limit", "Q limit", "T2 outlier limit", "Q outlier limit"}, tq});
    AddLimitCurves(model, cm);
}

const char* EstimateName(int estimate) {
    return estimate == kRobust ? "robust" : estimate == kJacksonMudholkar ? "jm" : "moments";
}

const ClassModels& ModelsOf(const Model& model) {
    if (!model.classModels) Fail(kInternal, "the model holds no class models", "model");
    return *model.classModels;
}

}  // namespace

Spread EstimateSpread(const std::vector<double>& u, int estimate) {
    Spread s;
    const std::size_t n = u.size();
    if (n < 2) return s;
    if (estimate == kMoments) {
        double sum = 0.0;
        for (double v : u) sum += v;
        const double mean = sum / static_cast<double>(n);
        double ss = 0.0;
        for (double v : u) ss += (v - mean) * (v - mean);
        const double sd = std::sqrt(ss / (static_cast<double>(n) - 1.0));
        s.scale = mean;
        s.dof = sd > 0.0 ? Clamped(2.0 * (mean / sd) * (mean / sd)) : 250;
        return s;
    }
    std::vector<double> sorted(u);
    std::sort(sorted.begin(), sorted.end());
    const double median = SortedQuantile(sorted, 0.5);
    const double iqr = SortedQuantile(sorted, 0.75) - SortedQuantile(sorted, 0.25);
    if (!(median > 0.0)) return s;
    const double ratio = iqr / median;
    s.dof = ratio > 2.685592117 ? 1
            : iqr > 0.0          ? Clamped(std::exp(std::pow(1.380948 * std::log(2.68631 / ratio), 1.185785)))
                                 : 250;
    const double N = s.dof;
    s.scale = 0.5 * N *
              (median / ChiSquaredQuantile(0.5, N) +
               iqr / (ChiSquaredQuantile(0.75, N) - ChiSquaredQuantile(0.25, N)));
    return s;
}

double AcceptanceLimit(int dof, double alpha) { return ChiSquaredQuantile(1.0 - alpha, dof); }

double OutlierLimit(int dof, double gamma, int objects) {
    return ChiSquaredQuantile(std::pow(1.0 - gamma, 1.0 / objects), dof);
}

void SetClassLimits(ClassModel& c, double alpha, double gamma) {
    const double outlierLevel = std::pow(1.0 - gamma, 1.0 / c.members);
    const int a = c.pca->components;
    c.t2Acceptance = T2LimitAt(a, c.members, 1.0 - alpha);
    c.t2Outlier = T2LimitAt(a, c.members, outlierLevel);
    c.qAcceptance = QLimitFromTraces(c.traces, 1.0 - alpha);
    c.qOutlier = QLimitFromTraces(c.traces, outlierLevel);
    if (c.estimate == kJacksonMudholkar) {
        c.acceptance = 1.0;
        c.outlier = kNaN;
    } else {
        c.acceptance = AcceptanceLimit(c.nh + c.nq, alpha);
        c.outlier = OutlierLimit(c.nh + c.nq, gamma, c.members);
    }
}

ClassModel FitClassModel(const Options& o, const Data& members, const std::string& name, int components) {
    Options co = o;
    co.kind = kPca;
    co.plan = Plan{};
    co.components = components;
    co.classComponents.clear();
    ClassModel k;
    k.name = name;
    k.members = members.x.rows;
    k.estimate = o.classEstimate;
    k.pca = std::make_shared<Model>();
    FitPca(co, members, *k.pca);
    k.pca->fittedKind = kPca;
    std::vector<double> h(k.members), q(k.members);
    PredictRows(*k.pca, members.x, nullptr, nullptr, h.data(), q.data(), nullptr);
    // The Jackson-Mudholkar limits keep the moments estimate as the scales of the distances.
    const int estimate = o.classEstimate == kRobust ? kRobust : kMoments;
    const Spread sh = EstimateSpread(h, estimate), sq = EstimateSpread(q, estimate);
    if (!(sh.scale > 0.0) || !(sq.scale > 0.0))
        Fail(kModel, "class " + Quoted(k.name) + ": the " + (sh.scale > 0.0 ? "orthogonal" : "score") +
                         " distances of its members have no spread to scale by (is the count of components " +
                         "as large as the class's data allow?)", "components");
    k.h0 = sh.scale;
    k.q0 = sq.scale;
    k.nh = sh.dof;
    k.nq = sq.dof;
    k.traces = QTraces(k.pca->residual, o.threads);
    SetClassLimits(k, o.classAlpha, o.classGamma);
    if (o.classEstimate == kJacksonMudholkar && !(k.t2Acceptance > 0.0 && k.qAcceptance > 0.0))
        Fail(kModel, "class " + Quoted(k.name) + ": its T2 or Q limit is undefined (no residual left after " +
                         std::to_string(components) + " components?)", "components");
    return k;
}

void ClassDistances(const ClassModel& c, const View& x, double* h, double* q, double* f, int* status) {
    const int rows = x.rows;
    std::vector<double> t2(static_cast<std::size_t>(rows)), qr(static_cast<std::size_t>(rows));
    PredictRows(*c.pca, x, nullptr, nullptr, t2.data(), qr.data(), nullptr);
    const bool jm = c.estimate == kJacksonMudholkar;
    for (int i = 0; i < rows; ++i) {
        const double hi = t2[i] / c.h0, qi = qr[i] / c.q0;
        const double fi = jm ? std::max(t2[i] / c.t2Acceptance, qr[i] / c.qAcceptance) : c.nh * hi + c.nq * qi;
        if (h) h[i] = hi;
        if (q) q[i] = qi;
        if (f) f[i] = fi;
        if (status) {
            const bool past = jm ? t2[i] > c.t2Outlier || qr[i] > c.qOutlier : fi > c.outlier;
            status[i] = fi <= c.acceptance ? 0 : past ? 2 : 1;
        }
    }
}

void MembersOf(const Data& d, const std::vector<int>& ids, int c, Members& out, const std::vector<int>* foldOf,
               int skipFold) {
    std::vector<int> rows;
    for (int i = 0; i < d.x.rows; ++i)
        if (ids[i] == c && (!foldOf || (*foldOf)[i] != skipFold)) rows.push_back(i);
    const int r = static_cast<int>(rows.size()), m = d.x.cols;
    out.x = Matrix(r, m);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < m; ++j) out.x.at(i, j) = d.x.at(rows[i], j);
    out.data = Data{};
    out.data.x = View{out.x.v.data(), r, m, m, 1};
    out.data.variableNames = d.variableNames;
    for (int i : rows)
        out.data.objectNames.push_back(i < static_cast<int>(d.objectNames.size()) ? d.objectNames[i] : std::to_string(i + 1));
}

void CheckSimca(const Options& o, const Data& d) {
    CheckData(o, d, false);
    Prepare(o, d);
}

// The most components every modelled class supports (each class's members outside its largest
// fold under cross-validation, less 2; at most the variables).
int SimcaBounds(const Options& o, const Data& d) {
    CheckData(o, d, false);
    Options any = o;
    any.components = 1;
    any.classComponents.clear();
    any.plan = Plan{};
    const Setup s = Prepare(any, d);
    const FoldPlan plan = PlanFolds(o, d);
    int most = d.x.cols;
    for (int c : s.modelled) {
        int size = 0;
        std::vector<int> held(static_cast<std::size_t>(std::max(1, plan.folds)), 0);
        for (int i = 0; i < d.x.rows; ++i)
            if (s.ids[i] == c) {
                ++size;
                if (plan.folds > 0) ++held[plan.foldOf[i]];
            }
        most = std::min(most, size - (plan.folds > 0 ? *std::max_element(held.begin(), held.end()) : 0) - 2);
    }
    return std::max(0, most);
}

void FitSimca(const Options& o, const Data& d, Model& model) {
    CheckData(o, d, false);
    if (o.missing == 1) Fail(kArgument, "class models do not take missing values yet", "missing");
    const Setup s = Prepare(o, d);
    auto cm = std::make_shared<ClassModels>();
    cm->alpha = o.classAlpha;
    cm->gamma = o.classGamma;
    cm->estimate = o.classEstimate;
    // The class fits report as one calibration stage, each its share.
    const Progress classFits{o.progress, o.progressUser, kStageCalibration};
    NestedProgress nested;
    Options co = o;
    if (o.progress != nullptr) {
        co.progress = &NestedProgress::Call;
        co.progressUser = &nested;
    }
    const double classes = static_cast<double>(s.modelled.size());
    for (std::size_t k = 0; k < s.modelled.size(); ++k) {
        Members mem;
        MembersOf(d, s.ids, s.modelled[k], mem);
        nested.part = classFits.Part(k / classes, (k + 1) / classes);
        cm->classes.push_back(FitClassModel(co, mem.data, s.classes[s.modelled[k]], s.counts[k]));
    }

    // The model's own PCA part: the first class's model as its document gives it.
    DocumentAtCountInUse(*cm->classes[0].pca, model);
    model.kind = kPca;
    model.fittedKind = kSimca;
    model.inUse = model.components;
    model.diagnostics = true;
    model.classModels = cm;
    SetClassification(model, *cm, d.classes.integers, [&] {
        std::vector<std::int64_t> v;
        for (int c : s.modelled) if (d.classes.integers) v.push_back(s.values[c]);
        return v;
    }());
    model.validationKind = s.test ? 1 : o.plan.crossValidation() ? 2 : 0;
    model.planText = PlanText(o.plan);
    model.plan = o.plan;

    AddLimitsTable(model, *cm);
    std::vector<std::string> trainingNames;
    for (int id : s.ids) trainingNames.push_back(s.classes[id]);
    const Decided calibration = Decide(*cm, s.modelled, d.x, s.ids);
    AddDecisionTables(model, "", *cm, s.modelled, s.classes, d.objectNames, trainingNames, s.ids, calibration);
    AddExtremes(model, *cm, s.modelled, s.ids, calibration);
    if (o.plan.crossValidation()) {
        const Decided validated = CrossValidateClasses(o, d, *cm, s.modelled, s.counts, s.ids, s.folds.foldOf,
                                                       s.folds.folds, calibration);
        AddDecisionTables(model, "validation_", *cm, s.modelled, s.classes, d.objectNames, trainingNames, s.ids,
                          validated);
        Matrix folds(d.x.rows, 1);
        for (int i = 0; i < d.x.rows; ++i) folds.at(i, 0) = s.folds.foldOf[i] + 1;
        model.tables.push_back({"folds", "object", d.objectNames, {"fold"}, folds});
    }
    if (s.test) {
        AddDecisionTables(model, "test_", *cm, s.modelled, s.classes, d.testObjectNames, d.testClasses.text, s.testIds,
                          Decide(*cm, s.modelled, d.testX, s.testIds));
        if (!s.unseen.empty())
            model.notes.push_back({"unknown_test_class", "",
                                   "the test set holds classes the training did not: " + ClassList(s.unseen) +
                                       "; their objects count as aliens of every class"});
    }
}

void UseSimca(Model& model, int k) {
    if (k != model.components)
        Fail(kArgument, "a class model keeps the component count of each class as fitted (" +
                            std::to_string(model.components) + "); fit again for another count", "components");
}

void PredictSimca(const Model& model, const View& x, int* assigned, double* values, double* t2, double* q,
                  int* flags) {
    const ClassModels& cm = ModelsOf(model);
    const int h = x.rows, C = static_cast<int>(cm.classes.size());
    Matrix f(h, C);
    std::vector<double> hh(h), qq(h), ff(h);
    for (int c = 0; c < C; ++c) {
        ClassDistances(cm.classes[c], x, hh.data(), qq.data(), ff.data());
        for (int i = 0; i < h; ++i) f.at(i, c) = ff[i];
    }
    // The assigned class: the one nearest relative to its acceptance limit (whether it accepts
    // the object is values <= its limit).
    std::vector<int> best(h, 0);
    for (int i = 0; i < h; ++i)
        for (int c = 1; c < C; ++c)
            if (f.at(i, c) / cm.classes[c].acceptance < f.at(i, best[i]) / cm.classes[best[i]].acceptance) best[i] = c;
    if (t2 || q || flags) {
        for (int c = 0; c < C; ++c) {
            std::vector<double> tc(h), qc(h);
            std::vector<int> fc(h);
            PredictRows(*cm.classes[c].pca, x, nullptr, nullptr, tc.data(), qc.data(), fc.data());
            for (int i = 0; i < h; ++i)
                if (best[i] == c) {
                    if (t2) t2[i] = tc[i];
                    if (q) q[i] = qc[i];
                    if (flags) flags[i] = fc[i];
                }
        }
    }
    for (int i = 0; i < h; ++i) {
        if (assigned) assigned[i] = best[i];
        if (values)
            for (int c = 0; c < C; ++c) values[static_cast<std::size_t>(i) * C + c] = f.at(i, c);
    }
}

std::vector<std::pair<std::string, std::string>> SimcaEntries(const Model& model) {
    const ClassModels& cm = ModelsOf(model);
    const Classification& cls = model.classification;
    std::string names, values, h0, q0, nh, nq, theta[3], docs;
    for (std::size_t c = 0; c < cm.classes.size(); ++c) {
        const ClassModel& k = cm.classes[c];
        const char* sep = c ? ", " : "";
        names += sep + JsonString(k.name);
        if (cls.integers) values += sep + std::to_string(cls.values[c]);
        h0 += sep + JsonNumber(k.h0);
        q0 += sep + JsonNumber(k.q0);
        nh += sep + std::to_string(k.nh);
        nq += sep + std::to_string(k.nq);
        theta[0] += sep + JsonNumber(k.traces.t1);
        theta[1] += sep + JsonNumber(k.traces.t2);
        theta[2] += sep + JsonNumber(k.traces.t3);
        docs += sep + JsonString(DocumentText(*k.pca));
    }
    std::string j = "{\"alpha\": " + JsonNumber(cm.alpha) + ", \"gamma\": " + JsonNumber(cm.gamma) +
                    ", \"estimate\": " + JsonString(EstimateName(cm.estimate)) +
                    ", \"classLabels\": " + (cls.integers ? "\"integer\"" : "\"text\"") + ", \"classes\": [" + names + "]";
    if (cls.integers) j += ", \"classValues\": [" + values + "]";
    j += ", \"h0\": [" + h0 + "], \"q0\": [" + q0 + "], \"nh\": [" + nh + "], \"nq\": [" + nq + "], \"theta1\": [" + theta[0] +
         "], \"theta2\": [" + theta[1] + "], \"theta3\": [" + theta[2] + "], \"models\": [" + docs + "]}";
    return {{"simca", j}};
}

void LoadSimca(const JsonValue& j, Model& model) {
    const JsonValue* s = j.Find("simca");
    if (!s) return;
    const auto bad = [](const std::string& why) { Fail(kDocument, "model document: class models: " + why, "document"); };
    if (s->type != JsonValue::kObject) bad("\"simca\" is not an object");
    if (model.kind != kPca) bad("class models are built of PCA models");
    const auto number = [&](const char* key) {
        const JsonValue* v = s->Find(key);
        if (!v || !v->IsNumber()) bad(std::string("no number \"") + key + "\"");
        return v->AsDouble();
    };
    auto cm = std::make_shared<ClassModels>();
    cm->alpha = number("alpha");
    cm->gamma = number("gamma");
    if (!(cm->alpha > 0.0 && cm->alpha < 1.0) || !(cm->gamma > 0.0 && cm->gamma < 1.0))
        bad("alpha and gamma must lie strictly between 0 and 1");
    const JsonValue* est = s->Find("estimate");
    cm->estimate = -1;
    for (int e : {kMoments, kRobust, kJacksonMudholkar})
        if (est && est->type == JsonValue::kString && est->text == EstimateName(e)) cm->estimate = e;
    if (cm->estimate < 0) bad("\"estimate\" must be \"moments\", \"robust\" or \"jm\"");
    const JsonValue* classes = s->Find("classes");
    const JsonValue* models = s->Find("models");
    if (!classes || classes->type != JsonValue::kArray || classes->Length() < 1) bad("\"classes\" must name the classes");
    const std::size_t C = classes->Length();
    if (!models || models->type != JsonValue::kArray || models->Length() != C) bad("\"models\" must hold one model per class");
    const auto list = [&](const char* key) {
        const JsonValue* v = s->Find(key);
        if (!v || v->type != JsonValue::kArray || v->Length() != C) bad(std::string("\"") + key + "\" must give one number per class");
        std::vector<double> out(C);
        for (std::size_t c = 0; c < C; ++c)
            if (!v->NumberAt(c, &out[c]) || !std::isfinite(out[c])) bad(std::string("\"") + key + "\" holds something that is not a number");
        return out;
    };
    const std::vector<double> h0 = list("h0"), q0 = list("q0"), nh = list("nh"), nq = list("nq");
    // The residual traces (for the T2/Q limits) are absent from documents of earlier versions.
    const bool traces = s->Find("theta1") != nullptr;
    if (!traces && cm->estimate == kJacksonMudholkar) bad("the Jackson-Mudholkar limits need \"theta1\" .. \"theta3\"");
    const std::vector<double> none(C, kNaN);
    const std::vector<double> t1 = traces ? list("theta1") : none, t2 = traces ? list("theta2") : none,
                              t3 = traces ? list("theta3") : none;
    const JsonValue* labels = s->Find("classLabels");
    const bool integers = labels && labels->type == JsonValue::kString && labels->text == "integer";
    std::vector<std::int64_t> values;
    if (integers) {
        const JsonValue* v = s->Find("classValues");
        if (!v || v->type != JsonValue::kArray || v->Length() != C) bad("\"classValues\" must give one whole number per class");
        for (std::size_t c = 0; c < C; ++c) {
            long long x = 0;
            if (!v->IntegerAt(c, &x)) bad("\"classValues\" holds something that is not a whole number");
            values.push_back(x);
        }
    }
    for (std::size_t c = 0; c < C; ++c) {
        ClassModel k;
        const std::string* name = classes->StringAt(c);
        const std::string* doc = models->StringAt(c);
        if (!name || name->empty()) bad("a class name is missing or empty");
        if (!doc) bad("a class's model is not a model document");
        k.name = *name;
        k.pca = std::make_shared<Model>();
        LoadDocument(*doc, *k.pca);
        if (k.pca->kind != kPca || k.pca->fittedKind != kPca || k.pca->classModels || !k.pca->diagnostics)
            bad("the model of class " + Quoted(k.name) + " is not a PCA model with its limits");
        if (k.pca->variableNames != model.variableNames) bad("the model of class " + Quoted(k.name) + " has other variables");
        k.members = k.pca->objects;
        if (k.members < k.pca->components + 2) bad("class " + Quoted(k.name) + " has too few training objects recorded");
        if (!(h0[c] > 0.0) || !(q0[c] > 0.0)) bad("\"h0\" and \"q0\" must be positive");
        if (!(nh[c] >= 1 && nh[c] <= 250 && nh[c] == std::floor(nh[c])) || !(nq[c] >= 1 && nq[c] <= 250 && nq[c] == std::floor(nq[c])))
            bad("\"nh\" and \"nq\" must be whole numbers from 1 to 250");
        k.h0 = h0[c];
        k.q0 = q0[c];
        k.nh = static_cast<int>(nh[c]);
        k.nq = static_cast<int>(nq[c]);
        k.estimate = cm->estimate;
        k.traces = {t1[c], t2[c], t3[c]};
        SetClassLimits(k, cm->alpha, cm->gamma);
        if (!traces) k.qAcceptance = k.qOutlier = kNaN;
        cm->classes.push_back(std::move(k));
    }
    model.fittedKind = kSimca;
    model.classModels = cm;
    SetClassification(model, *cm, integers, values);
    AddLimitsTable(model, *cm);
}

}  // namespace lxa
