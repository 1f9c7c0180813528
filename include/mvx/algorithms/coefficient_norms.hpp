#pragma once
/// Sums of squares and Euclidean coefficient norms used by the blade algorithms.
///
/// Sum(X) = sum_k X_k^2 over every stored coefficient (negligible ones
/// included), accumulated from 0 in ascending id order with one fused
/// multiply-add per coefficient; integers wrap. The norm is sqrt(Sum) for
/// floating coefficients; for integers it is the double square root of the
/// integer sum, truncated toward zero.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "mvx/core/arithmetic.hpp"
#include "mvx/core/coefficient_traits.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/multivector.hpp"

namespace Mvx::GA {

/// Sum of the squares of X's stored coefficients.
template <class MV>
typename MV::Coefficient SumOfSquares(const MV& x) {
  using T = typename MV::Coefficient;
  T sum{0};
  for (const auto& [k, v] : x) sum = FusedMultiplyAdd(v, v, sum);
  return sum;
}

/// sum_o c(o) X_o Y_o over the blades stored in both, c the conjugate sign
/// (one fused multiply-add per common blade, ascending id; the two ascending
/// entry lists are walked together). This is <X Y>_0, the scalar product.
template <class MV>
typename MV::Coefficient ConjugateDot(const MV& x, const MV& y) {
  using T = typename MV::Coefficient;
  T sum{0};
  auto iy = y.begin();
  for (const auto& [k, v] : x) {
    while (iy != y.end() && iy->first < k) ++iy;
    if (iy == y.end()) break;
    if (iy->first != k) continue;
    sum = FusedMultiplyAdd(ApplySign(MV::Blade::ConjugateSign(k), v), iy->second, sum);
  }
  return sum;
}

/// The root of a sum of squares: sqrt for floating point; for integers the
/// truncated double root. A wrapped (negative) integer sum has no root and
/// gives 0 here, which no caller divides by (DivideByNorm refuses it); the
/// module's magnitude gives NaN for it instead (python/bind_queries.hpp).
template <class T>
T RootOfSum(T sum) {
  if constexpr (IntegerCoefficient<T>) {
    if (sum <= 0) return T{0};
    return TruncatedRoot(sum);
  } else {
    return std::sqrt(sum);
  }
}

/// Euclidean coefficient norm of X.
template <class MV>
typename MV::Coefficient CoefficientNorm(const MV& x) {
  return RootOfSum(SumOfSquares(x));
}

inline constexpr std::string_view kZeroIntegerNormMessage =
    "Cannot normalize: truncated integer norm is zero";

/// x divided by `norm`. With integer coefficients a norm of 0 (every
/// coefficient truncated to 0, or a sum of squares beyond the range) fails
/// at (method, line) instead of dividing by 0; floating norms are not tested.
template <class MV>
MV DivideByNorm(const MV& x, typename MV::Coefficient norm, std::string_view method, int line) {
  if constexpr (IntegerCoefficient<typename MV::Coefficient>) {
    if (norm == 0) ThrowLocated(method, line, kZeroIntegerNormMessage);
  }
  return x / norm;
}

}  // namespace Mvx::GA
