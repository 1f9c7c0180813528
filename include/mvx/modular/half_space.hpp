#pragma once
/// Residues in the half-space range and modular inverses.
///
/// A modulus m is an unsigned 32-bit value widened to int64. Residues lie in
/// -q .. q for m = 2q + 1 and in -q + 1 .. q for m = 2q, so every residue
/// class has exactly one member there and |residue| <= 2^31. A modulus of 0
/// means no reduction: HalfSpaceMod(x, 0) = x, and only 1 and -1 have an
/// inverse.

#include <cassert>
#include <cstdint>
#include <optional>

#include "mvx/core/arithmetic.hpp"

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

/// HalfSpaceMod by one modulus for many values, without a division per value.
///
/// For 1 <= m < 2^32 the remainder of an unsigned u comes from a reciprocal
/// fixed at construction (Barrett): with M = floor((2^64 - 1) / m) the
/// quotient estimate q = floor(u M / 2^64) is floor(u / m) or one less, so
/// u - q m lies in 0 .. 2m - 1 and one subtraction corrects it. With
/// H = floor((m - 1) / 2) the half-space range is -H .. m - 1 - H, so the
/// residue of a signed x is ((x + H) mod m) - H, and adding m floor(2^63 / m)
/// as well makes the sum non-negative without changing its remainder. That
/// sum stays within 64 bits unless x lies within 2^32 of an end of the int64
/// range; there x is taken as x + 2^63, whose remainder exceeds that of x by
/// 2^63 mod m. Residues are unique, so every value gets exactly
/// HalfSpaceMod(x, m); m = 0 leaves x unchanged as there. Nothing branches on
/// the value but that rare case: each correction goes through a mask.
class CHalfSpaceReducer {
 public:
  /// m is a widened unsigned 32-bit modulus.
  explicit constexpr CHalfSpaceReducer(std::int64_t m)
      : m_(m > 0 ? static_cast<std::uint64_t>(m) : 0),
        reciprocal_(m > 0 ? ~std::uint64_t{0} / static_cast<std::uint64_t>(m) : 0),
        two_to_63_(m > 0 ? (std::uint64_t{1} << 63) % static_cast<std::uint64_t>(m) : 0),
        two_to_64_(m > 0 ? (~std::uint64_t{0} % static_cast<std::uint64_t>(m) + 1) %
                               static_cast<std::uint64_t>(m)
                         : 0),
        below_centre_(m_ == 0 ? 0 : (m_ - 1) >> 1),
        centred_offset_((std::uint64_t{1} << 63) - two_to_63_ + below_centre_),
        centred_offset_shift_(static_cast<std::int64_t>(below_centre_) -
                              static_cast<std::int64_t>(two_to_63_)) {
    assert(m_ <= 0xFFFFFFFFu && "the modulus is an unsigned 32-bit value");
  }

  /// HalfSpaceMod(x, m).
  constexpr std::int64_t operator()(std::int64_t x) const {
    if (m_ == 0) return x;
    // The offset is 2^63 + d with |d| < 2^32: the sum fits in 64 bits exactly
    // when x + d does not overflow, and is then (x + d) + 2^63.
    std::int64_t shifted = 0;
    if (__builtin_add_overflow(x, centred_offset_shift_, &shifted)) [[unlikely]] {
      return HalfSpace(NonNegative(x));
    }
    return Centred(static_cast<std::uint64_t>(shifted) ^ (std::uint64_t{1} << 63));
  }

  /// HalfSpaceMod(x, m) for |x| <= 2^62 + 2^32, which holds for y - a b when
  /// y, a and b are residues (at most 2^31 in magnitude): the centred sum
  /// then never leaves 64 bits, so nothing is tested.
  constexpr std::int64_t OfSmall(std::int64_t x) const {
    if (m_ == 0) return x;
    assert(UnsignedMagnitude(x) <= (std::uint64_t{1} << 62) + (std::uint64_t{1} << 32));
    return Centred(static_cast<std::uint64_t>(x) + centred_offset_);
  }

