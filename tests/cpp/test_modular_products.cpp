// The modular product's fast paths against their definitions: the reducer
// against HalfSpaceMod, wide sums against exact 128-bit residues, and the
// accumulated product against the pair loop that reduces every term and sum.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "mvx/core/core.hpp"
#include "mvx/modular/half_space.hpp"
#include "mvx/modular/modular_products.hpp"
#include "tests/cpp/kernel_instances.hpp"

namespace {

using Mvx::CHalfSpaceReducer;
using Mvx::HalfSpaceMod;
using Mvx::GA::BladeId;
using MV10 = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<10, 0>>;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

const std::vector<std::int64_t> kModuli = {
    1, 2, 3, 4, 5, 7, 97, 65537, 2147483647, 2147483648, 2147483649, 4294967294, 4294967295};

/// Values at the ends of the int64 range and around the multiples and halves of m.
std::vector<std::int64_t> EdgeValues(std::int64_t m) {
  std::vector<std::int64_t> values = {0, 1, -1, kMin, kMin + 1, kMax, kMax - 1};
  for (const std::int64_t base : {m, m / 2, 2 * m, kMax - kMax % m, kMin + (-(kMin % m))}) {
    for (std::int64_t delta = -2; delta <= 2; ++delta) {
      if ((delta > 0 && base > kMax - delta) || (delta < 0 && base < kMin - delta)) continue;
      values.push_back(base + delta);
      if (base + delta != kMin) values.push_back(-(base + delta));
    }
  }
  return values;
}

TEST(HalfSpaceReducer, EqualsHalfSpaceModForEveryModulusAndValue) {
  std::mt19937_64 rng(16);
  for (const std::int64_t m : kModuli) {
    const CHalfSpaceReducer reduce(m);
    for (const std::int64_t x : EdgeValues(m)) ASSERT_EQ(reduce(x), HalfSpaceMod(x, m)) << x << " mod " << m;
    for (int n = 0; n < 20000; ++n) {
      const auto x = static_cast<std::int64_t>(rng());
      ASSERT_EQ(reduce(x), HalfSpaceMod(x, m)) << x << " mod " << m;
    }
  }
  const CHalfSpaceReducer none(0);
  for (const std::int64_t x : EdgeValues(7)) EXPECT_EQ(none(x), x);
}

TEST(HalfSpaceReducer, ValuesWhereTheCentredSumLeaves64Bits) {
  // The reducer adds H + m floor(2^63 / m), H = floor((m - 1) / 2), to x and
  // takes another way where that sum leaves 0 .. 2^64 - 1: both sides of
  // both edges, and every value within 3m of the ends of the int64 range.
  for (const std::int64_t m : kModuli) {
    const CHalfSpaceReducer reduce(m);
    const __int128 offset = (m - 1) / 2 + static_cast<__int128>(m) * ((static_cast<__int128>(1) << 63) / m);
    const __int128 low = -offset, high = (static_cast<__int128>(1) << 64) - 1 - offset;
    std::vector<std::int64_t> values;
    for (const __int128 edge : {low, high}) {
      for (int delta = -2; delta <= 2; ++delta) {
        if (edge + delta >= kMin && edge + delta <= kMax)
          values.push_back(static_cast<std::int64_t>(edge + delta));
      }
    }
    for (std::int64_t j = 0; j < std::min<std::int64_t>(3 * m, 4000); ++j) {
      values.push_back(kMin + j);
      values.push_back(kMax - j);
    }
    for (const std::int64_t x : values) ASSERT_EQ(reduce(x), HalfSpaceMod(x, m)) << x << " mod " << m;
  }
}

TEST(HalfSpaceReducer, OfSmallEqualsHalfSpaceModOverItsRange) {
  // The range is that of y - a b for residues y, a, b: |x| <= 2^62 + 2^32.
  constexpr std::int64_t kEnd = (std::int64_t{1} << 62) + (std::int64_t{1} << 32);
  std::mt19937_64 rng(19);
  std::uniform_int_distribution<std::int64_t> within(-kEnd, kEnd);
  for (const std::int64_t m : kModuli) {
    const CHalfSpaceReducer reduce(m);
    std::vector<std::int64_t> values = {kEnd, -kEnd, kEnd - 1, -kEnd + 1};
    for (const std::int64_t x : EdgeValues(m)) {
      if (x >= -kEnd && x <= kEnd) values.push_back(x);
    }
    for (int n = 0; n < 20000; ++n) values.push_back(n % 2 ? within(rng) : within(rng) >> (n % 64));
    for (const std::int64_t x : values) ASSERT_EQ(reduce.OfSmall(x), HalfSpaceMod(x, m)) << x << " mod " << m;
  }
  EXPECT_EQ(CHalfSpaceReducer(0).OfSmall(-12), -12);
}

/// The half-space residue of an exact 128-bit value.
std::int64_t WideResidue(__int128 value, std::int64_t m) {
  auto r = static_cast<std::int64_t>(value % m);
  if (r < 0) r += m;
  return r > m / 2 ? r - m : r;
}

TEST(HalfSpaceReducer, ReducesSumsBeyondTheInt64Range) {
  std::mt19937_64 rng(17);
  const std::vector<std::int64_t> highs = {0, -1, 1, -2, 2, kMin, kMax, kMin / 3, kMax / 5};
  for (const std::int64_t m : kModuli) {
    const CHalfSpaceReducer reduce(m);
    for (int n = 0; n < 4000; ++n) {
      const std::int64_t high = n < 2000 ? highs[static_cast<std::size_t>(n) % highs.size()]
                                         : static_cast<std::int64_t>(rng()) >> (n % 64);
      const std::uint64_t low = n % 7 == 0 ? ~std::uint64_t{0} * static_cast<std::uint64_t>(n % 3) : rng();
      const __int128 value = static_cast<__int128>(high) * (static_cast<__int128>(1) << 64) + low;
      ASSERT_EQ(reduce.OfWide(high, low), WideResidue(value, m)) << high << ":" << low << " mod " << m;
    }
  }
  EXPECT_EQ(CHalfSpaceReducer(0).OfWide(5, 7), 7);
}

/// The product by its definition: every term reduced, every sum reduced as it grows.
MV10 PairByPair(const MV10& a, const MV10& b, std::int64_t m) {
  MV10 result(0);
  for (const auto& [i, x] : a) {
    for (const auto& [j, y] : b) {
      const std::int64_t signed_x = Mvx::GA::CBlade<10, 0>::ReorderingSign(i, j) < 0
                                        ? HalfSpaceMod(Mvx::WrapNeg(HalfSpaceMod(x, m)), m)
                                        : HalfSpaceMod(x, m);
      const std::int64_t term = HalfSpaceMod(Mvx::WrapMul(signed_x, y), m);
      if (term == 0) continue;
      const std::int64_t* sum = result.Find(i ^ j);
      result.Set(i ^ j, sum ? HalfSpaceMod(Mvx::WrapAdd(*sum, term), m) : term);
    }
  }
  result.Prune();
  return result;
}

using Entries = std::vector<std::pair<BladeId, std::int64_t>>;
Entries EntriesOf(const MV10& mv) { return Entries(mv.begin(), mv.end()); }

/// Random operands of 1 to 48 entries: small, 31-bit, full 64-bit values or
/// the ends of the range, ids below and beyond the algebra.
class COperands {
 public:
  explicit COperands(std::uint64_t seed) : rng_(seed) {}

