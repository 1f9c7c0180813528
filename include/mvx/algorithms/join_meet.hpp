#pragma once
/// Join and meet of two blades, each normalized to unit coefficient norm.
///
/// Join: the operand of lower grade is factored and its factors are wedged
/// greedily onto the other, largest |J ^ f|^2 first, while one adds
/// something. Meet: the dual of the join of the duals.

#include <bit>
#include <cstddef>
#include <optional>
#include <vector>

#include "mvx/algorithms/blade_factorization.hpp"
#include "mvx/algorithms/coefficient_norms.hpp"
#include "mvx/algorithms/duals.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/core/products.hpp"

namespace Mvx::GA {

inline constexpr int kJoinDegenerateLine = 554;
inline constexpr int kJoinFactorNormLine = 588;
inline constexpr int kJoinZeroLine = 605;
inline constexpr int kJoinLine = 624;
inline constexpr int kMeetZeroLine = 675;
inline constexpr int kMeetLine = 682;

namespace Detail {

/// The id of X's first non-negligible coefficient (ascending id), if any.
template <class MV>
std::optional<BladeId> FirstSignificantBlade(const MV& x) {
  for (const auto& [k, v] : x) {
    if (!x.IsNegligible(v)) return k;
  }
  return std::nullopt;
}

/// X / |X|, failing at (method, line) when |X| is exactly 0.
template <class MV>
MV NormalizedOrFail(const MV& x, const char* method, int line, const char* message) {
  const auto n = CoefficientNorm(x);
  if (n == 0) ThrowLocated(method, line, message);
  return x / n;
}

/// J ^ f into a fresh multivector of J's precision.
template <class MV>
MV Wedge(const MV& j, const MV& f) {
  MV result(j.GetPrecision());
  if (!j.IsEmpty() && !f.IsEmpty()) AccumulateOuterProduct(j, result, f);
  return result;
}

}  // namespace Detail

/// The smallest blade containing A and B, normalized. A scalar (or empty)
/// operand contributes nothing: the other one is normalized.
template <class MV>
MV Join(const MV& a, const MV& b) {
  return GuardLevel("Join", kJoinLine, "Error computing blade join", [&] {
    constexpr const char* kZero = "Join result has zero magnitude";
    const auto first_a = Detail::FirstSignificantBlade(a);
    const int grade_a = first_a ? std::popcount(*first_a) : 0;
    const auto first_b = Detail::FirstSignificantBlade(b);
    if (!first_b || grade_a == 0 || *first_b == 0) {
      return Detail::NormalizedOrFail(grade_a != 0 ? a : b, "Join", kJoinDegenerateLine, kZero);
    }
    const int grade_b = std::popcount(*first_b);
    const bool a_lower = grade_a < grade_b;
    MV j = a_lower ? b : a;
    std::vector<MV> factors = FactorizeBlade(a_lower ? a : b);
    const auto pj = j.GetPrecision();
    for (;;) {
      typename MV::Coefficient best{0};
      std::size_t chosen = 0;
      for (std::size_t i = 0; i < factors.size(); ++i) {
        const auto w = SumOfSquares(Detail::Wedge(j, factors[i]));
        if (w > best) {
          best = w;
          chosen = i;
        }
      }
      if (best <= pj) break;
      const MV& f = factors[chosen];
      j = Detail::Wedge(j, DivideByNorm(f, CoefficientNorm(f), "Join", kJoinFactorNormLine));
      factors.erase(factors.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
    return Detail::NormalizedOrFail(j, "Join", kJoinZeroLine, kZero);
  });
}

/// The largest blade contained in A and B, normalized: dual(Join(dual A, dual B)).
template <class MV>
MV Meet(const MV& a, const MV& b) {
  return GuardLevel("Meet", kMeetLine, "Error computing blade meet", [&] {
    const MV j = Join(Dual(a), Dual(b));
    return Detail::NormalizedOrFail(Dual(j), "Meet", kMeetZeroLine, "Meet result has zero magnitude");
  });
}

}  // namespace Mvx::GA
