// Every product kernel at D = 10, int64, as KernelCases calls it.

#include "tests/cpp/kernel_cases.hpp"

namespace MvxTest {

template std::vector<CKernelCase<MV10>> KernelCases<MV10>();

}  // namespace MvxTest
