#pragma once
/// Factorization of a blade into grade-1 vectors of unit coefficient norm.
///
/// A blade A of grade h is peeled one vector at a time: a vector f inside
/// the working copy R is found (a contraction e_K . R, or a null vector of
/// x -> x ^ R), R becomes (u . R) / d with the partner u of f and
/// d = <f u~>, and f / |f| is stored; the normalized grade-1 remainder is
/// the last factor. The outer product of the factors is A / s for a
/// positive s (floating point, up to rounding).

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mvx/algorithms/coefficient_norms.hpp"
#include "mvx/core/coefficient_traits.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/core/products.hpp"

namespace Mvx::GA {

inline constexpr int kFactorizeBladeMixedGradeLine = 200;
inline constexpr int kFactorizeBladeGradeLine = 208;
inline constexpr int kFactorizeBladeNoFactorLine = 413;
inline constexpr int kFactorizeBladeNoPartnerLine = 446;
inline constexpr int kFactorizeBladeFactorNormLine = 458;
inline constexpr int kFactorizeBladeRemainderLine = 471;
inline constexpr int kFactorizeBladeLine = 481;

namespace Detail {

/// |v| for pivot comparisons; integer magnitudes are unsigned, so the most
/// negative value has its true magnitude 2^63.
template <class T>
auto PivotMagnitude(T v) {
  if constexpr (IntegerCoefficient<T>) {
    return UnsignedMagnitude(v);
  } else {
    return std::fabs(v);
  }
}

/// The grade h >= 1 shared by A's non-negligible coefficients.
template <class MV>
int BladeGrade(const MV& a) {
  int grade = -1;
  for (const auto& [k, v] : a) {
    if (a.IsNegligible(v)) continue;
    const int g = std::popcount(k);
    if (grade < 0) {
      grade = g;
    } else if (g != grade) {
      ThrowLocated("operator()", kFactorizeBladeMixedGradeLine,
                   "All non-zero components of the blade must be of the same grade");
    }
  }
  if (grade <= 0) ThrowLocated("FactorizeBlade", kFactorizeBladeGradeLine, "Blade must have grade >= 1");
  return grade;
}

/// A vector in R: the first contraction e_K . R (K ascending, grade h - 1)
/// whose sum of squares is not negligible; empty when there is none.
template <class MV>
MV ContractionFactor(const MV& r, int h) {
  using T = typename MV::Coefficient;
  constexpr BladeId kDim = MV::Blade::kAlgebraDim;
  for (BladeId k = 1; k < kDim; ++k) {
    if (std::popcount(k) != h - 1) continue;
    MV t(r.GetPrecision());
    AccumulateInnerProductTerm(r, t, T{1}, k);
    if (!r.IsNegligible(SumOfSquares(t))) return t;
  }
  return MV(r.GetPrecision());
}

/// A null vector x of x -> x ^ R (grade h + 1 rows, D columns) by
/// Gauss-Jordan elimination with partial pivoting; x is 1 on the lowest
/// free column.
template <class MV>
MV NullSpaceFactor(const MV& r, int h) {
  using T = typename MV::Coefficient;
  using Blade = typename MV::Blade;
  constexpr unsigned kD = Blade::kVectorSpaceDim;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const T p = r.GetPrecision();

  std::vector<BladeId> rows;
  for (BladeId k = 1; k < Blade::kAlgebraDim; ++k) {
    if (std::popcount(k) == h + 1) rows.push_back(k);
  }
  // M[row][j] = <e_j ^ R>_rows[row]
  std::vector<std::vector<T>> m(rows.size(), std::vector<T>(kD, T{0}));
  for (unsigned j = 0; j < kD; ++j) {
    MV e(p);
    e.AppendAscending(BladeId{1} << j, T{1});
    MV wedge(p);
    AccumulateOuterProduct(e, wedge, r);
    for (std::size_t row = 0; row < rows.size(); ++row) {
      if (const T* value = wedge.Find(rows[row])) m[row][j] = *value;
    }
  }

  std::vector<std::size_t> pivot_row(kD, kNone);
  std::size_t l = 0;
  for (unsigned col = 0; col < kD && l < rows.size(); ++col) {
    std::size_t q = l;
    for (std::size_t row = l + 1; row < rows.size(); ++row) {
      if (PivotMagnitude(m[row][col]) > PivotMagnitude(m[q][col])) q = row;
    }
    if (r.IsNegligible(m[q][col])) continue;
    std::swap(m[l], m[q]);
    const T pivot = m[l][col];
    for (unsigned c = col; c < kD; ++c) m[l][c] = SafeDivide(m[l][c], pivot);
    for (std::size_t row = 0; row < rows.size(); ++row) {
      if (row == l || r.IsNegligible(m[row][col])) continue;
      const T factor = m[row][col];
      for (unsigned c = col; c < kD; ++c) m[row][c] = FusedMultiplyAdd(WrapNeg(factor), m[l][c], m[row][c]);
    }
    pivot_row[col] = l;
    ++l;
  }

  unsigned free_column = kD;
  for (unsigned j = 0; j < kD && free_column == kD; ++j) {
    if (pivot_row[j] == kNone) free_column = j;
  }
  if (free_column == kD) {
    ThrowLocated("FactorizeBlade", kFactorizeBladeNoFactorLine,
                 "Cannot factorize blade: no factor vector found");
  }
  MV f(p);
  for (unsigned j = 0; j < kD; ++j) {
    T x{0};
    if (j == free_column) {
      x = T{1};
    } else if (pivot_row[j] != kNone) {
      x = WrapNeg(m[pivot_row[j]][free_column]);
    }
    if (!f.IsNegligible(x)) f.AppendAscending(BladeId{1} << j, x);
  }
  if (f.IsNegligible(SumOfSquares(f))) {
    ThrowLocated("FactorizeBlade", kFactorizeBladeNoFactorLine,
                 "Cannot factorize blade: no factor vector found");
  }
  return f;
}

/// The partner u of f: f itself unless <f f~> is negligible, then the first
/// basis vector on which f is not negligible.
template <class MV>
MV PartnerOf(const MV& f) {
  using T = typename MV::Coefficient;
  if (!f.IsNegligible(ConjugateDot(f, f))) return f;
  for (unsigned j = 0; j < MV::Blade::kVectorSpaceDim; ++j) {
    const BladeId e = BladeId{1} << j;
    const T* value = f.Find(e);
    if (value == nullptr) continue;
    if (!f.IsNegligible(FusedMultiplyAdd(ApplySign(MV::Blade::ConjugateSign(e), *value), T{1}, T{0}))) {
      MV u(f.GetPrecision());
      u.AppendAscending(e, T{1});
      return u;
    }
  }
  ThrowLocated("FactorizeBlade", kFactorizeBladeNoPartnerLine,
               "Cannot factorize blade: factor has no non-null partner vector");
}

}  // namespace Detail

/// The h grade-1 factors of the blade A (grade h >= 1), each of unit
/// coefficient norm (truncated in integer arithmetic), in the order peeled,
/// the remainder last. Nothing is pruned.
template <class MV>
std::vector<MV> FactorizeBlade(const MV& a) {
  return GuardLevel("FactorizeBlade", kFactorizeBladeLine, "Error factorizing blade", [&] {
    int h = Detail::BladeGrade(a);
    std::vector<MV> factors;
    factors.reserve(static_cast<std::size_t>(h));
    MV r = a;
    while (h > 1) {
      MV f = Detail::ContractionFactor(r, h);
      if (f.IsEmpty()) f = Detail::NullSpaceFactor(r, h);
      const MV u = Detail::PartnerOf(f);
      const auto d = ConjugateDot(f, u);
      MV peeled(r.GetPrecision());
      InnerProduct(peeled, u, r);
      r = peeled / d;
      factors.push_back(DivideByNorm(f, CoefficientNorm(f), "FactorizeBlade", kFactorizeBladeFactorNormLine));
      --h;
    }
    const auto n = CoefficientNorm(r);
    if (n == 0) {
      ThrowLocated("FactorizeBlade", kFactorizeBladeRemainderLine,
                   "Remaining factor has zero magnitude after peeling off factors");
    }
    factors.push_back(r / n);
    return factors;
  });
}

}  // namespace Mvx::GA
