/*
 * Adapts the GA blade algorithms to Python as templates over an algebra configuration C, then
 * registers each one under a fixed keyword signature. Every function that returns a single
 * multivector passes GA's result through Pruned before handing it back. The list and pair results
 * (factorizations and the vector forms of projection and rejection) are returned exactly as GA
 * produces them. RegisterBladeAlgorithms wraps every body in AllowNone before defining it on the
 * module.
 */
#pragma once
/// Blade algorithms: inverse, pseudo-inverse, factorization, join, meet, versor factorization, projection,
/// rejection.

#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "mvx/algorithms/blade_factorization.hpp"
#include "mvx/algorithms/blade_inverse.hpp"
#include "mvx/algorithms/join_meet.hpp"
#include "mvx/algorithms/projection.hpp"
#include "mvx/algorithms/versor_factorization.hpp"
#include "python/arguments.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
typename C::MV BladeInverse(const typename C::MV& a) {
  return Pruned(GA::InverseBlade(a));
}

template <class C>
typename C::MV BladePseudoInverse(const typename C::MV& a) {
  return Pruned(GA::PseudoInverseBlade(a));
}

template <class C>
std::vector<typename C::MV> BladeFactorize(const typename C::MV& a) {
  // The factor list is returned without Pruned, unlike the single-multivector results around it.
  return GA::FactorizeBlade(a);
}

template <class C>
typename C::MV JoinBody(const typename C::MV& a, const typename C::MV& b) {
  return Pruned(GA::Join(a, b));
}

template <class C>
typename C::MV MeetBody(const typename C::MV& a, const typename C::MV& b) {
  return Pruned(GA::Meet(a, b));
}

template <class C>
std::pair<typename C::MV, std::vector<typename C::MV>> BladeFactorizeVersor(const typename C::MV& a) {
  // The scale and the factor vectors come back as a std::pair, which pybind11's stl caster turns
  // into a Python tuple (scale, list).
  return GA::FactorizeVersor(a);
}

template <class C>
typename C::MV BladeProject(const typename C::MV& a, const typename C::MV& n) {
  return Pruned(GA::Project(a, n));
}

template <class C>
std::vector<typename C::MV> BladeProjectVec(const std::vector<typename C::MV>& vec_a,
                                            const typename C::MV& n) {
  // This overload of GA::Project works on the whole list, and its elements skip Pruned, unlike
  // BladeProject's single result.
  return GA::Project(vec_a, n);
}

template <class C>
typename C::MV BladeReject(const typename C::MV& a, const typename C::MV& n) {
  return Pruned(GA::Reject(a, n));
}

template <class C>
std::vector<typename C::MV> BladeRejectVec(const std::vector<typename C::MV>& vec_a,
                                           const typename C::MV& n) {
  // Like BladeProjectVec, the rejected elements are returned without Pruned.
  return GA::Reject(vec_a, n);
}

template <class C>
void RegisterBladeAlgorithms(py::module_& m) {
  // Each Python name is bound to one instantiation for C, and py::arg fixes the keyword names
  // callers may use.
  m.def("blade_inverse", AllowNone(&BladeInverse<C>), py::arg("a"),
        "Compute the inverse of a blade: A^{-1} = reverse(A) / IP(A, reverse(A)).");
  m.def("blade_pseudo_inverse", AllowNone(&BladePseudoInverse<C>), py::arg("a"),
        "Compute the pseudo-inverse of a blade: A^{-1} = conjugate(A) / IP(A, conjugate(A)).");
  m.def("blade_factorize", AllowNone(&BladeFactorize<C>), py::arg("a"),
        "Factorize a blade into k normalized grade-1 vectors. Returns a list of DynMV.");
  m.def("join", AllowNone(&JoinBody<C>), py::arg("a"), py::arg("b"),
        "Compute the join of two blades: the smallest-grade blade that contains both A and B.");
  m.def("meet", AllowNone(&MeetBody<C>), py::arg("a"), py::arg("b"),
        "Compute the meet of two blades: the largest-grade blade contained in both A and B.");
  m.def("blade_factorize_versor", AllowNone(&BladeFactorizeVersor<C>), py::arg("a"),
        "Factorize a versor into (scale, [factor_vectors]).");
  m.def("blade_project", AllowNone(&BladeProject<C>), py::arg("a"), py::arg("n"),
        "Project a multivector onto a blade N_l: proj_N(A) = (A . N) N^-1, where N^-1 = conj(N) / IP(N, "
        "conj(N)).");
  m.def("blade_project_vec", AllowNone(&BladeProjectVec<C>), py::arg("vec_a"), py::arg("n"),
        "Project each multivector in vec_a onto blade n.");
  m.def("blade_reject", AllowNone(&BladeReject<C>), py::arg("a"), py::arg("n"),
        "Compute the rejection from a blade N_l: rej_N(A) = A - proj_N(A).");
  m.def("blade_reject_vec", AllowNone(&BladeRejectVec<C>), py::arg("vec_a"), py::arg("n"),
        "Compute the rejection of each multivector in vec_a from blade n.");
}

}  // namespace Mvx::Python
