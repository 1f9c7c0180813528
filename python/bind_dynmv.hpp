#pragma once
/// Module constants and the class DynMV.
///
/// DynMV has no pickling or copy support: both raise the TypeError that
/// pickle gives every object it cannot reduce.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/config.hpp"
#include "python/dynmv_type.hpp"
#include "python/mapping_caster.hpp"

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

/// `__init__`: an empty multivector, handed to the instance and registered
/// with the binding library within the call.
///
/// The binding library's `py::init<>()` leaves the registration, which
/// allocates, to its dispatcher after the call, where nothing turns a C++
/// exception into a Python one: out of memory, std::bad_alloc would leave
/// through the interpreter's frames and end the process. Here it becomes
/// MemoryError, and the instance is left without a multivector, as if
/// `__init__` had never run.
template <class MV>
void InitDynMV(py::detail::value_and_holder& v_h) {
  typename py::class_<MV>::holder_type holder = std::make_unique<MV>();
  v_h.value_ptr() = holder.get();
  try {
    v_h.type->init_instance(v_h.inst, &holder);  // registers, then takes over the holder
  } catch (...) {
    v_h.value_ptr() = nullptr;
    throw;
  }
}

template <class C>
void RegisterDynMV(py::module_& m) {
  using MV = typename C::MV;
  using T = typename C::Coefficient;
  static_assert(CLayoutMark::kLeavesRoom<typename py::class_<MV>::holder_type>,
                "the holder would overwrite the mark of the module that laid an instance out");
  py::class_<MV> cls(m, "DynMV");
  InstallDynMVSlots(cls);
  cls.def("__init__", &InitDynMV<MV>, py::detail::is_new_style_constructor())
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
          [](MV& self, CMapping<std::uint32_t, T> coeffs) { self.AssignSorted(std::move(coeffs.entries)); },
          py::arg("coeffs"))
      .def("blade_count", [](const MV& self) -> std::size_t { return self.GetBladeCount(); })
      .def("reset", [](MV& self) { self.Clear(); })
      .def("prune", [](MV& self) { self.Prune(); })
      .def("__reduce__", [](py::handle self) -> py::object {
        // Every pickle protocol and copy.copy/deepcopy reach this through
        // object.__reduce_ex__; left to the default, protocols 0 and 1 would
        // build the binding library's base object, which cannot exist alone.
        PyErr_Format(PyExc_TypeError, "cannot pickle '%.200s' object", Py_TYPE(self.ptr())->tp_name);
        throw py::error_already_set();
      });
}

}  // namespace Mvx::Python
