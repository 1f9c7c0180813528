#pragma once
/// The general multivector inverse by Gauss elimination.
///
/// Left multiplication by A is linear, so A X = 1 is a linear system. The
/// blades X can need are closed under the product with A's blades: U, the
/// set of all XOR combinations of A's stored blades (it holds blade 0). Over
/// U the geometric-product matrix M satisfies M vec(X) = vec(A X), and X is
/// the solution of M vec(X) = vec(1).

#include <cstddef>
#include <type_traits>
#include <utility>

#include "mvx/algorithms/gauss_elimination.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/involutions.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/core/precision.hpp"
#include "mvx/products/blade_mask.hpp"
#include "mvx/products/blade_predictions.hpp"
#include "mvx/products/columns.hpp"
#include "mvx/products/product_matrices.hpp"
#include "mvx/products/tensor.hpp"

namespace Mvx::GA {

inline constexpr int kInverseLine = 149;
inline constexpr int kInverseNegligibleLine = 163;

/// Solves A X = 1 over the closure U of A's stored blades and stores X in
/// `result`, which must be empty (every blade of U, zeros included; the
/// caller prunes).
///
/// U starts from the blades whose value is not negligible at A's precision;
/// every stored blade, negligible or not, is a left factor of the closure
/// and of the matrix. `modulus...` is passed on to GaussElimination and
/// TriangularBackSub: nothing for the floating-point forms, the modulus for
/// the modular ones. Returns the status of the solve.
template <class T, class Blade, class... Modulus>
EliminationStatus SolveInverseSystem(CDynamicMultivector<T, Blade>& result,
                                     const CDynamicMultivector<T, Blade>& a, const Modulus&... modulus) {
  CBladeMask<Blade> start;
  for (const auto& [blade, value] : a) {
    if (!a.IsNegligible(value)) start.Set(blade);
  }
  CBladeMask<Blade> blades;
  CollectProductBlades_GP(blades, a, start, true, true);

  CMatrix<T> m;
  EvalProductMatrix_GP(m, a, blades, blades, blades, true, InvolutionKind::Identity,
                       InvolutionKind::Identity);
  CMatrix<T> y;
  ToUnitMatrix(y, blades);

  RowIndexList list;
  EliminationStatus status = GaussElimination(list, m, y, modulus...);
  if (status == kEliminationSuccess) status = TriangularBackSub(list, m, y, modulus...);
  if (status == kEliminationSuccess) {
    // Row k of the solution is row list[k] of y; the blades of U ascend.
    typename CDynamicMultivector<T, Blade>::Container solution;
    solution.reserve(list.size());
    std::size_t k = 0;
    for (const BladeId blade : blades) solution.emplace_back(blade, y(list[k++], 0));
    result.AssignSorted(std::move(solution));
  }
  return status;
}

/// A^-1 with A A^-1 = 1, pruned at the default precision.
///
/// Refused with the one line "Multivector is not invertible" when A has no
/// coefficient outside [-p, p] (p its precision) or the system is singular,
/// and with a located line when the inverse exists but every coefficient of
/// it is negligible at the result's precision (it would read as 0).
template <class T, class Blade>
  requires std::is_floating_point_v<T>
CDynamicMultivector<T, Blade> Inverse(const CDynamicMultivector<T, Blade>& operand) {
  using MV = CDynamicMultivector<T, Blade>;
  MV result(DefaultPrecision<T>());
  bool has_value = false;
  for (const auto& entry : operand) has_value = has_value || !operand.IsNegligible(entry.second);
  if (!has_value) ThrowPlain("Multivector is not invertible");

  // The operand is only read, so it serves as the working copy.
  const EliminationStatus status =
      GuardLevel("Inverse", kInverseLine, "Error in multivector inverse calculation.",
                 [&] { return SolveInverseSystem(result, operand); });
  if (status != kEliminationSuccess) ThrowPlain("Multivector is not invertible");
  result.Prune();
  if (result.IsEmpty()) {
    ThrowLocated("Inverse", kInverseNegligibleLine,
                 "Every coefficient of the inverse is negligible at the result precision.");
  }
  return result;
}

}  // namespace Mvx::GA
