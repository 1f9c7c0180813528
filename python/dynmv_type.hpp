#pragma once
/// The type slots of DynMV that the binding library's defaults leave unsafe.
///
/// Allocation: the binding library makes every instance through
/// make_new_instance, which calls the type's tp_alloc and lays out the new
/// object's value and holder slots without checking that the allocation
/// succeeded; out of memory, that is a write through a null pointer. DynMV
/// gets a tp_new that checks each step and reports MemoryError, and a
/// tp_alloc that, while the binding layer turns a body's result into a new
/// DynMV (CResultCast), throws std::bad_alloc in place of returning null: the
/// function dispatcher catches it around the result's conversion and raises
/// MemoryError. Anywhere else tp_alloc returns null as usual.
///
/// Relabelling: assigning `__class__` may move an instance only between
/// classes whose instances hold the same multivectors (the same registered
/// bases in the same order); any other assignment would let one module read
/// another's coefficients as its own, or read slots the instance never had.
/// DynMV itself is immutable once registered, so neither its attributes nor
/// the class of its instances can change.

#include <new>

#include <Python.h>
#include <pybind11/pybind11.h>

#include "python/errors.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// Marks the conversion of a result into a new DynMV, nested ones included.
class CResultCast {
 public:
  CResultCast() noexcept : outer_(active_) { active_ = true; }
  ~CResultCast() { active_ = outer_; }
  CResultCast(const CResultCast&) = delete;
  CResultCast& operator=(const CResultCast&) = delete;

  static bool IsActive() noexcept { return active_; }

 private:
  bool outer_;
  /// Module-wide: a result converts with the interpreter lock held and runs
  /// no Python code, so no other thread reaches tp_alloc meanwhile.
  static inline bool active_ = false;
};

