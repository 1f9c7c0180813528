#include <iostream>

#include "mvx/core/core.hpp"

// G(3, 0) with double coefficients. A blade id is a bit mask of basis vectors:
// e1 = 1, e2 = 2, e12 = 3, e3 = 4, e13 = 5, and so on.
using MV = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<3, 0>>;

int main() {
  MV a, b;        // precision 1e-12: Prune() drops values of at most that size
  a.Set(1, 1.0);  // a = e1 + e2
  a.Set(2, 1.0);
  b.Set(1, 1.0);  // b = e1 - e2
  b.Set(2, -1.0);

  MV ab;
  // ab += a b: the left factor, the result, the right factor.
  Mvx::GA::AccumulateGeometricProduct(a, ab, b);
  ab.Prune();  // the scalar 1 - 1 = 0 goes
  for (const auto& [blade, value] : ab) std::cout << "blade " << blade << ": " << value << "\n";
}
