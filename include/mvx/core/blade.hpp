#pragma once
/// Algebra parameters, blade signs and the product rules.
///
/// A blade id is a bit mask of basis vectors: bit i set means e_i is a factor.

#include <bit>
#include <cstdint>
#include <type_traits>

namespace Mvx::GA {

using BladeId = std::uint32_t;

/// The number of set bits of x. std::popcount compiles to a library call
/// where the target has no popcount instruction; the sign rules below take it
/// once per coefficient, so they count by the bit-parallel sums instead.
template <class Word>
constexpr unsigned BitCount(Word x) {
  static_assert(std::is_same_v<Word, std::uint32_t> || std::is_same_v<Word, std::uint64_t>);
#if defined(__POPCNT__)
  return static_cast<unsigned>(std::popcount(x));
#else
  constexpr Word kOnes = ~Word{0} / 255;  // 0x0101...01
  x -= (x >> 1) & (kOnes * 0x55);
  x = (x & (kOnes * 0x33)) + ((x >> 2) & (kOnes * 0x33));
  x = (x + (x >> 4)) & (kOnes * 0x0F);
  return static_cast<unsigned>((x * kOnes) >> (8 * sizeof(Word) - 8));
#endif
}

/// The algebra: D basis vectors, 2^D basis blades, metric signature S.
///
/// Only S = 0 is implemented: every sign rule below takes each basis vector
/// to square to +1, so any other S would silently give the Euclidean products.
///
/// D is at most 16: SuffixParity and PrefixParity fold with shifts of 1, 2, 4
/// and 8, which carry a bit's parity across 16 bits only, so with a 17th basis
/// vector every sign that depends on it would be wrong. (Blade ids, 32-bit
/// masks, would allow 31.)
template <unsigned D, unsigned S>
struct CBlade {
  static_assert(D >= 1 && D <= 16,
                "CBlade: D must lie in 1..16, as the sign rules fold the parity of at most 16 id bits");
  static_assert(S == 0, "CBlade: only signature 0 is implemented (every basis vector squares to +1)");
  static constexpr unsigned kVectorSpaceDim = D;
  static constexpr unsigned kSignature = S;
  static constexpr std::uint32_t kAlgebraDim = std::uint32_t{1} << D;
  static constexpr BladeId kPseudoscalarId = kAlgebraDim - 1;
  static constexpr BladeId kLowMask = kAlgebraDim - 1;

  /// Sign of e_l e_r relative to e_(l xor r) at signature 0.
  ///
  /// -1 when sum_{i=1}^{D-1} popcount((l >> i) & r) is odd. Only the D lowest
  /// bits of each id take part. t_j = xor of the bits of l above j, built as
  /// a suffix-parity scan, so the sign is the parity of t & r.
  static constexpr int ReorderingSign(BladeId l, BladeId r) {
    return ReorderingNegates(SuffixParity(l), r) ? -1 : 1;
  }

  /// Bit j of the result is the parity of the bits of l above j (D low bits).
  static constexpr std::uint32_t SuffixParity(BladeId l) {
    std::uint32_t t = (l & kLowMask) >> 1;
    t ^= t >> 1;
    if constexpr (D > 2) t ^= t >> 2;
    if constexpr (D > 4) t ^= t >> 4;
    if constexpr (D > 8) t ^= t >> 8;
    return t;
  }

  /// 1 when the reordering sign of (l, r) is -1, from SuffixParity(l).
  static constexpr unsigned ReorderingNegates(std::uint32_t suffix_parity, BladeId r) {
    return Parity(suffix_parity & r & kLowMask);
  }

  /// Bit j of the result is the parity of the bits of r below j (D low bits).
  /// Both this and SuffixParity count the pairs of a bit of l above a bit of
  /// r, so ReorderingNegates(PrefixParity(r), l) is the sign of (l, r) as well.
  static constexpr std::uint32_t PrefixParity(BladeId r) {
    std::uint32_t t = (r << 1) & kLowMask;
    t ^= t << 1;
    if constexpr (D > 2) t ^= t << 2;
    if constexpr (D > 4) t ^= t << 4;
    if constexpr (D > 8) t ^= t << 8;
    return t & kLowMask;
  }

  /// Parity of the set bits of x < 2^D: up to four bits from a 16-bit table;
  /// more by the compiler's parity, which on x86 is the parity flag of the
  /// folded bytes (no table, no library call).
  static constexpr unsigned Parity(std::uint32_t x) {
    if constexpr (D <= 4) {
      return (0x6996u >> (x & 0xFu)) & 1u;
    } else {
      return static_cast<unsigned>(__builtin_parity(x));
    }
  }

  /// Reverse sign: -1 for grade 2 or 3 mod 4, counting all 32 bits.
  static constexpr int ReverseSign(BladeId k) { return (BitCount<std::uint32_t>(k) & 2) ? -1 : 1; }

  /// Clifford conjugate sign: as the reverse, counting the D lowest bits only.
  static constexpr int ConjugateSign(BladeId k) {
    return (BitCount<std::uint32_t>(k & kLowMask) & 2) ? -1 : 1;
  }
};

/// Which pairs of a left blade l and a right blade r contribute to a product.
struct CGeometricRule {
  static constexpr bool Pairs(BladeId, BladeId) { return true; }
  /// False when blade k pairs with no blade at all.
  static constexpr bool Takes(BladeId) { return true; }
};

/// Outer product: disjoint blades only.
struct COuterRule {
  static constexpr bool Pairs(BladeId l, BladeId r) { return (l & r) == 0; }
  static constexpr bool Takes(BladeId) { return true; }
};

/// Inner product: non-scalar blades of which one contains the other.
struct CInnerRule {
  static constexpr bool Pairs(BladeId l, BladeId r) {
    const BladeId common = l & r;
    return l != 0 && r != 0 && (common == l || common == r);
  }
  static constexpr bool Takes(BladeId k) { return k != 0; }
};

}  // namespace Mvx::GA
