#pragma once
/// add, sub, neg, scale, rev, vp, conj and grade_proj.

#include <cstdint>

#include <pybind11/pybind11.h>

#include "python/arguments.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// a with every entry of b that is not negligible at a's precision combined
/// into it by `combine` (present in both) or `lone` (only in b); pruned.
/// A merge of the two ascending entry lists: the same sums as adding b's
/// entries one by one through AddCoefficient.
template <class MV, class Combine, class Lone>
MV MergeInto(const MV& a, const MV& b, Combine combine, Lone lone) {
  MV result(a.GetPrecision());
  typename MV::Container entries;
  entries.reserve(a.GetBladeCount() + b.GetBladeCount());
  auto ia = a.begin();
  for (const auto& [k, v] : b) {
    if (result.IsNegligible(v)) continue;
    for (; ia != a.end() && ia->first < k; ++ia) entries.push_back(*ia);
    if (ia != a.end() && ia->first == k) {
      entries.emplace_back(k, combine(ia->second, v));
      ++ia;
    } else {
      entries.emplace_back(k, lone(v));
    }
  }
  for (; ia != a.end(); ++ia) entries.push_back(*ia);
  result.AssignSorted(std::move(entries));
  result.Prune();
  return result;
}

template <class C>
typename C::MV Add(const typename C::MV& a, const typename C::MV& b) {
  using T = typename C::Coefficient;
  return MergeInto(a, b, [](T x, T y) { return WrapAdd(x, y); }, [](T y) { return y; });
}

template <class C>
typename C::MV Sub(const typename C::MV& a, const typename C::MV& b) {
  using T = typename C::Coefficient;
  return MergeInto(a, b, [](T x, T y) { return WrapSub(x, y); }, [](T y) { return WrapNeg(y); });
}

/// -a at the default precision; nothing pruned (zeros stay, as -0.0).
template <class C>
typename C::MV Neg(const typename C::MV& a) {
  typename C::MV result;
  for (const auto& [k, v] : a) result.AppendAscending(k, WrapNeg(v));
  return result;
}

/// s a at the default precision, pruned there.
template <class C>
typename C::MV Scale(const typename C::MV& a, typename C::Coefficient s) {
  typename C::MV result;
  for (const auto& [k, v] : a) result.AppendAscending(k, WrapMul(v, s));
  result.Prune();
  return result;
}

template <class C>
typename C::MV Rev(const typename C::MV& a) {
  return Pruned(a.GetReverse());
}

template <class C>
typename C::MV Vp(const typename C::MV& versor, const typename C::MV& b) {
  return Pruned(GA::VersorProduct(versor, b));
}

template <class C>
typename C::MV Conj(const typename C::MV& a) {
  return Pruned(a.GetConjugate());
}

/// A grade of 2^31 or more arrives negative and selects nothing.
template <class C>
typename C::MV GradeProj(const typename C::MV& a, std::uint32_t grade) {
  return Pruned(a.GetGradeProjection(static_cast<std::int32_t>(grade)));
}

template <class C>
void RegisterArithmetic(py::module_& m) {
  m.def("add", AllowNone(&Add<C>), py::arg("a"), py::arg("b"), "Component-wise addition: a + b.");
  m.def("sub", AllowNone(&Sub<C>), py::arg("a"), py::arg("b"), "Component-wise subtraction: a - b.");
  m.def("neg", AllowNone(&Neg<C>), py::arg("a"), "Unary negation: -a.");
  m.def("scale", AllowNone(&Scale<C>), py::arg("a"), py::arg("s"), "Scalar scaling: s * a.");
  m.def("rev", AllowNone(&Rev<C>), py::arg("a"),
        "Reverse of a: reverses the order of basis vectors in each blade (negates grades 2, 3 mod 4).");
  m.def("vp", AllowNone(&Vp<C>), py::arg("versor"), py::arg("b"),
        "Versor product: versor * b * reverse(versor).");
  m.def("conj", AllowNone(&Conj<C>), py::arg("a"),
        "Clifford conjugate: rev(a) * (-1)^r, where r is the number of negative-metric basis vectors in "
        "each blade.");
  m.def("grade_proj", AllowNone(&GradeProj<C>), py::arg("a"), py::arg("grade"),
        "Extract grade-k part <A>_k.");
}

}  // namespace Mvx::Python
