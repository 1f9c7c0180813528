#pragma once
/// Gauss elimination with partial pivoting, back substitution and row
/// sorting for a dense system A X = Y.
///
/// Pivoting permutes a row index list, never the matrix rows: position k of
/// the list names the matrix row that acts as row k of the triangular
/// system. The three routines are one code path for every coefficient type;
/// the arithmetic (pivot magnitude, inverse, product, multiply-subtract)
/// comes from a policy object, see `CFloatingEliminationArithmetic` for
/// ordinary floating point. The modular routines supply their own policy.
///
/// Order of use: GaussElimination; when it returns 0, TriangularBackSub with
/// the same list and matrices; when that returns 0, SortRows(list, Y) is the
/// solution X in natural row order.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace Mvx::GA {

/// Result of GaussElimination and TriangularBackSub; callers test 0 against
/// non-zero. 3 is never produced.
using EliminationStatus = std::int32_t;
inline constexpr EliminationStatus kEliminationSuccess = 0;
/// In some column no remaining row has a non-zero entry.
inline constexpr EliminationStatus kEliminationSingular = 1;
/// More rows than columns, and a right-hand side row beyond the last column
/// is not 0 after elimination.
inline constexpr EliminationStatus kEliminationInconsistent = 2;
/// A pivot or diagonal element has no inverse.
inline constexpr EliminationStatus kEliminationNoInverse = 4;

/// Row index list: list[k] is the matrix row that acts as row k.
using RowIndexList = std::vector<std::uint64_t>;

inline constexpr int kGaussEliminationLine = 93;
inline constexpr int kTriangularBackSubLine = 258;
inline constexpr int kSortRowsLine = 350;

/// Arithmetic policy of the elimination routines for coefficients T.
///
/// A policy `P` offers, as const members:
///   `Magnitude(v)`             a magnitude of the entry v as it stands, for the
///                              pivot search (the first strictly greatest wins,
///                              0 means no pivot); any type ordered by `>` and
///                              comparable with 0;
///   `Inverse(d, q)`            false when d has no inverse, else q := 1 / d
///                              (or its modular counterpart) and true;
///   `Multiply(a, b)`           the product a b (reduced where the arithmetic
///                              reduces);
///   `MultiplySubtract(y, a, b)` y - a b in one step (one rounding, or one
///                              reduction).
template <class P, class T>
concept EliminationArithmetic = requires(const P& p, T v, T& out) {
  { p.Magnitude(v) } -> std::totally_ordered;
  { p.Inverse(v, out) } -> std::same_as<bool>;
  { p.Multiply(v, v) } -> std::same_as<T>;
  { p.MultiplySubtract(v, v, v) } -> std::same_as<T>;
};

/// Ordinary floating-point arithmetic: |v|, 1 / d unless d is exactly 0
/// (so -0.0 has no inverse and NaN has one), y - a b fused.
template <class T>
struct CFloatingEliminationArithmetic {
  static_assert(std::is_floating_point_v<T>);
  T Magnitude(T v) const { return std::fabs(v); }
  bool Inverse(T d, T& q) const {
    if (d == T{0}) return false;
    q = T{1} / d;
    return true;
  }
  T Multiply(T a, T b) const { return a * b; }
  T MultiplySubtract(T y, T a, T b) const { return std::fma(-a, b, y); }
};

namespace Detail {

/// Element (r, c) of a matrix in the row-major axis pair (0, 1).
template <class Matrix>
decltype(auto) At(Matrix& m, std::uint64_t r, std::uint64_t c) {
  return m(r, c);
}

template <class Matrix>
using MatrixCoefficient = std::remove_cvref_t<decltype(At(std::declval<Matrix&>(), 0, 0))>;

/// The list must name rows of an R-row matrix, one entry per row.
inline void CheckRowIndexList(const RowIndexList& list, std::uint64_t rows, std::string_view method, int line) {
  if (list.size() != rows) ThrowLocated(method, line, "Row index list size is not equal to matrix row count.");
  for (const std::uint64_t row : list) {
    if (row >= rows) ThrowLocated(method, line, "Row index list names a row beyond the matrix.");
  }
}

/// Extents of a system A X = Y, both brought to the row-major pair first.
struct CSystemShape {
  std::uint64_t rows;         ///< rows of A
  std::uint64_t columns;      ///< columns of A
  std::uint64_t rhs_columns;  ///< columns of Y
};

template <class Matrix>
CSystemShape NormalizeSystem(Matrix& a, Matrix& y) {
  a.NormalizeAxisOrder();
  y.NormalizeAxisOrder();
  return {a.GetRowCount(), a.GetColumnCount(), y.GetColumnCount()};
}

}  // namespace Detail

/// Forward elimination of A X = Y with partial pivoting through `list`.
///
/// For each column k: the pivot is the first strictly greatest magnitude
/// among the rows at list positions k.., then for every row r below it
/// f = A[r][k] / A[p][k] (as the pivot inverse times the entry) and
/// A[r][j] -= A[p][j] f, Y[r][c] -= Y[p][c] f. The pivot row is not scaled.
template <class Matrix, class Arithmetic>
  requires EliminationArithmetic<Arithmetic, Detail::MatrixCoefficient<Matrix>>
