// Every product kernel at D = 4, double, as KernelCases calls it.

#include "tests/cpp/kernel_cases.hpp"

namespace MvxTest {

template std::vector<CKernelCase<MV4>> KernelCases<MV4>();

}  // namespace MvxTest
