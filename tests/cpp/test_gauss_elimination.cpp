/*
 * Tests the linear solver, whose steps run in a fixed order: GaussElimination, then
 * TriangularBackSub, then SortRows. Elimination fills a row index list with the pivot order and
 * reduces A and Y in place. Back substitution leaves the solution for unknown i in row list[i] of
 * Y, and SortRows gathers those rows into natural order. Failures come back as status codes (1
 * singular, 2 inconsistent, 4 no inverse) or as thrown errors whose texts are compared through
 * ErrorText. Further tests pin the pivot rule, the fused row update, independence from storage
 * order and an integer modulo-five policy.
 */
#include <gtest/gtest.h>

#include "tests/cpp/error_text.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mvx/algorithms/gauss_elimination.hpp"
#include "mvx/products/tensor.hpp"

namespace {

using Mvx::GA::CMatrix;
using Mvx::GA::GaussElimination;
using Mvx::GA::RowIndexList;
using Mvx::GA::SortRows;
using Mvx::GA::TriangularBackSub;
using Matrix = CMatrix<double>;

// Takes the column count from the first row, so the list must not be empty and every row must be
// as long as the first.
Matrix MakeMatrix(std::initializer_list<std::initializer_list<double>> rows) {
  Matrix m;
  m.SetSize(rows.size(), rows.begin()->size());
  std::uint64_t r = 0;
  for (const auto& row : rows) {
    std::uint64_t c = 0;
    for (const double v : row) m(r, c++) = v;
    ++r;
  }
  return m;
}

using MvxTest::ErrorText;

/// Runs the three routines; the solution rows in natural order, or the status.
struct Solve {
  // Zero on success, otherwise the first nonzero code, from elimination or from back substitution.
  Mvx::GA::EliminationStatus status;
  // Left empty when status is nonzero.
  Matrix solution;
};

// Takes both matrices by value, so the caller's A and Y survive the in-place elimination and can
// be reused to check the residual afterwards. Back substitution only runs after a zero elimination
// status.
Solve SolveSystem(Matrix a, Matrix y) {
  RowIndexList list;
  Mvx::GA::EliminationStatus status = GaussElimination(list, a, y);
  if (status == 0) status = TriangularBackSub(list, a, y);
  if (status != 0) return {status, {}};
  return {status, SortRows(list, y)};
}

TEST(GaussElimination, OverdeterminedSystemIsConsistentOrNot) {
  // x0 = 1, x1 = 1, x0 + x1 = y2: after elimination the third right-hand
  // side is y2 - 2.
  const Matrix a = MakeMatrix({{1, 0}, {0, 1}, {1, 1}});
  // With y2 = 2 the surplus third row reduces to 0 = 0, so the system counts as solved.
  const Solve consistent = SolveSystem(a, MakeMatrix({{1}, {1}, {2}}));
  ASSERT_EQ(consistent.status, 0);
  // SortRows returns every row of Y, so the surplus third row is still present next to the two
  // unknowns.
  EXPECT_EQ(consistent.solution.GetRowCount(), 3u);
  EXPECT_EQ(consistent.solution(0, 0), 1.0);
  EXPECT_EQ(consistent.solution(1, 0), 1.0);

  Matrix a2 = a;
  Matrix y2 = MakeMatrix({{1}, {1}, {3}});
  RowIndexList list;
  // With y2 = 3 the third right-hand side becomes 3 - 2 = 1, which is nonzero, so the status is
  // inconsistent.
  EXPECT_EQ(GaussElimination(list, a2, y2), Mvx::GA::kEliminationInconsistent);
}

// The only column is eliminated by row 0, which leaves row 1 as a surplus row. Its NaN right-hand
// side is not equal to zero, so it counts as a contradiction, which is code 2.
TEST(GaussElimination, NaNRightHandSideBeyondTheColumnsIsInconsistent) {
  Matrix a = MakeMatrix({{1}, {0}});
  Matrix y = MakeMatrix({{1}, {std::numeric_limits<double>::quiet_NaN()}});
  RowIndexList list;
  EXPECT_EQ(GaussElimination(list, a, y), 2);
}

// A later row becomes the pivot only when its magnitude is strictly greater than the current best.
// Ties therefore keep the earlier list position, NaN loses every comparison, and the two signed
// zeros both have magnitude 0.
TEST(GaussElimination, PivotIsTheFirstStrictlyGreatestMagnitude) {
  struct Case {
    std::vector<double> column;
    std::uint64_t pivot_row;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {{2.0, -2.0, 1.0}, 0},  // tie: the earlier list position wins
      {{1.0, -2.0, 2.0}, 1},  // tie below the first row
      {{nan, 1.0, -1.0}, 1},  // NaN never wins
      {{0.0, -0.0, 3.0}, 2},
  };
  for (const Case& c : cases) {
    Matrix a;
    a.SetSize(3, 1);
    for (std::uint64_t r = 0; r < 3; ++r) a(r, 0) = c.column[r];
    Matrix y;
    y.SetSize(3, 1);
    RowIndexList list;
    // The status is ignored here; only the first list entry, the pivot of column 0, is checked.
    GaussElimination(list, a, y);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], c.pivot_row) << c.column[0] << " " << c.column[1] << " " << c.column[2];
  }
}

