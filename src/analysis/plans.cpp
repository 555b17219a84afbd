#include "analysis/plans.h"

#include <cstdlib>

#include "analysis/failure.h"
#include "model/fold_runner.h"

namespace lxa {
namespace {

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto end = s.find(':', start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

bool Digits(const std::string& s, std::size_t most) {
    if (s.empty() || s.size() > most) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

[[noreturn]] void BadPlan(const std::string& text, const std::string& why) {
    Fail(kArgument, "validation plan \"" + text + "\": " + why, "plan");
}

int FoldCount(const std::string& text, const std::string& part) {
    if (!Digits(part, 9)) BadPlan(text, "the number of folds must be a whole number");
    const int k = std::atoi(part.c_str());
    if (k < 2) BadPlan(text, "at least 2 folds are needed");
    return k;
}

}  // namespace

Plan ParsePlan(const std::string& text) {
    Plan p;
    const std::vector<std::string> parts = Split(text);
    const std::string& name = parts[0];
    if (text.empty() || text == "none") return p;
    if (text == "test") {
        p.kind = Plan::kTest;
    } else if (text == "cv") {
        p.kind = Plan::kContiguous;
        p.folds = 10;
    } else if (text == "loo") {
        p.kind = Plan::kLoo;
    } else if (text == "groups") {
        p.kind = Plan::kGroups;
    } else if ((name == "contiguous" || name == "venetian") && parts.size() == 2) {
        p.kind = name == "contiguous" ? Plan::kContiguous : Plan::kVenetian;
        p.folds = FoldCount(text, parts[1]);
    } else if ((name == "random" || name == "stratified") && parts.size() == 3) {
        p.kind = name == "random" ? Plan::kRandom : Plan::kStratified;
        p.folds = FoldCount(text, parts[1]);
        if (!Digits(parts[2], 20)) BadPlan(text, "the seed must be a whole number");
        p.seed = std::strtoull(parts[2].c_str(), nullptr, 10);
    } else {
        BadPlan(text,
                "use none, test, contiguous:K, venetian:K, random:K:SEED, stratified:K:SEED, loo or "
                "groups");
    }
    return p;
}

std::string PlanText(const Plan& p) {
    switch (p.kind) {
        case Plan::kNone: return "none";
        case Plan::kTest: return "test";
        case Plan::kContiguous: return "contiguous:" + std::to_string(p.folds);
        case Plan::kVenetian: return "venetian:" + std::to_string(p.folds);
        case Plan::kRandom:
            return "random:" + std::to_string(p.folds) + ":" + std::to_string(p.seed);
        case Plan::kLoo: return "loo";
        case Plan::kGroups: return "groups";
        case Plan::kStratified:
            return "stratified:" + std::to_string(p.folds) + ":" + std::to_string(p.seed);
    }
    return "none";
}

std::uint64_t SplitMix64(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::vector<int> Permutation(int n, std::uint64_t seed) {
    std::vector<int> order(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) order[i] = i;
    std::uint64_t state = seed;
    for (int i = n - 1; i >= 1; --i) {
        const int j = static_cast<int>(SplitMix64(state) % static_cast<std::uint64_t>(i + 1));
        const int t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    return order;
}

std::vector<int> FoldsOf(const Plan& plan, int n, const std::vector<int>& groups, int* folds) {
    std::vector<int> foldOf(static_cast<std::size_t>(n), 0);
    const std::string text = PlanText(plan);
    switch (plan.kind) {
        case Plan::kContiguous:
        case Plan::kVenetian:
        case Plan::kRandom:
            if (plan.folds > n)
                Fail(kModel,
                     "validation plan \"" + text + "\": " + std::to_string(plan.folds) +
                         " folds need at least as many objects; there are " + std::to_string(n),
                     "plan");
            *folds = plan.folds;
            if (plan.kind == Plan::kVenetian) {
                for (int i = 0; i < n; ++i) foldOf[i] = i % plan.folds;
            } else {
                std::vector<int> contiguous(static_cast<std::size_t>(n));
                lx::ContiguousFolds(n, plan.folds, contiguous.data());
                if (plan.kind == Plan::kContiguous) return contiguous;
                const std::vector<int> order = Permutation(n, plan.seed);
                for (int r = 0; r < n; ++r) foldOf[order[r]] = contiguous[r];
            }
            break;
        case Plan::kStratified:
            if (plan.folds > n)
                Fail(kModel,
                     "validation plan \"" + text + "\": " + std::to_string(plan.folds) +
                         " folds need at least as many objects; there are " + std::to_string(n),
                     "plan");
            if (static_cast<int>(groups.size()) != n)
                Fail(kArgument,
                     "validation plan \"" + text + "\" needs a class label per object (PLS-DA, or "
                     "lxa_data_set_classes_*)", "plan");
            *folds = plan.folds;
            return StratifiedFolds(n, plan.folds, plan.seed, groups);
        case Plan::kLoo:
            if (n < 2) Fail(kModel, "leave-one-out needs at least two objects", "plan");
            *folds = n;
            for (int i = 0; i < n; ++i) foldOf[i] = i;
            break;
        case Plan::kGroups: {
            if (static_cast<int>(groups.size()) != n)
                Fail(kArgument, "the groups plan needs one group label per object", "groups");
            std::vector<int> number;  // fold of each label id, by first appearance
            int count = 0;
            for (int i = 0; i < n; ++i) {
                const int g = groups[i];
                if (g >= static_cast<int>(number.size())) number.resize(static_cast<std::size_t>(g) + 1, -1);
                if (number[g] < 0) number[g] = count++;
                foldOf[i] = number[g];
            }
            if (count < 2)
                Fail(kModel, "the groups plan needs at least two groups; all objects share one label",
                     "groups");
            *folds = count;
            break;
        }
        default:
            *folds = 0;
    }
    return foldOf;
}

}  // namespace lxa
