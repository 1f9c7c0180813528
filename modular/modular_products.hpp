#pragma once
/// Geometric product with half-space reduction of every term and sum.

#include <cstdint>

#include "core/multivector.hpp"
#include "modular/half_space.hpp"

namespace Mvx::GA {

/// a b modulo m, precision 0, zero residues erased.
///
/// For every pair (x e_i, y e_j), left operand outer and both ascending, the
/// term HalfSpaceMod(HalfSpaceMod(sign(i, j) x, m) y, m) is added to blade
/// i ^ j and the sum reduced again. The left factor is reduced first so the
/// product stays within 64 bits while |y| 2^31 < 2^63; beyond that it wraps.
/// The residue of -x is taken as the negated residue of x, reduced again
/// (for an even m, -(m / 2) lies outside the range), so that the most
/// negative x, whose negation has no int64 form, gets its true residue.
/// With m = 0 nothing is reduced and the result is the plain product.
template <class MV>
MV GeometricProductMod(const MV& a, const MV& b, std::int64_t m) {
  using T = typename MV::Coefficient;
  using Blade = typename MV::Blade;
  MV result(T{0});
  if (a.IsEmpty() || b.IsEmpty()) return result;
  for (const auto& [i, x] : a) {
    const T plus = HalfSpaceMod(x, m);
    const T minus = HalfSpaceMod(WrapNeg(plus), m);
    for (const auto& [j, y] : b) {
      const T left = Blade::ReorderingSign(i, j) < 0 ? minus : plus;
      const T term = HalfSpaceMod(WrapMul(left, y), m);
      if (result.IsNegligible(term)) continue;
      const BladeId k = i ^ j;
      if (const T* sum = result.Find(k)) {
        result.Set(k, HalfSpaceMod(WrapAdd(*sum, term), m));
      } else {
        result.Set(k, term);
      }
    }
  }
  result.Prune();
  return result;
}

}  // namespace Mvx::GA
