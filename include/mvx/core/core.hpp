#pragma once
/// The multivector core: value type, kernels, involutions, versor product.

#include "core/accumulator.hpp"
#include "core/arithmetic.hpp"
#include "core/blade.hpp"
#include "core/coefficient_traits.hpp"
#include "core/error.hpp"
#include "core/fixed_array.hpp"
#include "core/involution_products.hpp"
#include "core/involutions.hpp"
#include "core/multivector.hpp"
#include "core/precision.hpp"
#include "core/products.hpp"
#include "core/versor.hpp"
