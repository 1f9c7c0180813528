#pragma once
/// The general inverse inv (the integer module's takes a modulus).

#include <pybind11/pybind11.h>

#include "python/arguments.hpp"
#include "python/bind_modular.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterInverse(py::module_& m) {
  if constexpr (C::kModular) {
    RegisterModularInverse<C>(m);
  } else {
    (void)m;
  }
}

}  // namespace Mvx::Python
