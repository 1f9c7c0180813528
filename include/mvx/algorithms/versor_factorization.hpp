#pragma once
/// Factorization of a versor V0 = s u_k ... u_2 u_1 into a scale s and unit
/// vectors u_1, u_2, ... (in the order found).
///
/// Each pass factors the top-grade part of the working copy V, takes its
/// first non-null factor u, normalizes it and sets V = V u, until only the
/// scalar part is left; that scalar is s.

#include <bit>
#include <cmath>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "mvx/algorithms/blade_factorization.hpp"
#include "mvx/algorithms/coefficient_norms.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/core/products.hpp"

namespace Mvx::GA {

inline constexpr int kFactorizeVersorNotConvergedLine = 757;
inline constexpr int kFactorizeVersorFactorNormLine = 781;
inline constexpr int kFactorizeVersorLine = 806;

/// The most passes FactorizeVersor makes. A versor is a product of at most
/// D vectors and each pass removes one; the rest is room for passes over
/// rounding residues. Inputs that are no versor can cycle (e1 + e23 comes
/// back after two passes) and are refused after this many.
template <class MV>
inline constexpr int kMaxVersorPasses = 4 * static_cast<int>(MV::Blade::kVectorSpaceDim) + 4;

namespace Detail {

/// The passes of FactorizeVersor over V0; empty when the pass bound is
/// reached before only the scalar part is left.
template <class MV>
std::optional<std::pair<MV, std::vector<MV>>> FactorizeVersorPasses(const MV& v0) {
  using T = typename MV::Coefficient;
  MV v = v0;
  std::vector<MV> factors;
  for (int pass = 0; !v.IsEmpty(); ++pass) {
    int top_grade = 0;
    for (const auto& [k, c] : v) {
      if (!v.IsNegligible(c) && std::popcount(k) > top_grade) top_grade = std::popcount(k);
    }
    if (top_grade == 0) break;
    if (pass == kMaxVersorPasses<MV>) return std::nullopt;
    const std::vector<MV> blade_factors = FactorizeBlade(v.GetGradeProjection(top_grade));
    const MV* u = &blade_factors.front();
    for (const MV& f : blade_factors) {
      if (!f.IsNegligible(ConjugateDot(f, f))) {
        u = &f;
        break;
      }
    }
    factors.push_back(
        DivideByNorm(*u, CoefficientNorm(*u), "FactorizeVersor", kFactorizeVersorFactorNormLine));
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
}

}  // namespace Detail

/// (scale, factors) of the versor V0; nothing is pruned.
///
/// The precision is absolute, so with floating coefficients the rounding
/// residues of a large versor (about |V0| 1e-16) can exceed it: a pass then
/// takes a grade that holds only residue, and the passes cycle up to their
/// bound or the residue fails to factorize. In either case V0 / |V0| (|V0|
/// the coefficient norm) is factorized instead and its scale multiplied by
/// |V0|; when that fails too, the first failure is reported. Integer
/// coefficients are exact and have no such residues, and their truncating
/// division would destroy V0 / |V0|; they are not retried.
template <class MV>
std::pair<MV, std::vector<MV>> FactorizeVersor(const MV& v0) {
  return GuardLevel("FactorizeVersor", kFactorizeVersorLine, "Error factorizing versor", [&] {
    using T = typename MV::Coefficient;
    std::optional<std::pair<MV, std::vector<MV>>> result;
    std::exception_ptr failure;
    if constexpr (std::is_floating_point_v<T>) {
      try {
        result = Detail::FactorizeVersorPasses(v0);
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
      const T norm = result ? T{0} : CoefficientNorm(v0);
      // An overflowing or NaN norm would leave only zeros or NaNs to factorize.
      if (norm > T{0} && std::isfinite(norm)) {
        try {
          result = Detail::FactorizeVersorPasses(v0 / norm);
        } catch (const std::exception&) {
          // result stays empty: the first failure, or the bound, is reported below
        }
        if (result) {
          MV& scale = result->first;  // always holds the scalar blade
          scale.Set(0, scale.GetValue(0) * norm);
        }
      }
    } else {
      result = Detail::FactorizeVersorPasses(v0);
    }
    if (failure && !result) std::rethrow_exception(failure);
    if (!result) {
      ThrowLocated("FactorizeVersor", kFactorizeVersorNotConvergedLine,
                   "Versor factorization did not converge: the passes do not reach a scalar");
    }
    return std::move(*result);
  });
}

}  // namespace Mvx::GA
