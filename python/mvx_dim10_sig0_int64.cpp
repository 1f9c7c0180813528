/*
 * Defines a Python extension module whose bindings BindModule fills in from the build's
 * coefficient, dimension and signature macros.
 */
#include "python/bind_module.hpp"

// Marked as not supporting multiple interpreters, so the module is refused in a subinterpreter.
PYBIND11_MODULE(mvx_dim10_sig0_int64, m, pybind11::multiple_interpreters::not_supported()) {
  Mvx::Python::BindModule<Mvx::Python::CModuleConfig<MVX_COEFFICIENT, MVX_DIM, MVX_SIGNATURE>>(m);
}
