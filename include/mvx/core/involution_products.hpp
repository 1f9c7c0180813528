#pragma once
/// Products with the Clifford conjugate on either operand, and the outer
/// product with the reverse: the remaining instances of the involution-product
/// rule AccumulateInvolutionProduct (GeometricProductRev and InnerProductRev
/// are its other two).
///
/// Each computes R += P(A', B') with A' = J(A) when the first flag is set and
/// B' = J(B) when the second is; core/products.hpp states what R may hold.

#include "mvx/core/blade.hpp"
#include "mvx/core/products.hpp"

namespace Mvx::GA {

/// R += A' B', J = Clifford conjugate.
template <class MV>
void GeometricProductConj(MV& r, const MV& a, bool conj_a, const MV& b, bool conj_b) {
  AccumulateInvolutionProduct<CGeometricRule, CConjugateSign>(r, a, conj_a, b, conj_b);
}

/// R += A' . B', J = Clifford conjugate.
template <class MV>
void InnerProductConj(MV& r, const MV& a, bool conj_a, const MV& b, bool conj_b) {
  AccumulateInvolutionProduct<CInnerRule, CConjugateSign>(r, a, conj_a, b, conj_b);
}

/// R += A' ^ B', J = reverse.
template <class MV>
void OuterProductRev(MV& r, const MV& a, bool rev_a, const MV& b, bool rev_b) {
  AccumulateInvolutionProduct<COuterRule, CReverseSign>(r, a, rev_a, b, rev_b);
}

/// R += A' ^ B', J = Clifford conjugate.
template <class MV>
void OuterProductConj(MV& r, const MV& a, bool conj_a, const MV& b, bool conj_b) {
  AccumulateInvolutionProduct<COuterRule, CConjugateSign>(r, a, conj_a, b, conj_b);
}

}  // namespace Mvx::GA
