#include <gtest/gtest.h>

#include "tests/cpp/error_text.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mvx/core/core.hpp"
#include "tests/cpp/kernel_instances.hpp"

namespace {

using Mvx::GA::BladeId;
using MV4 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<4, 0>>;
using MV10 = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<10, 0>>;
// Floating point at D = 10, where products of few pairs skip the accumulator.
using MVD10 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<10, 0>>;

using MvxTest::ErrorText;

TEST(Precision, DefaultsAreTheDocumentedValues) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(MV4().GetPrecision()), 0x3D719799812DEA11u);
  EXPECT_EQ(MV10().GetPrecision(), 0);
  EXPECT_EQ(MV4().GetBladeCount(), 0u);
}

template <class T>
struct CNegligibleCase {
  T value;
  T precision;
  bool negligible;
};

/// The negligible test at one (value, precision) pair, as the precision base,
/// AddCoefficient and the product kernels (a product of one term, a term
/// straight into the product accumulator) each apply it.
template <class MV>
void ExpectNegligibleTable(const std::vector<CNegligibleCase<typename MV::Coefficient>>& table) {
  using T = typename MV::Coefficient;
  for (const auto& [v, p, negligible] : table) {
    SCOPED_TRACE(testing::Message() << "value " << v << ", precision " << p);
    EXPECT_EQ(Mvx::IsNegligibleAt(v, p), negligible);
    EXPECT_EQ(Mvx::IsNegligibleByRange(v, p), negligible);
    MV direct(p);
    EXPECT_EQ(direct.IsNegligible(v), negligible);
    direct.AddCoefficient(3, v);
    EXPECT_EQ(direct.GetBladeCount(), negligible ? 0u : 1u);
    MV x, one, product(p);
    x.Set(3, v);
    one.Set(0, T{1});
    Mvx::GA::AccumulateGeometricProduct(x, product, one);
    EXPECT_EQ(product.GetBladeCount(), negligible ? 0u : 1u);
    MV accumulated(p);
    Mvx::GA::CProductAccumulator<MV> accumulator(accumulated, 1);
    accumulator.Add(3, v);
    accumulator.Add(MV::Blade::kAlgebraDim + 3, v);
    accumulator.Finish();
    EXPECT_EQ(accumulated.GetBladeCount(), negligible ? 0u : 2u);
  }
}

TEST(Precision, NegligibleTestAtTheBoundariesOfFloatingValues) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMax = std::numeric_limits<double>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double p = std::bit_cast<double>(std::uint64_t{0x3D719799812DEA11});
  const double above = std::nextafter(p, 1.0);
  const std::vector<CNegligibleCase<double>> table{
      // The default precision: both bounds are included, NaN never is.
      {0.0, p, true},
      {-0.0, p, true},
      {p, p, true},
      {-p, p, true},
      {tiny, p, true},
      {above, p, false},
      {-above, p, false},
      {1.0, p, false},
      {-1.0, p, false},
      {kInf, p, false},
      {-kInf, p, false},
      {nan, p, false},
      {-nan, p, false},
      // Zero precisions (either sign): only the two zeros.
      {0.0, 0.0, true},
      {-0.0, 0.0, true},
      {tiny, 0.0, false},
      {-tiny, 0.0, false},
      {0.0, -0.0, true},
      {-0.0, -0.0, true},
      {tiny, -0.0, false},
      {nan, 0.0, false},
      // A negative precision: nothing, not even zero.
      {0.0, -1.0, false},
      {-0.0, -1.0, false},
      {-1.0, -1.0, false},
      {1.0, -1.0, false},
      {0.0, -kInf, false},
      {kInf, -kInf, false},
      {-kInf, -kInf, false},
      // A NaN precision: nothing.
      {0.0, nan, false},
      {-0.0, nan, false},
      {1.0, nan, false},
      {nan, nan, false},
      // Huge precisions: the largest finite value and the infinite one.
      {kMax, kMax, true},
      {-kMax, kMax, true},
      {kInf, kMax, false},
      {-kInf, kMax, false},
      {kInf, kInf, true},
      {-kInf, kInf, true},
      {kMax, kInf, true},
      {nan, kInf, false},
  };
  ExpectNegligibleTable<MV4>(table);
  ExpectNegligibleTable<MVD10>(table);
}

