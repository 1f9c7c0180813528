#pragma once
/// The precision base of every multivector and the negligible test.

#include "mvx/core/arithmetic.hpp"
#include "mvx/core/coefficient_traits.hpp"

namespace Mvx {

/// Default precision: 1e-12 for floating coefficients, 0 for integers.
template <class T>
constexpr T DefaultPrecision() {
  if constexpr (IntegerCoefficient<T>) {
    return T{0};
  } else {
    return static_cast<T>(1e-12);
  }
}

/// v is negligible at p when -p <= v and v <= p (bounds included; NaN never is;
/// -p wraps for integers, so at the most negative p only p itself is).
template <class T>
constexpr bool IsNegligibleAt(T v, T p) {
  return WrapNeg(p) <= v && v <= p;
}

/// IsNegligibleAt with a single comparison that involves v, for the product
/// kernels: the two comparisons above become two branches, the first on the
/// sign of v, which varied data mispredicts half the time. The same set:
/// - floating point: |v| <= p (empty for a negative or NaN p, both zeros for
///   p = +-0, every non-NaN value for p = +inf);
/// - integers: v - (-p) <= p - (-p) as an unsigned range test, the range
///   being empty when -p > p (a negative p other than the most negative).
template <class T>
constexpr bool IsNegligibleByRange(T v, T p) {
  if constexpr (IntegerCoefficient<T>) {
    using U = UnsignedOf<T>;
    const T low = WrapNeg(p);
    const auto width = static_cast<U>(static_cast<U>(p) - static_cast<U>(low));
    return low <= p && static_cast<U>(static_cast<U>(v) - static_cast<U>(low)) <= width;
  } else {
    return Magnitude(v) <= p;
  }
}

template <class T>
class CValuePrecision {
 public:
  constexpr CValuePrecision() = default;
  constexpr explicit CValuePrecision(T precision) : precision_(precision) {}

  constexpr T GetPrecision() const { return precision_; }
  constexpr void SetPrecision(T value) { precision_ = value; }
  constexpr bool IsNegligible(T v) const { return IsNegligibleAt(v, precision_); }

 protected:
  T precision_ = DefaultPrecision<T>();
};

}  // namespace Mvx
