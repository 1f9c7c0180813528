#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "mvx/core/core.hpp"
#include "mvx/modular/half_space.hpp"
#include "mvx/modular/modular_elimination.hpp"
#include "mvx/modular/modular_products.hpp"
#include "mvx/products/tensor.hpp"

namespace {

using Mvx::HalfSpaceMod;
using Mvx::ModInverse;
using Mvx::GA::BladeId;
using Mvx::GA::CMatrix;
using Mvx::GA::Extent;
using Mvx::GA::RowIndexList;
using MV10 = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<10, 0>>;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

/// True when r is the half-space member of x's class modulo m >= 1.
bool IsHalfSpaceResidue(std::int64_t r, std::int64_t x, std::int64_t m) {
  const std::int64_t low = -((m - 1) / 2);
  const std::int64_t high = m / 2;
  const __int128 difference = static_cast<__int128>(x) - r;
  return low <= r && r <= high && difference % m == 0;
}

MV10 Make(std::initializer_list<std::pair<BladeId, std::int64_t>> entries) {
  MV10 mv;
  for (const auto& [k, v] : entries) mv.Set(k, v);
  return mv;
}

std::vector<std::pair<BladeId, std::int64_t>> Entries(const MV10& mv) { return {mv.begin(), mv.end()}; }

TEST(HalfSpaceMod, TableOfResidues) {
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cases = {
      {7, 5, 2},
      {8, 5, -2},
      {-3, 5, 2},
      {-8, 5, 2},
      {2, 4, 2},
      {-2, 4, 2},
      {3, 4, -1},
      {-3, 4, 1},
      {9, 1, 0},
      {-9, 1, 0},
      {5, 2, 1},
      {-5, 2, 1},
      {4, 2, 0},
      {-4, 2, 0},
      {kMin, 1, 0},
      {kMin, 2, 0},
      {kMax, 2, 1},
      {0, 4294967295, 0},
      {2147483647, 4294967295, 2147483647},
      {2147483648, 4294967295, -2147483647},
      {2147483648, 4294967294, -2147483646},
  };
  for (const auto& [x, m, expected] : cases) {
    EXPECT_EQ(HalfSpaceMod(x, m), expected) << x << " mod " << m;
  }
}

TEST(HalfSpaceMod, ZeroModulusLeavesValuesUnchanged) {
  for (const std::int64_t x : {std::int64_t{0}, std::int64_t{-7}, std::int64_t{12}, kMin, kMax}) {
    EXPECT_EQ(HalfSpaceMod(x, 0), x);
  }
}

TEST(HalfSpaceMod, RandomValuesLandInTheRangeOfTheirClass) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::int64_t> value(kMin, kMax);
  std::uniform_int_distribution<std::int64_t> modulus(1, 4294967295);
  for (int trial = 0; trial < 20000; ++trial) {
    const std::int64_t x = trial % 7 == 0 ? (trial % 2 ? kMin : kMax) : value(rng);
    const std::int64_t m = trial % 5 == 0 ? static_cast<std::int64_t>(trial % 9 + 1) : modulus(rng);
    ASSERT_TRUE(IsHalfSpaceResidue(HalfSpaceMod(x, m), x, m)) << x << " mod " << m;
  }
}

TEST(ModInverse, TableOfInverses) {
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::optional<std::int64_t>>> cases = {
      {3, 7, -2},  {-2, 7, 3},  {1, 7, 1},
      {-1, 7, -1}, {4, 11, 3},  {4, 10, {}},
      {3, 10, -3}, {1, 2, 1},   {0, 2, {}},
      {0, 7, {}},  {2, 4, {}},  {-2, 4, {}},
      {5, 5, {}},  {6, 5, {}},  {0, 1, {}},
      {2, 0, {}},  {-2, 0, {}}, {1, 0, 1},
      {-1, 0, -1}, {0, 0, {}},  {2, 4294967295, -2147483647},
  };
  for (const auto& [d, m, expected] : cases) {
    EXPECT_EQ(ModInverse(d, m), expected) << d << " mod " << m;
  }
}

TEST(ModInverse, InverseExistsExactlyForCoprimeResidues) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<std::int64_t> modulus(2, 2147483647);
  std::uniform_int_distribution<std::int64_t> small(2, 60);
  for (int trial = 0; trial < 20000; ++trial) {
    const std::int64_t m = trial % 3 == 0 ? small(rng) : modulus(rng);
    // Half of the operands share a factor with m by construction.
    std::int64_t d = std::uniform_int_distribution<std::int64_t>(kMin / 4, kMax / 4)(rng);
    if (trial % 2 == 0) d = HalfSpaceMod(d, m) * std::gcd(m, small(rng));
    d = HalfSpaceMod(d, m);
    const std::optional<std::int64_t> v = ModInverse(d, m);
    const bool coprime = d != 0 && std::gcd(d, m) == 1;
    ASSERT_EQ(v.has_value(), coprime) << d << " mod " << m;
    if (!v) continue;
    ASSERT_TRUE(IsHalfSpaceResidue(*v, *v, m));
    ASSERT_EQ(HalfSpaceMod(static_cast<std::int64_t>((static_cast<__int128>(d) * *v) % m), m), 1 % m)
        << d << " mod " << m;
  }
}

