#pragma once
/// Blade-set predictions: which blades a product of a left-factor set A with
/// a blade set X can reach, from the blade ids alone.
///
/// A product of kinds GP, IP or OP pairs a with x by its rule (CGeometricRule,
/// CInnerRule, COuterRule) and then lands on a ^ x; signs and coefficients
/// play no part. The rules are symmetric, so the side of A does not matter.
///
/// With `complete` the result is the fixed point: the smallest set that holds
/// the one-pass result and, with every u it holds, a ^ u for every a of A
/// paired with u. For the GP over the stored blades of a multivector with a
/// non-empty subset of them as the start set, that is every XOR combination
/// of the stored blades (so it holds blade 0).

#include <array>
#include <bit>
#include <cstddef>
#include <type_traits>

#include "mvx/core/blade.hpp"
#include "mvx/core/fixed_array.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/products/blade_mask.hpp"

namespace Mvx::GA {

namespace Detail {

/// One pass: for every a of A and every x of `source` that Rule pairs, a ^ x
/// joins `target` (which keeps what it held).
template <class Rule, class Blade, class ForEachLeft>
void CollectProductBladesPass(const ForEachLeft& for_each_left, const CBladeMask<Blade>& source,
                              CBladeMask<Blade>& target) {
  for_each_left([&](BladeId a) {
    if constexpr (std::is_same_v<Rule, CGeometricRule>) {
      target |= source.XorTranslated(a);  // the GP pairs every x: all of source moved by a
    } else {
      for (const BladeId x : source) {
        if (Rule::Pairs(a, x)) target.Set(a ^ x);
      }
    }
  });
}

/// The GP fixed point in closed form. Moving a set by a ^ u for every a of A
/// again and again reaches from u exactly u ^ v for v a XOR combination of
/// A's blades (a ^ a = 0 included): the fixed point is the union of the
/// cosets s ^ span(A) over s in `in`, span(A) the span over GF(2), and empty
/// when A or `in` is. A basis of the span (at most D blades) gives its 2^rank
/// members; each coset is written once, as the union holds all of a coset
/// or none of it.
template <class Blade, class ForEachLeft>
CBladeMask<Blade> GeometricFixedPoint(const ForEachLeft& for_each_left, const CBladeMask<Blade>& in) {
  constexpr unsigned kDim = Blade::kVectorSpaceDim;
  CBladeMask<Blade> out;
  std::array<BladeId, kDim> basis{};  // basis[b]: 0, or a member whose highest set bit is b
  unsigned rank = 0;
  bool has_left = false;
  for_each_left([&](BladeId a) {  // every blade lies below ALGEBRA_DIM
    has_left = true;
    while (a != 0 && rank < kDim) {
      BladeId& member = basis[static_cast<std::size_t>(std::bit_width(a) - 1)];
      if (member == 0) {
        member = a;
        ++rank;
        break;
      }
      a ^= member;
    }
  });
  if (!has_left) return out;
  CFixedArray<BladeId, Blade::kAlgebraDim> span;
  span[0] = 0;
  std::size_t size = 1;
  for (const BladeId member : basis) {
    if (member == 0) continue;
    for (std::size_t j = 0; j < size; ++j) span[size + j] = span[j] ^ member;
    size *= 2;
  }
  for (const BladeId s : in) {
    if (out.Test(s)) continue;
    for (std::size_t j = 0; j < size; ++j) out.Set(s ^ span[j]);
  }
  return out;
}

/// The one-pass or fixed-point prediction; `for_each_left(f)` calls f with
/// every blade of A in ascending order.
template <class Rule, class Blade, class ForEachLeft>
void CollectProductBladesOver(CBladeMask<Blade>& out, const ForEachLeft& for_each_left,
                              const CBladeMask<Blade>& in, bool complete) {
  // With one word a pass is a few word operations, cheaper than listing the
  // span; with many, each translation moves every word.
  if constexpr (std::is_same_v<Rule, CGeometricRule> && CBladeMask<Blade>::kWordCount > 1) {
    if (complete) {
      out = GeometricFixedPoint(for_each_left, in);  // `out` may be `in`: read before written
      return;
    }
  }
  CBladeMask<Blade> source = in;  // `out` may be `in`
  CBladeMask<Blade> accumulated;
  if (!complete) {
    CollectProductBladesPass<Rule>(for_each_left, source, accumulated);
    out = accumulated;
    return;
  }
  // The accumulated set only grows, so at most ALGEBRA_DIM + 1 passes run.
  CBladeMask<Blade> previous;
  for (;;) {
    CollectProductBladesPass<Rule>(for_each_left, source, accumulated);
    source = accumulated;
    if (accumulated == previous) break;
    previous = accumulated;
  }
  out = accumulated;
}

template <class Rule, class T, class Blade>
void CollectProductBlades(CBladeMask<Blade>& out, const CDynamicMultivector<T, Blade>& a,
                          const CBladeMask<Blade>& in, bool complete) {
  // Every stored blade is a left factor, whatever its value; one beyond the
  // algebra has no place in a mask.
  for (const auto& entry : a) CheckBladeIdInRange<Blade>(entry.first);
  CollectProductBladesOver<Rule>(
      out,
      [&a](const auto& visit) {
        for (const auto& entry : a) visit(entry.first);
      },
      in, complete);
}

template <class Rule, class Blade>
void CollectProductBlades(CBladeMask<Blade>& out, const CBladeMask<Blade>& a, const CBladeMask<Blade>& in,
                          bool complete) {
  CollectProductBladesOver<Rule>(
      out,
      [&a](const auto& visit) {
        for (const BladeId id : a) visit(id);
      },
      in, complete);
}

}  // namespace Detail

/// out := the blades of A B for A the left-factor set (the stored blades of
/// a multivector, or a mask) and B the blades of `in`; see the header
/// comment for `complete`. `left_to_right` changes nothing.
template <class Left, class Blade>
void CollectProductBlades_GP(CBladeMask<Blade>& out, const Left& a, const CBladeMask<Blade>& in,
                             bool /*left_to_right*/, bool complete) {
  Detail::CollectProductBlades<CGeometricRule>(out, a, in, complete);
}

/// As CollectProductBlades_GP for the inner product.
template <class Left, class Blade>
void CollectProductBlades_IP(CBladeMask<Blade>& out, const Left& a, const CBladeMask<Blade>& in,
                             bool /*left_to_right*/, bool complete) {
  Detail::CollectProductBlades<CInnerRule>(out, a, in, complete);
}

/// As CollectProductBlades_GP for the outer product.
template <class Left, class Blade>
void CollectProductBlades_OP(CBladeMask<Blade>& out, const Left& a, const CBladeMask<Blade>& in,
                             bool /*left_to_right*/, bool complete) {
  Detail::CollectProductBlades<COuterRule>(out, a, in, complete);
}

}  // namespace Mvx::GA