TEST(Precision, NegligibleTestAtTheBoundariesOfIntegers) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  ExpectNegligibleTable<MV10>({
      // The default precision 0: exactly 0.
      {0, 0, true},
      {1, 0, false},
      {-1, 0, false},
      {kMin, 0, false},
      {kMax, 0, false},
      {1, 1, true},
      {-1, 1, true},
      {2, 1, false},
      {-2, 1, false},
      // Negative precisions: nothing, not even 0.
      {0, -1, false},
      {-1, -1, false},
      {1, -1, false},
      {0, kMin + 1, false},
      {kMax, kMin + 1, false},
      {kMin + 1, kMin + 1, false},
      // The most negative precision is its own negation: only itself.
      {kMin, kMin, true},
      {0, kMin, false},
      {kMin + 1, kMin, false},
      {kMax, kMin, false},
      // The largest precision: everything but the most negative value.
      {kMax, kMax, true},
      {kMin + 1, kMax, true},
      {0, kMax, true},
      {kMin, kMax, false},
      {kMax - 1, kMax - 1, true},
      {kMax, kMax - 1, false},
      {kMin + 1, kMax - 1, false},
  });
}

TEST(AddCoefficient, BoundsOfThePrecisionAreNegligible) {
  const double p = std::bit_cast<double>(std::uint64_t{0x3D719799812DEA11});
  MV4 mv;
  mv.AddCoefficient(1, p);
  mv.AddCoefficient(1, -p);
  mv.AddCoefficient(1, -0.0);
  EXPECT_EQ(mv.GetBladeCount(), 0u);
  mv.AddCoefficient(2, std::nextafter(p, 1.0));
  mv.AddCoefficient(3, -std::nextafter(p, 1.0));
  EXPECT_EQ(mv.GetBladeCount(), 2u);
}

TEST(AddCoefficient, SumsStayStoredAndNaNIsKept) {
  MV4 mv;
  mv.AddCoefficient(5, 1.0);
  mv.AddCoefficient(5, -1.0);
  ASSERT_NE(mv.Find(5), nullptr);
  EXPECT_EQ(*mv.Find(5), 0.0);
  mv.AddCoefficient(6, std::numeric_limits<double>::quiet_NaN());
  mv.Prune();
  EXPECT_EQ(mv.Find(5), nullptr);
  ASSERT_NE(mv.Find(6), nullptr);
  EXPECT_TRUE(std::isnan(*mv.Find(6)));
}

TEST(AddCoefficient, IntegerSumsWrap) {
  MV10 mv;
  mv.AddCoefficient(1, 0);
  EXPECT_EQ(mv.GetBladeCount(), 0u);
  mv.AddCoefficient(1, std::numeric_limits<std::int64_t>::max());
  mv.AddCoefficient(1, 1);
  EXPECT_EQ(mv.GetValue(1), std::numeric_limits<std::int64_t>::min());
}

TEST(GetValue, AbsentBladeIsAOneLineLocatedError) {
  MV4 mv;
  mv.Set(2, 0.0);
  EXPECT_EQ(mv.GetValue(2), 0.0);
  EXPECT_EQ(ErrorText([&] { mv.GetValue(3); }), "GetValue, line 266: Invalid blade index");
}

TEST(ErrorText, EachWrappingLevelAddsOneLine) {
  MV4 mv;
  const auto text = ErrorText([&] {
    Mvx::GuardLevel("Outer", 20, "outer failed",
                    [&] { Mvx::GuardLevel("Inner", 1255, "inner failed", [&] { return mv.GetValue(7); }); });
  });
  EXPECT_EQ(text,
            "GetValue, line 266: Invalid blade index\n"
            "Inner, line 1255: inner failed\n"
            "Outer, line 20: outer failed");
}

TEST(ErrorText, OtherStandardExceptionsBecomeRuntimeErrorsWithTheirText) {
  const auto text = ErrorText([] {
    Mvx::GuardLevel("operator()", 7, "lambda failed", []() -> int { throw std::out_of_range("oops"); });
  });
  EXPECT_EQ(text, "oops\noperator(), line 7: lambda failed");
}

int BruteForceSign(unsigned d, BladeId l, BladeId r) {
  int count = 0;
  for (unsigned i = 1; i < d; ++i) count += std::popcount(((l >> i) & r) & ((1u << d) - 1));
  return (count & 1) ? -1 : 1;
}

TEST(ReorderingSign, MatchesThePairCountAndIgnoresHighBits) {
  for (BladeId l = 0; l < 1024; l += 7) {
    for (BladeId r = 0; r < 1024; r += 3) {
      ASSERT_EQ((Mvx::GA::CBlade<10, 0>::ReorderingSign(l, r)), BruteForceSign(10, l, r)) << l << " " << r;
    }
  }
  for (BladeId l = 0; l < 16; ++l) {
    for (BladeId r = 0; r < 16; ++r) {
      ASSERT_EQ((Mvx::GA::CBlade<4, 0>::ReorderingSign(l | 0x30, r | 0x50)), BruteForceSign(4, l, r));
    }
  }
}

