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
///
/// R may also be either operand or both: the kernel then reads that operand
/// as it was when the kernel was called (from a copy; nothing is copied
/// otherwise), so R = X Y or R += X Y of the old operands. With both flags
/// an R += ... kernel keeps the values R brought as an operand unsigned.

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "mvx/core/accumulator.hpp"
#include "mvx/core/block_accumulator.hpp"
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

/// The term of a pair, as every pair loop forms it, whichever loop it runs:
/// the product of the kernel's inner-loop coefficient and its outer-loop
/// one (where the arithmetic fixes NaN bits, a NaN inner one deciding a NaN
/// product), negated when `negates` is 1.
template <class Arithmetic, class T>
[[gnu::always_inline]] inline T PairTerm(unsigned negates, T inner, T outer) {
  return NegateIf(negates, Arithmetic::Mul(inner, outer));
}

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
      sink.Add(l ^ r, PairTerm<typename Sink::Arithmetic>(negates, xi, xo));
    }
  }
}

/// visit(outer, inner) on the multivectors themselves, out of line, so that
/// the pair loop of the common case is all that its caller holds.
template <class MV, class Visit>
[[gnu::noinline]] void VisitSeveralRuns(const MV& outer, const MV& inner, Visit& visit) {
  visit(outer, inner);
}

