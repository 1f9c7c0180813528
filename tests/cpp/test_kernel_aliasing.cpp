// Every kernel with its result R also one of its operands, or both: the
// result is the one computed into a separate R that starts as a copy of the
// aliased operand, from copies of the operands taken before the call.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mvx/core/core.hpp"
#include "tests/cpp/kernel_cases.hpp"

namespace {

using Mvx::GA::BladeId;
using MvxTest::ExpectSameEntries;
using MV4 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<4, 0>>;
using MV10 = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<10, 0>>;
// Floating point at D = 10, where products of few pairs add straight into R.
using MVD10 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<10, 0>>;

enum class Alias { kX, kY, kBoth };

/// kernel(R, X, Y) with R the operand(s) named by `alias`, from `x` and `y`.
template <class MV>
MV RunAliased(const MvxTest::CKernelCase<MV>& kernel, Alias alias, const MV& x, const MV& y) {
  MV r = alias == Alias::kY ? y : x;
  switch (alias) {
    case Alias::kX:
      kernel.run(r, r, y);
      break;
    case Alias::kY:
      kernel.run(r, x, r);
      break;
    case Alias::kBoth:
      kernel.run(r, r, r);
      break;
  }
  return r;
}

/// The same into a separate R that starts as the aliased operand.
template <class MV>
MV RunApart(const MvxTest::CKernelCase<MV>& kernel, Alias alias, const MV& x, const MV& y) {
  const MV x_copy = x;
  const MV y_copy = alias == Alias::kBoth ? x : y;
  MV r = alias == Alias::kY ? y : x;
  if (!kernel.signs_r) {
    kernel.run(r, x_copy, y_copy);
    return r;
  }
  // With both flags an R += ... kernel wants an R without values: the
  // product goes into a fresh R and is added to the old values blade by blade.
  MV product(r.GetPrecision());
  kernel.run(product, x_copy, y_copy);
  for (const auto& [k, v] : product) {
    r.template AddTermAt<Mvx::CTermArithmetic<true>>(k, v);
  }
  return r;
}

/// Operands with small integer coefficients (every sum exact), an id beyond
/// the algebra among them; `count` entries each.
template <class MV>
std::pair<MV, MV> Operands(std::size_t count) {
  using T = typename MV::Coefficient;
  const BladeId beyond = MV::Blade::kAlgebraDim + 2;
  const std::vector<std::pair<BladeId, T>> x_entries = {{0, T{2}},  {3, T{-1}}, {6, T{1}},      {7, T{3}},
                                                        {9, T{-2}}, {12, T{1}}, {beyond, T{1}}, {15, T{2}}};
  const std::vector<std::pair<BladeId, T>> y_entries = {{1, T{1}},  {3, T{2}},   {5, T{-3}}, {6, T{1}},
                                                        {10, T{2}}, {14, T{-1}}, {2, T{1}},  {beyond, T{2}}};
  return {MvxTest::Built<MV>({x_entries.begin(), x_entries.begin() + static_cast<std::ptrdiff_t>(count)}),
          MvxTest::Built<MV>({y_entries.begin(), y_entries.begin() + static_cast<std::ptrdiff_t>(count)})};
}

template <class MV>
void ExpectAliasedEqualsApart(std::size_t count) {
  const auto [x, y] = Operands<MV>(count);
  for (const auto& kernel : MvxTest::KernelCases<MV>()) {
    for (const Alias alias : {Alias::kX, Alias::kY, Alias::kBoth}) {
      SCOPED_TRACE(kernel.name + ", R is " +
                   (alias == Alias::kX   ? "X"
                    : alias == Alias::kY ? "Y"
                                         : "both") +
                   ", " + std::to_string(count) + " entries");
      const MV aliased = RunAliased(kernel, alias, x, y);
      const MV apart = RunApart(kernel, alias, x, y);
      if (!kernel.signs_r) {
        ExpectSameEntries(aliased, apart);
        continue;
      }
      // Summed in another order: equal values (exact sums), +0 and -0 alike.
      ASSERT_EQ(aliased.GetEntries().size(), apart.GetBladeCount());
      auto it = apart.begin();
      for (const auto& [k, v] : aliased) {
        EXPECT_EQ(k, it->first);
        EXPECT_EQ(v, it->second) << "blade " << k;
        ++it;
      }
    }
  }
}

// Two entries a side is a few pairs at D = 10 (added straight into R), eight
// go through the product accumulator, as every product at D = 4 does.
TEST(KernelAliasing, AResultThatIsAnOperandReadsTheOperandAsItWas) {
  for (const std::size_t count : {2u, 8u}) {
    ExpectAliasedEqualsApart<MV4>(count);
    ExpectAliasedEqualsApart<MVD10>(count);
    ExpectAliasedEqualsApart<MV10>(count);
  }
}

TEST(KernelAliasing, ASquareIntoItsOwnOperandIsTheSquareAddedToIt) {
  // e1 + e2 squared is 2 (the bivector terms cancel): a + a a = 2 + e1 + e2, and 0 stored at e12.
  MV4 a = MvxTest::Built<MV4>({{1, 1.0}, {2, 1.0}});
  Mvx::GA::AccumulateGeometricProduct(a, a, a);
  EXPECT_EQ(a.GetEntries(), (MV4::Container{{0, 2.0}, {1, 1.0}, {2, 1.0}, {3, 0.0}}));
  MV10 b = MvxTest::Built<MV10>({{1, 1}, {2, 1}});
  Mvx::GA::AccumulateGeometricProduct(b, b, b);
  EXPECT_EQ(b.GetEntries(), (MV10::Container{{0, 2}, {1, 1}, {2, 1}, {3, 0}}));
}

}  // namespace
