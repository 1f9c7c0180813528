#pragma once
/// Blade-set predictions of products.

#include <pybind11/pybind11.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterIdPredictions(py::module_&) {}

template <class C>
void RegisterMaskPredictions(py::module_&) {}

}  // namespace Mvx::Python
