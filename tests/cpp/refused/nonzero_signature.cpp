/// Must not compile: the library implements signature 0 only, and an algebra
/// of signature 1 would otherwise give the Euclidean square e1 e1 = +1. The
/// C++ tests build this file and expect CBlade's refusal.

#include "mvx/core/core.hpp"

int main() {
  using MV = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<3, 1>>;
  MV e1, square;
  e1.AppendAscending(1, 1.0);
  Mvx::GA::AccumulateGeometricProduct(e1, square, e1);
  return square.IsEmpty() ? 1 : 0;
}
