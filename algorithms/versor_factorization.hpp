#pragma once
/// Factorization of a versor V0 = s u_k ... u_2 u_1 into a scale s and unit
/// vectors u_1, u_2, ... (in the order found).
///
/// Each pass factors the top-grade part of the working copy V, takes its
/// first non-null factor u, normalizes it and sets V = V u, until only the
/// scalar part is left; that scalar is s.

#include <bit>
#include <utility>
#include <vector>

#include "algorithms/blade_factorization.hpp"
#include "algorithms/coefficient_norms.hpp"
#include "core/error.hpp"
#include "core/multivector.hpp"
#include "core/products.hpp"

namespace Mvx::GA {

inline constexpr int kFactorizeVersorNotVersorLine = 757;
inline constexpr int kFactorizeVersorFactorNormLine = 781;
inline constexpr int kFactorizeVersorLine = 806;

/// The most passes FactorizeVersor makes. A versor is a product of at most
/// D vectors and each pass removes one; the rest is room for passes over
/// rounding residues. Inputs that are no versor can cycle (e1 + e23 comes
/// back after two passes) and are refused after this many.
template <class MV>
inline constexpr int kMaxVersorPasses = 4 * static_cast<int>(MV::Blade::kVectorSpaceDim) + 4;

/// (scale, factors) of the versor V0; nothing is pruned.
template <class MV>
std::pair<MV, std::vector<MV>> FactorizeVersor(const MV& v0) {
  return GuardLevel("FactorizeVersor", kFactorizeVersorLine, "Error factorizing versor", [&] {
    using T = typename MV::Coefficient;
    MV v = v0;
    std::vector<MV> factors;
    for (int pass = 0; !v.IsEmpty(); ++pass) {
      int top_grade = 0;
      for (const auto& [k, c] : v) {
        if (!v.IsNegligible(c) && std::popcount(k) > top_grade) top_grade = std::popcount(k);
      }
      if (top_grade == 0) break;
      if (pass == kMaxVersorPasses<MV>) {
        ThrowLocated("FactorizeVersor", kFactorizeVersorNotVersorLine,
                     "Multivector is not a versor: factorization does not reach a scalar");
      }
      const std::vector<MV> blade_factors = FactorizeBlade(v.GetGradeProjection(top_grade));
      const MV* u = &blade_factors.front();
      for (const MV& f : blade_factors) {
        if (!f.IsNegligible(ConjugateDot(f, f))) {
          u = &f;
          break;
        }
      }
      factors.push_back(DivideByNorm(*u, CoefficientNorm(*u), "FactorizeVersor", kFactorizeVersorFactorNormLine));
      MV next(v.GetPrecision());
      if (!factors.back().IsEmpty()) AccumulateGeometricProduct(v, next, factors.back());
      v = std::move(next);
    }
    MV scale = v.GetGradeProjection(0);
    const T* c = scale.Find(0);
    if (c == nullptr || scale.IsNegligible(*c)) {
      scale = MV(v.GetPrecision());
      scale.AppendAscending(0, T{1});
    }
    return std::pair<MV, std::vector<MV>>(std::move(scale), std::move(factors));
  });
}

}  // namespace Mvx::GA
