#pragma once
/// Coefficient arithmetic shared by every operation: wrapping for integer
/// coefficients, plain IEEE for floating ones (core/coefficient_traits.hpp).

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "mvx/core/coefficient_traits.hpp"

namespace Mvx {

template <class T>
constexpr T WrapAdd(T a, T b) {
  if constexpr (IntegerCoefficient<T>) {
    using U = UnsignedOf<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  } else {
    return a + b;
  }
}

template <class T>
constexpr T WrapSub(T a, T b) {
  if constexpr (IntegerCoefficient<T>) {
    using U = UnsignedOf<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
  } else {
    return a - b;
  }
}

template <class T>
constexpr T WrapMul(T a, T b) {
  if constexpr (IntegerCoefficient<T>) {
    using U = UnsignedOf<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
  } else {
    return a * b;
  }
}

/// Negation; the most negative integer stays itself, 0.0 becomes -0.0.
template <class T>
constexpr T WrapNeg(T a) {
  if constexpr (IntegerCoefficient<T>) {
    using U = UnsignedOf<T>;
    return static_cast<T>(static_cast<U>(U{0} - static_cast<U>(a)));
  } else {
    return -a;
  }
}

/// -a when `negate` is 1, a when it is 0, without a branch: the sign bit is
/// flipped for floating point (exactly what negation does), two's-complement
/// negation (wrapping) for integers.
template <class T>
constexpr T NegateIf(unsigned negate, T a) {
  if constexpr (IntegerCoefficient<T>) {
    using U = UnsignedOf<T>;
    const U mask = static_cast<U>(U{0} - static_cast<U>(negate));
    return static_cast<T>(static_cast<U>((static_cast<U>(a) ^ mask) + static_cast<U>(negate)));
  } else {
    static_assert(sizeof(T) == sizeof(std::uint64_t));
    return std::bit_cast<T>(std::bit_cast<std::uint64_t>(a) ^ (static_cast<std::uint64_t>(negate) << 63));
  }
}

/// Applies a sign of +1 or -1 to a coefficient (exact), without a branch:
/// signs that follow the blades' grades are not predictable.
template <class T>
constexpr T ApplySign(int sign, T a) {
  return NegateIf(sign < 0 ? 1u : 0u, a);
}

/// |a| for floating point, exactly: the sign bit cleared.
template <class T>
constexpr T Magnitude(T a) {
  static_assert(std::is_floating_point_v<T> && sizeof(T) == sizeof(std::uint64_t));
  return std::bit_cast<T>(std::bit_cast<std::uint64_t>(a) & ~(std::uint64_t{1} << 63));
}

/// Floating point: `result` of an operation on a and b, except that a NaN
/// result takes the bits of a when a is NaN, else of b when b is NaN (each
/// quieted), as x86 returns the first NaN operand of `a op b`. The compiler may
/// swap the operands of a commutative operation, so the choice is made here;
/// a NaN from non-NaN operands (inf - inf, 0 * inf) is kept. One branch on a
/// NaN result, which is rare.
template <class T>
constexpr T WithFirstNaN(T result, T a, T b) {
  static_assert(std::is_floating_point_v<T> && sizeof(T) == sizeof(std::uint64_t));
  if (result == result) [[likely]] {
    return result;
  }
  constexpr std::uint64_t kQuiet = std::uint64_t{1} << 51;
  if (a != a) return std::bit_cast<T>(std::bit_cast<std::uint64_t>(a) | kQuiet);
  if (b != b) return std::bit_cast<T>(std::bit_cast<std::uint64_t>(b) | kQuiet);
  return result;
}

/// A term added to a coefficient sum: the sum wraps for integers; for floating
/// point a NaN term decides the bits of a NaN sum, then a NaN sum.
template <class T>
constexpr T AddTerm(T sum, T term) {
  if constexpr (IntegerCoefficient<T>) {
    return WrapAdd(sum, term);
  } else {
    return WithFirstNaN(sum + term, term, sum);
  }
}

/// The product of two coefficients, wrapping for integers; for floating point
/// a NaN `first` decides the bits of a NaN product, then a NaN `second`.
template <class T>
constexpr T MulFirstNaN(T first, T second) {
  if constexpr (IntegerCoefficient<T>) {
    return WrapMul(first, second);
  } else {
    return WithFirstNaN(first * second, first, second);
  }
}

/// The arithmetic of product terms, as the kernels' pair loop and sinks use it.
///
/// With kFixedNaN the bits of NaN results are fixed (MulFirstNaN, AddTerm).
/// Without, the bare operations: enough for operands whose coefficients are
/// all finite, as then no term is NaN and the only NaN a sum can reach is the
/// one default NaN of inf - inf, so the operand order the compiler picks
/// cannot show in the bits and both forms give the same results.
///
/// A term arithmetic also says how the accumulator keeps a sum: as a
/// `Sum<T>`, started by `Lift` from a first term and read back by `Result`
/// (kResultIsSum: as it is). Here a sum is the coefficient itself.
template <bool kFixedNaN>
struct CTermArithmetic {
  template <class T>
  using Sum = T;
  static constexpr bool kResultIsSum = true;
  template <class T>
  static constexpr T Mul(T first, T second) {
    return kFixedNaN ? MulFirstNaN(first, second) : WrapMul(first, second);
  }
  template <class T>
  static constexpr T Add(T sum, T term) {
    return kFixedNaN ? AddTerm(sum, term) : WrapAdd(sum, term);
  }
  template <class T>
  static constexpr T Lift(T term) {
    return term;
  }
  template <class T>
  static constexpr T Result(T sum) {
    return sum;
  }
};

/// Division of a coefficient by a scalar.
///
/// Floating point: IEEE division. Integers: truncation toward zero, with two
/// values outside the domain given a defined result instead of a trap:
/// x / 0 gives 0, and the most negative value / -1 gives the most negative
/// value (the two's-complement wrap of the true quotient 2^63).
template <class T>
constexpr T SafeDivide(T a, T b) {
  if constexpr (IntegerCoefficient<T>) {
    if (b == 0) return T{0};
    if (b == T{-1}) return WrapNeg(a);
    return static_cast<T>(a / b);
  } else {
    return a / b;
  }
}

/// Fused multiply-add acc + a * b for floating point; wrapping for integers.
template <class T>
constexpr T FusedMultiplyAdd(T a, T b, T acc) {
  if constexpr (IntegerCoefficient<T>) {
    return WrapAdd(acc, WrapMul(a, b));
  } else {
    return std::fma(a, b, acc);
  }
}

}  // namespace Mvx