// Covers three singular cases: proportional rows, where pivot 2 with factor 0.5 leaves 2 - 0.5 * 4
// = 0 in the second column; a first column of +0 and -0; and a first column of NaN and 0, where
// neither entry beats magnitude 0.
TEST(GaussElimination, SingularColumnsReturnOne) {
  for (const Matrix& a : {MakeMatrix({{1, 2}, {2, 4}}), MakeMatrix({{0, 1}, {-0.0, 2}}),
                          MakeMatrix({{std::numeric_limits<double>::quiet_NaN(), 1}, {0, 1}})}) {
    Matrix m = a;
    Matrix y = MakeMatrix({{1}, {1}});
    RowIndexList list;
    EXPECT_EQ(GaussElimination(list, m, y), Mvx::GA::kEliminationSingular);
  }
}

// Row 1 wins with 4 > 1, and its factor for row 0 is 1 / 4 = 0.25. Row 0 becomes 2 - 3 * 0.25 =
// 1.25 with right-hand side 5 - 6 * 0.25 = 3.5. The eliminated entry is stored as exactly 0, and
// the pivot row is not divided by 4.
TEST(GaussElimination, PivotRowIsNotScaledAndEliminatedEntriesAreZero) {
  Matrix a = MakeMatrix({{1, 2}, {4, 3}});
  Matrix y = MakeMatrix({{5}, {6}});
  RowIndexList list;
  ASSERT_EQ(GaussElimination(list, a, y), 0);
  EXPECT_EQ(list, (RowIndexList{1, 0}));
  EXPECT_EQ(a(1, 0), 4.0);
  EXPECT_EQ(a(1, 1), 3.0);
  EXPECT_EQ(a(0, 0), 0.0);
  EXPECT_EQ(a(0, 1), 2.0 - 3.0 * 0.25);
  EXPECT_EQ(y(0, 0), 5.0 - 6.0 * 0.25);
}

// Two rows in A against three in Y throws. An empty Y has zero rows, so it is refused the same
// way.
TEST(GaussElimination, RowCountsMustAgree) {
  Matrix a = MakeMatrix({{1, 0}, {0, 1}});
  Matrix y = MakeMatrix({{1}, {1}, {1}});
  RowIndexList list;
  EXPECT_EQ(ErrorText([&] { GaussElimination(list, a, y); }),
            "GaussElimination, line 93: Row dimensions of the two matrices given differ.");
  Matrix empty;
  EXPECT_EQ(ErrorText([&] { GaussElimination(list, a, empty); }),
            "GaussElimination, line 93: Row dimensions of the two matrices given differ.");
}

// A 2 x 3 system has no square triangle to substitute into, so it throws instead of returning a
// status.
TEST(TriangularBackSub, MoreColumnsThanRowsIsRefused) {
  Matrix a = MakeMatrix({{1, 2, 3}, {4, 5, 6}});
  Matrix y = MakeMatrix({{1}, {1}});
  const RowIndexList list{0, 1};
  EXPECT_EQ(ErrorText([&] { TriangularBackSub(list, a, y); }),
            "TriangularBackSub, line 258: Column dimension higher than row dimension.");
}

// Both signed zeros on the diagonal give kEliminationNoInverse. The solvable case runs upward: y1
// = 16 / 8 = 2 first, then y0 = (8 - 4 * 2) / 2 = 0. A keeps its entries.
TEST(TriangularBackSub, ZeroDiagonalReturnsFourAndLeavesAUnchanged) {
  for (const double diagonal : {0.0, -0.0}) {
    Matrix a = MakeMatrix({{1, 2}, {0, diagonal}});
    Matrix y = MakeMatrix({{1}, {1}});
    const RowIndexList list{0, 1};
    EXPECT_EQ(TriangularBackSub(list, a, y), Mvx::GA::kEliminationNoInverse);
  }
  Matrix a = MakeMatrix({{2, 4}, {0, 8}});
  Matrix y = MakeMatrix({{8}, {16}});
  const RowIndexList list{0, 1};
  ASSERT_EQ(TriangularBackSub(list, a, y), 0);
  EXPECT_EQ(y(1, 0), 2.0);
  EXPECT_EQ(y(0, 0), 0.0);  // (8 - 4 * 2) / 2
  EXPECT_EQ(a.GetData(), MakeMatrix({{2, 4}, {0, 8}}).GetData());
}

