#pragma once
/// The general inverse inv.

#include <pybind11/pybind11.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterInverse(py::module_&) {}

}  // namespace Mvx::Python
