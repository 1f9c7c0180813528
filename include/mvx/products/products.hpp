#pragma once
/// Dense tensors, blade masks, coefficient columns, product matrices,
/// product tensors and blade-set predictions.

#include "mvx/products/blade_mask.hpp"
#include "mvx/products/blade_predictions.hpp"
#include "mvx/products/columns.hpp"
#include "mvx/products/involution_diagonals.hpp"
#include "mvx/products/product_matrices.hpp"
#include "mvx/products/product_tensors.hpp"
#include "mvx/products/tensor.hpp"
