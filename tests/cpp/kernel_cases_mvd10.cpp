// Every product kernel at D = 10, double, built once for all test sources
// (kernel_instances.hpp), and the kernel cases that call them.

#include <vector>

#include "tests/cpp/kernel_cases.hpp"
#include "tests/cpp/kernel_instances.hpp"

using MvxTest::MVD10;

MVX_TEST_KERNEL_INSTANCES(, MVD10);

template std::vector<MvxTest::CKernelCase<MVD10>> MvxTest::KernelCases<MVD10>();
