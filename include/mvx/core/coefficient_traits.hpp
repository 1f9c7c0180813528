#pragma once
/// What the kind of coefficient decides.
///
/// Integer coefficients (the int64 module) wrap modulo 2^64: their
/// arithmetic is carried out in the unsigned type of the same width and
/// converted back, so no signed overflow (undefined behaviour) can occur,
/// and their divisions truncate toward zero. Floating coefficients follow
/// IEEE. Every operation with an integer form of its own tells the two apart
/// by IntegerCoefficient.

#include <cmath>
#include <type_traits>

namespace Mvx {

/// Coefficients with the wrapping integer arithmetic.
template <class T>
concept IntegerCoefficient = std::is_integral_v<T>;

/// The unsigned type of an integer coefficient's width, in which it wraps.
template <IntegerCoefficient T>
using UnsignedOf = std::make_unsigned_t<T>;

/// |v| in the unsigned type, exact also for the most negative value (2^63 for int64).
template <IntegerCoefficient T>
constexpr UnsignedOf<T> UnsignedMagnitude(T v) {
  const auto u = static_cast<UnsignedOf<T>>(v);
  return v < 0 ? static_cast<UnsignedOf<T>>(UnsignedOf<T>{0} - u) : u;
}

/// The square root of an integer sum of squares, sum >= 0: the double root
/// truncated toward zero. A wrapped sum may be negative and has no root; each
/// caller gives that case its own result (RootOfSum 0, the module's
/// magnitude NaN).
template <IntegerCoefficient T>
T TruncatedRoot(T sum) {
  return static_cast<T>(std::sqrt(static_cast<double>(sum)));
}

}  // namespace Mvx
