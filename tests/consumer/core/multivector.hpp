#pragma once
// An mvx header that included "core/multivector.hpp" would get this file, as
// the consumer's own folder comes first on its include path.
#error "mvx included the consumer's own core/multivector.hpp instead of mvx/core/multivector.hpp"
