/// Must not compile: with a 17th basis vector the parity folds of the sign
/// rules would leave out bit 16, and every product sign that depends on it
/// would be wrong. The C++ tests build this file and expect CBlade's refusal.

#include "mvx/core/core.hpp"

int main() {
  using MV = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<17, 0>>;
  MV e17, square;
  e17.AppendAscending(1u << 16, 1.0);
  Mvx::GA::AccumulateGeometricProduct(e17, square, e17);
  return square.IsEmpty() ? 1 : 0;
}
