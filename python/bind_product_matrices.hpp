#pragma once
/// Product matrices: plain, masked, stacked, and the involution diagonals.

#include <pybind11/pybind11.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterProductMatrices(py::module_&) {}

}  // namespace Mvx::Python
