// Products of an operand of low ids with one that reaches beyond the algebra,
// which the kernels sum block by block, against the pair loops that define
// them: every kernel in both operand orders, R holding entries beforehand, the
// modular product against its exact residues, and the negligible test at a
// result's own precision.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mvx/core/core.hpp"
#include "mvx/modular/modular_products.hpp"
#include "tests/cpp/block_products_reference.hpp"

namespace {

using namespace MvxTest::BlockProducts;

TEST(BlockProducts, EveryKernelFollowsItsDefinitionInBothOperandOrders) {
  ExpectKernelsFollowTheirDefinition<MV4>(false);
  ExpectKernelsFollowTheirDefinition<MVD10>(false);
  ExpectKernelsFollowTheirDefinition<MV10>(false);
  ExpectKernelsFollowTheirDefinition<MVD12>(false);
}

TEST(BlockProducts, TermsAreAddedToTheEntriesRHeldInTheKernelsOrder) {
  ExpectKernelsFollowTheirDefinition<MV4>(true);
  ExpectKernelsFollowTheirDefinition<MVD10>(true);
  ExpectKernelsFollowTheirDefinition<MV10>(true);
  ExpectKernelsFollowTheirDefinition<MVD12>(true);
}

/// Two terms on one id, which the loop orders of the two nestings add in
/// opposite orders, onto a value that R held: the sum rounds differently.
TEST(BlockProducts, TwoTermsOntoAHeldValueKeepTheKernelsNesting) {
  // 2^40 + t - t rounds down to the double below 2^40, 2^40 - t + t back to 2^40.
  const double held = std::ldexp(1.0, 40);
  const double t = std::ldexp(1e-16, 40);
  MV4 small, large;
  small.Set(0, 1.0);
  small.Set(1, 1.0);
  large.Set(16, -t);
  large.Set(17, t);
  for (const bool small_first : {true, false}) {
    SCOPED_TRACE(small_first ? "small x large" : "large x small");
    MV4 r;
    r.Set(17, held);
    Mvx::GA::AccumulateGeometricProduct(small_first ? small : large, r, small_first ? large : small);
    // Small outer: 1 e17 (+t), then e1 e16 (-t); large outer: e16 e1 (-t), then e17 1 (+t).
    const volatile double opaque_t = t;
    const double expected = small_first ? (held + opaque_t) - opaque_t : (held - opaque_t) + opaque_t;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.GetValue(17)), std::bit_cast<std::uint64_t>(expected));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(expected),
              small_first ? 0x426FFFFFFFFFFFFFu : 0x4270000000000000u);
  }
}

TEST(BlockProducts, ModularProductIsTheResidueOfTheExactSums) {
  struct CModularRow {
    Small small;
    Large large;
    bool small_right;
  };
  const std::vector<CModularRow> rows = {
      {Small::kScalarE1, Large::kStep3, false},         {Small::kThreeBlades, Large::kMixed, false},
      {Small::kThreeBlades, Large::kMixed, true},       {Small::kDense, Large::kOnePerBlock, false},
      {Small::kNearBlockEnd, Large::kBlockEdges, true}, {Small::kScalarBivector5, Large::kSeveralRuns, false},
      {Small::kScalarBit31, Large::kHalfBit31, false},  {Small::kScalarBit31, Large::kHalfBit31, true},
      {Small::kThreeGroups, Large::kRandom32, false},   {Small::kThreeGroups, Large::kEachBlockOne, true},
      {Small::kLowsAndBit31, Large::kStep3, true},      {Small::kLastAtBlock, Large::kEachBlockOne, false},
  };
  const std::vector<std::int64_t> moduli = {0, 1, 2, 7, 97, 2147483647, 4294967295};
  std::mt19937_64 rng(5);
  for (const CModularRow& row : rows) {
    const CShape small_shape = SmallShape<MV10>(row.small);
    const CShape large_shape = LargeShape<MV10>(row.large, rng);
    for (const std::int64_t m : moduli) {
      for (const bool small_first : {true, false}) {
        SCOPED_TRACE(small_shape.name + " with " + large_shape.name +
                     (small_first ? ", small x large" : ", large x small") +
                     (row.small_right ? ", small right factors" : "") + ", mod " + std::to_string(m));
        CModularValues values(m, row.small_right, rng());
        const MV10 a = values.Left(small_first ? small_shape : large_shape);
        const MV10 b = values.Right(small_first ? large_shape : small_shape);
        ASSERT_TRUE(OnTheBlockPath(a, b));
        const MV10 product = Mvx::GA::GeometricProductMod(a, b, m);
        EXPECT_EQ(product.GetPrecision(), 0);
        EXPECT_EQ(product.GetEntries(), ExactProductMod(a, b, m));
      }
    }
  }
}

// --- Precision ------------------------------------------------------------------

/// Terms of magnitude exactly R's precision p are dropped and those just above
/// kept, in both operand orders: 1 + e1 times +-p on 16 blades and +-next(p)
/// on 16 others of one block gives the latter's 32 terms only.
template <class MV>
void ExpectTermsAtThePrecisionDropped(typename MV::Coefficient p, typename MV::Coefficient above) {
  using T = typename MV::Coefficient;
  constexpr BladeId kBase = BladeId{3} << kB<MV>;
  MV small, large;
  small.Set(0, T{1});
  small.Set(1, T{1});
  for (BladeId j = 0; j < 16; ++j) {
    large.Set(kBase + 2 * j, j % 2 ? Mvx::WrapNeg(p) : p);
    large.Set(kBase + 2 * j + 32, j % 3 ? Mvx::WrapNeg(above) : above);
  }
  ASSERT_TRUE(OnTheBlockPath(small, large));
  for (const bool small_first : {true, false}) {
    SCOPED_TRACE(small_first ? "small x large" : "large x small");
    const MV& x = small_first ? small : large;
    const MV& y = small_first ? large : small;
    MV r(p);
    Mvx::GA::AccumulateGeometricProduct(x, r, y);
    CReferenceResult<MV> expected{MV(p)};
    ReferencePairs<CGeometric, true, CNoSign, CNoSign>(x, y, expected);
    expected.ExpectHeldBy(r);
    ASSERT_EQ(r.GetBladeCount(), 32u);
    BladeId k = kBase + 32;
    for (const auto& [id, v] : r) {
      EXPECT_EQ(id, k++);
      EXPECT_TRUE(v == above || v == Mvx::WrapNeg(above)) << "blade " << id;
    }
  }
}

TEST(BlockProducts, TermsAtTheResultsPrecisionAreDroppedAndJustAboveKept) {
  ExpectTermsAtThePrecisionDropped<MV4>(0.25, std::nextafter(0.25, 1.0));
  ExpectTermsAtThePrecisionDropped<MVD10>(1e-9, std::nextafter(1e-9, 1.0));
  ExpectTermsAtThePrecisionDropped<MVD12>(3.0, std::nextafter(3.0, 4.0));
  ExpectTermsAtThePrecisionDropped<MV10>(6, 7);
}

}  // namespace