TEST(GeometricProductMod, TableOfProducts) {
  struct CCase {
    MV10 a, b;
    std::int64_t m;
    std::vector<std::pair<BladeId, std::int64_t>> expected;
  };
  const std::vector<CCase> cases = {
      {Make({{1, 2}}), Make({{1, 3}}), 5, {{0, 1}}},
      {Make({{1, 2}}), Make({{1, 3}}), 3, {}},
      {Make({{1, 1}}), Make({{2, 1}}), 7, {{3, 1}}},
      {Make({{2, 1}}), Make({{1, 1}}), 7, {{3, -1}}},
      {Make({{1, 1}, {2, 1}}), Make({{1, 2}, {2, 3}}), 5, {{3, 1}}},
      {Make({{1, 1}, {2, 1}}), Make({{1, 2}, {2, 3}}), 0, {{0, 5}, {3, 1}}},
      {Make({}), Make({{1, 2}}), 5, {}},
      {Make({{1, 2}}), Make({}), 5, {}},
      {Make({{1, 4}}), Make({{1, 4}}), 1, {}},
      // -kMin = 2^63 = -1 (mod 3) although the negation wraps to kMin = 1 (mod 3).
      {Make({{3, kMin}}), Make({{3, -1}}), 3, {{0, 1}}},
      {Make({{1, kMin}}), Make({{1, 1}}), 3, {{0, 1}}},
      // The negated residue -2 of an even modulus is reduced again to 2.
      {Make({{2, 2}}), Make({{1, 1}}), 4, {{3, 2}}},
      // 3 (2^63 - 1) does not fit in 64 bits: the product wraps in two's complement.
      {Make({{0, 3}}),
       Make({{0, kMax}}),
       7,
       {{0,
         HalfSpaceMod(static_cast<std::int64_t>(std::uint64_t{3} * static_cast<std::uint64_t>(kMax)), 7)}}},
  };
  for (const CCase& c : cases) {
    EXPECT_EQ(Entries(Mvx::GA::GeometricProductMod(c.a, c.b, c.m)), c.expected) << "mod " << c.m;
  }
}

TEST(GeometricProductMod, EqualsTheReducedPlainProduct) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<BladeId> blade(0, 1023);
  std::uniform_int_distribution<std::int64_t> value(-1000000, 1000000);
  std::uniform_int_distribution<std::int64_t> modulus(1, 4294967295);
  for (int trial = 0; trial < 60; ++trial) {
    MV10 a, b;
    for (int n = 0; n < 40; ++n) a.Set(blade(rng), value(rng));
    for (int n = 0; n < 40; ++n) b.Set(blade(rng), value(rng));
    const std::int64_t m = trial % 4 == 0 ? trial % 13 + 1 : modulus(rng);
    MV10 plain;
    Mvx::GA::AccumulateGeometricProduct(a, plain, b);
    MV10 expected;
    for (const auto& [k, v] : plain) {
      if (HalfSpaceMod(v, m) != 0) expected.AppendAscending(k, HalfSpaceMod(v, m));
    }
    const MV10 result = Mvx::GA::GeometricProductMod(a, b, m);
    ASSERT_EQ(Entries(result), Entries(expected)) << "mod " << m;
    EXPECT_EQ(result.GetPrecision(), 0);
  }
}

using Rows = std::vector<std::vector<std::int64_t>>;

CMatrix<std::int64_t> MakeMatrix(const Rows& rows) {
  CMatrix<std::int64_t> m;
  m.SetSize(rows.size(), rows.empty() ? 0 : rows[0].size());
  for (Extent r = 0; r < rows.size(); ++r) {
    for (Extent c = 0; c < rows[r].size(); ++c) m(r, c) = rows[r][c];
  }
  return m;
}

Rows ToRows(const CMatrix<std::int64_t>& m) {
  Rows rows(m.GetRowCount());
  for (Extent r = 0; r < m.GetRowCount(); ++r) {
    for (Extent c = 0; c < m.GetColumnCount(); ++c) rows[r].push_back(m(r, c));
  }
  return rows;
}

/// Status of the elimination, then of the back substitution when it succeeded.
struct CSolve {
  Mvx::GA::EliminationStatus elimination, back_substitution;
  RowIndexList list;
  Rows a, solution;
};