// A list that is shorter than the row count, and a list naming row 7 of a two-row matrix, both
// produce some error text.
TEST(TriangularBackSub, ListMustNameTheRowsOfTheMatrix) {
  Matrix a = MakeMatrix({{1, 0}, {0, 1}});
  Matrix y = MakeMatrix({{1}, {1}});
  EXPECT_NE(ErrorText([&] { TriangularBackSub(RowIndexList{0}, a, y); }), "<no error>");
  EXPECT_NE(ErrorText([&] { TriangularBackSub(RowIndexList{0, 7}, a, y); }), "<no error>");
}

// The list must be as long as the row count and name only existing rows. Result row i is input row
// list[i], so {1, 0} gives {2, 1}. An empty list on an empty matrix gives an empty result.
TEST(SortRows, ListLengthMustEqualTheRowCount) {
  Matrix y = MakeMatrix({{1}, {2}});
  EXPECT_EQ(ErrorText([&] { SortRows(RowIndexList{0, 1, 2}, y); }),
            "SortRows, line 350: Row index list size is not equal to matrix row count.");
  EXPECT_NE(ErrorText([&] { SortRows(RowIndexList{0, 2}, y); }), "<no error>");
  const Matrix sorted = SortRows(RowIndexList{1, 0}, y);
  EXPECT_EQ(sorted.GetData(), (std::vector<double>{2, 1}));
  Matrix empty;
  EXPECT_EQ(SortRows(RowIndexList{}, empty).GetElementCount(), 0u);
}

/// The row update rounds once per element, as std::fma does, also where it
/// uses the processor's fused instruction: for a = 1 + 2^-30, b = 1 - 2^-30,
/// y = 1 the unfused y - a b is 0 and the fused one 2^-60.
TEST(GaussElimination, RowUpdatesAreFusedMultiplySubtracts) {
  // Every third element, starting with i = 0, uses the pair from the comment above, so y[0] must
  // be exactly 2^-60 for each length. The other elements are random and compared against std::fma.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  const double a0 = 1.0 + std::ldexp(1.0, -30), b = 1.0 - std::ldexp(1.0, -30);
  for (const std::uint64_t n : {1u, 3u, 4u, 15u, 16u, 33u}) {
    std::vector<double> y(n), a(n), expected(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      a[i] = i % 3 == 0 ? a0 : value(rng);
      y[i] = i % 3 == 0 ? 1.0 : value(rng);
      expected[i] = std::fma(-a[i], b, y[i]);
    }
    // Updates y[i] to y[i] - a[i] * b in place for n elements, as the expected values show.
    Mvx::GA::CFloatingEliminationArithmetic<double>{}.MultiplySubtractRow(y.data(), a.data(), b, n);
    EXPECT_EQ(y, expected);
    EXPECT_EQ(y[0], std::ldexp(1.0, -60));
  }
}

// Twenty systems: sizes 1..7 with 1..3 right-hand-side columns, all entries random in -3..3. Each
// A x is compared with Y to 1e-9. The fixed seed makes the nonsingular status reproducible.
TEST(GaussElimination, RandomSystemsAreSolved) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  for (int trial = 0; trial < 20; ++trial) {
    const std::uint64_t n = 1 + static_cast<std::uint64_t>(trial % 7);
    const std::uint64_t k = 1 + static_cast<std::uint64_t>(trial % 3);
    Matrix a;
    a.SetSize(n, n);
    Matrix y;
    y.SetSize(n, k);
    for (double& v : a.GetData()) v = value(rng);
    for (double& v : y.GetData()) v = value(rng);
    const Solve solved = SolveSystem(a, y);
    ASSERT_EQ(solved.status, 0);
    for (std::uint64_t r = 0; r < n; ++r) {
      for (std::uint64_t c = 0; c < k; ++c) {
        double sum = 0;
        for (std::uint64_t j = 0; j < n; ++j) sum += a(r, j) * solved.solution(j, c);
        EXPECT_NEAR(sum, y(r, c), 1e-9);
      }
    }
  }
}

