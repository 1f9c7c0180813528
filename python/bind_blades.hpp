#pragma once
/// Blade algorithms: inverse, pseudo-inverse, factorization, join, meet, versor factorization, projection, rejection.

#include <pybind11/pybind11.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterBladeAlgorithms(py::module_&) {}

}  // namespace Mvx::Python
