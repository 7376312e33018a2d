// The dictionary as the public interface makes and shows it: the layouts of a
// caller's array, a table taken over without a copy, and the atoms the search
// reads. Only zentrik/ headers: this is what a front end can do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "zentrik/float_matrix.h"
#include "zentrik/recovery.h"

namespace zentrik {
namespace {

// A square array tells the two layouts apart: read the wrong way, it is
// transposed without any error.
constexpr std::int32_t kSide = 3;
const float kSquare[kSide * kSide] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(DictionaryLayouts, RowMajorTakesTheColumnsOfASquareArrayAsAtoms) {
  const Dictionary columns(DictionaryView::rowMajor(kSquare, kSide, kSide));
  const Dictionary rows(DictionaryView::atomAfterAtom(kSquare, kSide, kSide));
  ASSERT_EQ(columns.atoms().rows(), kSide);
  ASSERT_EQ(columns.atoms().cols(), kSide);
  for (int a = 0; a < kSide; ++a)
    for (int m = 0; m < kSide; ++m) {
      EXPECT_EQ(columns.atoms()[a][m], kSquare[m * kSide + a]) << "atom " << a << " entry " << m;
      EXPECT_EQ(rows.atoms()[a][m], kSquare[a * kSide + m]) << "atom " << a << " entry " << m;
    }
}

TEST(DictionaryLayouts, TheOldNameOfRowMajorReadsTheSameLayout) {
  for (const auto& size : {std::pair<int, int>{kSide, kSide}, std::pair<int, int>{2, 4}}) {
    const DictionaryView now = DictionaryView::rowMajor(kSquare, size.first, size.second);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const DictionaryView old = DictionaryView::columnMajorAtoms(kSquare, size.first, size.second);
#pragma GCC diagnostic pop
    EXPECT_EQ(old.data, now.data);
    EXPECT_EQ(old.M, now.M);
    EXPECT_EQ(old.N, now.N);
    EXPECT_EQ(old.atomStride, now.atomStride);
    EXPECT_EQ(old.entryStride, now.entryStride);
  }
}

TEST(DictionaryFromAtoms, TakesTheTableOverWithoutACopyAndZeroesAtomsHoldingNonFiniteEntries) {
  FloatMatrix atoms(4, 5);  // N = 4 atoms of M = 5 entries
  for (int a = 0; a < 4; ++a)
    for (int m = 0; m < 5; ++m) atoms[a][m] = static_cast<float>(10 * a + m + 1);
  atoms[2][3] = std::numeric_limits<float>::quiet_NaN();
  atoms[3][0] = std::numeric_limits<float>::infinity();
  const float* storage = atoms.data();

  const Dictionary dictionary = Dictionary::fromAtoms(std::move(atoms));
  EXPECT_EQ(dictionary.N(), 4);
  EXPECT_EQ(dictionary.M(), 5);
  EXPECT_EQ(dictionary.atoms().data(), storage);  // the same table, not a copy
  EXPECT_EQ(dictionary.nonFiniteCount(), 2);
  EXPECT_EQ(dictionary.firstNonFiniteAtom(), 2);
  EXPECT_EQ(dictionary.firstNonFiniteEntry(), 3);
  for (int m = 0; m < 5; ++m) {
    EXPECT_EQ(dictionary.atoms()[0][m], static_cast<float>(m + 1));
    EXPECT_EQ(dictionary.atoms()[1][m], static_cast<float>(10 + m + 1));
    EXPECT_EQ(dictionary.atoms()[2][m], 0.0f);
    EXPECT_EQ(dictionary.atoms()[3][m], 0.0f);
  }
}

TEST(DictionaryFromAtoms, SearchesAsTheSameAtomsCopiedFromAView) {
  // Three unit atoms and one between the first two; y = 2 e1 - e2.
  const float D[4 * 3] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.6f, 0.8f, 0};
  FloatMatrix atoms(4, 3);
  for (int a = 0; a < 4; ++a)
    for (int m = 0; m < 3; ++m) atoms[a][m] = D[a * 3 + m];
  const float y[3] = {0, 2, -1};
  SearchSettings settings;
  settings.K = 2;
  Solver copied(settings, Dictionary(DictionaryView::atomAfterAtom(D, 3, 4)));
  Solver taken(settings, Dictionary::fromAtoms(std::move(atoms)));
  float x1[4], x2[4];
  const VectorOutcome a = copied.solve(y, x1);
  const VectorOutcome b = taken.solve(y, x2);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.stop, b.stop);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(x1[n], x2[n]) << "entry " << n;
  EXPECT_EQ(x2[1], 2.0f);
  EXPECT_EQ(x2[2], -1.0f);
}

TEST(DictionaryFromAtoms, RefusesAnEmptyTable) {
  EXPECT_THROW(Dictionary::fromAtoms(FloatMatrix()), std::invalid_argument);
  EXPECT_TRUE(Dictionary().atoms().empty());
}

}  // namespace
}  // namespace zentrik
