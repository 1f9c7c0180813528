// Every kernel against its definition on the block-by-block rows, at D = 4, double:
// an instance of its own, so that the four algebras' kernels build in parallel.

#include "tests/cpp/block_products_reference.hpp"

namespace MvxTest::BlockProducts {

template void ExpectKernelsFollowTheirDefinition<MV4>(bool prior);

}  // namespace MvxTest::BlockProducts
