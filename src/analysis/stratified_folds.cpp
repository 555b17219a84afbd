// The folds of the stratified plan: the random plan's permutation, grouped by class, dealt to
// the folds in turn.
#include <vector>

#include "analysis/plans.h"

namespace lxa {

std::vector<int> StratifiedFolds(int n, int k, std::uint64_t seed,
                                 const std::vector<int>& classOf) {
    const std::vector<int> order = Permutation(n, seed);
    int classes = 0;
    for (int i = 0; i < n; ++i)
        if (classOf[i] + 1 > classes) classes = classOf[i] + 1;
    // A stable counting sort of the permuted order by class.
    std::vector<int> start(static_cast<std::size_t>(classes) + 1, 0);
    for (int i = 0; i < n; ++i) ++start[static_cast<std::size_t>(classOf[i]) + 1];
    for (int c = 0; c < classes; ++c) start[c + 1] += start[c];
    std::vector<int> sorted(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) sorted[start[classOf[order[r]]]++] = order[r];
    std::vector<int> foldOf(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) foldOf[sorted[r]] = r % k;
    return foldOf;
}

}  // namespace lxa
