#pragma once
/// The product kernels of the algebras that most tests use, each built once
/// for all test sources: a source that includes this header calls them
/// without compiling them again. Each algebra's instances are made in its
/// kernel_cases_*.cpp.

#include <cstdint>

#include "mvx/core/core.hpp"
#include "mvx/modular/modular_products.hpp"

namespace MvxTest {

using MV4 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<4, 0>>;
using MVD10 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<10, 0>>;
using MV10 = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<10, 0>>;
using MVD12 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<12, 0>>;

}  // namespace MvxTest

/// The explicit instances of every kernel for the multivector type MV:
/// declarations with `extern` as the first argument, definitions without.
#define MVX_TEST_KERNEL_INSTANCES(EXTERN, MV)                                                      \
  EXTERN template void Mvx::GA::AccumulateGeometricProduct<MV>(const MV&, MV&, const MV&);         \
  EXTERN template void Mvx::GA::AccumulateOuterProduct<MV>(const MV&, MV&, const MV&);             \
  EXTERN template void Mvx::GA::AccumulateGeometricProductReversed<MV>(const MV&, MV&, const MV&); \
  EXTERN template void Mvx::GA::InnerProduct<MV>(MV&, const MV&, const MV&);                       \
  EXTERN template void Mvx::GA::AccumulateInnerProductTerm<MV>(const MV&, MV&, MV::Coefficient,    \
                                                               Mvx::GA::BladeId);                  \
  EXTERN template void Mvx::GA::GeometricProductRev<MV>(MV&, const MV&, bool, const MV&, bool);    \
  EXTERN template void Mvx::GA::InnerProductRev<MV>(MV&, const MV&, bool, const MV&, bool);        \
  EXTERN template void Mvx::GA::GeometricProductConj<MV>(MV&, const MV&, bool, const MV&, bool);   \
  EXTERN template void Mvx::GA::InnerProductConj<MV>(MV&, const MV&, bool, const MV&, bool);       \
  EXTERN template void Mvx::GA::OuterProductRev<MV>(MV&, const MV&, bool, const MV&, bool);        \
  EXTERN template void Mvx::GA::OuterProductConj<MV>(MV&, const MV&, bool, const MV&, bool);       \
  EXTERN template MV Mvx::GA::VersorProduct<MV>(const MV&, const MV&)

MVX_TEST_KERNEL_INSTANCES(extern, MvxTest::MV4);
MVX_TEST_KERNEL_INSTANCES(extern, MvxTest::MVD10);
MVX_TEST_KERNEL_INSTANCES(extern, MvxTest::MV10);
MVX_TEST_KERNEL_INSTANCES(extern, MvxTest::MVD12);
// The modular product exists for integer coefficients only.
extern template MvxTest::MV10 Mvx::GA::GeometricProductMod<MvxTest::MV10>(const MvxTest::MV10&,
                                                                          const MvxTest::MV10&, std::int64_t);