EliminationStatus GaussElimination(RowIndexList& list, Matrix& a, Matrix& y, const Arithmetic& arithmetic) {
  using T = Detail::MatrixCoefficient<Matrix>;
  using Detail::At;
  const auto [rows, columns, rhs_columns] = Detail::NormalizeSystem(a, y);
  if (y.GetRowCount() != rows) {
    ThrowLocated("GaussElimination", kGaussEliminationLine, "Row dimensions of the two matrices given differ.");
  }
  list.resize(rows);
  for (std::uint64_t i = 0; i < rows; ++i) list[i] = i;

  const std::uint64_t steps = rows < columns ? rows : columns;
  for (std::uint64_t k = 0; k < steps; ++k) {
    using Magnitude = decltype(arithmetic.Magnitude(T{}));
    Magnitude best{0};
    std::uint64_t best_position = k;
    for (std::uint64_t l = k; l < rows; ++l) {
      const Magnitude magnitude = arithmetic.Magnitude(At(a, list[l], k));
      if (magnitude > best) {
        best = magnitude;
        best_position = l;
      }
    }
    if (best == Magnitude{0}) return kEliminationSingular;
    if (best_position != k) std::swap(list[k], list[best_position]);
    const std::uint64_t p = list[k];

    for (std::uint64_t l = k + 1; l < rows; ++l) {
      const std::uint64_t r = list[l];
      T q{};
      if (!arithmetic.Inverse(At(a, p, k), q)) return kEliminationNoInverse;
      const T f = arithmetic.Multiply(At(a, r, k), q);
      for (std::uint64_t j = k + 1; j < columns; ++j) {
        At(a, r, j) = arithmetic.MultiplySubtract(At(a, r, j), At(a, p, j), f);
      }
      for (std::uint64_t c = 0; c < rhs_columns; ++c) {
        At(y, r, c) = arithmetic.MultiplySubtract(At(y, r, c), At(y, p, c), f);
      }
      At(a, r, k) = T{0};
    }
  }

  if (columns < rows && rhs_columns > 0) {
    for (std::uint64_t l = columns; l < rows; ++l) {
      for (std::uint64_t c = 0; c < rhs_columns; ++c) {
        if (At(y, list[l], c) != T{0}) return kEliminationInconsistent;
      }
    }
  }
  return kEliminationSuccess;
}

/// Back substitution of the system GaussElimination left, through `list`.
///
/// For g = C-1 .. 0 with r = list[g]: Y[r] := Y[r] / A[r][g], then every row
/// at an earlier list position s loses A[s][g] Y[r]. A is read only; rows at
/// list positions C and beyond are not touched.
template <class Matrix, class Arithmetic>
  requires EliminationArithmetic<Arithmetic, Detail::MatrixCoefficient<Matrix>>
EliminationStatus TriangularBackSub(const RowIndexList& list, Matrix& a, Matrix& y, const Arithmetic& arithmetic) {
  using T = Detail::MatrixCoefficient<Matrix>;
  using Detail::At;
  const auto [rows, columns, rhs_columns] = Detail::NormalizeSystem(a, y);
  if (columns > rows) {
    ThrowLocated("TriangularBackSub", kTriangularBackSubLine, "Column dimension higher than row dimension.");
  }
  // Every row the loops below address must exist in A and in Y.
  Detail::CheckRowIndexList(list, rows, "TriangularBackSub", kTriangularBackSubLine);
  if (rhs_columns > 0 && y.GetRowCount() != rows) {
    ThrowLocated("TriangularBackSub", kTriangularBackSubLine, "Row dimensions of the two matrices given differ.");
  }

  for (std::uint64_t g = columns; g-- > 0;) {
    const std::uint64_t r = list[g];
    T q{};
    if (!arithmetic.Inverse(At(a, r, g), q)) return kEliminationNoInverse;
    for (std::uint64_t c = 0; c < rhs_columns; ++c) At(y, r, c) = arithmetic.Multiply(q, At(y, r, c));
    for (std::uint64_t j = g; j-- > 0;) {
      const std::uint64_t s = list[j];
      for (std::uint64_t c = 0; c < rhs_columns; ++c) {
        At(y, s, c) = arithmetic.MultiplySubtract(At(y, s, c), At(a, s, g), At(y, r, c));
      }
    }
  }
  return kEliminationSuccess;
}

/// Floating-point forms (the policy of the coefficient type).
template <class Matrix>
  requires std::is_floating_point_v<Detail::MatrixCoefficient<Matrix>>
EliminationStatus GaussElimination(RowIndexList& list, Matrix& a, Matrix& y) {
  return GaussElimination(list, a, y, CFloatingEliminationArithmetic<Detail::MatrixCoefficient<Matrix>>{});
}

template <class Matrix>
  requires std::is_floating_point_v<Detail::MatrixCoefficient<Matrix>>
EliminationStatus TriangularBackSub(const RowIndexList& list, Matrix& a, Matrix& y) {
  return TriangularBackSub(list, a, y, CFloatingEliminationArithmetic<Detail::MatrixCoefficient<Matrix>>{});
}

/// A new matrix of Y's shape whose row k is row list[k] of Y.
template <class Matrix>
Matrix SortRows(const RowIndexList& list, Matrix& y) {
  using Detail::At;
  y.NormalizeAxisOrder();
  const std::uint64_t rows = y.GetRowCount();
  const std::uint64_t columns = y.GetColumnCount();
  Detail::CheckRowIndexList(list, rows, "SortRows", kSortRowsLine);
  Matrix sorted;
  sorted.SetSize(rows, columns);
  for (std::uint64_t k = 0; k < rows; ++k) {
    for (std::uint64_t c = 0; c < columns; ++c) At(sorted, k, c) = At(y, list[k], c);
  }
  return sorted;
}

}  // namespace Mvx::GA
