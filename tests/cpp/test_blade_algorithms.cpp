#include <gtest/gtest.h>

#include "tests/cpp/error_text.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mvx/algorithms/blade_factorization.hpp"
#include "mvx/algorithms/blade_inverse.hpp"
#include "mvx/algorithms/duals.hpp"
#include "mvx/algorithms/join_meet.hpp"
#include "mvx/algorithms/projection.hpp"
#include "mvx/algorithms/versor_factorization.hpp"
#include "mvx/core/core.hpp"
#include "tests/cpp/kernel_instances.hpp"

namespace {

using Mvx::GA::BladeId;
using MV4 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<4, 0>>;
using MV10 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<10, 0>>;
using MVI10 = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<10, 0>>;

using MvxTest::ErrorText;

template <class MV>
MV Make(std::initializer_list<std::pair<BladeId, typename MV::Coefficient>> entries) {
  MV mv;
  for (const auto& [k, v] : entries) mv.Set(k, v);
  return mv;
}

template <class MV>
MV RandomVector(std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  MV v;
  for (unsigned j = 0; j < MV::Blade::kVectorSpaceDim; ++j) v.AppendAscending(BladeId{1} << j, normal(rng));
  return v;
}

template <class MV>
MV Gp(const MV& a, const MV& b) {
  MV r;
  Mvx::GA::AccumulateGeometricProduct(a, r, b);
  return r;
}

template <class MV>
double MaxDifference(const MV& a, const MV& b) {
  double worst = 0.0;
  for (const auto& [k, v] : a) worst = std::max(worst, std::fabs(v - (b.Find(k) ? *b.Find(k) : 0.0)));
  for (const auto& [k, v] : b) worst = std::max(worst, std::fabs(v - (a.Find(k) ? *a.Find(k) : 0.0)));
  return worst;
}

/// The scalar used by the inverses is the blade-0 coefficient of the full
/// inner product A . J(A), bit for bit, also with terms at the precision.
TEST(BladeInverse, ScalarIsTheInnerProductsScalarCoefficient) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-9, 2);
  for (int round = 0; round < 200; ++round) {
    MV4 a;
    for (BladeId k = 0; k < 16; ++k) {
      if (rng() % 3 == 0) a.AppendAscending(k, uniform(rng) * std::pow(10.0, exponent(rng)));
    }
    MV4 reverse_product;
    Mvx::GA::InnerProductRev(reverse_product, a, false, a, true);
    MV4 conjugate_product;
    Mvx::GA::AccumulateInvolutionProduct<Mvx::GA::CInnerRule, Mvx::GA::CConjugateSign>(conjugate_product, a,
                                                                                       false, a, true);
    const double* s_rev = reverse_product.Find(0);
    const double* s_conj = conjugate_product.Find(0);
    EXPECT_EQ(
        std::bit_cast<std::uint64_t>(Mvx::GA::Detail::ScalarInnerWithInvolution<Mvx::GA::CReverseSign>(a)),
        std::bit_cast<std::uint64_t>(s_rev ? *s_rev : 0.0));
    EXPECT_EQ(
        std::bit_cast<std::uint64_t>(Mvx::GA::Detail::ScalarInnerWithInvolution<Mvx::GA::CConjugateSign>(a)),
        std::bit_cast<std::uint64_t>(s_conj ? *s_conj : 0.0));
  }
}

/// The partner of a null factor is the first basis vector on which it is not negligible.
TEST(BladeFactorization, PartnerOfANullFactor) {
  const auto f = Make<MV4>({{1, 1.0}, {3, 1.0}});  // <f conj(f)> = 1 - 1 = 0
  const MV4 u = Mvx::GA::Detail::PartnerOf(f);
  EXPECT_EQ(u.GetEntries(), (MV4::Container{{1, 1.0}}));
  EXPECT_EQ(Mvx::GA::Detail::PartnerOf(Make<MV4>({{2, 2.0}})).GetEntries(), (MV4::Container{{2, 2.0}}));
  EXPECT_EQ(ErrorText([] { Mvx::GA::Detail::PartnerOf(Make<MV4>({{1, 1e-13}, {3, 1.0}, {15, 1.0}})); }),
            "FactorizeBlade, line 446: Cannot factorize blade: factor has no non-null partner vector");
}

/// Partial pivoting compares true magnitudes: the most negative integer is the largest.
TEST(BladeFactorization, IntegerPivotMagnitudes) {
  EXPECT_GT(Mvx::GA::Detail::PivotMagnitude(INT64_MIN), Mvx::GA::Detail::PivotMagnitude(INT64_MAX));
  EXPECT_EQ(Mvx::GA::Detail::PivotMagnitude(std::int64_t{-3}), 3u);
}

