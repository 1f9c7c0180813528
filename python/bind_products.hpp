/*
 * Wraps the geometric, outer and inner products for Python. Each body starts from an empty
 * multivector, adds the product into it and prunes it at the default precision. The Register
 * functions bind these bodies through AllowNone, and C::kModular picks the docstring.
 */
#pragma once
/// gp, op and ip.

#include <pybind11/pybind11.h>

#include "python/arguments.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// a b, pruned at the default precision.
template <class C>
typename C::MV Gp(const typename C::MV& a, const typename C::MV& b) {
  typename C::MV result;
  // If either operand is empty, the product is zero, so accumulation is skipped.
  if (!a.IsEmpty() && !b.IsEmpty()) GA::AccumulateGeometricProduct(a, result, b);
  result.Prune();
  return result;
}

/// a ^ b, pruned at the default precision.
template <class C>
typename C::MV Op(const typename C::MV& a, const typename C::MV& b) {
  typename C::MV result;
  if (!a.IsEmpty() && !b.IsEmpty()) GA::AccumulateOuterProduct(a, result, b);
  result.Prune();
  return result;
}

/// a . b, pruned at the default precision.
template <class C>
typename C::MV Ip(const typename C::MV& a, const typename C::MV& b) {
  typename C::MV result;
  // Unlike Gp and Op, this has no check for empty operands, so the call always runs.
  GA::InnerProduct(result, a, b);
  result.Prune();
  return result;
}

template <class C>
void RegisterGp(py::module_& m) {
  // For integer coefficient types, kModular adds "(integer arithmetic)" to the docstring at
  // compile time.
  m.def("gp", AllowNone(&Gp<C>), py::arg("a"), py::arg("b"),
        C::kModular ? "Geometric product: a * b (integer arithmetic)" : "Geometric product: a * b");
}

template <class C>
void RegisterOp(py::module_& m) {
  m.def("op", AllowNone(&Op<C>), py::arg("a"), py::arg("b"),
        C::kModular ? "Outer (wedge) product: a ^ b (integer arithmetic)" : "Outer (wedge) product: a ^ b");
}

template <class C>
void RegisterIp(py::module_& m) {
  m.def("ip", AllowNone(&Ip<C>), py::arg("a"), py::arg("b"),
        C::kModular ? "Inner product: a | b (integer arithmetic)" : "Inner product: a | b");
}

}  // namespace Mvx::Python
