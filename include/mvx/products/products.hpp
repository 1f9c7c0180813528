#pragma once
/// Dense tensors, blade masks, coefficient columns, product matrices,
/// product tensors and blade-set predictions.

#include "products/blade_mask.hpp"
#include "products/blade_predictions.hpp"
#include "products/columns.hpp"
#include "products/involution_diagonals.hpp"
#include "products/product_matrices.hpp"
#include "products/product_tensors.hpp"
#include "products/tensor.hpp"