/// Calls visit(outer entries, inner entries): the two operands' one runs as
/// contiguous spans in the common case, so that the pair loop is a plain
/// double loop over two arrays; the multivectors themselves, walked run by
/// run through their iterators, when either has several runs.
template <class MV, class Visit>
void WithEntryRanges(const MV& outer, const MV& inner, Visit&& visit) {
  if (outer.HasSeveralRuns() || inner.HasSeveralRuns()) [[unlikely]] {
    VisitSeveralRuns(outer, inner, visit);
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

/// An entry of the small operand of a product summed block by block, read
/// once for all blocks: its value, whether its sign rule negates it, and the
/// parity word that gives the reordering sign against any blade of the other
/// operand (SuffixParity when it is the left factor, PrefixParity when the right).
template <class T>
struct CSmallEntry {
  BladeId id;
  T value;
  std::uint32_t parity;
  unsigned negates;
};

/// The small operand's entries that Rule lets pair with some blade.
template <class Rule, bool SmallIsLeft, class SmallSign, class MV>
std::vector<CSmallEntry<typename MV::Coefficient>> PrepareSmall(const MV& small) {
  using Blade = typename MV::Blade;
  std::vector<CSmallEntry<typename MV::Coefficient>> prepared;
  prepared.reserve(small.GetBladeCount());
  small.ForEachRun([&prepared](typename MV::Run run) {
    for (const auto& [k, x] : run) {
      if (!Rule::Takes(k)) continue;
      prepared.push_back({k, x, SmallIsLeft ? Blade::SuffixParity(k) : Blade::PrefixParity(k),
                          SmallSign::template Sign<Blade>(k) < 0 ? 1u : 0u});
    }
  });
  return prepared;
}

/// The pair loops of the small operand's groups with blocks of the large one
/// (AccumulateByBlocks). SmallIsOuter is the kernel's nesting: it fixes the
/// order of each term's factors (PairTerm) and, unless OrderFree, the order
/// of the loops. OrderFree: no sum can show the order of its terms, so each
/// block runs the nesting with the longer inner loop. SmallIsLeft: the small
/// blade is the left factor.
template <class Rule, bool SmallIsOuter, bool SmallIsLeft, class LargeSign, class Blade, class Arithmetic,
          bool OrderFree, class T>
class CBlockPairs {
 public:
  /// A result block that several groups reach takes their large blocks in
  /// ascending order where the large operand's loop is the outer one.
  static constexpr bool kLargeOuterOrder = !SmallIsOuter && !OrderFree;
  /// No sum can show the order of its terms.
  static constexpr bool kOrderFree = OrderFree;

  explicit CBlockPairs(const std::vector<CSmallEntry<T>>& small) : small_(small) {}

  /// The pairs of group g with one block of large entries.
  template <class Block, class Sink>
  void Pairs(const CSmallGroup& g, const Block& block, Sink& sink) const {
    const std::span<const CSmallEntry<T>> group(small_.data() + g.begin, g.Size());
    if constexpr (OrderFree && std::ranges::sized_range<Block>) {
      if (std::ranges::size(block) < group.size()) {
        LargeOuter(group, block, sink);
      } else {
        SmallOuter(group, block, sink);
      }
    } else if constexpr (SmallIsOuter || OrderFree) {
      SmallOuter(group, block, sink);
    } else {
      LargeOuter(group, block, sink);
    }
  }

  /// The pairs of group g with consecutive blocks of one large entry each.
  template <class Entries, class Sink>
  void Lone(const CSmallGroup& g, const Entries& entries, Sink& sink) const {
    LargeOuter(std::span<const CSmallEntry<T>>(small_.data() + g.begin, g.Size()), entries, sink);
  }

 private:
  static bool Admits(const CSmallEntry<T>& s, BladeId k) {
    return SmallIsLeft ? Rule::Pairs(s.id, k) : Rule::Pairs(k, s.id);
  }
  static unsigned LargeNegates(BladeId k) { return LargeSign::template Sign<Blade>(k) < 0 ? 1u : 0u; }

  template <class Sink>
  static void Emit(Sink& sink, const CSmallEntry<T>& s, BladeId k, T y, unsigned large_negates) {
    const unsigned negates = Blade::ReorderingNegates(s.parity, k) ^ s.negates ^ large_negates;
    sink.Add(s.id ^ k, SmallIsOuter ? PairTerm<Arithmetic>(negates, y, s.value)
                                    : PairTerm<Arithmetic>(negates, s.value, y));
  }

  template <class Block, class Sink>
  static void SmallOuter(std::span<const CSmallEntry<T>> group, const Block& block, Sink& sink) {
    // A sign rule on the large operand costs a count of bits: where most
    // pairs count, it is read once per large entry of the block, not per pair.
    if constexpr (!std::is_same_v<LargeSign, CIdentitySign> && !std::is_same_v<Rule, CInnerRule>) {
      std::array<std::uint8_t, kMaxBlockEntries> large_signs;  // a block holds distinct ids of 2^12 at most
      std::size_t count = 0;
      for (const auto& entry : block)
        large_signs[count++] = static_cast<std::uint8_t>(LargeNegates(entry.first));
      for (const CSmallEntry<T>& s : group) {
        std::size_t i = 0;
        for (const auto& [k, y] : block) {
          const unsigned large = large_signs[i++];
          if (Admits(s, k)) Emit(sink, s, k, y, large);
        }
      }
    } else {
      for (const CSmallEntry<T>& s : group) {
        for (const auto& [k, y] : block) {
          if (Admits(s, k)) Emit(sink, s, k, y, LargeNegates(k));
        }
      }
    }
  }

  template <class Block, class Sink>
  static void LargeOuter(std::span<const CSmallEntry<T>> group, const Block& block, Sink& sink) {
    if (group.size() == 1) {
      // One small entry, as where the inner product drops the scalar of two: no loop inside.
      const CSmallEntry<T>& s = group.front();
      for (const auto& [k, y] : block) {
        if (Admits(s, k)) Emit(sink, s, k, y, LargeNegates(k));
      }
      return;
    }
    for (const auto& [k, y] : block) {
      const unsigned large = LargeNegates(k);
      for (const CSmallEntry<T>& s : group) {
        if (Admits(s, k)) Emit(sink, s, k, y, large);
      }
    }
  }

  const std::vector<CSmallEntry<T>>& small_;
};

/// The pairs of a small operand of one pairing blade with the large
/// entries, written at `put` as (id, term), the place written next moving on
/// only for a kept term (admitted by the rule, not negligible at
/// `precision`); returns that place. No two terms fall on one id. With
/// Branchless the pair's admission takes no branch either, for a rule whose
/// answer cannot be predicted.
template <class Rule, bool SmallIsOuter, bool SmallIsLeft, class LargeSign, class Blade, class Arithmetic,
          bool Branchless, class T, class Entries, class Entry>
Entry* PutSingleBladeTerms(const CSmallEntry<T>& s, const Entries& large, T precision, Entry* put) {
  for (const auto& [k, y] : large) {
    const bool admitted = SmallIsLeft ? Rule::Pairs(s.id, k) : Rule::Pairs(k, s.id);
    if constexpr (!Branchless) {
      if (!admitted) continue;
    }
    const unsigned negates = Blade::ReorderingNegates(s.parity, k) ^ s.negates ^
                             (LargeSign::template Sign<Blade>(k) < 0 ? 1u : 0u);
    const T term =
        SmallIsOuter ? PairTerm<Arithmetic>(negates, y, s.value) : PairTerm<Arithmetic>(negates, s.value, y);
    *put = Entry{s.id ^ k, term};
    put += admitted && !IsNegligibleByRange(term, precision) ? 1 : 0;
  }
  return put;
}

/// True when the rule admits the pairs of blade s with the large entries
/// now and then: of up to 64 entries spread over them, more than one in
/// eight and fewer than seven in eight (a branch on it would then mispredict).
template <class Rule, bool SmallIsLeft, class T, class MV>
bool AdmissionUnpredictable(const CSmallEntry<T>& s, const MV& large) {
  if constexpr (std::is_same_v<Rule, CGeometricRule>) {
    return false;
  } else {
    if (large.HasSeveralRuns()) return true;
    const auto run = large.GetFirstRun();
    const std::size_t samples = std::min<std::size_t>(run.size(), 64);
    std::size_t admitted = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      const BladeId k = run[i * run.size() / samples].first;
      admitted += (SmallIsLeft ? Rule::Pairs(s.id, k) : Rule::Pairs(k, s.id)) ? 1 : 0;
    }
    return 8 * admitted > samples && 8 * admitted < 7 * samples;
  }
}

/// The pairs summed block by block (core/block_accumulator.hpp), the small
/// operand being the outer one of the kernel when SmallIsOuter.
///
/// Each result id receives at most one term from each small entry. Integer
/// sums wrap, so the order of their terms never shows; finite floating-point
/// terms, two at most, give the same bits in either order too when R starts
/// without entries (-0.0 + t is t, and a sum of two is commutative; a value
/// that R held would be a third addend). Then each block runs the pair loop
/// whose inner loop is the longer.
template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class Arithmetic, bool SmallIsOuter,
          class MV>
[[gnu::noinline]] void AccumulatePairsByBlocks(const MV& outer, const MV& inner, MV& result) {
  using Blade = typename MV::Blade;
  using T = typename MV::Coefficient;
  constexpr bool kSmallIsLeft = SmallIsOuter == OuterIsLeft;
  using SmallSign = std::conditional_t<SmallIsOuter, OuterSign, InnerSign>;
  using LargeSign = std::conditional_t<SmallIsOuter, InnerSign, OuterSign>;
  const MV& small = SmallIsOuter ? outer : inner;
  const MV& large = SmallIsOuter ? inner : outer;
  const auto prepared = PrepareSmall<Rule, kSmallIsLeft, SmallSign>(small);
  if (prepared.empty()) return;  // no pair at all: R stays as it is
  constexpr ResultFill kFill = std::is_same_v<Rule, CGeometricRule> ? ResultFill::kEveryPair
                               : std::is_same_v<Rule, COuterRule>   ? ResultFill::kScalarPairs
                                                                    : ResultFill::kAny;
  if (prepared.size() == 1 && result.IsEmpty() && (prepared.front().id & ~kSingleBladeLow) == 0) {
    // One blade below 2^6: its terms fall on distinct ids, in the large
    // operand's order but within blocks of 64 ids.
    const auto single = [&](auto branchless) {
      PutSingleBlade(large, result, Arithmetic{}, [&](const auto& entries, auto* put) {
        return PutSingleBladeTerms<Rule, SmallIsOuter, kSmallIsLeft, LargeSign, Blade, Arithmetic,
                                   decltype(branchless)::value>(prepared.front(), entries,
                                                                result.GetPrecision(), put);
      });
    };
    if (AdmissionUnpredictable<Rule, kSmallIsLeft>(prepared.front(), large)) {
      single(std::true_type{});
    } else {
      single(std::false_type{});
    }
    return;
  }
  const auto sum = [&](auto order_free) {
    CBlockPairs<Rule, SmallIsOuter, kSmallIsLeft, LargeSign, Blade, Arithmetic, decltype(order_free)::value,
                T>
        visitor(prepared);
    AccumulateByBlocks(prepared, large, result, Arithmetic{}, kFill, visitor);
  };
  constexpr bool kIntegerSums = IntegerCoefficient<T>;
  constexpr bool kFiniteTerms = std::is_same_v<Arithmetic, CTermArithmetic<false>>;
  if constexpr (kIntegerSums) {
    sum(std::true_type{});
  } else if constexpr (SmallIsOuter) {
    // The kernel's nesting already takes the small operand outside.
    sum(std::false_type{});
  } else if (kFiniteTerms && prepared.size() <= 2 && result.IsEmpty()) {
    sum(std::true_type{});
  } else {
    sum(std::false_type{});
  }
}

template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class Arithmetic, class MV>
void AccumulatePairsWith(const MV& outer, const MV& inner, MV& result) {
  const std::size_t pairs = outer.GetBladeCount() * inner.GetBladeCount();
  if (pairs < kIndexedPairThreshold<MV>) {
    CDirectSink<MV, Arithmetic> sink{result};
    VisitPairs<Rule, OuterIsLeft, OuterSign, InnerSign>(outer, inner, sink);
    return;
  }
  switch (ChooseBlockSide(outer, inner)) {
    case BlockSide::kOuter:
      AccumulatePairsByBlocks<Rule, OuterIsLeft, OuterSign, InnerSign, Arithmetic, true>(outer, inner,
                                                                                         result);
      return;
    case BlockSide::kInner:
      AccumulatePairsByBlocks<Rule, OuterIsLeft, OuterSign, InnerSign, Arithmetic, false>(outer, inner,
                                                                                          result);
      return;
    case BlockSide::kNone:
      break;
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

/// True when R is one of the operands.
template <class MV>
bool IsOperand(const MV& r, const MV& x, const MV& y) {
  return &r == &x || &r == &y;
}

/// Calls kernel(x', y') with the operands as they are now, an operand that
/// is R read from a copy of R (one copy when both are), so that the kernel
/// may change R and still reads the old operands.
template <class MV, class Kernel>
void OnOldOperands(const MV& r, const MV& x, const MV& y, Kernel&& kernel) {
  const MV old = r;
  kernel(&x == &r ? old : x, &y == &r ? old : y);
}

/// R += the pairs of two operands that are not R, neither of them empty.
/// Floating-point operands with finite coefficients only take the bare
/// arithmetic (the same bits, fewer instructions per term).
template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class MV>
void AccumulateDistinctPairs(const MV& outer, const MV& inner, MV& result) {
  if constexpr (std::is_floating_point_v<typename MV::Coefficient>) {
    if (AllFinite(outer) && AllFinite(inner)) {
      using Bare = CTermArithmetic<false>;
      AccumulatePairsWith<Rule, OuterIsLeft, OuterSign, InnerSign, Bare>(outer, inner, result);
      return;
    }
  }
  AccumulatePairsWith<Rule, OuterIsLeft, OuterSign, InnerSign, CTermArithmetic<true>>(outer, inner, result);
}

/// AccumulateDistinctPairs where R is an operand: on the old operands.
template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class MV>
[[gnu::noinline]] void AccumulatePairsOfOldOperands(const MV& outer, const MV& inner, MV& result) {
  OnOldOperands(result, outer, inner, [&result](const MV& outer0, const MV& inner0) {
    AccumulateDistinctPairs<Rule, OuterIsLeft, OuterSign, InnerSign>(outer0, inner0, result);
  });
}

/// R += the pairs of the two operands, read as they were when called.
template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class MV>
void AccumulatePairs(const MV& outer, const MV& inner, MV& result) {
  if (outer.IsEmpty() || inner.IsEmpty()) return;
  if (IsOperand(result, outer, inner)) [[unlikely]] {
    AccumulatePairsOfOldOperands<Rule, OuterIsLeft, OuterSign, InnerSign>(outer, inner, result);
    return;
  }
  AccumulateDistinctPairs<Rule, OuterIsLeft, OuterSign, InnerSign>(outer, inner, result);
}

/// The involution-product rule (AccumulateInvolutionProduct) on operands
/// that are not R. With both flags R is J-signed after the loops, so its values
/// must then be 0, unless `keep_values`: they are J-signed once before the
/// loops as well and so come back as they were.
template <class Rule, class Involution, class MV>
void InvolutionPairs(MV& r, const MV& a, bool fa, const MV& b, bool fb, bool keep_values) {
  if (!fa && !fb) {
    AccumulatePairs<Rule, true, CIdentitySign, CIdentitySign>(a, b, r);
  } else if (fa && !fb) {
    AccumulatePairs<Rule, true, Involution, CIdentitySign>(a, b, r);
  } else if (!fa && fb) {
    AccumulatePairs<Rule, false, Involution, CIdentitySign>(b, a, r);
  } else {
    if (keep_values) r.template ApplySigns<Involution>();
    assert(std::all_of(r.begin(), r.end(),
                       [keep_values](const auto& entry) { return keep_values || entry.second == 0; }) &&
           "with both flags R must hold no value but 0: its own values would be J-signed too");
    AccumulatePairs<Rule, true, CIdentitySign, CIdentitySign>(b, a, r);
    r.template ApplySigns<Involution>();
  }
}

/// R = P(A', B') by the involution-product rule, R's values set to 0 first.
template <class Rule, class Involution, class MV>
void ZeroedInvolutionProduct(MV& r, const MV& a, bool fa, const MV& b, bool fb) {
  if (IsOperand(r, a, b)) [[unlikely]] {
    OnOldOperands(r, a, b, [&](const MV& a0, const MV& b0) {
      ZeroedInvolutionProduct<Rule, Involution>(r, a0, fa, b0, fb);
    });
    return;
  }
  r.ZeroValues();
  InvolutionPairs<Rule, Involution>(r, a, fa, b, fb, false);
}

}  // namespace Detail

// Every kernel below takes an R that is also either operand or both, and
// reads that operand as it was when the kernel was called.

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
  if (Detail::IsOperand(r, a, b)) [[unlikely]] {
    Detail::OnOldOperands(r, a, b, [&r](const MV& a0, const MV& b0) { InnerProduct(r, a0, b0); });
    return;
  }
  r.ZeroValues();
  Detail::AccumulatePairs<CInnerRule, true, CIdentitySign, CIdentitySign>(a, b, r);
}

/// R += (x e_a) . B, the single term on the left.
template <class MV>
void AccumulateInnerProductTerm(const MV& b, MV& r, typename MV::Coefficient x, BladeId a) {
  using Blade = typename MV::Blade;
  if (&b == &r) [[unlikely]] {
    const MV old = r;
    AccumulateInnerProductTerm(old, r, x, a);
    return;
  }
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
/// without values for it (see the top of this file), unless R is an operand:
/// then its values are J-signed before the loops too, which gives
/// R + P(A', B') of the operands as they were.
template <class Rule, class Involution, class MV>
void AccumulateInvolutionProduct(MV& r, const MV& a, bool fa, const MV& b, bool fb) {
  if (Detail::IsOperand(r, a, b)) [[unlikely]] {
    Detail::OnOldOperands(r, a, b, [&](const MV& a0, const MV& b0) {
      Detail::InvolutionPairs<Rule, Involution>(r, a0, fa, b0, fb, true);
    });
    return;
  }
  Detail::InvolutionPairs<Rule, Involution>(r, a, fa, b, fb, false);
}

/// R = A' . B' with the reverse on the flagged operands.
template <class MV>
void InnerProductRev(MV& r, const MV& a, bool rev_a, const MV& b, bool rev_b) {
  Detail::ZeroedInvolutionProduct<CInnerRule, CReverseSign>(r, a, rev_a, b, rev_b);
}

/// R = A' B' with the reverse on the flagged operands.
template <class MV>
void GeometricProductRev(MV& r, const MV& a, bool rev_a, const MV& b, bool rev_b) {
  Detail::ZeroedInvolutionProduct<CGeometricRule, CReverseSign>(r, a, rev_a, b, rev_b);
}

}  // namespace Mvx::GA
