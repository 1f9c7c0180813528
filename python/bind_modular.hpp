#pragma once
/// Functions of the integer module alone: gp_mod, op_mod, ip_mod, inv with a modulus, reduce, solve_mod.

#include <pybind11/pybind11.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterGpMod(py::module_&) {}

template <class C>
void RegisterOpMod(py::module_&) {}

template <class C>
void RegisterIpMod(py::module_&) {}

template <class C>
void RegisterModularInverse(py::module_&) {}

template <class C>
void RegisterReduce(py::module_&) {}

template <class C>
void RegisterSolveMod(py::module_&) {}

}  // namespace Mvx::Python
