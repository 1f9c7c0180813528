/*
 * Binds six products that combine the geometric, inner or outer product with an optional reverse
 * or conjugate on either operand. One template, InvolutionProduct, adapts any kernel of the
 * InvolutionKernel signature into a Python-callable body. The two local lambdas differ only in the
 * keyword names they give the two flags.
 */
#pragma once
/// Products with involutions: gp_rev, gp_conj, ip_rev, ip_conj, op_rev, op_conj.

#include <pybind11/pybind11.h>

#include "mvx/core/involution_products.hpp"
#include "python/arguments.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

// The kernel writes into its first argument, and each operand is followed by its own bool flag.
template <class MV>
using InvolutionKernel = void (*)(MV&, const MV&, bool, const MV&, bool);

/// P(a', b') by `Kernel` into a fresh result at the default precision, pruned there.
template <class C, InvolutionKernel<typename C::MV> Kernel>
typename C::MV InvolutionProduct(const typename C::MV& a, bool flag_a, const typename C::MV& b, bool flag_b) {
  typename C::MV result;
  // If either operand is empty the kernel is skipped, so the result stays empty; a product with an
  // empty multivector is therefore always empty.
  if (!a.IsEmpty() && !b.IsEmpty()) Kernel(result, a, flag_a, b, flag_b);
  result.Prune();
  return result;
}

template <class C>
void RegisterInvolutionProducts(py::module_& m) {
  using MV = typename C::MV;
  // The lambda captures m by reference, which holds because it is used only inside this function.
  const auto rev = [&m](const char* name, auto body, const char* doc) {
    m.def(name, AllowNone(body), py::arg("a"), py::arg("rev_a"), py::arg("b"), py::arg("rev_b"), doc);
  };
  const auto conj = [&m](const char* name, auto body, const char* doc) {
    m.def(name, AllowNone(body), py::arg("a"), py::arg("conj_a"), py::arg("b"), py::arg("conj_b"), doc);
  };
  // Each product kind is instantiated once here with the reverse kernel and once below with the
  // conjugate kernel.
  rev("gp_rev", &InvolutionProduct<C, &GA::GeometricProductRev<MV>>,
      "Geometric product with optional reverse on operands.");
  conj("gp_conj", &InvolutionProduct<C, &GA::GeometricProductConj<MV>>,
       "Geometric product with optional conjugate on operands.");
  rev("ip_rev", &InvolutionProduct<C, &GA::InnerProductRev<MV>>,
      "Inner product with optional reverse on operands.");
  conj("ip_conj", &InvolutionProduct<C, &GA::InnerProductConj<MV>>,
       "Inner product with optional conjugate on operands.");
  rev("op_rev", &InvolutionProduct<C, &GA::OuterProductRev<MV>>,
      "Outer product with optional reverse on operands.");
  conj("op_conj", &InvolutionProduct<C, &GA::OuterProductConj<MV>>,
       "Outer product with optional conjugate on operands.");
}

}  // namespace Mvx::Python
