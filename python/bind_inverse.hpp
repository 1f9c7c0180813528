#pragma once
/// The general inverse inv (the integer module's takes a modulus).

#include <pybind11/pybind11.h>

#include "mvx/algorithms/inverse.hpp"
#include "python/arguments.hpp"
#include "python/bind_modular.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// a^-1, pruned at the default precision.
template <class C>
typename C::MV Inv(const typename C::MV& a) {
  return GA::Inverse(a);
}

template <class C>
void RegisterInverse(py::module_& m) {
  if constexpr (C::kModular) {
    RegisterModularInverse<C>(m);
  } else {
    m.def("inv", AllowNone(&Inv<C>), py::arg("a"), "Multiplicative inverse");
  }
}

}  // namespace Mvx::Python
