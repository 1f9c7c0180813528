#pragma once
/// The precision base of every multivector and the negligible test.

#include <type_traits>

#include "core/arithmetic.hpp"

namespace Mvx {

/// Default precision: 1e-12 for floating coefficients, 0 for integers.
template <class T>
constexpr T DefaultPrecision() {
  if constexpr (std::is_integral_v<T>) {
    return T{0};
  } else {
    return static_cast<T>(1e-12);
  }
}

/// v is negligible at p when -p <= v and v <= p (bounds included; NaN never is).
template <class T>
constexpr bool IsNegligibleAt(T v, T p) {
  return WrapNeg(p) <= v && v <= p;
}

template <class T>
class CValuePrecision {
 public:
  constexpr CValuePrecision() = default;
  constexpr explicit CValuePrecision(T precision) : precision(precision) {}

  constexpr T GetPrecision() const { return precision; }
  constexpr void SetPrecision(T value) { precision = value; }
  constexpr bool IsNegligible(T v) const { return IsNegligibleAt(v, precision); }

 protected:
  T precision = DefaultPrecision<T>();
};

}  // namespace Mvx