  MV10 Next() {
    MV10 mv;
    const int count = std::uniform_int_distribution<int>(1, 48)(rng_);
    const int kind = std::uniform_int_distribution<int>(0, 3)(rng_);
    const bool beyond = rng_() % 5 == 0;
    for (int n = 0; n < count; ++n) {
      const BladeId id = beyond && n % 3 == 0 ? static_cast<BladeId>(1024 + rng_() % 5000)
                                              : static_cast<BladeId>(rng_() % (n % 2 ? 16 : 1024));
      mv.Set(id, Value(kind));
    }
    return mv;
  }

 private:
  std::int64_t Value(int kind) {
    const auto bits = static_cast<std::int64_t>(rng_());
    switch (kind) {
      case 0:
        return bits % 101;
      case 1:
        return bits >> 32;
      case 2:
        return bits;
      default: {
        const std::int64_t ends[] = {kMin, kMin + 1, kMax, kMax - 1, 1LL << 32, -(1LL << 32), 0};
        return ends[static_cast<std::uint64_t>(bits) % 7];
      }
    }
  }

  std::mt19937_64 rng_;
};

TEST(GeometricProductMod, AccumulatedSumsEqualThePairByPairDefinition) {
  COperands operands(18);
  std::vector<std::int64_t> moduli = kModuli;
  moduli.push_back(0);
  for (int trial = 0; trial < 3000; ++trial) {
    const MV10 a = operands.Next();
    const MV10 b = operands.Next();
    const std::int64_t m = moduli[static_cast<std::size_t>(trial) % moduli.size()];
    ASSERT_EQ(EntriesOf(Mvx::GA::GeometricProductMod(a, b, m)), EntriesOf(PairByPair(a, b, m)))
        << "trial " << trial << " mod " << m;
  }
}

TEST(GeometricProductMod, SumsOfProductsThatFitButAddUpBeyondInt64) {
  // Each product q 2^32 < 2^63 lies within the arithmetic's limit, but 11 of
  // them on one blade exceed the int64 range: the sums must stay exact.
  constexpr std::int64_t m = 4294967295;
  constexpr std::int64_t q = m / 2;
  MV10 a, b;
  for (BladeId k = 1; k < 1024; k <<= 1) a.Set(k, q);
  for (BladeId k = 1; k < 1024; k <<= 1) b.Set(k, std::int64_t{1} << 32);
  a.Set(0, q);
  b.Set(0, std::int64_t{1} << 32);
  const __int128 sum = static_cast<__int128>(11) * q * (std::int64_t{1} << 32);
  const MV10 result = Mvx::GA::GeometricProductMod(a, b, m);
  ASSERT_NE(result.Find(0), nullptr);
  EXPECT_EQ(*result.Find(0), WideResidue(sum, m));
  EXPECT_EQ(EntriesOf(result), EntriesOf(PairByPair(a, b, m)));
}

/// a b modulo m by its definition in exact arithmetic: each coefficient the
/// residue of the 128-bit sum of sign(i, j) x y over the pairs landing on it
/// (|x y| < 2^95 for the operands below).
Entries ExactProductMod(const MV10& a, const MV10& b, std::int64_t m) {
  std::vector<std::pair<BladeId, __int128>> sums;
  for (const auto& [i, x] : a) {
    for (const auto& [j, y] : b) {
      const __int128 term = static_cast<__int128>(Mvx::GA::CBlade<10, 0>::ReorderingSign(i, j)) * x * y;
      auto at = std::find_if(sums.begin(), sums.end(), [k = i ^ j](const auto& s) { return s.first == k; });
      if (at == sums.end()) {
        sums.emplace_back(i ^ j, term);
      } else {
        at->second += term;
      }
    }
  }
  Entries result;
  for (const auto& [k, sum] : sums) {
    if (WideResidue(sum, m) != 0) result.emplace_back(k, WideResidue(sum, m));
  }
  std::sort(result.begin(), result.end());
  return result;
}

TEST(GeometricProductMod, SumsAtTheEdgeOfTheInt64Path) {
  // n left terms floor(m / 2) (reduced as they stand) on the scalar and the
  // vectors, n right terms y: the scalar sums n floor(m / 2) y, and each other
  // blade two such products. Sums stay in int64 while
  // y <= floor((2^63 - 1) / n / floor(m / 2)); one more and the scalar's sum
  // leaves it. No m here divides 2^64, so a wrapped sum has another residue.
  struct CCase {
    std::int64_t m;
    std::size_t n;
    int beyond;  // 0 just inside, 1 just beyond
    int sign;    // of y
  };
  std::vector<CCase> cases;
  for (const std::int64_t m : {std::int64_t{3}, std::int64_t{6}, std::int64_t{97}, std::int64_t{65537},
                               std::int64_t{65538}, std::int64_t{4294967295}, std::int64_t{4294967294}}) {
    for (const std::size_t n : {std::size_t{3}, std::size_t{11}}) {
      for (const int beyond : {0, 1}) cases.push_back({m, n, beyond, m % 4 == 1 ? -1 : 1});
    }
  }
  const std::vector<BladeId> blades = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
  for (const CCase& c : cases) {
    const std::int64_t half = c.m / 2;
    const auto n = static_cast<std::int64_t>(c.n);
    const std::int64_t y = c.sign * (kMax / n / half + c.beyond);
    MV10 a, b;
    for (std::size_t t = 0; t < c.n; ++t) {
      a.Set(blades[t], half);
      b.Set(blades[t], y);
    }
    const Entries expected = ExactProductMod(a, b, c.m);
    EXPECT_EQ(EntriesOf(Mvx::GA::GeometricProductMod(a, b, c.m)), expected)
        << "mod " << c.m << ", " << c.n << " terms, y = " << y;
    // The case lies where it says: the scalar's sum just within, or just beyond, int64.
    const __int128 scalar = static_cast<__int128>(n) * half * y;
    EXPECT_EQ(scalar > kMax || scalar < -static_cast<__int128>(kMax), c.beyond == 1) << "mod " << c.m;
  }
}

}  // namespace
