#pragma once
/// Maps between a blade k and its complement k ^ I (I the pseudoscalar id).
///
///   complement:  e_k -> e_(k^I)
///   dual:        e_k -> e_k I^-1 = sign(k, I) sign(I, I) e_(k^I)
///   left dual:   e_k -> I e_k    = sign(I, k) e_(k^I)
///
/// where sign is the reordering sign and I^-1 = sign(I, I) I.

#include <algorithm>
#include <utility>

#include "mvx/core/blade.hpp"
#include "mvx/core/multivector.hpp"

namespace Mvx::GA {

struct CComplementSign {
  template <class Blade>
  static constexpr int Sign(BladeId) {
    return 1;
  }
};

struct CDualSign {
  template <class Blade>
  static constexpr int Sign(BladeId k) {
    constexpr BladeId kI = Blade::kPseudoscalarId;
    return Blade::ReorderingSign(k, kI) * Blade::ReorderingSign(kI, kI);
  }
};

struct CLeftDualSign {
  template <class Blade>
  static constexpr int Sign(BladeId k) {
    return Blade::ReorderingSign(Blade::kPseudoscalarId, k);
  }
};

/// Every stored coefficient v of X on blade k moved to k ^ I as Sign(k) v
/// (negligible ones included), with X's precision; not pruned.
template <class SignRule, class MV>
MV MapToComplement(const MV& x) {
  using Blade = typename MV::Blade;
  typename MV::Container entries;
  entries.reserve(x.GetBladeCount());
  for (const auto& [k, v] : x) {
    entries.emplace_back(k ^ Blade::kPseudoscalarId, ApplySign(SignRule::template Sign<Blade>(k), v));
  }
  // Below 2^D the xor reverses the order; ids above keep their high bits.
  std::sort(entries.begin(), entries.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  MV result(x.GetPrecision());
  result.AssignSorted(std::move(entries));
  return result;
}

/// X I^-1, not pruned (the dual of the meet).
template <class MV>
MV Dual(const MV& x) {
  return MapToComplement<CDualSign>(x);
}

}  // namespace Mvx::GA