/// Reference geometric product: every term through AddCoefficient.
template <class MV, class Rule>
MV ReferenceProduct(const MV& x, const MV& y) {
  MV r;
  for (const auto& [l, a] : x) {
    for (const auto& [k, b] : y) {
      if (Rule::Pairs(l, k)) r.AddCoefficient(l ^ k, MV::Blade::ReorderingSign(l, k) * a * b);
    }
  }
  return r;
}

TEST(Kernels, IndexedAccumulationIsBitIdenticalToAddCoefficient) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int trial = 0; trial < 50; ++trial) {
    MV4 x, y;
    for (BladeId k = 0; k < 16; ++k) {
      if (rng() % 4 != 0) x.Set(k, value(rng));
      if (rng() % 4 != 0) y.Set(k, value(rng));
    }
    // An id beyond the algebra takes the side path.
    if (trial % 5 == 0) x.Set(37, value(rng));
    MV4 gp;
    Mvx::GA::AccumulateGeometricProduct(x, gp, y);
    const MV4 expected = ReferenceProduct<MV4, Mvx::GA::CGeometricRule>(x, y);
    ASSERT_EQ(gp.GetBladeCount(), expected.GetBladeCount());
    auto it = expected.begin();
    for (const auto& [k, v] : gp) {
      ASSERT_EQ(k, it->first);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(it->second));
      ++it;
    }
  }
}

/// Entries of two multivectors equal id for id and bit for bit.
template <class MV>
void ExpectSameEntries(const MV& actual, const MV& expected) {
  ASSERT_EQ(actual.GetBladeCount(), expected.GetBladeCount());
  auto it = expected.begin();
  for (const auto& [k, v] : actual) {
    ASSERT_EQ(k, it->first);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(it->second)) << k;
    ++it;
  }
}

/// Feeds one long sequence of terms both to the accumulator and, term by
/// term, to AddCoefficient of a copy of the same starting result. Most new
/// ids beyond the algebra arrive ascending, some at random places; terms
/// revisit earlier ids, land below 2^D, or are negligible (at the bounds of
/// the precision). The result grows past 65,535 entries.
template <class MV, class Value>
void CompareAccumulatorWithAddCoefficient(std::uint32_t seed, Value value) {
  using T = typename MV::Coefficient;
  constexpr BladeId kDim = MV::Blade::kAlgebraDim;
  std::mt19937 rng(seed);
  MV start;
  start.Set(1, value(rng));
  start.Set(kDim - 1, T{0});
  start.Set(kDim + 5, value(rng));
  start.Set(0x40000000u, value(rng));
  MV expected = start;
  MV actual = start;
  std::vector<BladeId> used{1, kDim + 5};
  BladeId next = kDim + 6;
  const T precision = actual.GetPrecision();
  Mvx::GA::CProductAccumulator<MV> accumulator(actual, 16);
  for (int i = 0; i < 130000; ++i) {
    const auto choice = static_cast<unsigned>(rng() % 100);
    BladeId k;
    if (choice < 62) {
      k = next;
      next += 1 + static_cast<BladeId>(rng() % 3);
    } else if (choice < 85) {
      k = used[rng() % used.size()];
    } else if (choice < 93) {
      // The upper half of the ids below 2^D first arrives after 65,535 entries.
      k = static_cast<BladeId>(rng() % (kDim / 2)) + (i >= 120000 ? kDim / 2 : 0);
    } else {
      k = kDim + static_cast<BladeId>(rng() % (0x7FFFFFFFu - kDim));
    }
    used.push_back(k);
    T term = value(rng);
    if (choice % 10 == 0) term = (choice & 1) ? precision : Mvx::WrapNeg(precision);
    expected.AddCoefficient(k, term);
    accumulator.Add(k, term);
  }
  accumulator.Finish();
  ASSERT_GT(expected.GetBladeCount(), 65535u);
  ExpectSameEntries(actual, expected);
}

TEST(Accumulator, AnyNumberOfEntriesGivesTheSumsOfAddCoefficient) {
  CompareAccumulatorWithAddCoefficient<MV4>(11, [](std::mt19937& rng) {
    // Magnitudes from about 1e-18 to 1e3: some are negligible, sums round.
    const double magnitude =
        std::ldexp(static_cast<double>(rng() % 1000) + 0.5, -static_cast<int>(rng() % 60));
    return (rng() & 1) ? magnitude : -magnitude;
  });
  CompareAccumulatorWithAddCoefficient<MV10>(12, [](std::mt19937& rng) {
    // Full 64-bit values: sums wrap.
    return static_cast<std::int64_t>((std::uint64_t{rng()} << 32) | rng()) >> (rng() % 64);
  });
}

