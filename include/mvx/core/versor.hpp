#pragma once
/// The versor product V X reverse(V).

#include "mvx/core/error.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/core/products.hpp"

namespace Mvx::GA {

inline constexpr int kVersorProductLine = 290;

/// V X reverse(V) in two stages: T = V X at V's precision, then
/// R = T reverse(V) at the default precision. Nothing is pruned.
template <class MV>
MV VersorProduct(const MV& v, const MV& x) {
  MV result;
  GuardLevel("VersorProduct", kVersorProductLine, "Error calculating versor product", [&] {
    MV temporary(v.GetPrecision());
    if (!v.IsEmpty() && !x.IsEmpty()) AccumulateGeometricProduct(v, temporary, x);
    if (!temporary.IsEmpty() && !v.IsEmpty()) AccumulateGeometricProductReversed(v, result, temporary);
  });
  return result;
}

}  // namespace Mvx::GA
