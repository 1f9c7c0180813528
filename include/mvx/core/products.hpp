#pragma once
/// Product kernels: geometric, outer and inner products, also with an
/// involution applied to either operand.
///
/// Pairs are formed with the outer-loop operand's entries outside and the
/// other operand's inside, both ascending. Each admitted pair (l, r) adds
/// the term ReorderingSign(l, r) x y at blade l ^ r of the result, dropped
/// when negligible at the result's precision. Several terms reaching one
/// blade are summed in that loop order (it fixes floating-point rounding).
///
/// The result R belongs to the caller. A kernel written R = ... (InnerProduct,
/// InnerProductRev, GeometricProductRev) first sets every value stored in R
/// to 0, keeping the entries; one written R += ... adds to R's values as
/// they are. Either way the terms are then added into R. The involution-
/// product rule with both flags set J-signs every entry of R after its
/// loops, so R must then hold no value other than 0 (empty, or as an R = ...
/// kernel leaves it); debug builds assert this. Every caller of the library
/// passes an R it has just created, empty.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "mvx/core/accumulator.hpp"
#include "mvx/core/involutions.hpp"
#include "mvx/core/multivector.hpp"

namespace Mvx::GA {

namespace Detail {

/// Below this many pairs the terms go straight into R by binary search: the
/// accumulator's fixed cost (setting up and scanning 2^D slots) is then the
/// larger. It pays from about one pair per 128 slots (from 8 pairs at D = 10,
/// from the first pair at D = 4).
template <class MV>
inline constexpr std::size_t kIndexedPairThreshold = MV::Blade::kAlgebraDim / 128;

/// The pair loop shared by every kernel, over two ranges of entries.
///
/// Rule admits a (left, right) pair; OuterIsLeft says whether the outer-loop
/// operand supplies the left factor; OuterSign and InnerSign are applied to
/// the coefficient of the outer and inner entry as it is read.
template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class Blade, class OuterEntries,
          class InnerEntries, class Sink>
void VisitEntryPairs(const OuterEntries& outer, const InnerEntries& inner, Sink& sink) {
  for (const auto& [ko, xo] : outer) {
    const unsigned outer_negates = OuterSign::template Sign<Blade>(ko) < 0 ? 1u : 0u;
    const std::uint32_t outer_parity = OuterIsLeft ? Blade::SuffixParity(ko) : 0;
    for (const auto& [ki, xi] : inner) {
      const BladeId l = OuterIsLeft ? ko : ki;
      const BladeId r = OuterIsLeft ? ki : ko;
      if (!Rule::Pairs(l, r)) continue;
      const std::uint32_t parity = OuterIsLeft ? outer_parity : Blade::SuffixParity(ki);
      const unsigned negates = Blade::ReorderingNegates(parity, r) ^ outer_negates ^
                               (InnerSign::template Sign<Blade>(ki) < 0 ? 1u : 0u);
      sink.Add(l ^ r, NegateIf(negates, Sink::Arithmetic::Mul(xi, xo)));
    }
  }
}

/// Calls visit(outer entries, inner entries): the two operands' one runs as
/// contiguous spans in the common case, so that the pair loop is a plain
/// double loop over two arrays; the multivectors themselves, walked run by
/// run through their iterators, when either has several runs.
template <class MV, class Visit>
void WithEntryRanges(const MV& outer, const MV& inner, Visit&& visit) {
  if (outer.HasSeveralRuns() || inner.HasSeveralRuns()) [[unlikely]] {
    visit(outer, inner);
    return;
  }
  visit(outer.GetFirstRun(), inner.GetFirstRun());
}

template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class MV, class Sink>
void VisitPairs(const MV& outer, const MV& inner, Sink& sink) {
  WithEntryRanges(outer, inner, [&sink](const auto& outer_entries, const auto& inner_entries) {
    VisitEntryPairs<Rule, OuterIsLeft, OuterSign, InnerSign, typename MV::Blade>(outer_entries, inner_entries,
                                                                                 sink);
  });
}

/// Sink that adds terms straight into the result, as AddCoefficient does.
template <class MV, class TermArithmetic>
struct CDirectSink {
  using Arithmetic = TermArithmetic;
  MV& result;
  typename MV::Coefficient precision = result.GetPrecision();
  void Add(BladeId k, typename MV::Coefficient term) {
    if (!IsNegligibleByRange(term, precision)) result.template AddTermAt<Arithmetic>(k, term);
  }
};

template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class Arithmetic, class MV>
void AccumulatePairsWith(const MV& outer, const MV& inner, MV& result) {
  const std::size_t pairs = outer.GetBladeCount() * inner.GetBladeCount();
  if (pairs < kIndexedPairThreshold<MV>) {
    CDirectSink<MV, Arithmetic> sink{result};
    VisitPairs<Rule, OuterIsLeft, OuterSign, InnerSign>(outer, inner, sink);
    return;
  }
  CProductAccumulator<MV, Arithmetic> sink(result, pairs);
  VisitPairs<Rule, OuterIsLeft, OuterSign, InnerSign>(outer, inner, sink);
  sink.Finish();
}

/// True when every coefficient of the entries is finite.
template <class Entries>
bool AllFiniteIn(const Entries& entries) {
  return std::all_of(entries.begin(), entries.end(),
                     [](const auto& entry) { return std::isfinite(entry.second); });
}

/// True when every coefficient of the multivector is finite.
template <class MV>
bool AllFinite(const MV& mv) {
  return mv.HasSeveralRuns() ? AllFiniteIn(mv) : AllFiniteIn(mv.GetFirstRun());
}

/// Floating-point operands with finite coefficients only take the bare
/// arithmetic (the same bits, fewer instructions per term).
template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class MV>
void AccumulatePairs(const MV& outer, const MV& inner, MV& result) {
  if (outer.IsEmpty() || inner.IsEmpty()) return;
  if constexpr (std::is_floating_point_v<typename MV::Coefficient>) {
    if (AllFinite(outer) && AllFinite(inner)) {
      using Bare = CTermArithmetic<false>;
      AccumulatePairsWith<Rule, OuterIsLeft, OuterSign, InnerSign, Bare>(outer, inner, result);
      return;
    }
  }
  AccumulatePairsWith<Rule, OuterIsLeft, OuterSign, InnerSign, CTermArithmetic<true>>(outer, inner, result);
}

}  // namespace Detail

/// R += X Y.
template <class MV>
void AccumulateGeometricProduct(const MV& x, MV& r, const MV& y) {
  Detail::AccumulatePairs<CGeometricRule, true, CIdentitySign, CIdentitySign>(x, y, r);
}

/// R += X ^ Y.
template <class MV>
void AccumulateOuterProduct(const MV& x, MV& r, const MV& y) {
  Detail::AccumulatePairs<COuterRule, true, CIdentitySign, CIdentitySign>(x, y, r);
}

/// R = A . B.
template <class MV>
void InnerProduct(MV& r, const MV& a, const MV& b) {
  r.ZeroValues();
  Detail::AccumulatePairs<CInnerRule, true, CIdentitySign, CIdentitySign>(a, b, r);
}

/// R += (x e_a) . B, the single term on the left.
template <class MV>
void AccumulateInnerProductTerm(const MV& b, MV& r, typename MV::Coefficient x, BladeId a) {
  using Blade = typename MV::Blade;
  for (const auto& [k, y] : b) {
    if (!CInnerRule::Pairs(a, k)) continue;
    r.AddCoefficient(a ^ k, ApplySign(Blade::ReorderingSign(a, k), WrapMul(x, y)));
  }
}

/// R += Y reverse(X): Y's blade is the left factor, X is the outer loop.
template <class MV>
void AccumulateGeometricProductReversed(const MV& x, MV& r, const MV& y) {
  Detail::AccumulatePairs<CGeometricRule, false, CReverseSign, CIdentitySign>(x, y, r);
}

/// The involution-product rule: R += P(A', B') with A' = J(A) when fa and
/// B' = J(B) when fb, J given by the sign rule Involution.
///
///   fa fb | left, right | outer loop | afterwards
///   -  -  | A, B        | A          | -
///   x  -  | J(A), B     | A          | -
///   -  x  | A, J(B)     | B          | -
///   x  x  | B, A        | B          | every entry of R times J-sign
///
/// The last row uses J(A B) = J(B) J(A) blade by blade; R must arrive
/// without values for it (see the top of this file).
template <class Rule, class Involution, class MV>
void AccumulateInvolutionProduct(MV& r, const MV& a, bool fa, const MV& b, bool fb) {
  using Blade = typename MV::Blade;
  if (!fa && !fb) {
    Detail::AccumulatePairs<Rule, true, CIdentitySign, CIdentitySign>(a, b, r);
  } else if (fa && !fb) {
    Detail::AccumulatePairs<Rule, true, Involution, CIdentitySign>(a, b, r);
  } else if (!fa && fb) {
    Detail::AccumulatePairs<Rule, false, Involution, CIdentitySign>(b, a, r);
  } else {
    assert(std::all_of(r.begin(), r.end(), [](const auto& entry) { return entry.second == 0; }) &&
           "with both flags R must hold no value but 0: its own values would be J-signed too");
    Detail::AccumulatePairs<Rule, true, CIdentitySign, CIdentitySign>(b, a, r);
    MV signed_result(r.GetPrecision());
    for (const auto& [k, v] : r) {
      signed_result.AppendAscending(k, ApplySign(Involution::template Sign<Blade>(k), v));
    }
    r = std::move(signed_result);
  }
}

/// R = A' . B' with the reverse on the flagged operands.
template <class MV>
void InnerProductRev(MV& r, const MV& a, bool rev_a, const MV& b, bool rev_b) {
  r.ZeroValues();
  AccumulateInvolutionProduct<CInnerRule, CReverseSign>(r, a, rev_a, b, rev_b);
}

/// R = A' B' with the reverse on the flagged operands.
template <class MV>
void GeometricProductRev(MV& r, const MV& a, bool rev_a, const MV& b, bool rev_b) {
  r.ZeroValues();
  AccumulateInvolutionProduct<CGeometricRule, CReverseSign>(r, a, rev_a, b, rev_b);
}

}  // namespace Mvx::GA
