#pragma once
/// Coefficient columns: to_matrix, to_matrix_batch, from_matrix, from_matrix_batch.

#include <pybind11/pybind11.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterColumns(py::module_&) {}

}  // namespace Mvx::Python