/// tp_alloc of DynMV: the interpreter's generic allocation, which throws
/// std::bad_alloc when it fails within a CResultCast.
inline PyObject* AllocateDynMV(PyTypeObject* type, Py_ssize_t items) {
  PyObject* self = PyType_GenericAlloc(type, items);
  if (self == nullptr && CResultCast::IsActive()) {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  return self;
}

/// tp_new of DynMV and of its Python subclasses: an instance without a
/// multivector (`__init__` makes one), as the binding library's own tp_new
/// makes it, or null with the Python error set.
inline PyObject* NewDynMV(PyTypeObject* type, PyObject*, PyObject*) {
  CThreadEntry::Enter();  // entered without the binding library's dispatcher
  // The binding library's list of a Python subclass's registered bases is
  // built and cached on the subclass's first instance: here, before there is
  // an object to undo. DynMV's own list dates from its registration, and
  // DynMV alone has this tp_alloc (subclasses get the interpreter's).
  if (type->tp_alloc != &AllocateDynMV) {
    try {
      static_cast<void>(py::detail::all_type_info(type));
    } catch (...) {
      py::detail::try_translate_exceptions();
      return nullptr;
    }
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  try {
    // Allocates only for more than one registered base; refuses a type whose
    // cached list of bases is empty (its filling failed part-way).
    reinterpret_cast<py::detail::instance*>(self)->allocate_layout();
  } catch (...) {
    py::detail::try_translate_exceptions();
    // Nothing refers to the object yet, and its slots are not laid out: the
    // binding library's deallocation would walk them. Freed as the
    // interpreter allocated it.
    if (PyType_IS_GC(type)) PyObject_GC_UnTrack(self);
    type->tp_free(self);
    Py_DECREF(type);  // the reference the allocation took for the object
    return nullptr;
  }
  return self;
}

/// Whether instances of `from` and `to` hold the same multivectors in the
/// same slots: both classes of the binding library's instances, with the
/// same registered bases in the same order.
inline bool HoldSameObjects(PyTypeObject* from, PyTypeObject* to) {
  if (from == to) return true;
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  if (!PyType_IsSubtype(to, base)) return false;
  return py::detail::all_type_info(from) == py::detail::all_type_info(to);
}

/// The entry `name` of `object`'s own dictionary (borrowed: that dictionary
/// lives as long as the interpreter), or null with SystemError.
inline PyObject* ObjectAttribute(const char* name) {
  PyObject* dict = PyType_GetDict(&PyBaseObject_Type);
  PyObject* entry = dict != nullptr ? PyDict_GetItemString(dict, name) : nullptr;
  Py_XDECREF(dict);
  if (entry == nullptr && !PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "object has no %s", name);
  return entry;
}

inline PyObject* GetDynMVClass(PyObject* self, void*) { return Py_NewRef(Py_TYPE(self)); }

/// `__class__ = value`: refused between classes that hold different
/// multivectors, in the interpreter's own words; every other case is left to
/// the interpreter's own assignment, with all of its checks.
inline int SetDynMVClass(PyObject* self, PyObject* value, void*) {
  CThreadEntry::Enter();
  if (value != nullptr && PyType_Check(value)) {
    auto* to = reinterpret_cast<PyTypeObject*>(value);
    bool same = false;
    try {
      same = HoldSameObjects(Py_TYPE(self), to);
    } catch (...) {
      py::detail::try_translate_exceptions();
      return -1;
    }
    if (!same) {
      PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' object layout differs from '%s'", to->tp_name,
                   Py_TYPE(self)->tp_name);
      return -1;
    }
  }
  PyObject* assignment = ObjectAttribute("__class__");
  if (assignment == nullptr) return -1;
  return Py_TYPE(assignment)->tp_descr_set(assignment, self, value);
}

/// Gives the newly registered DynMV type, before it has instances, the
/// allocation slots and the `__class__` guard above.
///
/// The binding library registers DynMV without a `__new__` of its own: the
/// one found is its base's, which refuses a type whose tp_new differs from
/// the base's. DynMV gets the interpreter's own `__new__` wrapper (the one
/// `object.__new__` is), bound to DynMV, so that `DynMV.__new__(DynMV)` and
/// the `super().__new__` of subclasses reach the tp_new above.
inline void InstallDynMVSlots(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_alloc = &AllocateDynMV;
  type->tp_new = &NewDynMV;

  PyObject* base_new = ObjectAttribute("__new__");
  if (base_new == nullptr) throw py::error_already_set();
  if (!PyCFunction_Check(base_new)) py::pybind11_fail("object.__new__ is not a builtin function");
  PyMethodDef* wrapper = reinterpret_cast<PyCFunctionObject*>(base_new)->m_ml;
  py::object dynmv_new = py::reinterpret_steal<py::object>(PyCFunction_NewEx(wrapper, cls.ptr(), nullptr));
  if (!dynmv_new) throw py::error_already_set();

  static PyGetSetDef class_guard{"__class__", &GetDynMVClass, &SetDynMVClass, nullptr, nullptr};
  py::object descriptor = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &class_guard));
  if (!descriptor) throw py::error_already_set();
  // Held by a property: help() lists any other entry of the class's dictionary
  // under the name by the value that the name reads on the class, which for
  // `__class__` is the metaclass, as if DynMV had a data attribute of that
  // value; a property it shows as what the guard is, an attribute of the
  // instances.
  py::object guard = py::reinterpret_steal<py::object>(PyObject_CallFunction(
      reinterpret_cast<PyObject*>(&PyProperty_Type), "OOOs", descriptor.attr("__get__").ptr(),
      descriptor.attr("__set__").ptr(), descriptor.attr("__delete__").ptr(), "the object's class"));
  if (!guard) throw py::error_already_set();

  if (PyDict_SetItemString(type->tp_dict, "__new__", dynmv_new.ptr()) != 0 ||
      PyDict_SetItemString(type->tp_dict, "__class__", guard.ptr()) != 0) {
    throw py::error_already_set();
  }
  PyType_Modified(type);
}

/// Makes DynMV immutable; called once every method is registered.
inline void SealDynMV(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  PyType_Modified(type);
}

}  // namespace Mvx::Python
