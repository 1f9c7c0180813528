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

#include "mvx/core/error.hpp"
#include "mvx/products/tensor.hpp"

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
///                              reduction);
/// and optionally
///   `OnResults()`              the same arithmetic for operands that are
///                              all results of its Multiply and
///                              MultiplySubtract (and pivot inverses), which
///                              it may compute more cheaply;
///   `InverseAll(values)`       true when every value has an inverse, each
///                              then replaced by the one Inverse gives; false
///                              (values unspecified) otherwise.
template <class P, class T>
concept EliminationArithmetic = requires(const P& p, T v, T& out) {
  { p.Magnitude(v) } -> std::totally_ordered;
  { p.Inverse(v, out) } -> std::same_as<bool>;
  { p.Multiply(v, v) } -> std::same_as<T>;
  { p.MultiplySubtract(v, v, v) } -> std::same_as<T>;
};

namespace Detail {

#if defined(__x86_64__) && defined(__GNUC__)
/// y[i] := y[i] - a[i] b with the processor's fused multiply-add, which
/// rounds once exactly as std::fma does; only called where the processor
/// has it. The build targets processors without it, where std::fma is a
/// library call per element.
__attribute__((target("fma"))) inline void MultiplySubtractRowFma(double* y, const double* a, double b,
                                                                  std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) y[i] = __builtin_fma(-a[i], b, y[i]);
}

inline bool HasFmaInstructions() {
  static const bool has = __builtin_cpu_supports("fma");
  return has;
}
#endif

}  // namespace Detail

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
  /// MultiplySubtract(y[i], a[i], b) for i < n, element by element.
  void MultiplySubtractRow(T* y, const T* a, T b, std::uint64_t n) const {
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (std::is_same_v<T, double>) {
      if (Detail::HasFmaInstructions()) {
        Detail::MultiplySubtractRowFma(y, a, b, n);
        return;
      }
    }
#endif
    for (std::uint64_t i = 0; i < n; ++i) y[i] = MultiplySubtract(y[i], a[i], b);
  }
};

