#pragma once
/// Gauss elimination and back substitution modulo an integer.
///
/// The routines of algorithms/gauss_elimination.hpp with modular arithmetic:
/// every product and difference is reduced with HalfSpaceMod, and the pivot
/// "division" multiplies by the pivot's inverse modulo m (ModInverse), so a
/// pivot or diagonal value without one gives kEliminationNoInverse. Entries
/// need not be reduced on entry. The pivot search compares the magnitudes of
/// the entries as they stand, so a non-zero multiple of m can be chosen.
///
/// Results are exact while every intermediate stays within 64 bits, which
/// holds when all entries lie below 2^31 in magnitude; beyond that the
/// arithmetic wraps in two's complement.

#include <concepts>
#include <cstdint>
#include <optional>

#include "mvx/algorithms/gauss_elimination.hpp"
#include "mvx/core/arithmetic.hpp"
#include "mvx/core/coefficient_traits.hpp"
#include "mvx/modular/half_space.hpp"

namespace Mvx::GA {

/// Elimination arithmetic modulo m = |modulus| (0: no reduction, only 1 and
/// -1 invertible).
class CModularEliminationArithmetic {
 public:
  /// The most negative value, whose magnitude has no int64 form, leaves m
  /// negative, which HalfSpaceMod and ModInverse treat as no reduction.
  explicit CModularEliminationArithmetic(std::int64_t modulus)
      : m_(modulus < 0 ? WrapNeg(modulus) : modulus) {}

  /// |v| without overflow (the most negative value has magnitude 2^63).
  std::uint64_t Magnitude(std::int64_t v) const { return UnsignedMagnitude(v); }
  bool Inverse(std::int64_t d, std::int64_t& q) const {
    const std::optional<std::int64_t> inverse = ModInverse(HalfSpaceMod(d, m_), m_);
    if (!inverse) return false;
    q = *inverse;
    return true;
  }
  std::int64_t Multiply(std::int64_t a, std::int64_t b) const { return HalfSpaceMod(WrapMul(a, b), m_); }
  std::int64_t MultiplySubtract(std::int64_t y, std::int64_t a, std::int64_t b) const {
    return HalfSpaceMod(WrapSub(y, WrapMul(a, b)), m_);
  }

 private:
  std::int64_t m_;
};

/// GaussElimination(list, A, Y) modulo `modulus`.
template <class Matrix>
  requires std::same_as<Detail::MatrixCoefficient<Matrix>, std::int64_t>
EliminationStatus GaussElimination(RowIndexList& list, Matrix& a, Matrix& y, std::int64_t modulus) {
  return GaussElimination(list, a, y, CModularEliminationArithmetic(modulus));
}

/// TriangularBackSub(list, A, Y) modulo `modulus`; the solution entries end
/// in the half-space range.
template <class Matrix>
  requires std::same_as<Detail::MatrixCoefficient<Matrix>, std::int64_t>
EliminationStatus TriangularBackSub(const RowIndexList& list, Matrix& a, Matrix& y, std::int64_t modulus) {
  return TriangularBackSub(list, a, y, CModularEliminationArithmetic(modulus));
}

}  // namespace Mvx::GA
