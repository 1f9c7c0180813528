// Every product kernel at D = 4, double, built once for all test sources
// (kernel_instances.hpp), and the kernel cases that call them.

#include <vector>

#include "tests/cpp/kernel_cases.hpp"
#include "tests/cpp/kernel_instances.hpp"

using MvxTest::MV4;

MVX_TEST_KERNEL_INSTANCES(, MV4);

template std::vector<MvxTest::CKernelCase<MV4>> MvxTest::KernelCases<MV4>();
