#pragma once
/// Residues in the half-space range and modular inverses.
///
/// A modulus m is an unsigned 32-bit value widened to int64. Residues lie in
/// -q .. q for m = 2q + 1 and in -q + 1 .. q for m = 2q, so every residue
/// class has exactly one member there and |residue| <= 2^31. A modulus of 0
/// means no reduction: HalfSpaceMod(x, 0) = x, and only 1 and -1 have an
/// inverse.

#include <cstdint>
#include <optional>

#include "core/arithmetic.hpp"

namespace Mvx {

/// The member of x's residue class modulo m in the half-space range.
///
/// r = x - trunc(x / m) m, plus m when negative, minus m when above
/// floor(m / 2). m = 0 (and a negative m, which no caller passes) leaves x
/// unchanged, so nothing ever divides by 0.
constexpr std::int64_t HalfSpaceMod(std::int64_t x, std::int64_t m) {
  if (m <= 0) return x;
  std::int64_t r = x % m;
  if (r < 0) r += m;
  if (r > (m >> 1)) r -= m;
  return r;
}

/// Inverse of a reduced d modulo m by the extended Euclidean algorithm.
///
/// Keeps remainders in the form s m - u d; once a remainder is +-1 = g,
/// g = -u d (mod m), so the inverse is -u for g = 1 and u for g = -1. The
/// result is the half-space member v with d v = 1 (mod m); none exists when
/// d is 0, d >= m, or gcd(d, m) != 1. 1 and -1 are their own inverses for
/// every m (also 0). The coefficient products may exceed 64 bits on the way;
/// the remainders they form are exact modulo 2^64 and always small, so the
/// wrapping arithmetic gives them exactly.
constexpr std::optional<std::int64_t> ModInverse(std::int64_t d, std::int64_t m) {
  if (d == 1 || d == -1) return d;
  if (d == 0 || d >= m) return std::nullopt;
  const std::int64_t q0 = m / d;  // d is neither 0 nor -1 here
  const std::int64_t r0 = WrapSub(m, WrapMul(q0, d));
  if (r0 == 0) return std::nullopt;

  struct CTriple {
    std::int64_t remainder, s, u;
  };
  CTriple previous{d, 0, -1};
  CTriple current{r0, 1, q0};
  while (current.remainder < -1 || current.remainder > 1) {
    const std::int64_t t = previous.remainder / current.remainder;  // |current| >= 2
    const std::int64_t s = WrapSub(previous.s, WrapMul(t, current.s));
    const std::int64_t u = WrapSub(previous.u, WrapMul(t, current.u));
    previous = current;
    current = CTriple{WrapSub(WrapMul(s, m), WrapMul(u, d)), s, u};
  }
  const CTriple& last = current.remainder == 0 ? previous : current;
  if (last.remainder != 1 && last.remainder != -1) return std::nullopt;
  const std::int64_t v = HalfSpaceMod(last.remainder == 1 ? WrapNeg(last.u) : last.u, m);
  if (v == 0) return std::nullopt;
  return v;
}

}  // namespace Mvx
