// Every product kernel at D = 10, double, as KernelCases calls it.

#include "tests/cpp/kernel_cases.hpp"

namespace MvxTest {

template std::vector<CKernelCase<MVD10>> KernelCases<MVD10>();

}  // namespace MvxTest