namespace Detail {

/// Element (r, c) of a matrix in the row-major axis pair (0, 1).
template <class Matrix>
decltype(auto) At(Matrix& m, std::uint64_t r, std::uint64_t c) {
  return m(r, c);
}

template <class Matrix>
using MatrixCoefficient = std::remove_cvref_t<decltype(At(std::declval<Matrix&>(), 0, 0))>;

/// Element access for the loops of the routines, read once per call. After
/// NormalizeAxisOrder the column step is 1, so a row is contiguous.
template <class Matrix>
CMatrixElements<MatrixCoefficient<Matrix>> ElementsOf(Matrix& m) {
  return CMatrixElements<MatrixCoefficient<Matrix>>(m);
}

/// The list must name rows of an R-row matrix, one entry per row.
inline void CheckRowIndexList(const RowIndexList& list, std::uint64_t rows, std::string_view method,
                              int line) {
  if (list.size() != rows) {
    ThrowLocated(method, line, "Row index list size is not equal to matrix row count.");
  }
  for (const std::uint64_t row : list) {
    if (row >= rows) ThrowLocated(method, line, "Row index list names a row beyond the matrix.");
  }
}

/// y[i] := MultiplySubtract(y[i], a[i], b) for i < n, through the policy's
/// row form where it has one.
template <class Arithmetic, class T>
void MultiplySubtractRow(const Arithmetic& arithmetic, T* y, const T* a, T b, std::uint64_t n) {
  if constexpr (requires { arithmetic.MultiplySubtractRow(y, a, b, n); }) {
    arithmetic.MultiplySubtractRow(y, a, b, n);
  } else {
    for (std::uint64_t i = 0; i < n; ++i) y[i] = arithmetic.MultiplySubtract(y[i], a[i], b);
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

/// Step k of the elimination below the pivot row p, whose pivot has the
/// inverse q: every row r at a later list position gets f = A[r][k] q,
/// A[r][j] -= A[p][j] f for j > k, Y[r][c] -= Y[p][c] f and A[r][k] = 0.
template <class Arithmetic, class T>
void EliminateBelow(const Arithmetic& arithmetic, const CMatrixElements<T>& am, const CMatrixElements<T>& ym,
                    const RowIndexList& list, std::uint64_t k, std::uint64_t p, T q,
                    const CSystemShape& shape) {
  const T* const pivot = am.RowStart(p);
  const T* const pivot_rhs = shape.rhs_columns > 0 ? ym.RowStart(p) : nullptr;
  for (std::uint64_t l = k + 1; l < shape.rows; ++l) {
    const std::uint64_t r = list[l];
    T* const row = am.RowStart(r);
    const T f = arithmetic.Multiply(row[k], q);
    MultiplySubtractRow(arithmetic, row + k + 1, pivot + k + 1, f, shape.columns - k - 1);
    if (pivot_rhs != nullptr) {
      T* const rhs = ym.RowStart(r);
      for (std::uint64_t c = 0; c < shape.rhs_columns; ++c) {
        rhs[c] = arithmetic.MultiplySubtract(rhs[c], pivot_rhs[c], f);
      }
    }
    row[k] = T{0};
  }
}

/// Back substitution through `list` with the inverse of each diagonal
/// element from inverse_of(g, r, q): false when A[r][g] has none.
template <class Arithmetic, class T, class InverseOf>
EliminationStatus SubstituteBack(const Arithmetic& arithmetic, const CMatrixElements<T>& am,
                                 const CMatrixElements<T>& ym, const RowIndexList& list,
                                 const CSystemShape& shape, const InverseOf& inverse_of) {
  for (std::uint64_t g = shape.columns; g-- > 0;) {
    const std::uint64_t r = list[g];
    T q{};
    if (!inverse_of(g, r, q)) return kEliminationNoInverse;
    if (shape.rhs_columns == 0) continue;
    T* const solved = ym.RowStart(r);
    for (std::uint64_t c = 0; c < shape.rhs_columns; ++c) solved[c] = arithmetic.Multiply(q, solved[c]);
    for (std::uint64_t j = g; j-- > 0;) {
      const std::uint64_t s = list[j];
      const T factor = am(s, g);
      T* const rhs = ym.RowStart(s);
      for (std::uint64_t c = 0; c < shape.rhs_columns; ++c) {
        rhs[c] = arithmetic.MultiplySubtract(rhs[c], factor, solved[c]);
      }
    }
  }
  return kEliminationSuccess;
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
  const auto [rows, columns, rhs_columns] = Detail::NormalizeSystem(a, y);
  if (y.GetRowCount() != rows) {
    ThrowLocated("GaussElimination", kGaussEliminationLine,
                 "Row dimensions of the two matrices given differ.");
  }
  list.resize(rows);
  for (std::uint64_t i = 0; i < rows; ++i) list[i] = i;
  const auto am = Detail::ElementsOf(a);
  const auto ym = Detail::ElementsOf(y);

  const std::uint64_t steps = rows < columns ? rows : columns;
  for (std::uint64_t k = 0; k < steps; ++k) {
    using Magnitude = decltype(arithmetic.Magnitude(T{}));
    Magnitude best{0};
    std::uint64_t best_position = k;
    for (std::uint64_t l = k; l < rows; ++l) {
      const Magnitude magnitude = arithmetic.Magnitude(am(list[l], k));
      if (magnitude > best) {
        best = magnitude;
        best_position = l;
      }
    }
    if (best == Magnitude{0}) return kEliminationSingular;
    if (best_position != k) std::swap(list[k], list[best_position]);
    const std::uint64_t p = list[k];
    if (k + 1 == rows) continue;  // no row below: the pivot is not inverted here

    // The pivot row does not change below, so its inverse is the same for
    // every row: taken once.
    T q{};
    if (!arithmetic.Inverse(am(p, k), q)) return kEliminationNoInverse;
    // Every row from list position 1 on was below the first pivot, so from
    // the second column on each value read here is a result of the
    // arithmetic, which may take its operands as such.
    if constexpr (requires { arithmetic.OnResults(); }) {
      if (k != 0) {
        Detail::EliminateBelow(arithmetic.OnResults(), am, ym, list, k, p, q, {rows, columns, rhs_columns});
        continue;
      }
    }
    Detail::EliminateBelow(arithmetic, am, ym, list, k, p, q, {rows, columns, rhs_columns});
  }

  if (columns < rows && rhs_columns > 0) {
    for (std::uint64_t l = columns; l < rows; ++l) {
      for (std::uint64_t c = 0; c < rhs_columns; ++c) {
        if (ym(list[l], c) != T{0}) return kEliminationInconsistent;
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
EliminationStatus TriangularBackSub(const RowIndexList& list, Matrix& a, Matrix& y,
                                    const Arithmetic& arithmetic) {
  using T = Detail::MatrixCoefficient<Matrix>;
  const auto [rows, columns, rhs_columns] = Detail::NormalizeSystem(a, y);
  if (columns > rows) {
    ThrowLocated("TriangularBackSub", kTriangularBackSubLine, "Column dimension higher than row dimension.");
  }
  // Every row the loops below address must exist in A and in Y.
  Detail::CheckRowIndexList(list, rows, "TriangularBackSub", kTriangularBackSubLine);
  if (rhs_columns > 0 && y.GetRowCount() != rows) {
    ThrowLocated("TriangularBackSub", kTriangularBackSubLine,
                 "Row dimensions of the two matrices given differ.");
  }

  const auto am = Detail::ElementsOf(a);
  const auto ym = Detail::ElementsOf(y);
  const Detail::CSystemShape shape{rows, columns, rhs_columns};
  // A is read only, so every diagonal inverse can be taken before the first
  // is used, where the arithmetic inverts many values faster together; when
  // one has no inverse, the one-by-one inverses find it in their own order.
  if constexpr (requires(std::vector<T>& values) { arithmetic.InverseAll(values); }) {
    if (columns > 1) {
      std::vector<T> inverses(columns);
      for (std::uint64_t g = 0; g < columns; ++g) inverses[g] = am(list[g], g);
      if (arithmetic.InverseAll(inverses)) {
        return Detail::SubstituteBack(arithmetic, am, ym, list, shape,
                                      [&](std::uint64_t g, std::uint64_t, T& q) {
                                        q = inverses[g];
                                        return true;
                                      });
      }
    }
  }
  return Detail::SubstituteBack(arithmetic, am, ym, list, shape, [&](std::uint64_t g, std::uint64_t r, T& q) {
    return arithmetic.Inverse(am(r, g), q);
  });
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
