/*
 * Checks the storage rules of CTensor and CMatrix, and the set and lookup behaviour of CBladeMask
 * and CBladeMaskPositions, as GoogleTest cases. Rows reads matrices back through element access
 * and compares them as nested lists, so a layout test does not depend on the order the data is
 * stored in. TwoByTwo gives the shape tests a known row-major starting matrix. Failures are
 * compared either as the exact text ErrorText returns or only by exception type. The blade-mask
 * cases build seeded random masks with SampleMasks and boundary masks with WordEdges, then check
 * XorTranslated and both GetIndex forms against results worked out directly from the ids.
 */
#include <gtest/gtest.h>

#include "tests/cpp/error_text.hpp"

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mvx/core/core.hpp"
#include "mvx/products/blade_mask.hpp"
#include "mvx/products/tensor.hpp"

namespace {

using Mvx::GA::BladeId;
using Mvx::GA::CMatrix;
using Mvx::GA::CStrideIterator;
using Mvx::GA::CStrideIteratorConst;
using Mvx::GA::CTensor;
using Mvx::GA::Extent;
using Mask4 = Mvx::GA::CBladeMask<Mvx::GA::CBlade<4, 0>>;
using Mask10 = Mvx::GA::CBladeMask<Mvx::GA::CBlade<10, 0>>;

using MvxTest::ErrorText;

/// Rows of a matrix, read through element (r, c).
std::vector<std::vector<double>> Rows(const CMatrix<double>& m) {
  // One vector per matrix row, filled column by column, so rows[r][c] equals m(r, c) whatever the
  // axis order of the storage.
  std::vector<std::vector<double>> rows(m.GetRowCount());
  for (Extent r = 0; r < m.GetRowCount(); ++r) {
    for (Extent c = 0; c < m.GetColumnCount(); ++c) rows[r].push_back(m(r, c));
  }
  return rows;
}

// Values 1 to 4 are written by element, so a row-major matrix stores them as 1, 2, 3, 4; the
// SetSize and Resize tests below rely on that order.
CMatrix<double> TwoByTwo() {
  CMatrix<double> m;
  m.SetSize(2, 2);
  m(0, 0) = 1;
  m(0, 1) = 2;
  m(1, 0) = 3;
  m(1, 1) = 4;
  return m;
}

using RowList = std::vector<std::vector<double>>;

TEST(Tensor, SetSizeGivesRowMajorStridesAndZeros) {
  CTensor<double> t;
  t.SetSize({2, 3, 4});
  // Each stride is the product of the later extents: 3 * 4 = 12 for axis 0, 4 for axis 1 and 1 for
  // the last axis; new elements start at zero.
  EXPECT_EQ(t.GetStrides(), (Mvx::GA::ExtentList{12, 4, 1}));
  EXPECT_EQ(t.GetElementCount(), 24u);
  EXPECT_EQ(t.GetAxisCount(), 3u);
  EXPECT_EQ(t.GetData(), std::vector<double>(24, 0.0));
}

TEST(Tensor, AnExtentOfZeroOrNoExtentEmptiesTheTensor) {
  for (const Mvx::GA::ExtentList& extents : {Mvx::GA::ExtentList{2, 0}, Mvx::GA::ExtentList{}}) {
    CMatrix<double> m = TwoByTwo();
    // The matrix reads its row and column counts from the tensor, so emptying the tensor must also
    // leave zero rows and columns, both for a zero extent and for an empty extent list.
    m.GetTensor().SetSize(extents);
    EXPECT_EQ(m.GetTensor().GetAxisCount(), 0u);
    EXPECT_TRUE(m.GetTensor().GetDimensions().empty());
    EXPECT_TRUE(m.GetTensor().GetStrides().empty());
    EXPECT_TRUE(m.GetData().empty());
    EXPECT_EQ(m.GetRowCount(), 0u);
    EXPECT_EQ(m.GetColumnCount(), 0u);
  }
}

TEST(Tensor, ExtentProductOverflowIsRefused) {
  CTensor<double> t;
  // 2^40 * 2^40 = 2^80 elements; the test expects SetSize to throw std::length_error for this.
  EXPECT_THROW(t.SetSize({Extent{1} << 40, Extent{1} << 40}), std::length_error);
}

TEST(Matrix, SetSizeKeepsValuesInStorageOrder) {
  CMatrix<double> m = TwoByTwo();
  // SetSize keeps the flat storage, not element positions: 1, 2, 3, 4 fill the first four slots of
  // the 3x3 storage, so 3 moves to (0, 2) and 4 to (1, 0).
  m.SetSize(3, 3);
  EXPECT_EQ(Rows(m), (RowList{{1, 2, 3}, {4, 0, 0}, {0, 0, 0}}));
}

TEST(Matrix, ResizeKeepsTheOverlappingBlock) {
  CMatrix<double> m = TwoByTwo();
  // Resize instead keeps each element whose row and column exist in both shapes; shrinking drops
  // the rest, and a zero extent leaves an empty matrix.
  m.Resize(3, 3);
  EXPECT_EQ(Rows(m), (RowList{{1, 2, 0}, {3, 4, 0}, {0, 0, 0}}));
  m.Resize(2, 1);
  EXPECT_EQ(Rows(m), (RowList{{1}, {3}}));
  m.Resize(1, 1);
  EXPECT_EQ(Rows(m), (RowList{{1}}));
  m.Resize(0, 4);
  EXPECT_EQ(m.GetElementCount(), 0u);
  EXPECT_EQ(m.GetRowCount(), 0u);
}

TEST(Matrix, ResizeOfAnEmptyMatrixIsSetSize) {
  CMatrix<double> m;
  m.Resize(2, 3);
  EXPECT_EQ(Rows(m), (RowList{{0, 0, 0}, {0, 0, 0}}));
}

TEST(Tensor, ResizeKeepsTheOverlapOfThreeAxes) {
  CTensor<double> t;
  t.SetSize({2, 2, 2});
  for (std::size_t i = 0; i < 8; ++i) t.GetData()[i] = static_cast<double>(i + 1);
  // Old element (i, j, k) holds 4i + 2j + k + 1. The overlap is i < 2, j < 1, k < 2, stored with
  // new strides 2, 2, 1: (0,0,0)=1, (0,0,1)=2, (1,0,0)=5, (1,0,1)=6, and the new i = 2 layer is
  // zeros.
  t.Resize({3, 1, 2});
  EXPECT_EQ(t.GetData(), (std::vector<double>{1, 2, 5, 6, 0, 0}));
}

TEST(Matrix, ResizeToOtherAxisCountReportsBothLevels) {
  // The matrix tensor has two axes, so a three-axis Resize fails with this exact text.
  CMatrix<double> m = TwoByTwo();
  EXPECT_EQ(ErrorText([&] { m.GetTensor().Resize({2, 2, 2}); }),
            "Resize, line 228: Can only resize to array of same dimension");
}

TEST(Matrix, SetSizeWrapsAllocationFailures) {
  CMatrix<double> m;
  const std::string text = ErrorText([&] { m.SetSize(Extent{1} << 40, Extent{1} << 40); });
  // Because of the leading newline, the matrix-level message must come after an earlier line of
  // the error text, not open it. The Resize check below works the same way.
  EXPECT_NE(text.find("\nSetSize, line 148: Error resizing matrix"), std::string::npos) << text;
  const std::string resized = ErrorText([&] { TwoByTwo().Resize(Extent{1} << 40, Extent{1} << 40); });
  EXPECT_NE(resized.find("\nResize, line 124: Error resizing matrix:"), std::string::npos) << resized;
}

TEST(Tensor, BeginPointsAtThePositionAndStepsAlongTheAxis) {
  CTensor<double> t;
  t.SetSize({2, 3});
  for (std::size_t i = 0; i < 6; ++i) t.GetData()[i] = static_cast<double>(i);
  // Position (0, 1) is flat index 1. Stepping along axis 0 moves by its stride of 3, to flat index
  // 4, and writes through the iterator land in the tensor's data.
  CStrideIterator<double> it = t.Begin({0, 1}, 0);
  EXPECT_EQ(*it, 1.0);
  ++it;
  EXPECT_EQ(*it, 4.0);
  *it = 9.0;
  EXPECT_EQ(t.GetData()[4], 9.0);
  const CTensor<double>& ct = t;
  // Position (1, 0) is flat index 3. Axis 1 has stride 1, so one step reaches flat index 4, which
  // holds the value written above.
  CStrideIteratorConst<double> cit = ct.Begin({1, 0}, 1);
  ++cit;
  EXPECT_EQ(*cit, 9.0);
}

TEST(Tensor, BeginAndIteratorErrors) {
  CTensor<double> t;
  t.SetSize({2, 3});
  // The position needs one entry per axis, here two. Too few and too many entries give the same
  // message.
  EXPECT_EQ(ErrorText([&] { t.Begin({0}, 0); }), "Begin, line 629: Position array is not of correct size");
  EXPECT_EQ(ErrorText([&] { t.Begin({0, 0, 0}, 0); }),
            "Begin, line 629: Position array is not of correct size");
  double x = 0;
  EXPECT_EQ(ErrorText([&] { CStrideIterator<double>(&x, 0); }),
            "CStrideIterator, line 71: Stride must not be zero.");
  EXPECT_EQ(ErrorText([&] { CStrideIteratorConst<double>(&x, 0); }),
            "CStrideIteratorConst, line 243: Stride must not be zero.");
  // Outside the tensor nothing is addressed.
  EXPECT_THROW(t.Begin({2, 0}, 0), std::runtime_error);
  // Row 2 is past the two rows and axis 2 is past the two axes; both throw.
  EXPECT_THROW(t.Begin({0, 0}, 2), std::runtime_error);
}

TEST(Matrix, NormalizeAxisOrderRebuildsAColumnMajorMatrix) {
  // Column-major puts the column count first in the tensor's extents, so element (r, c) is stored
  // at flat index c * 2 + r.
  CMatrix<double> m = CMatrix<double>::MakeColumnMajor();
  m.SetSize(2, 3);
  EXPECT_EQ(m.GetTensor().GetDimensions(), (Mvx::GA::ExtentList{3, 2}));
  for (Extent r = 0; r < 2; ++r) {
    for (Extent c = 0; c < 3; ++c) m(r, c) = static_cast<double>(10 * r + c);
  }
  // For example, m(1, 0) = 10 sits at flat index 1 and m(0, 1) = 1 at flat index 2.
  EXPECT_EQ(m.GetData(), (std::vector<double>{0, 10, 1, 11, 2, 12}));
  m.NormalizeAxisOrder();
  EXPECT_EQ(m.GetRowAxis(), 0u);
  EXPECT_EQ(m.GetColumnAxis(), 1u);
  // NormalizeAxisOrder makes the row axis 0 and rewrites the storage in row-major order, while
  // every element keeps its (r, c) value.
  EXPECT_EQ(m.GetData(), (std::vector<double>{0, 1, 2, 10, 11, 12}));
  EXPECT_EQ(Rows(m), (RowList{{0, 1, 2}, {10, 11, 12}}));
}

TEST(Matrix, NormalizeAxisOrderLeavesRowMajorAndEmptyMatrices) {
  CMatrix<double> m = TwoByTwo();
  m.NormalizeAxisOrder();
  EXPECT_EQ(Rows(m), (RowList{{1, 2}, {3, 4}}));
  // An empty column-major matrix still gets row axis 0, with nothing to move.
  CMatrix<double> empty = CMatrix<double>::MakeColumnMajor();
  empty.NormalizeAxisOrder();
  EXPECT_EQ(empty.GetRowAxis(), 0u);
  EXPECT_EQ(empty.GetElementCount(), 0u);
}

TEST(BladeMask, ListsBecomeSetsWalkedAscending) {
  // The duplicate 3 collapses, so three ids remain, and ToVector lists them in ascending order.
  const Mask4 mask(std::vector<BladeId>{3, 1, 3, 0});
  EXPECT_EQ(mask.Size(), 3u);
  EXPECT_EQ(mask.ToVector(), (std::vector<BladeId>{0, 1, 3}));
  std::uint32_t index = 99;
  for (const BladeId b : {0u, 1u, 3u}) {
    EXPECT_TRUE(mask.GetIndex(index, b));
    EXPECT_EQ(mask.ToVector()[index], b);
  }
  // For an absent id, GetIndex returns false but still writes the count of set ids below it: 0 and
  // 1, so 2.
  EXPECT_FALSE(mask.GetIndex(index, 2));
  EXPECT_EQ(index, 2u);
  // Equality compares the sets and ignores order and duplicates in the lists.
  EXPECT_EQ(Mask4(std::vector<BladeId>{5, 2}), Mask4(std::vector<BladeId>{2, 5, 5}));
  EXPECT_NE(Mask4(std::vector<BladeId>{5, 2}), Mask4(std::vector<BladeId>{5}));
  const Mask4 empty;
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_FALSE(empty.GetIndex(index, 0));
}

TEST(BladeMask, IndexesAcrossWords) {
  std::vector<BladeId> all(1024);
  for (BladeId b = 0; b < 1024; ++b) all[b] = b;
  const Mask10 full(all);
  EXPECT_EQ(full.Size(), 1024u);
  std::uint32_t index = 0;
  EXPECT_TRUE(full.GetIndex(index, 1023));
  EXPECT_EQ(index, 1023u);
  const Mask10 sparse(std::vector<BladeId>{37, 0, 5, 33});
  // 37 follows 0, 5 and 33 in ascending order, so its index is 3 even though it is the first id in
  // the list.
  EXPECT_TRUE(sparse.GetIndex(index, 37));
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(sparse.ToVector(), (std::vector<BladeId>{0, 5, 33, 37}));
}

TEST(BladeMask, IdsBeyondTheAlgebra) {
  std::uint32_t index = 0;
  const Mask4 mask(std::vector<BladeId>{1});
  // An id past the 16 blades of Mask4 makes GetIndex throw, with this exact text for 20. Id 40,
  // and 1024 in Mask10, throw as well, and the constructors reject out-of-range ids with the
  // messages below.
  EXPECT_EQ(ErrorText([&] { mask.GetIndex(index, 20); }),
            "GetIndex, line 188: Corrupted CBladeMask instance");
  EXPECT_THROW(mask.GetIndex(index, 40), std::runtime_error);
  EXPECT_THROW(Mask10(std::vector<BladeId>{1}).GetIndex(index, 1024), std::runtime_error);
  EXPECT_EQ(ErrorText([] { Mask4(std::vector<BladeId>{1, 16}); }),
            "Blade id 16 is out of range: ALGEBRA_DIM is 16");
  EXPECT_EQ(ErrorText([] { Mask10(std::vector<BladeId>{4294967295u}); }),
            "Blade id 4294967295 is out of range: ALGEBRA_DIM is 1024");
  // Test returns false for out-of-range ids instead of throwing, even for the largest 32-bit
  // value.
  EXPECT_FALSE(mask.Test(17));
  EXPECT_FALSE(mask.Test(4294967295u));
}

/// Random masks of each algebra, from empty to full.
template <class Mask>
std::vector<Mask> SampleMasks() {
  // The fixed seed 11 gives the same masks on every run: the empty mask, the full mask, and three
  // masks that keep each id with probability 0.05, 0.3 and 0.7.
  std::mt19937 rng(11);
  std::vector<Mask> masks{Mask()};
  std::vector<BladeId> all;
  for (BladeId b = 0; b < Mask::kAlgebraDim; ++b) all.push_back(b);
  masks.emplace_back(all);
  for (const double density : {0.05, 0.3, 0.7}) {
    std::bernoulli_distribution take(density);
    std::vector<BladeId> ids;
    for (BladeId b = 0; b < Mask::kAlgebraDim; ++b) {
      if (take(rng)) ids.push_back(b);
    }
    masks.emplace_back(ids);
  }
  return masks;
}

template <class Mask>
void ExpectTranslationsAreXorOfEachId(const std::vector<BladeId>& shifts) {
  for (const Mask& mask : SampleMasks<Mask>()) {
    for (const BladeId a : shifts) {
      std::vector<BladeId> expected;
      // Iterating the mask yields its ids; the expected mask is rebuilt from each id XORed with a.
      for (const BladeId b : mask) expected.push_back(b ^ a);
      EXPECT_EQ(mask.XorTranslated(a), Mask(expected)) << "a = " << a;
    }
  }
}

TEST(BladeMask, XorTranslationMovesEveryId) {
  // Mask4 is tried with all 16 possible shifts.
  std::vector<BladeId> shifts4;
  for (BladeId a = 0; a < 16; ++a) shifts4.push_back(a);
  ExpectTranslationsAreXorOfEachId<Mask4>(shifts4);
  // Every bit of the id alone (in-word and whole-word swaps), and mixtures.
  ExpectTranslationsAreXorOfEachId<Mask10>(
      {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 31, 33, 544, 1023, 700});
  // The largest algebra, whose words are on the heap.
  ExpectTranslationsAreXorOfEachId<Mvx::GA::CBladeMask<Mvx::GA::CBlade<16, 0>>>(
      {1, 16, 32, 1024, 32768, 65535, 40001});
}

/// Ids on both sides of word boundaries: the first and last bit of a word,
/// the ends of the algebra, and around 1024, above which the positions are
/// counted per word rather than tabled.
template <class Mask>
Mask WordEdges() {
  std::vector<BladeId> ids;
  for (const BladeId b : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 1023u, 1024u, 1025u, 2047u}) {
    if (b < Mask::kAlgebraDim) ids.push_back(b);
  }
  for (const BladeId below_top : {33u, 32u, 1u}) {
    // The <= test keeps kAlgebraDim - below_top from going below zero. For Mask4 it adds only 15,
    // giving {0, 1, 15}; for 1024 blades it adds 991, 992 and 1023.
    if (below_top <= Mask::kAlgebraDim) ids.push_back(Mask::kAlgebraDim - below_top);
  }
  return Mask(ids);
}

