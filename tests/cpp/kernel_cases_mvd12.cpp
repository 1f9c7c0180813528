// Every product kernel at D = 12, double, built once for all test sources
// (kernel_instances.hpp), and the kernel cases that call them.

#include <vector>

#include "tests/cpp/kernel_cases.hpp"
#include "tests/cpp/kernel_instances.hpp"

using MvxTest::MVD12;

MVX_TEST_KERNEL_INSTANCES(, MVD12);

template std::vector<MvxTest::CKernelCase<MVD12>> MvxTest::KernelCases<MVD12>();
