#pragma once
/// Blade inverse and pseudo-inverse.
///
///   A^-1  = reverse(A)   / <A . reverse(A)>_0
///   A^+   = conjugate(A) / <A . conjugate(A)>_0
///
/// Neither checks that A is a blade; the scalar coefficient of A is divided
/// but never counted (the inner product pairs no scalar blade).

#include "mvx/core/error.hpp"
#include "mvx/core/involutions.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/core/products.hpp"

namespace Mvx::GA {

inline constexpr int kInverseBladeZeroLine = 70;
inline constexpr int kInverseBladeLine = 79;
inline constexpr int kPseudoInverseBladeZeroLine = 130;
inline constexpr int kPseudoInverseBladeLine = 139;

namespace Detail {

/// <A . J(A)>_0 at A's precision, J given by the sign rule Involution.
///
/// Only the pairs t = l reach blade 0, so this is the coefficient of blade 0
/// that the full inner product would hold: the terms sign(t, t) J(t) A_t A_t
/// of the non-scalar blades, ascending, each dropped when negligible. A NaN
/// term decides the bits of a NaN sum, then the sum's NaN, as in the kernels.
template <class Involution, class MV>
typename MV::Coefficient ScalarInnerWithInvolution(const MV& a) {
  using Blade = typename MV::Blade;
  typename MV::Coefficient s{0};
  for (const auto& [k, v] : a) {
    if (k == 0) continue;
    const int sign = Blade::ReorderingSign(k, k) * Involution::template Sign<Blade>(k);
    const auto term = ApplySign(sign, WrapMul(v, v));
    if (!a.IsNegligible(term)) s = AddTerm(s, term);
  }
  return s;
}

}  // namespace Detail

/// reverse(A) / <A . reverse(A)>_0, with A's precision; not pruned.
template <class MV>
MV InverseBlade(const MV& a) {
  return GuardLevel("InverseBlade", kInverseBladeLine, "Error computing blade inverse", [&] {
    const auto s = Detail::ScalarInnerWithInvolution<CReverseSign>(a);
    if (a.IsEmpty() || s == 0) {
      ThrowLocated("InverseBlade", kInverseBladeZeroLine,
                   "Blade is not invertible: IP(A, reverse(A)) is zero");
    }
    return a.GetReverse() / s;
  });
}

/// conjugate(A) / <A . conjugate(A)>_0, with A's precision; not pruned.
template <class MV>
MV PseudoInverseBlade(const MV& a) {
  return GuardLevel("PseudoInverseBlade", kPseudoInverseBladeLine, "Error computing blade pseudo-inverse",
                    [&] {
                      const auto s = Detail::ScalarInnerWithInvolution<CConjugateSign>(a);
                      if (a.IsEmpty() || s == 0) {
                        ThrowLocated("PseudoInverseBlade", kPseudoInverseBladeZeroLine,
                                     "Blade is not pseudo-invertible: IP(A, conjugate(A)) is zero");
                      }
                      return a.GetConjugate() / s;
                    });
}

}  // namespace Mvx::GA