// The two matrices hold the same values, but one stores them by column. The solutions must be
// bit-identical, so the arithmetic must not depend on the storage order.
TEST(GaussElimination, ColumnMajorInputIsSolvedLikeRowMajor) {
  const Matrix a = MakeMatrix({{0, 2, 1}, {1, 1, 0}, {3, 0, 1}});
  const Matrix y = MakeMatrix({{5}, {3}, {5}});
  Matrix a_cm = Matrix::MakeColumnMajor();
  a_cm.SetSize(3, 3);
  for (std::uint64_t r = 0; r < 3; ++r)
    for (std::uint64_t c = 0; c < 3; ++c) a_cm(r, c) = a(r, c);
  Matrix y_cm = Matrix::MakeColumnMajor();
  y_cm.SetSize(3, 1);
  for (std::uint64_t r = 0; r < 3; ++r) y_cm(r, 0) = y(r, 0);
  const Solve row_major = SolveSystem(a, y);
  const Solve column_major = SolveSystem(a_cm, y_cm);
  ASSERT_EQ(row_major.status, 0);
  ASSERT_EQ(column_major.status, 0);
  EXPECT_EQ(row_major.solution.GetData(), column_major.solution.GetData());
}

/// Arithmetic modulo 5 in the range -2 .. 2, through the policy interface.
struct CModFiveArithmetic {
  // Maps every integer into -2..2, for example -7: the remainder is -2, adding 5 gives 3, and 3 >
  // 2 gives -2.
  static std::int64_t Reduce(std::int64_t v) {
    std::int64_t r = v % 5;
    if (r < 0) r += 5;
    return r > 2 ? r - 5 : r;
  }
  // Negates in unsigned arithmetic, so the most negative value also yields its magnitude. The
  // magnitude is not reduced, so a raw 5 has magnitude 5.
  std::uint64_t Magnitude(std::int64_t v) const {
    const auto u = static_cast<std::uint64_t>(v);
    return v < 0 ? 0u - u : u;
  }
  // Searches -2..2 for q with d q = 1 (mod 5). For example, d = 3 gives q = 2, since 6 reduces to
  // 1. When d reduces to 0 it returns false and leaves q untouched.
  bool Inverse(std::int64_t d, std::int64_t& q) const {
    for (std::int64_t candidate = -2; candidate <= 2; ++candidate) {
      if (Reduce(Reduce(d) * candidate) == 1) {
        q = candidate;
        return true;
      }
    }
    return false;
  }
  std::int64_t Multiply(std::int64_t a, std::int64_t b) const { return Reduce(a * b); }
  std::int64_t MultiplySubtract(std::int64_t y, std::int64_t a, std::int64_t b) const {
    return Reduce(y - a * b);
  }
};

// Row 1 pivots (3 > 1), and the inverse of 3 is 2, so the factor is 2 and a(0, 1) = 2 - 4 * 2 =
// -6, which reduces to -1. The result x = (-2, -1) checks out: -2 + 2 * -1 = -4, which is 1 mod 5,
// and 3 * -2 + 4 * -1 = -10, which is 0 mod 5.
TEST(GaussElimination, IntegerPolicyRunsTheSameSteps) {
  CMatrix<std::int64_t> a;
  a.SetSize(2, 2);
  a(0, 0) = 1;
  a(0, 1) = 2;
  a(1, 0) = 3;
  a(1, 1) = 4;
  CMatrix<std::int64_t> y;
  y.SetSize(2, 1);
  y(0, 0) = 1;
  RowIndexList list;
  const CModFiveArithmetic mod5;
  ASSERT_EQ(GaussElimination(list, a, y, mod5), 0);
  EXPECT_EQ(list, (RowIndexList{1, 0}));
  EXPECT_EQ(a(0, 1), -1);
  ASSERT_EQ(TriangularBackSub(list, a, y, mod5), 0);
  const CMatrix<std::int64_t> x = SortRows(list, y);
  EXPECT_EQ(x.GetData(), (std::vector<std::int64_t>{-2, -1}));

  // A 1 x 1 pivot without a row below is only inverted by the back substitution.
  CMatrix<std::int64_t> five;
  five.SetSize(1, 1);
  five(0, 0) = 5;
  CMatrix<std::int64_t> one;
  one.SetSize(1, 1);
  one(0, 0) = 1;
  // The raw 5 has nonzero magnitude, so it becomes the pivot. Elimination returns 0 because no row
  // lies below it, while back substitution finds that 5 reduces to 0 and has no inverse.
  ASSERT_EQ(GaussElimination(list, five, one, mod5), 0);
  EXPECT_EQ(TriangularBackSub(list, five, one, mod5), Mvx::GA::kEliminationNoInverse);
}

}  // namespace
