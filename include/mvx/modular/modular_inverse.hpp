#pragma once
/// Multivector inverse and product-equation solve modulo an integer.
///
/// Both write left multiplication by a fixed multivector as a geometric-
/// product matrix and solve it with the modular elimination, so every
/// coefficient of a result lies in the half-space range of the modulus.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mvx/algorithms/inverse.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/involutions.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/modular/half_space.hpp"
#include "mvx/modular/modular_elimination.hpp"
#include "mvx/products/blade_mask.hpp"
#include "mvx/products/columns.hpp"
#include "mvx/products/product_matrices.hpp"
#include "mvx/products/tensor.hpp"

namespace Mvx::GA {

[[noreturn]] inline void ThrowNotInvertibleModulo(std::uint32_t modulus) {
  ThrowPlain("Multivector is not invertible modulo " + std::to_string(modulus));
}

/// A^-1 modulo m: the X with A X = 1 (mod m), coefficients in the half-space
/// range, zeros erased.
///
/// A is reduced first (zero residues stay stored and remain left factors).
/// U, the XOR closure of A's stored blades started from the blades with a
/// non-zero residue, holds every blade that X and A X can need; over U the
/// matrix M has M vec(X) = vec(A X), and X solves M vec(X) = vec(1).
/// Refused with "Multivector is not invertible modulo <m>" when A has no
/// coefficient outside [-p, p] (p its precision), when every coefficient
/// reduces to 0 (so A is 0 modulo m) or when the solve fails. Modulo 1,
/// where 0 = 1, the inverse of every such A is the empty result.
template <class T, class Blade>
CDynamicMultivector<T, Blade> InverseMod(const CDynamicMultivector<T, Blade>& operand,
                                         std::uint32_t modulus) {
  using MV = CDynamicMultivector<T, Blade>;
  const std::int64_t m = modulus;
  MV result(T{0});
  bool has_value = false;
  for (const auto& entry : operand) has_value = has_value || !operand.IsNegligible(entry.second);
  if (!has_value) ThrowNotInvertibleModulo(modulus);

  bool has_residue = false;
  const EliminationStatus status =
      GuardLevel("Inverse", kInverseLine, "Error in multivector inverse calculation.", [&] {
        // Zero residues stay stored: they remain left factors of the closure.
        typename MV::Container reduced;
        reduced.reserve(operand.GetBladeCount());
        for (const auto& [blade, value] : operand) {
          reduced.emplace_back(blade, HalfSpaceMod(value, m));
          has_residue = has_residue || !operand.IsNegligible(reduced.back().second);
        }
        MV a(operand.GetPrecision());
        a.AssignSorted(std::move(reduced));
        return SolveInverseSystem(result, a, m);
      });
  if (status != kEliminationSuccess || (!has_residue && modulus != 1)) ThrowNotInvertibleModulo(modulus);
  result.Prune();
  return result;
}

/// The X on the column blades with wA X = wY (mod m) on the row blades.
///
/// The matrix and right-hand side hold wA's and wY's coefficients as stored
/// (unreduced). Only square systems can succeed: with more column than row
/// blades the back substitution refuses the matrix, with more row blades the
/// solution has more rows than the column mask has blades.
template <class T, class Blade>
CDynamicMultivector<T, Blade> SolveMod(const CDynamicMultivector<T, Blade>& wa,
                                       const CDynamicMultivector<T, Blade>& wy, const BladeIdList& col_ids,
                                       const BladeIdList& row_ids, std::uint32_t modulus) {
  const std::int64_t m = modulus;
  const CBladeMask<Blade> columns(col_ids);
  const CBladeMask<Blade> rows(row_ids);
  CMatrix<T> a;
  EvalProductMatrix_GP(a, wa, columns, rows, true, InvolutionKind::Identity, InvolutionKind::Identity);
  CMatrix<T> y;
  ToMatrix(y, wy, rows);
  RowIndexList list;
  if (GaussElimination(list, a, y, m) != kEliminationSuccess) {
    ThrowPlain("solve_mod: system has no unique solution");
  }
  if (TriangularBackSub(list, a, y, m) != kEliminationSuccess) {
    ThrowPlain("solve_mod: back-substitution failed");
  }
  CDynamicMultivector<T, Blade> x(T{0});
  ToMultivector(x, SortRows(list, y), columns);
  x.Prune();
  return x;
}

}  // namespace Mvx::GA