double NaNWithPayload(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(Arithmetic, AFixedNaNDecidesSumsAndProducts) {
  const double a = NaNWithPayload(0x7FF8000000000001u);
  const double b = NaNWithPayload(0xFFF8000000000002u);
  const double signalling = NaNWithPayload(0x7FF0000000000003u);
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  EXPECT_EQ(bits(Mvx::AddTerm(a, b)), bits(b));  // the term's NaN first
  EXPECT_EQ(bits(Mvx::AddTerm(b, a)), bits(a));
  EXPECT_EQ(bits(Mvx::AddTerm(a, 1.0)), bits(a));
  EXPECT_EQ(bits(Mvx::AddTerm(1.0, signalling)), 0x7FF8000000000003u);  // quieted
  EXPECT_EQ(bits(Mvx::MulFirstNaN(a, b)), bits(a));
  EXPECT_EQ(bits(Mvx::MulFirstNaN(b, a)), bits(b));
  EXPECT_EQ(bits(Mvx::MulFirstNaN(2.0, b)), bits(b));
  // A NaN of non-NaN operands is the one the processor's sum gives at run
  // time. The operands are unknown to the compiler, so that neither side can
  // be folded at compile time, where inf - inf may get other bits.
  const volatile double opaque_inf = std::numeric_limits<double>::infinity();
  const double inf = opaque_inf;
  const double minus_inf = -opaque_inf;
  EXPECT_EQ(bits(Mvx::AddTerm(inf, minus_inf)), bits(inf + minus_inf));
  EXPECT_EQ(Mvx::AddTerm(0.5, 0.25), 0.75);
}

/// The kernels' NaN rule on every path: each product takes the NaN of the
/// right factor's coefficient first, each sum the NaN of the later term.
template <class MV>
void ExpectTheNaNRule() {
  const double p1 = NaNWithPayload(0x7FF8000000000001u);
  const double n2 = NaNWithPayload(0xFFF8000000000002u);
  for (const BladeId beyond : {0u, MV::Blade::kAlgebraDim}) {
    for (const bool indexed : {false, true}) {
      MV x, y;
      x.Set(1 | beyond, p1);
      x.Set(2 | beyond, n2);
      y.Set(1, n2);
      y.Set(2, 1.0);
      if (indexed) {
        for (const BladeId k : {4u, 8u, 12u, 13u, 14u, 15u}) {
          x.Set(k, 0.0);
          y.Set(k, 0.0);
        }
      }
      MV r;
      Mvx::GA::AccumulateGeometricProduct(x, r, y);
      // Blade 0 (or 2^D): p1 n2 = n2 (the right factor's NaN), then + n2 e2 e2 = n2: the later term.
      const double scalar = r.GetValue(beyond);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(scalar), 0xFFF8000000000002u) << beyond << indexed;
      // Blade 3 (or 2^D + 3): p1 e1 e2 = p1, then n2 e2 n2 e1 = -(n2) = 0x7FF8...2, the later term.
      const double bivector = r.GetValue(3 | beyond);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(bivector), 0x7FF8000000000002u) << beyond << indexed;
    }
  }
}

TEST(Kernels, NaNBitsFollowOneRuleOnEveryPath) {
  ExpectTheNaNRule<MV4>();
  ExpectTheNaNRule<MVD10>();
}

TEST(Kernels, FiniteOperandsReachOnlyTheDefaultNaN) {
  // Terms that overflow to +inf and -inf cancel to the default NaN; a NaN
  // elsewhere in the operand (another path through the kernel) changes no bit.
  MV4 x, y;
  x.Set(1, 1e300);
  x.Set(2, 1e300);
  y.Set(1, 1e300);
  y.Set(2, -1e300);
  MV4 finite, with_nan;
  Mvx::GA::AccumulateGeometricProduct(x, finite, y);
  x.Set(8, std::numeric_limits<double>::quiet_NaN());
  Mvx::GA::AccumulateGeometricProduct(x, with_nan, y);
  const double inf = std::numeric_limits<double>::infinity();
  const volatile double minus_inf = -inf;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(finite.GetValue(0)), std::bit_cast<std::uint64_t>(inf + minus_inf));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(with_nan.GetValue(0)),
            std::bit_cast<std::uint64_t>(finite.GetValue(0)));
  EXPECT_EQ(finite.GetValue(3), -inf);
}

