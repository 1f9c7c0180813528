#pragma once
/// Module constants and the class DynMV.

#include <cstddef>
#include <cstdint>
#include <map>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
void RegisterConstants(py::module_& m) {
  using Blade = typename C::Blade;
  m.attr("VECTOR_SPACE_DIM") = py::int_(Blade::kVectorSpaceDim);
  m.attr("ALGEBRA_DIM") = py::int_(Blade::kAlgebraDim);
  m.attr("SIGNATURE") = py::int_(Blade::kSignature);
  m.attr("PSEUDOSCALAR_ID") = py::int_(Blade::kPseudoscalarId);
}

template <class C>
void RegisterDynMV(py::module_& m) {
  using MV = typename C::MV;
  using T = typename C::Coefficient;
  py::class_<MV>(m, "DynMV")
      .def(py::init<>())
      .def(
          "set", [](MV& self, std::uint32_t blade_id, T value) { self.Set(blade_id, value); },
          py::arg("blade_id"), py::arg("value"))
      .def(
          "get",
          [](const MV& self, std::uint32_t blade_id) -> T {
            const T* value = self.Find(blade_id);
            return value ? *value : T{0};
          },
          py::arg("blade_id"))
      .def("to_dict",
           [](const MV& self) {
             std::map<std::uint32_t, T> coeffs;
             for (const auto& [k, v] : self) coeffs.emplace_hint(coeffs.end(), k, v);
             return coeffs;
           })
      .def(
          "from_dict",
          [](MV& self, const std::map<std::uint32_t, T>& coeffs) {
            typename MV::Container entries(coeffs.begin(), coeffs.end());
            self.AssignSorted(std::move(entries));
          },
          py::arg("coeffs"))
      .def("blade_count", [](const MV& self) -> std::size_t { return self.GetBladeCount(); })
      .def("reset", [](MV& self) { self.Clear(); })
      .def("prune", [](MV& self) { self.Prune(); });
}

}  // namespace Mvx::Python
