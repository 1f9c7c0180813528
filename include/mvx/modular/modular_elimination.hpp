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
#include <type_traits>
#include <vector>

#include "mvx/algorithms/gauss_elimination.hpp"
#include "mvx/core/arithmetic.hpp"
#include "mvx/core/coefficient_traits.hpp"
#include "mvx/modular/half_space.hpp"

namespace Mvx::GA {

namespace Detail {

/// HalfSpaceMod by a modulus beyond 32 bits, which only a direct caller of the
/// routines can give: one division per value.
class CDividingReducer {
 public:
  explicit CDividingReducer(std::int64_t m) : m_(m) {}
  std::int64_t operator()(std::int64_t x) const { return HalfSpaceMod(x, m_); }

 private:
  std::int64_t m_;
};

/// HalfSpaceMod for the operands of the elimination's later columns: every
/// one a residue, so each y - a b lies within 2^62 + 2^31.
class CResidueOperandsReducer {
 public:
  explicit CResidueOperandsReducer(const CHalfSpaceReducer& reduce) : reduce_(reduce) {}
  std::int64_t operator()(std::int64_t x) const { return reduce_.OfSmall(x); }

 private:
  CHalfSpaceReducer reduce_;
};

/// Elimination arithmetic modulo m = |modulus| (0: no reduction, only 1 and
/// -1 invertible), every reduction by Reduce, which gives HalfSpaceMod(x, m).
template <class Reduce>
class CModularEliminationArithmetic {
 public:
  CModularEliminationArithmetic(std::int64_t m, const Reduce& reduce) : m_(m), reduce_(reduce) {}

  /// |v| without overflow (the most negative value has magnitude 2^63).
  std::uint64_t Magnitude(std::int64_t v) const { return UnsignedMagnitude(v); }
  bool Inverse(std::int64_t d, std::int64_t& q) const {
    const std::int64_t reduced = reduce_(d);
    const std::optional<std::int64_t> inverse =
        kBelow2To32 && m_ >= 2 ? ModInverseOfReduced(reduced, m_) : ModInverse(reduced, m_);
    if (!inverse) return false;
    q = *inverse;
    return true;
  }
  std::int64_t Multiply(std::int64_t a, std::int64_t b) const { return reduce_(WrapMul(a, b)); }
  std::int64_t MultiplySubtract(std::int64_t y, std::int64_t a, std::int64_t b) const {
    return reduce_(WrapSub(y, WrapMul(a, b)));
  }
  /// Every inverse from one: with p_i the product of the first i + 1
  /// residues, 1 / d_i = p_(i-1) / p_i, and 1 / p_(i-1) = d_i / p_i going
  /// down. All exist exactly when the inverse of the whole product does
  /// (a prime factor of m dividing a product divides one of its factors).
  /// Inverses are unique, so they are those that Inverse gives one by one.
  bool InverseAll(std::vector<std::int64_t>& values) const {
    if constexpr (!std::is_same_v<Reduce, CHalfSpaceReducer>) {
      return false;
    } else {
      if (m_ < 2 || values.empty()) return false;
      const CResidueOperandsReducer residue(reduce_);
      std::vector<std::int64_t> products(values.size());
      std::int64_t product = 1;
      for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = reduce_(values[i]);
        products[i] = product = residue(WrapMul(product, values[i]));
      }
      const std::optional<std::int64_t> inverse = ModInverseOfReduced(product, m_);
      if (!inverse) return false;
      std::int64_t rest = *inverse;  // 1 / p_i
      for (std::size_t i = values.size(); i-- > 1;) {
        const std::int64_t d = values[i];
        values[i] = residue(WrapMul(rest, products[i - 1]));
        rest = residue(WrapMul(rest, d));
      }
      values[0] = rest;
      return true;
    }
  }
  /// The arithmetic for residue operands: below 2^32 the products and
  /// differences of residues fit the cheaper reduction.
  auto OnResults() const {
    if constexpr (std::is_same_v<Reduce, CHalfSpaceReducer>) {
      return CModularEliminationArithmetic<CResidueOperandsReducer>(m_, CResidueOperandsReducer(reduce_));
    } else {
      return *this;
    }
  }
  /// MultiplySubtract(y[i], a[i], b) for i < n. The reducer is copied first:
  /// a store to y could otherwise change its words (they may alias), so they
  /// would be loaded again for every element.
  void MultiplySubtractRow(std::int64_t* y, const std::int64_t* a, std::int64_t b, std::uint64_t n) const {
    const Reduce reduce = reduce_;
    for (std::uint64_t i = 0; i < n; ++i) y[i] = reduce(WrapSub(y[i], WrapMul(a[i], b)));
  }

 private:
  static constexpr bool kBelow2To32 = !std::is_same_v<Reduce, CDividingReducer>;

  std::int64_t m_;
  Reduce reduce_;
};

/// Runs `solve` with the arithmetic modulo |modulus|: the division-free
/// reducer for every modulus below 2^32 (all that the module passes), a
/// division per value above. The most negative modulus, whose magnitude has
/// no int64 form, stays negative, which HalfSpaceMod, the reducer and
/// ModInverse all take as no reduction.
template <class Solve>
EliminationStatus WithModularArithmetic(std::int64_t modulus, const Solve& solve) {
  const std::int64_t m = modulus < 0 ? WrapNeg(modulus) : modulus;
  if (m <= std::int64_t{0xFFFFFFFF}) {
    return solve(CModularEliminationArithmetic<CHalfSpaceReducer>(m, CHalfSpaceReducer(m)));
  }
  return solve(CModularEliminationArithmetic<CDividingReducer>(m, CDividingReducer(m)));
}

}  // namespace Detail

/// GaussElimination(list, A, Y) modulo `modulus`.
template <class Matrix>
  requires std::same_as<Detail::MatrixCoefficient<Matrix>, std::int64_t>
EliminationStatus GaussElimination(RowIndexList& list, Matrix& a, Matrix& y, std::int64_t modulus) {
  return Detail::WithModularArithmetic(
      modulus, [&](const auto& arithmetic) { return GaussElimination(list, a, y, arithmetic); });
}

/// TriangularBackSub(list, A, Y) modulo `modulus`; the solution entries end
/// in the half-space range.
template <class Matrix>
  requires std::same_as<Detail::MatrixCoefficient<Matrix>, std::int64_t>
EliminationStatus TriangularBackSub(const RowIndexList& list, Matrix& a, Matrix& y, std::int64_t modulus) {
  return Detail::WithModularArithmetic(
      modulus, [&](const auto& arithmetic) { return TriangularBackSub(list, a, y, arithmetic); });
}

}  // namespace Mvx::GA
