/// Includes a header of each folder of the core and every modular header, and
/// checks three results: (e0 + e1)(e0 - e1) = -2 e0e1, (2 + e0e1)^-1 =
/// (2 - e0e1) / 5 and (3 e0)(4 e0) = 12 = 2 (mod 5). The consumer has a core/
/// folder of its own, first on its include path.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/core.hpp"
#include "mvx/algorithms/inverse.hpp"
#include "mvx/core/core.hpp"
#include "mvx/modular/modular_inverse.hpp"
#include "mvx/modular/modular_products.hpp"
#include "mvx/products/products.hpp"

using MV = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<4, 0>>;
using IntegerMV = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<4, 0>>;

/// True when x holds exactly one blade, `blade`, with a value within 1e-12 of `value`.
template <class Multivector>
static bool HoldsOnly(const Multivector& x, Mvx::GA::BladeId blade, double value) {
  int matches = 0;
  for (const auto& [k, v] : x) {
    if (k != blade || !(std::fabs(static_cast<double>(v) - value) <= 1e-12)) return false;
    ++matches;
  }
  return matches == 1;
}

int main() {
  MV a, b, product;
  a.AddCoefficient(1, 1.0);
  a.AddCoefficient(2, 1.0);
  b.AddCoefficient(1, 1.0);
  b.AddCoefficient(2, -1.0);
  Mvx::GA::AccumulateGeometricProduct(a, product, b);
  product.Prune();

  MV c;
  c.AddCoefficient(0, 2.0);
  c.AddCoefficient(3, 1.0);
  MV one;
  Mvx::GA::AccumulateGeometricProduct(c, one, Mvx::GA::Inverse(c));
  one.Prune();

  IntegerMV x, y;
  x.AddCoefficient(1, 3);
  y.AddCoefficient(1, 4);
  const IntegerMV residue = Mvx::GA::GeometricProductMod(x, y, 5);

  if (std::strcmp(kConsumerCoreName, "consumer core") != 0 || !HoldsOnly(product, 3, -2.0) ||
      !HoldsOnly(one, 0, 1.0) || !HoldsOnly(residue, 0, 2.0)) {
    std::puts("mvx consumer: wrong result");
    return 1;
  }
  std::puts("mvx consumer: ok");
  return 0;
}