/// The outer product of the factors of a random 10-dimensional blade is the
/// blade divided by a positive scale, and each factor lies in the blade.
TEST(BladeFactorization, RandomBladesOfTenDimensions) {
  std::mt19937_64 rng(5);
  for (int grade = 1; grade <= 10; ++grade) {
    MV10 blade = RandomVector<MV10>(rng);
    for (int i = 1; i < grade; ++i) {
      MV10 next;
      Mvx::GA::AccumulateOuterProduct(blade, next, RandomVector<MV10>(rng));
      blade = next;
    }
    const auto factors = Mvx::GA::FactorizeBlade(blade);
    ASSERT_EQ(factors.size(), static_cast<std::size_t>(grade));
    MV10 product = factors.front();
    for (std::size_t i = 1; i < factors.size(); ++i) {
      MV10 next;
      Mvx::GA::AccumulateOuterProduct(product, next, factors[i]);
      product = next;
    }
    for (const auto& f : factors) {
      EXPECT_NEAR(Mvx::GA::CoefficientNorm(f), 1.0, 1e-9);
      MV10 inside;
      Mvx::GA::AccumulateOuterProduct(f, inside, blade);
      for (const auto& [k, v] : inside) EXPECT_NEAR(v, 0.0, 1e-9 * Mvx::GA::CoefficientNorm(blade));
    }
    const double scale = Mvx::GA::CoefficientNorm(blade) / Mvx::GA::CoefficientNorm(product);
    EXPECT_LT(MaxDifference(product / (1.0 / scale), blade), 1e-9 * scale);
  }
}

/// Genuine versors of up to D unit vectors, D = 10 in floating point, stay
/// within the pass bound despite rounding residues and are rebuilt from their
/// factors. (Unit vectors keep the residues far below the absolute precision.)
TEST(VersorFactorization, ProductsOfUpToTenVectors) {
  std::mt19937_64 rng(9);
  const auto unit_vector = [&rng] {
    const MV10 v = RandomVector<MV10>(rng);
    return v / Mvx::GA::CoefficientNorm(v);
  };
  for (int count = 1; count <= 10; ++count) {
    MV10 versor = unit_vector();
    for (int i = 1; i < count; ++i) versor = Gp(versor, unit_vector());
    const auto [scale, factors] = Mvx::GA::FactorizeVersor(versor);
    ASSERT_EQ(factors.size(), static_cast<std::size_t>(count));
    MV10 rebuilt = scale;
    for (auto it = factors.rbegin(); it != factors.rend(); ++it) rebuilt = Gp(rebuilt, *it);
    EXPECT_LT(MaxDifference(rebuilt, versor), 1e-9 * Mvx::GA::CoefficientNorm(versor)) << count;
  }
}

/// Versors of vectors with coordinates up to +-100: their rounding residues
/// exceed the absolute precision, and the factorization of V / |V| is used.
TEST(VersorFactorization, LargeProductsInTenDimensions) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
  const auto vector = [&] {
    MV10 v;
    for (unsigned j = 0; j < 10; ++j) v.AppendAscending(BladeId{1} << j, coordinate(rng));
    return v;
  };
  for (int round = 0; round < 4; ++round) {
    for (int count = 2; count <= 10; ++count) {
      MV10 versor = vector();
      for (int i = 1; i < count; ++i) versor = Gp(versor, vector());
      const auto [scale, factors] = Mvx::GA::FactorizeVersor(versor);
      for (const MV10& f : factors) EXPECT_NEAR(Mvx::GA::CoefficientNorm(f), 1.0, 1e-12);
      MV10 rebuilt = scale;
      for (auto it = factors.rbegin(); it != factors.rend(); ++it) rebuilt = Gp(rebuilt, *it);
      EXPECT_LT(MaxDifference(rebuilt, versor), 1e-9 * Mvx::GA::CoefficientNorm(versor)) << count;
    }
  }
}

TEST(VersorFactorization, CyclingInputIsRefusedInTenDimensions) {
  const std::string text =
      "FactorizeVersor, line 757: Versor factorization did not converge: the passes do not reach a scalar\n"
      "FactorizeVersor, line 806: Error factorizing versor";
  EXPECT_EQ(ErrorText([] { Mvx::GA::FactorizeVersor(Make<MVI10>({{1, 1}, {6, 1}})); }), text);
  EXPECT_EQ(ErrorText([] { Mvx::GA::FactorizeVersor(Make<MV10>({{1, 1.0}, {6, 1.0}})); }), text);
}

/// The dual map is the geometric product with I^-1 = (I I) I, left dual with I.
TEST(Duals, AreProductsWithThePseudoscalar) {
  std::mt19937_64 rng(4);
  MVI10 i;
  i.AppendAscending(1023, 1);
  MVI10 i_inverse;
  i_inverse.AppendAscending(1023, Gp(i, i).GetValue(0));
  for (int round = 0; round < 50; ++round) {
    MVI10 a;
    for (BladeId k = 0; k < 1024; ++k) {
      if (rng() % 50 == 0) a.AppendAscending(k, static_cast<std::int64_t>(rng() % 9) + 1);
    }
    EXPECT_EQ(Mvx::GA::Dual(a).GetEntries(), Gp(a, i_inverse).GetEntries());
    EXPECT_EQ(Mvx::GA::MapToComplement<Mvx::GA::CLeftDualSign>(a).GetEntries(), Gp(i, a).GetEntries());
  }
}

/// The meet's dual keeps negligible coefficients (nothing is pruned).
TEST(Duals, DualKeepsStoredZeros) {
  const auto a = Make<MV4>({{1, 0.0}, {2, 1e-13}});
  EXPECT_EQ(Mvx::GA::Dual(a).GetEntries(), (MV4::Container{{13, -1e-13}, {14, 0.0}}));
}

}  // namespace