TEST(Kernels, InnerProductZeroesTheExistingResult) {
  MV4 r, a, b;
  r.Set(9, 5.0);
  a.Set(1, 1.0);
  b.Set(3, 1.0);
  Mvx::GA::InnerProduct(r, a, b);
  EXPECT_EQ(r.GetValue(9), 0.0);
  EXPECT_EQ(r.GetValue(2), 1.0);
}

// With both flags the involution-product rule J-signs all of R after its
// loops, so a value that R brought along would be signed too.
TEST(KernelsDeathTest, BothFlagsRefuseAResultHoldingValuesInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  MV4 r, e1;
  r.Set(3, 5.0);
  e1.Set(1, 1.0);
  EXPECT_DEATH(Mvx::GA::GeometricProductConj(r, e1, true, e1, true), "both flags");
  // A kernel written R = ... sets R's values to 0 first, so it takes the same R.
  Mvx::GA::GeometricProductRev(r, e1, true, e1, true);
  EXPECT_EQ(r.GetValue(0), 1.0);
  EXPECT_EQ(r.GetValue(3), 0.0);
#endif
}

TEST(Kernels, ReversedProductsAgreeWithExplicitReverses) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> value(-4, 4);
  for (int trial = 0; trial < 30; ++trial) {
    MV10 a, b;
    for (int i = 0; i < 10; ++i) {
      a.Set(static_cast<BladeId>(rng() % 1024), value(rng));
      b.Set(static_cast<BladeId>(rng() % 1024), value(rng));
    }
    for (const bool fa : {false, true}) {
      for (const bool fb : {false, true}) {
        MV10 r, expected;
        Mvx::GA::GeometricProductRev(r, a, fa, b, fb);
        Mvx::GA::AccumulateGeometricProduct(fa ? a.GetReverse() : a, expected, fb ? b.GetReverse() : b);
        r.Prune();
        expected.Prune();
        ASSERT_EQ(r.GetEntries(), expected.GetEntries()) << fa << fb;
      }
    }
    MV10 reversed, expected;
    Mvx::GA::AccumulateGeometricProductReversed(a, reversed, b);
    Mvx::GA::AccumulateGeometricProduct(b, expected, a.GetReverse());
    reversed.Prune();
    expected.Prune();
    ASSERT_EQ(reversed.GetEntries(), expected.GetEntries());
  }
}

TEST(Division, IntegerDivisionTruncatesAndNeverTraps) {
  MV10 mv;
  mv.Set(1, 7);
  mv.Set(2, -7);
  mv.Set(3, 1);
  mv.Set(4, std::numeric_limits<std::int64_t>::min());
  const MV10 half = mv / std::int64_t{2};
  EXPECT_EQ(half.GetValue(1), 3);
  EXPECT_EQ(half.GetValue(2), -3);
  EXPECT_EQ(half.GetValue(3), 0);
  // Outside the domain: x / 0 gives 0, the most negative value / -1 wraps to itself.
  const MV10 by_zero = mv / std::int64_t{0};
  EXPECT_EQ(by_zero.GetValue(1), 0);
  EXPECT_EQ(by_zero.GetBladeCount(), 4u);
  const MV10 by_minus_one = mv / std::int64_t{-1};
  EXPECT_EQ(by_minus_one.GetValue(4), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(by_minus_one.GetValue(1), -7);
}

TEST(Division, FloatingDivisionIsIeee) {
  MV4 mv;
  mv.Set(0, 1.0);
  mv.Set(1, -2.0);
  mv.Set(2, 0.0);
  const MV4 q = mv / 0.0;
  EXPECT_EQ(q.GetValue(0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(q.GetValue(1), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(q.GetValue(2)));
}

TEST(Involutions, HighIdsFollowTheirOwnSignRules) {
  MV4 mv;
  mv.Set(16, 1.0);
  mv.Set(48, 1.0);
  EXPECT_EQ(mv.GetReverse().GetValue(48), -1.0);
  EXPECT_EQ(mv.GetConjugate().GetValue(48), 1.0);
  EXPECT_EQ(mv.GetReverse().GetValue(16), 1.0);
}

TEST(VersorProduct, StagesDropTermsAtTheirOwnPrecision) {
  MV4 v, x;
  v.Set(1, 1e-7);
  x.Set(2, 1.0);
  EXPECT_EQ(Mvx::GA::VersorProduct(v, x).GetBladeCount(), 0u);
  v.Set(1, 1.0);
  const MV4 r = Mvx::GA::VersorProduct(v, x);
  EXPECT_EQ(r.GetValue(2), -1.0);
}

}  // namespace
