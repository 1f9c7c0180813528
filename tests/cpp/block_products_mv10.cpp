// Every kernel against its definition on the block-by-block rows, at D = 10, int64:
// an instance of its own, so that the four algebras' kernels build in parallel.

#include "tests/cpp/block_products_reference.hpp"

namespace MvxTest::BlockProducts {

template void ExpectKernelsFollowTheirDefinition<MV10>(bool prior);

}  // namespace MvxTest::BlockProducts