/// Every blade of the algebra has the position of the ascending walk: in the
/// set or not as Test says, at the number of set blades below it, as
/// CBladeMask::GetIndex finds too; beyond the algebra both report alike.
template <class Blade>
void ExpectPositionsAgreeWithTheMask() {
  using Mask = Mvx::GA::CBladeMask<Blade>;
  using Positions = Mvx::GA::CBladeMaskPositions<Blade>;
  std::vector<Mask> masks = SampleMasks<Mask>();
  masks.push_back(WordEdges<Mask>());
  for (const Mask& mask : masks) {
    SCOPED_TRACE(mask.Size());
    const Positions positions(mask);
    // As b rises, below counts the set ids less than b, so it is the expected index for every b.
    std::uint32_t below = 0;  // set blades below b
    for (BladeId b = 0; b < Mask::kAlgebraDim; ++b) {
      const bool in_mask = mask.Test(b);
      std::uint32_t expected = 0, found = 0;
      // The mask's own lookup counts the words below each blade anew: at
      // 2^16 blades it is asked at every 251st only.
      if (Mask::kAlgebraDim <= 2048 || b % 251 == 0) {
        // Where it is asked, the mask's own GetIndex must agree with Test and give the count of
        // set ids below b, even for absent blades.
        ASSERT_EQ(mask.GetIndex(expected, b), in_mask) << b;
        ASSERT_EQ(expected, below) << b;
      }
      // The index from positions is compared only for blades that are in the mask.
      ASSERT_EQ(positions.GetIndex(found, b), in_mask) << b;
      if (in_mask) {
        ASSERT_EQ(found, below) << b;
        ++below;
      }
    }
    // After the walk, every set blade has been counted exactly once.
    ASSERT_EQ(below, mask.Size());
    std::uint32_t index = 0;
    // Ids at, just past and far past the end of the algebra must give the same error text from
    // both lookups.
    for (const BladeId beyond : {Mask::kAlgebraDim, Mask::kAlgebraDim + 5, 4294967295u}) {
      EXPECT_EQ(ErrorText([&] { positions.GetIndex(index, beyond); }),
                ErrorText([&] { mask.GetIndex(index, beyond); }));
    }
  }
}

TEST(BladeMask, PositionLookupsAgreeWithGetIndex) {
  // These cover 16, 1024, 2048 and 65536 blades.
  ExpectPositionsAgreeWithTheMask<Mvx::GA::CBlade<4, 0>>();
  ExpectPositionsAgreeWithTheMask<Mvx::GA::CBlade<10, 0>>();
  // Beyond 1024 blades the positions are counted from the words.
  ExpectPositionsAgreeWithTheMask<Mvx::GA::CBlade<11, 0>>();
  ExpectPositionsAgreeWithTheMask<Mvx::GA::CBlade<16, 0>>();
}

}  // namespace
