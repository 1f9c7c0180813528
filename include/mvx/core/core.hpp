#pragma once
/// The multivector core: value type, kernels, involutions, versor product.

#include "mvx/core/accumulator.hpp"
#include "mvx/core/arithmetic.hpp"
#include "mvx/core/blade.hpp"
#include "mvx/core/coefficient_traits.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/fixed_array.hpp"
#include "mvx/core/involution_products.hpp"
#include "mvx/core/involutions.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/core/precision.hpp"
#include "mvx/core/products.hpp"
#include "mvx/core/versor.hpp"
