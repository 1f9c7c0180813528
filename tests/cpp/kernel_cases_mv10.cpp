// Every product kernel at D = 10, int64, built once for all test sources
// (kernel_instances.hpp), and the kernel cases that call them.

#include <cstdint>
#include <vector>

#include "tests/cpp/kernel_cases.hpp"
#include "tests/cpp/kernel_instances.hpp"

using MvxTest::MV10;

MVX_TEST_KERNEL_INSTANCES(, MV10);

// The modular product exists for integer coefficients only.
template MV10 Mvx::GA::GeometricProductMod<MV10>(const MV10&, const MV10&, std::int64_t);

template std::vector<MvxTest::CKernelCase<MV10>> MvxTest::KernelCases<MV10>();
