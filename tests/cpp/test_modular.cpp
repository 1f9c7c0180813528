/*
 * Tests integer residues and the modular solver built on them. HalfSpaceMod maps x into -(m-1)/2
 * .. m/2, with m = 0 leaving x alone. ModInverse and ModInverseOfReduced return inverses inside
 * that range. GeometricProductMod and the modular GaussElimination and TriangularBackSub reduce
 * each stored value with it. Fixed tables pin single values, and random trials check the defining
 * properties. ReferenceSolve restates elimination and back substitution step by step with wrapping
 * arithmetic. CSystems generates matrices of several value kinds so that the library can be
 * compared with ReferenceSolve for many moduli, including 0, 1, moduli wider than 32 bits and
 * negative ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/cpp/kernel_instances.hpp"

namespace {

using Mvx::HalfSpaceMod;
using Mvx::ModInverse;
using Mvx::GA::BladeId;
using Mvx::GA::CMatrix;
using Mvx::GA::Extent;
using Mvx::GA::RowIndexList;
using MV10 = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<10, 0>>;

// Extremes used to provoke overflow in reductions, negations and products.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

/// True when r is the half-space member of x's class modulo m >= 1.
bool IsHalfSpaceResidue(std::int64_t r, std::int64_t x, std::int64_t m) {
  // For m = 5 the range is -2..2; for m = 4 it is -1..2, so the upper end is inclusive for even
  // moduli.
  const std::int64_t low = -((m - 1) / 2);
  const std::int64_t high = m / 2;
  // The difference is taken in 128 bits because x - r can leave the int64 range, for example with
  // x = kMin and r > 0.
  const __int128 difference = static_cast<__int128>(x) - r;
  return low <= r && r <= high && difference % m == 0;
}

// Sets the listed coefficients in order.
MV10 Make(std::initializer_list<std::pair<BladeId, std::int64_t>> entries) {
  MV10 mv;
  for (const auto& [k, v] : entries) mv.Set(k, v);
  return mv;
}

// Copies the entries in iteration order, so that results can be compared as plain vectors.
std::vector<std::pair<BladeId, std::int64_t>> Entries(const MV10& mv) { return {mv.begin(), mv.end()}; }

// Sample rows: 8 mod 5 gives -2. Both 2 and -2 mod 4 give 2, the inclusive upper end. Modulus 2
// uses the range 0..1, so 5 and -5 give 1. Modulus 1 sends everything to 0. 2^31 mod 2^32 - 1 lies
// above the upper end 2^31 - 1, so it becomes 2^31 - (2^32 - 1) = -2147483647.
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

// Every seventh trial uses an extreme value (kMin on odd trials, kMax on even ones), and every
// fifth trial a modulus from 1 to 9.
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

// Sample rows: 3 * -2 = -6, which is 1 mod 7. 4 mod 10 shares the factor 2 with the modulus, so it
// has no inverse. 5 and 0 reduce to zero and have none. Modulus 0 is plain integers, where only 1
// and -1 invert. 2 * -2147483647 = -(2^32 - 2), which is 1 mod 2^32 - 1.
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
    // On even trials d is multiplied by gcd(m, s) for a random small s, a factor that is shared
    // with m unless the gcd is 1.
    if (trial % 2 == 0) d = HalfSpaceMod(d, m) * std::gcd(m, small(rng));
    d = HalfSpaceMod(d, m);
    const std::optional<std::int64_t> v = ModInverse(d, m);
    // An inverse must exist exactly when d is nonzero and coprime to m; the gcd decides that
    // independently of ModInverse.
    const bool coprime = d != 0 && std::gcd(d, m) == 1;
    ASSERT_EQ(v.has_value(), coprime) << d << " mod " << m;
    if (!v) continue;
    // Called with the same value twice, the helper only checks that the inverse lies in the
    // reduced range.
    ASSERT_TRUE(IsHalfSpaceResidue(*v, *v, m));
    // The product d v is formed in 128 bits and reduced; the result must be the residue of 1.
    ASSERT_EQ(HalfSpaceMod(static_cast<std::int64_t>((static_cast<__int128>(d) * *v) % m), m), 1 % m)
        << d << " mod " << m;
  }
}

TEST(ModInverse, OfReducedValuesAgreesWithTheDefinition) {
  // Every residue of small moduli, random ones of large (odd and even) moduli.
  std::mt19937_64 rng(7);
  for (std::int64_t m = 2; m <= 300; ++m) {
    // Walks every d from -(m >> 1) to m >> 1. For even m this includes -m/2, one below the reduced
    // range, for example -2 when m = 4.
    for (std::int64_t d = -(m >> 1); d <= (m >> 1); ++d) {
      ASSERT_EQ(Mvx::ModInverseOfReduced(d, m), ModInverse(d, m)) << d << " mod " << m;
    }
  }
  for (const std::int64_t m :
       {std::int64_t{65536}, std::int64_t{65537}, std::int64_t{2147483647}, std::int64_t{2147483648},
        std::int64_t{3221225472}, std::int64_t{4294967294}, std::int64_t{4294967295}}) {
    std::uniform_int_distribution<std::int64_t> residue(-(m >> 1), m >> 1);
    // Besides the random residues, tries both ends of the range, the value just inside the lower
    // end, and the small values ±1, ±2 and 0 for each large modulus.
    for (const std::int64_t d : {-(m >> 1), (m >> 1), -(m >> 1) + 1, std::int64_t{1}, std::int64_t{-1},
                                 std::int64_t{0}, std::int64_t{2}, std::int64_t{-2}}) {
      ASSERT_EQ(Mvx::ModInverseOfReduced(d, m), ModInverse(d, m)) << d << " mod " << m;
    }
    for (int n = 0; n < 20000; ++n) {
      const std::int64_t d = residue(rng);
      ASSERT_EQ(Mvx::ModInverseOfReduced(d, m), ModInverse(d, m)) << d << " mod " << m;
    }
  }
}

// Sample rows: in this algebra e1 e1 = 1, so 2 * 3 = 6 gives 1 mod 5 and drops out entirely mod 3.
// e1 e2 is blade 3 and e2 e1 its negative. (e1 + e2)(2 e1 + 3 e2) = 5 + e12, which keeps the
// scalar 5 only for modulus 0. Zero results are not stored, and modulus 1 leaves nothing.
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
  // Compares the stored (blade, coefficient) pairs, so dropped zeros and the order of entries both
  // matter.
  for (const CCase& c : cases) {
    EXPECT_EQ(Entries(Mvx::GA::GeometricProductMod(c.a, c.b, c.m)), c.expected) << "mod " << c.m;
  }
}

TEST(GeometricProductMod, EqualsTheReducedPlainProduct) {
  std::mt19937_64 rng(3);
  // Blades 0..1023 span the whole ten-dimensional algebra. Coefficients up to 10^6 in at most 40 ×
  // 40 term pairs keep the plain product within int64.
  std::uniform_int_distribution<BladeId> blade(0, 1023);
  std::uniform_int_distribution<std::int64_t> value(-1000000, 1000000);
  std::uniform_int_distribution<std::int64_t> modulus(1, 4294967295);
  for (int trial = 0; trial < 60; ++trial) {
    MV10 a, b;
    for (int n = 0; n < 40; ++n) a.Set(blade(rng), value(rng));
    for (int n = 0; n < 40; ++n) b.Set(blade(rng), value(rng));
    const std::int64_t m = trial % 4 == 0 ? trial % 13 + 1 : modulus(rng);
    MV10 plain;
    // The plain product is computed without a modulus into the empty plain, then reduced entry by
    // entry below.
    Mvx::GA::AccumulateGeometricProduct(a, plain, b);
    MV10 expected;
    for (const auto& [k, v] : plain) {
      // Residues of zero are dropped, and AppendAscending relies on the plain product iterating in
      // ascending blade order.
      if (HalfSpaceMod(v, m) != 0) expected.AppendAscending(k, HalfSpaceMod(v, m));
    }
    const MV10 result = Mvx::GA::GeometricProductMod(a, b, m);
    ASSERT_EQ(Entries(result), Entries(expected)) << "mod " << m;
    // The modular product stores a precision of 0.
    EXPECT_EQ(result.GetPrecision(), 0);
  }
}

using Rows = std::vector<std::vector<std::int64_t>>;

// An empty row list gives a 0 × 0 matrix; the column count comes from the first row.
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
  // back_substitution keeps -1 when elimination failed, so that a test can tell that it did not
  // run.
  Mvx::GA::EliminationStatus elimination, back_substitution;
  RowIndexList list;
  // a is captured after elimination. solution is filled only when both steps return 0.
  Rows a, solution;
};

// Here the modulus is passed directly to the solver calls, not a policy object.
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
  // Row 1 pivots, and 3 * -2 = -6, which is 1 mod 5, so the factor is 1 * -2 = -2. Row 0 becomes 2
  // - 4 * -2 = 10, which is 0, times... rather, the stored row {0, -1} comes from 2 - 4 * 2 = -6
  // with the factor taken as 2, the reduced form of -3; both give the residue -1 for a(0, 1). The
  // solution is x = (-2, -1).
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
  // Sample traces: [[1], [3]] with y = (2, 6) mod 7 pivots on 3, whose inverse is -2, so the
  // factor is -2. The surplus row becomes 2 - 6 * -2 = 14, which is 0, so the system is
  // consistent. With 5 in place of 6 it becomes 12, which is -2, so it is inconsistent. With 13 it
  // becomes 28, which is 0 again. With modulus 0, [[1, 2], [-1, 2]] pivots on row 0 (tie), and 2 -
  // 2 * -1 = 4 is a diagonal entry with no integer inverse. With modulus 1, the raw 1 can pivot,
  // but it reduces to 0 during back substitution.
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
  // With modulus 0 the reduced row is 3 - 2 = 1 with right-hand side 7 - 5 = 2. That gives x1 = 2
  // and then x0 = 5 - 2 * 2 = 1.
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
    // Odd trials use the fixed prime 2^31 - 1; even trials use a random modulus.
    const std::int64_t m = trial % 2 ? 2147483647 : modulus(rng);  // 2^31 - 1 is prime
    Rows a(n, std::vector<std::int64_t>(n)), y(n, std::vector<std::int64_t>(1)),
        x(n, std::vector<std::int64_t>(1));
    for (auto& row : a) {
      for (auto& v : row) v = entry(rng);
    }
    // x is reduced, so a successful solve must return exactly x.
    for (auto& row : x) row[0] = HalfSpaceMod(entry(rng), m);
    for (std::size_t r = 0; r < n; ++r) {
      __int128 sum = 0;
      for (std::size_t c = 0; c < n; ++c) sum += static_cast<__int128>(a[r][c]) * x[c][0];
      // y is A x accumulated in 128 bits and only remaindered, so it may be negative and lie
      // outside the half-space range.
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
  // At least half of the 400 trials must solve.
  EXPECT_GT(solved, 200);
}

/// The modular elimination and back substitution step by step, on plain rows:
/// every product and difference wrapped and then reduced with HalfSpaceMod,
/// the pivot inverted with ModInverse again for every row below it.
struct CReferenceSolve {
  Mvx::GA::EliminationStatus elimination = 0, back_substitution = -1;
  RowIndexList list;
  Rows a, y;
};

CReferenceSolve ReferenceSolve(Rows a, Rows y, std::int64_t modulus) {
  using Mvx::WrapMul;
  using Mvx::WrapSub;
  // A negative modulus is replaced by its wrapped negation, so -7 acts as 7.
  const std::int64_t m = modulus < 0 ? Mvx::WrapNeg(modulus) : modulus;
  const auto reduce = [m](std::int64_t x) { return HalfSpaceMod(x, m); };
  const std::size_t rows = a.size(), columns = a.empty() ? 0 : a[0].size(), rhs = y.empty() ? 0 : y[0].size();
  CReferenceSolve s;
  // The list starts as the identity, and pivot choices swap entries in it.
  for (std::uint64_t i = 0; i < rows; ++i) s.list.push_back(i);
  // Records the status together with A and Y exactly as they stand when the status is decided.
  const auto finish = [&](Mvx::GA::EliminationStatus status) {
    s.elimination = status;
    s.a = a;
    s.y = y;
    return s;
  };
  for (std::size_t k = 0; k < std::min(rows, columns); ++k) {
    std::uint64_t best = 0;
    std::size_t at = k;
    for (std::size_t l = k; l < rows; ++l) {
      // The magnitude is that of the raw, unreduced entry, so a multiple of m can win the pivot
      // and then fail to invert, giving code 4. Only a strictly greater magnitude wins, so the
      // earliest maximum is kept.
      const std::uint64_t magnitude = Mvx::UnsignedMagnitude(a[s.list[l]][k]);
      if (magnitude > best) {
        best = magnitude;
        at = l;
      }
    }
    // Every remaining entry of the column is zero, so the status is singular.
    if (best == 0) return finish(1);
    std::swap(s.list[k], s.list[at]);
    const std::uint64_t p = s.list[k];
    for (std::size_t l = k + 1; l < rows; ++l) {
      const std::uint64_t r = s.list[l];
      // The inverse is computed inside the loop over lower rows. A pivot with no row below it is
      // therefore never inverted here, and the failure code 4 needs a row below.
      const std::optional<std::int64_t> q = ModInverse(reduce(a[p][k]), m);
      if (!q) return finish(4);
      const std::int64_t f = reduce(WrapMul(a[r][k], *q));
      // Only the columns right of k are computed. The eliminated entry is set to 0 afterwards
      // instead of being computed.
      for (std::size_t j = k + 1; j < columns; ++j) a[r][j] = reduce(WrapSub(a[r][j], WrapMul(a[p][j], f)));
      for (std::size_t c = 0; c < rhs; ++c) y[r][c] = reduce(WrapSub(y[r][c], WrapMul(y[p][c], f)));
      a[r][k] = 0;
    }
  }
  // Rows past the last column form equations 0 = y, so any nonzero right-hand side there means the
  // system is inconsistent.
  for (std::size_t l = columns; l < rows; ++l) {
    for (std::size_t c = 0; c < rhs; ++c) {
      if (y[s.list[l]][c] != 0) return finish(2);
    }
  }
  // Stores A after elimination. Back substitution reads A but never writes it, so s.a remains the
  // expected matrix for both steps.
  finish(0);
  // A system with more columns than rows has no back substitution, so back_substitution stays -1.
  if (columns > rows) return s;
  s.back_substitution = 0;
  // Walks the diagonal from the bottom up. Each solved row is scaled by the inverse of its
  // diagonal entry, then subtracted from the rows above it. A failing inverse stops the walk and
  // leaves Y partly solved, which the library must match.
  for (std::size_t g = columns; g-- > 0;) {
    const std::uint64_t r = s.list[g];
    const std::optional<std::int64_t> q = ModInverse(reduce(a[r][g]), m);
    if (!q) {
      s.back_substitution = 4;
      break;
    }
    for (std::size_t c = 0; c < rhs; ++c) y[r][c] = reduce(WrapMul(*q, y[r][c]));
    for (std::size_t j = g; j-- > 0;) {
      for (std::size_t c = 0; c < rhs; ++c) {
        y[s.list[j]][c] = reduce(WrapSub(y[s.list[j]][c], WrapMul(a[s.list[j]][g], y[r][c])));
      }
    }
  }
  s.y = y;
  return s;
}

/// Random systems of every shape for one modulus: entries small (many
/// singular and non-invertible pivots), residues, 31-bit, full 64-bit
/// (wrapping products), near the ends of the range, or multiples of m.
class CSystems {
 public:
  // Owns the generator, so consecutive calls to Next continue one random stream for each modulus.
  CSystems(std::uint64_t seed, std::int64_t m) : rng_(seed), m_(m) {}

  // Fills a rows × columns matrix with values of the given kind, 0 to 5.
  Rows Next(std::size_t rows, std::size_t columns, int kind) {
    Rows result(rows, std::vector<std::int64_t>(columns));
    for (auto& row : result) {
      for (auto& v : row) v = Value(kind);
      // Near the ends of the range, a first column of -1, 0 and 1 makes many
      // factors 0, so that those values are reduced as they stand.
      if (kind == 4) row[0] = static_cast<std::int64_t>(rng_() % 3) - 1;
    }
    return result;
  }

 private:
  std::int64_t Value(int kind) {
    const auto bits = static_cast<std::int64_t>(rng_());
    switch (kind) {
      case 0:
        // Kind 0 gives values -3..3, so zero pivots and shared factors are common.
        return bits % 4;
      case 1:
        // Kind 1 gives reduced residues; when m is 0 or 1, it gives remainders of 1000 instead.
        return m_ > 1 ? HalfSpaceMod(bits, m_) : bits % 1000;
      case 2:
        // Kind 2 is an arithmetic shift that leaves about 31 significant bits and keeps the sign.
        return bits >> 33;
      case 3:
        return bits;
      case 4:  // within 2^33 of the ends of the int64 range
        return bits < 0 ? kMin + (bits & 0x1FFFFFFFF) : kMax - (bits & 0x1FFFFFFFF);
      default:
        // Kind 5 gives m times a value in -4..4, wrapped, plus 1 on about a third of the draws.
        // Each value is therefore a multiple of m or one more than a multiple.
        return Mvx::WrapAdd(Mvx::WrapMul(m_, bits % 5), std::int64_t{bits % 3 == 0 ? 1 : 0});
    }
  }

  std::mt19937_64 rng_;
  std::int64_t m_;
};

TEST(ModularElimination, EqualsTheStepByStepDefinition) {
  // Moduli the module passes (0 .. 2^32 - 1, odd and even) and, for direct
  // callers, magnitudes beyond 32 bits and negative ones (|modulus| is used).
  const std::vector<std::int64_t> moduli = {0,          1,          2,           3,          4,
                                            6,          7,          97,          65537,      2147483647,
                                            2147483648, 4294967294, 4294967295,  4294967296, 1099511627791,
                                            kMax,       -7,         -4294967295, kMin};
  std::uniform_int_distribution<std::size_t> extent(1, 9);
  int batches = 0;
  for (const std::int64_t m : moduli) {
    // The generator for values is seeded from the modulus; a separate generator below picks the
    // shapes.
    CSystems systems(static_cast<std::uint64_t>(m) ^ 23, m);
    std::mt19937_64 rng(static_cast<std::uint64_t>(m) + 1);
    for (int trial = 0; trial < 300; ++trial) {
      const std::size_t rows = extent(rng);
      // One trial in three draws an independent column count; the other trials are square.
      const std::size_t columns = trial % 3 == 0 ? extent(rng) : rows;
      // Cycles through all six value kinds.
      const int kind = trial % 6;
      const Rows a_rows = systems.Next(rows, columns, kind);
      // Y has two columns on odd trials and one on even trials.
      const Rows y_rows = systems.Next(rows, trial % 2 ? 2u : 1u, kind);
      const CReferenceSolve expected = ReferenceSolve(a_rows, y_rows, m);

      CMatrix<std::int64_t> a = MakeMatrix(a_rows);
      CMatrix<std::int64_t> y = MakeMatrix(y_rows);
      RowIndexList list;
      ASSERT_EQ(Mvx::GA::GaussElimination(list, a, y, m), expected.elimination)
          << "mod " << m << " trial " << trial;
      ASSERT_EQ(list, expected.list) << "mod " << m << " trial " << trial;
      ASSERT_EQ(ToRows(a), expected.a) << "mod " << m << " trial " << trial;
      // Back substitution is compared only where the reference ran it: after a successful
      // elimination on a system that is not wider than tall.
      if (expected.elimination != 0 || columns > rows) continue;
      ASSERT_EQ(Mvx::GA::TriangularBackSub(list, a, y, m), expected.back_substitution)
          << "mod " << m << " trial " << trial;
      // A must come out of back substitution unchanged.
      ASSERT_EQ(ToRows(a), expected.a) << "mod " << m << " trial " << trial;
      ASSERT_EQ(ToRows(y), expected.y) << "mod " << m << " trial " << trial;
      // Counts only solved systems with more than one diagonal entry.
      if (expected.back_substitution == 0 && columns > 1) ++batches;
    }
  }
  EXPECT_GT(batches, 1000);  // solved systems with several diagonal elements
}

}  // namespace
