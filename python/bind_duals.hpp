#pragma once
/// complement, dual, ldual and project_to.

#include <pybind11/pybind11.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterDuals(py::module_&) {}

template <class C>
void RegisterProjectTo(py::module_&) {}

}  // namespace Mvx::Python
