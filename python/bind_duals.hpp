/*
 * Binds the complement, the dual and the left dual, which share one blade mapping,
 * GA::MapToComplement, and differ only in the sign rule they instantiate. Also binds project_to,
 * which copies coefficients from one multivector onto the blade set of another. The module body
 * registers project_to separately, after the queries.
 */
#pragma once
/// complement, dual, ldual and project_to.

#include <pybind11/pybind11.h>

#include "mvx/algorithms/duals.hpp"
#include "python/arguments.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// a's coefficients moved to the complementary blades with SignRule's sign,
/// pruned at a's precision.
template <class C, class SignRule>
typename C::MV ComplementBody(const typename C::MV& a) {
  return Pruned(GA::MapToComplement<SignRule>(a));
}

/// b's coefficients on the blades that a stores, with a's precision; pruned.
template <class C>
typename C::MV ProjectTo(const typename C::MV& a, const typename C::MV& b) {
  using T = typename C::Coefficient;
  // The result takes a's precision, so the final Prune judges values by a's precision, not b's.
  typename C::MV result(a.GetPrecision());
  for (const auto& [k, v] : a) {
    const T* value = b.Find(k);
    // A blade of a that b lacks gets an explicit 0, and walking a in order keeps the appends
    // ascending. Example: a on {1,3} with b = {3:5} gives 1:0, 3:5, and the zero is dropped by
    // Prune.
    result.AppendAscending(k, value != nullptr ? *value : T{0});
  }
  result.Prune();
  return result;
}

template <class C>
void RegisterDuals(py::module_& m) {
  // The three names instantiate ComplementBody with different sign rules and share the blade
  // mapping.
  m.def("complement", AllowNone(&ComplementBody<C, GA::CComplementSign>), py::arg("a"),
        "Compute the unsigned complement: blade mask is bitwise XOR with pseudoscalar; "
        "complement(complement(A))=A for all dimensions and signatures.  This is a purely combinatorial "
        "operation, NOT the Clifford dual.  Use dual() for the geometrically correct dual.");
  m.def("dual", AllowNone(&ComplementBody<C, GA::CDualSign>), py::arg("a"),
        "Compute the signed dual *A = A . I^{-1}. The dual-of-dual may introduce a sign depending on "
        "dimension and signature.  In G(3,0): *(a^b) = a x b (cross product).");
  m.def("ldual", AllowNone(&ComplementBody<C, GA::CLeftDualSign>), py::arg("a"),
        "Compute the left dual I . A (left multiplication by the pseudoscalar, no inverse needed).  In "
        "G(3,0): I.(a^b) = -(a x b).");
}

template <class C>
void RegisterProjectTo(py::module_& m) {
  m.def("project_to", AllowNone(&ProjectTo<C>), py::arg("a"), py::arg("b"),
        "Restrict a to the blade set of b (retain only blades present in b).");
}

}  // namespace Mvx::Python
