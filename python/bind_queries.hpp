#pragma once
/// Query functions: scalar, magnitude_sq, magnitude, is_zero, is_scalar, grades, is_grade, sp.

#include <pybind11/pybind11.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterScalarQuery(py::module_&) {}

template <class C>
void RegisterQueries(py::module_&) {}

}  // namespace Mvx::Python
