/*
 * Checks the page placement rows that Lib_GetNUPLayout returns for each pages-per-sheet count,
 * orientation and order: fixed rows for sample cases, that every supported row holds each page
 * exactly once, and that unsupported counts and orders yield null.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drvcommon/nup.h"

namespace {

std::vector<LONG> Row(int orientation, int nup, int order) {
  // The second argument is 9 in every call here, so no other value of it is covered.
  const LONG* row = Lib_GetNUPLayout(orientation, 9, nup, order);
  // A null answer becomes an empty vector, so the size assertion in the permutation test fails
  // instead of reading through null.
  if (!row) return {};
  return std::vector<LONG>(row, row + nup);
}

TEST(NupLayout, PlacesPagesByOrderAndOrientation) {
  using V = std::vector<LONG>;
  // 4-up portrait, down then across: pages 0 and 1 fill the left column.
  EXPECT_EQ(Row(1, 4, 2), (V{0, 2, 1, 3}));
  for (int order = 1; order <= 4; ++order) EXPECT_EQ(Row(2, 2, order)[0], 0) << order;
  EXPECT_EQ(Row(1, 2, 3), (V{1, 0}));
  EXPECT_EQ(Row(1, 2, 4), (V{1, 0}));
  EXPECT_EQ(Row(2, 4, 1), (V{2, 0, 3, 1}));
  EXPECT_EQ(Row(2, 9, 3), (V{8, 5, 2, 7, 4, 1, 6, 3, 0}));
  EXPECT_EQ(Row(1, 16, 4), (V{12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3}));
  // 16-up landscape in order 4 is reading order reversed: slot 0 holds page 15 and slot 15 holds
  // page 0.
  EXPECT_EQ(Row(2, 16, 4), (V{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(NupLayout, EveryRowPlacesEachPageOnce) {
  for (int nup : {2, 4, 9, 16})
    for (int orientation : {1, 2})
      for (int order = 1; order <= 4; ++order) {
        std::vector<LONG> row = Row(orientation, nup, order);
        ASSERT_EQ(row.size(), static_cast<size_t>(nup));
        // Sorting turns the check into a comparison with 0, 1, ..., nup-1, so a repeated or
        // missing page shows as a mismatch.
        std::sort(row.begin(), row.end());
        for (int i = 0; i < nup; ++i) EXPECT_EQ(row[i], i) << nup << "/" << order;
      }
}

TEST(NupLayout, UnknownCountsAndOrdersAnswerNull) {
  for (int nup : {0, 1, 3, 6, 8, 32}) EXPECT_EQ(Lib_GetNUPLayout(1, 9, nup, 1), nullptr) << nup;
  for (int order : {0, 5, -1, 1000}) EXPECT_EQ(Lib_GetNUPLayout(1, 9, 4, order), nullptr) << order;
}

}  // namespace
