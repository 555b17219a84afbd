/*
 * Checks how n rows divide into ten contiguous folds, and how one fold's rows are copied out of a
 * row-major matrix while the rest stay together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "numeric/folds.h"

namespace {

struct FoldCase {
    int n;
    std::vector<int> starts, lengths;
};

TEST(Folds, TenContiguousFoldsWithTheLongerOnesFirst) {
    // For 23 = 2 * 10 + 3, folds 0 to 2 take three rows, so fold 3 starts at 9; with n = 7, the
    // last three folds are empty and start at n.
    const FoldCase cases[] = {
        {25, {0, 3, 6, 9, 12, 15, 17, 19, 21, 23}, {3, 3, 3, 3, 3, 2, 2, 2, 2, 2}},
        {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {23, {0, 3, 6, 9, 11, 13, 15, 17, 19, 21}, {3, 3, 3, 2, 2, 2, 2, 2, 2, 2}},
        {7, {0, 1, 2, 3, 4, 5, 6, 7, 7, 7}, {1, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const FoldCase& c : cases) {
        int size = 0, rem = 0;
        lx::FoldPlan(c.n, &size, &rem);
        EXPECT_EQ(size * 10 + rem, c.n);
        for (int j = 0; j < lx::kFoldCount; ++j) {
            // No fold starts at -1, so a start left unwritten fails even for fold 0.
            int start = -1;
            EXPECT_EQ(lx::FoldBounds(size, j, rem, &start), c.lengths[j]) << "n " << c.n << " fold " << j;
            EXPECT_EQ(start, c.starts[j]) << "n " << c.n << " fold " << j;
        }
    }
}

TEST(Folds, SplitRowsKeepsOrderInBothParts) {
    const std::vector<double> full = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<double> train(4), held(4);
    // Holds out two rows from row 1 of a 4 x 2 matrix.
    lx::SplitRows(full.data(), 4, 2, 2, 1, train.data(), held.data());
    EXPECT_EQ(held, (std::vector<double>{3, 4, 5, 6}));
    EXPECT_EQ(train, (std::vector<double>{1, 2, 7, 8}));

    // An empty fold starting at n must leave the held buffer untouched, which the -1 reveals.
    std::vector<double> all(8), none(1, -1);
    lx::SplitRows(full.data(), 4, 2, 0, 4, all.data(), none.data());
    EXPECT_EQ(all, full);
    EXPECT_EQ(none[0], -1);
}

}  // namespace
