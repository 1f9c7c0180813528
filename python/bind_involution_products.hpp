#pragma once
/// Products with involutions: gp_rev, gp_conj, ip_rev, ip_conj, op_rev, op_conj.

#include <pybind11/pybind11.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterInvolutionProducts(py::module_&) {}

}  // namespace Mvx::Python