CSolve Solve(const Rows& a_rows, const Rows& y_rows, std::int64_t m) {
  CMatrix<std::int64_t> a = MakeMatrix(a_rows);
  CMatrix<std::int64_t> y = MakeMatrix(y_rows);
  CSolve result{0, -1, {}, {}, {}};
  result.elimination = Mvx::GA::GaussElimination(result.list, a, y, m);
  result.a = ToRows(a);
  if (result.elimination != 0) return result;
  result.back_substitution = Mvx::GA::TriangularBackSub(result.list, a, y, m);
  if (result.back_substitution == 0) result.solution = ToRows(Mvx::GA::SortRows(result.list, y));
  return result;
}

TEST(ModularElimination, WorkedSystemModuloFive) {
  const CSolve s = Solve({{1, 2}, {3, 4}}, {{1}, {0}}, 5);
  EXPECT_EQ(s.elimination, 0);
  EXPECT_EQ(s.list, (RowIndexList{1, 0}));
  EXPECT_EQ(s.a, (Rows{{0, -1}, {3, 4}}));
  EXPECT_EQ(s.back_substitution, 0);
  EXPECT_EQ(s.solution, (Rows{{-2}, {-1}}));
}

TEST(ModularElimination, StatusTable) {
  struct CCase {
    Rows a, y;
    std::int64_t m;
    Mvx::GA::EliminationStatus elimination, back_substitution;
  };
  const std::vector<CCase> cases = {
      // A pivot without an inverse fails only when a row lies below it.
      {{{2, 4}, {1, 3}}, {{1}, {1}}, 4, 4, -1},
      {{{5}}, {{1}}, 5, 0, 4},
      // A zero column is singular although the next column would be fine.
      {{{0, 1}, {0, 2}}, {{1}, {1}}, 7, 1, -1},
      // The largest entry, a multiple of m, is the pivot though 1 has an inverse.
      {{{1, 1}, {14, 1}}, {{1}, {1}}, 7, 4, -1},
      // More rows than columns: consistent (also unreduced) and inconsistent right-hand sides.
      {{{1}, {3}}, {{2}, {6}}, 7, 0, 0},
      {{{1}, {3}}, {{2}, {5}}, 7, 2, -1},
      {{{1}, {3}}, {{2}, {13}}, 7, 0, 0},
      // Modulus 0: integer arithmetic, only 1 and -1 invertible.
      {{{1, 2}, {1, 3}}, {{5}, {7}}, 0, 0, 0},
      {{{1, 2}, {3, 4}}, {{1}, {0}}, 0, 4, -1},
      {{{1, 2}, {-1, 2}}, {{1}, {0}}, 0, 0, 4},
      // Modulus 1: every value reduces to 0.
      {{{1}}, {{1}}, 1, 0, 4},
  };
  for (const CCase& c : cases) {
    const CSolve s = Solve(c.a, c.y, c.m);
    EXPECT_EQ(s.elimination, c.elimination) << "mod " << c.m << " first row " << c.a[0][0];
    EXPECT_EQ(s.back_substitution, c.back_substitution) << "mod " << c.m << " first row " << c.a[0][0];
  }
  EXPECT_EQ(Solve({{1, 2}, {1, 3}}, {{5}, {7}}, 0).solution, (Rows{{1}, {2}}));
}

TEST(ModularElimination, RecoversRandomSolutions) {
  std::mt19937_64 rng(17);
  std::uniform_int_distribution<std::int64_t> entry(-2147483647, 2147483647);
  std::uniform_int_distribution<std::int64_t> modulus(2, 2147483647);
  std::uniform_int_distribution<std::size_t> size(1, 8);
  int solved = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t n = size(rng);
    const std::int64_t m = trial % 2 ? 2147483647 : modulus(rng);  // 2^31 - 1 is prime
    Rows a(n, std::vector<std::int64_t>(n)), y(n, std::vector<std::int64_t>(1)),
        x(n, std::vector<std::int64_t>(1));
    for (auto& row : a) {
      for (auto& v : row) v = entry(rng);
    }
    for (auto& row : x) row[0] = HalfSpaceMod(entry(rng), m);
    for (std::size_t r = 0; r < n; ++r) {
      __int128 sum = 0;
      for (std::size_t c = 0; c < n; ++c) sum += static_cast<__int128>(a[r][c]) * x[c][0];
      y[r][0] = static_cast<std::int64_t>(sum % m);
    }
    const CSolve s = Solve(a, y, m);
    if (s.elimination != 0 || s.back_substitution != 0) {
      // Possible only when the pivots met a factor of m (never for the prime).
      ASSERT_NE(m, 2147483647);
      continue;
    }
    ASSERT_EQ(s.solution, x) << "mod " << m;
    ++solved;
  }
  EXPECT_GT(solved, 200);
}

}  // namespace
