// Every product kernel at D = 12, double, as KernelCases calls it.

#include "tests/cpp/kernel_cases.hpp"

namespace MvxTest {

template std::vector<CKernelCase<MVD12>> KernelCases<MVD12>();

}  // namespace MvxTest