  /// HalfSpaceMod(-r, m) of a residue r (a value this reducer gives): -r,
  /// but for the residue m / 2 of an even m, whose negation lies outside the
  /// range and which is its own; with m = 0, -r wrapped.
  constexpr std::int64_t OfNegatedResidue(std::int64_t r) const {
    if (m_ == 0) return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(r));
    return r > static_cast<std::int64_t>(below_centre_) ? r : -r;
  }

  /// HalfSpaceMod of the integer high 2^64 + low (high a signed count of
  /// 2^64), which may lie beyond the int64 range. m = 0 gives low, wrapped.
  constexpr std::int64_t OfWide(std::int64_t high, std::uint64_t low) const {
    const auto wrapped = static_cast<std::int64_t>(low);
    if (m_ == 0) return wrapped;
    if (high == (wrapped < 0 ? -1 : 0)) [[likely]] {
      return HalfSpace(NonNegative(wrapped));
    }
    // Every factor and remainder is below m < 2^32: the sum does not wrap.
    return HalfSpace(Remainder(NonNegative(high) * two_to_64_ + Remainder(low)));
  }

 private:
  /// r for r < m, r - m for m <= r < 2m; through a mask, as HalfSpace.
  constexpr std::uint64_t Fold(std::uint64_t r) const {
    return r - m_ + (m_ & (std::uint64_t{0} - static_cast<std::uint64_t>(r < m_)));
  }

  /// u mod m, m >= 1.
  constexpr std::uint64_t Remainder(std::uint64_t u) const {
#if defined(__SIZEOF_INT128__)
    const auto q =
        static_cast<std::uint64_t>((__extension__ static_cast<unsigned __int128>(u) * reciprocal_) >> 64);
    return Fold(u - q * m_);
#else
    return u % m_;
#endif
  }

  /// x mod m in 0 .. m - 1, m >= 1: from x + 2^63, which flipping the top bit gives.
  constexpr std::uint64_t NonNegative(std::int64_t x) const {
    const std::uint64_t offset = static_cast<std::uint64_t>(x) ^ (std::uint64_t{1} << 63);
    return Fold(Remainder(offset) + (m_ - two_to_63_));
  }

  /// ((x + H) mod m) - H from sum = x + H + m floor(2^63 / m), m >= 1.
  constexpr std::int64_t Centred(std::uint64_t sum) const {
    return static_cast<std::int64_t>(Remainder(sum) - below_centre_);
  }

  /// The half-space member of the class of r, 0 <= r < m. Half the residues
  /// of varied values lie above m / 2, so m is taken off through a mask: a
  /// compiler may turn a selection into a branch, which they mispredict.
  constexpr std::int64_t HalfSpace(std::uint64_t r) const {
    const std::uint64_t above = std::uint64_t{0} - static_cast<std::uint64_t>(r > (m_ >> 1));
    return static_cast<std::int64_t>(r - (m_ & above));
  }

  std::uint64_t m_;
  std::uint64_t reciprocal_;
  std::uint64_t two_to_63_;            // 2^63 mod m
  std::uint64_t two_to_64_;            // 2^64 mod m
  std::uint64_t below_centre_;         // H = floor((m - 1) / 2)
  std::uint64_t centred_offset_;       // H + m floor(2^63 / m)
  std::int64_t centred_offset_shift_;  // centred_offset_ - 2^63 = H - (2^63 mod m)
};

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

/// ModInverse(d, m) of a reduced d (|d| <= m / 2) modulo 2 <= m < 2^32.
///
/// The inverse is unique in the half-space range, so any algorithm gives
/// ModInverse's result; this one runs the Euclidean algorithm on the unsigned
/// 32-bit remainders of m and |d| and follows the cofactor of d alone: with
/// r = t |d| (mod m) kept for both remainders, the last non-zero remainder is
/// gcd(|d|, m), and when it is 1, t is the inverse of |d| (|t| <= m / 2).
/// 1 and -1 come back as themselves, as from ModInverse.
constexpr std::optional<std::int64_t> ModInverseOfReduced(std::int64_t d, std::int64_t m) {
  assert(m >= 2 && m <= 0xFFFFFFFF && d >= -(m >> 1) && d <= (m >> 1));
  if (d == 1 || d == -1) return d;
  std::uint32_t previous = static_cast<std::uint32_t>(m);
  std::uint32_t current = static_cast<std::uint32_t>(d < 0 ? -d : d);
  std::int64_t previous_t = 0;
  std::int64_t current_t = 1;
  while (current != 0) {
    const std::uint32_t q = previous / current;
    const std::uint32_t r = previous - q * current;
    const std::int64_t t = previous_t - static_cast<std::int64_t>(q) * current_t;
    previous = current;
    previous_t = current_t;
    current = r;
    current_t = t;
  }
  if (previous != 1) return std::nullopt;  // gcd(|d|, m) > 1, or d = 0
  std::int64_t v = d < 0 ? -previous_t : previous_t;
  if (v < 0) v += m;
  if (v > (m >> 1)) v -= m;
  return v;
}

}  // namespace Mvx
