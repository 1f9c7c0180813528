#pragma once
/// Coefficient columns: a multivector restricted to a blade mask, written as
/// a one-column matrix with one row per mask blade in ascending id order.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "mvx/core/error.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/products/blade_mask.hpp"
#include "mvx/products/tensor.hpp"

namespace Mvx::GA {

inline constexpr int kToMatrixLine = 162;
inline constexpr int kToMultivectorMaskLine = 199;
inline constexpr int kToMultivectorRowLine = 206;
inline constexpr int kToMultivectorLine = 216;

/// Writes the stored coefficients of `mv` on the blades of `mask` into one
/// column: the coefficient of the j-th mask blade (as stored, also when
/// negligible) goes to column[j * row_step]; rows of blades that `mv` does
/// not store are left as they are. `mask_size` is mask.Size().
///
/// One walk over the stored entries below ALGEBRA_DIM (ids beyond the
/// algebra are in no mask and come last), the row of an entry in the mask
/// being the number of mask blades below it; or, when `mv` holds many more
/// entries than the mask has blades, one lookup in `mv` per mask blade.
template <class T, class Blade>
void WriteColumn(T* column, Extent row_step, const CDynamicMultivector<T, Blade>& mv,
                 const CBladeMask<Blade>& mask, std::uint32_t mask_size) {
  // A lookup costs some 8 steps of the walk, several times more where the
  // operands vary from call to call and its branches are not learnt.
  if (mv.GetBladeCount() / 8 > mask_size) {
    Extent row = 0;
    for (const BladeId blade : mask) {
      if (const T* value = mv.Find(blade)) column[row * row_step] = *value;
      ++row;
    }
    return;
  }
  const auto& words = mask.GetWords();
  std::size_t counted = 0;  // words whose blades `below` holds
  std::uint32_t below = 0;  // mask blades in the words before `counted`
  for (const auto& [blade, value] : mv) {
    if (blade >= Blade::kAlgebraDim) break;
    const std::size_t w = blade >> 5;
    const std::uint32_t bit = std::uint32_t{1} << (blade & 31);
    if ((words[w] & bit) == 0) continue;
    for (; counted < w; ++counted) below += static_cast<std::uint32_t>(std::popcount(words[counted]));
    const auto row = below + static_cast<std::uint32_t>(std::popcount(words[w] & (bit - 1u)));
    column[Extent{row} * row_step] = value;
  }
}

/// matrix := the coefficient column of `mv` over `mask`: row j holds the
/// stored coefficient of the j-th mask blade (as stored, also when
/// negligible), 0 where `mv` stores none.
template <class T, class Blade>
void ToMatrix(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& mv, const CBladeMask<Blade>& mask) {
  GuardLevel("ToMatrix", kToMatrixLine, "Error converting multivector to matrix",
             [&] { matrix.SetSize(mask.Size(), 1); });
  matrix.Fill(T{0});
  const Extent rows = matrix.GetRowCount();  // the mask's size
  if (rows == 0) return;
  WriteColumn(&matrix(0, 0), matrix.GetRowStep(), mv, mask, static_cast<std::uint32_t>(rows));
}

/// matrix := the coefficient column of the scalar 1 over `mask`, as ToMatrix
/// of a multivector holding 1 at blade 0 gives it.
template <class T, class Blade>
void ToUnitMatrix(CMatrix<T>& matrix, const CBladeMask<Blade>& mask) {
  GuardLevel("ToMatrix", kToMatrixLine, "Error converting multivector to matrix",
             [&] { matrix.SetSize(mask.Size(), 1); });
  matrix.Fill(T{0});
  if (mask.Test(0)) matrix(0, 0) = T{1};  // blade 0 comes first
}

/// Sets the coefficient of every mask blade of `mv` to its row of column 0
/// of `matrix` (zeros included); blades outside the mask are left as they are.
template <class T, class Blade>
void ToMultivector(CDynamicMultivector<T, Blade>& mv, const CMatrix<T>& matrix,
                   const CBladeMask<Blade>& mask) {
  GuardLevel("ToMultivector", kToMultivectorLine, "Error converting multivector to matrix", [&] {
    const Extent rows = matrix.GetRowCount();
    if (rows != mask.Size()) ThrowLocated("ToMultivector", kToMultivectorMaskLine, "Incompatible blade mask");
    Extent row = 0;
    for (const BladeId blade : mask) {
      if (row >= rows) ThrowLocated("operator()", kToMultivectorRowLine, "Invalid blade mask");
      mv.Set(blade, matrix(row, 0));
      ++row;
    }
  });
}

}  // namespace Mvx::GA
