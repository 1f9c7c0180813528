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
///
/// Rebasing: the binding library lists a Python subclass's registered bases
/// once, on its first use, and lays out every instance by that list, which
/// it never lists again; a new MRO that brought in or left out a registered
/// class would let a function of one module take an instance that holds the
/// other's multivector for its own, or look in an instance for a slot it
/// does not have. The pybind11 classes among the ancestors of a class whose
/// MRO includes DynMV, before or after, therefore cannot change (CBasesGuard).

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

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

/// The metaclass's `mro`, which refuses a new MRO of a class that changes the
/// pybind11 classes among its ancestors while this module's DynMV is one of
/// them, before or after; otherwise the MRO that the `mro` it replaced gives.
///
/// Every assignment of `__bases__`, by setattr or through the descriptor of
/// `type`, computes the new MRO of the class and of each of its subclasses
/// through the metaclass's `mro`, and undoes the assignment when one fails:
/// one guard sees every class whose ancestry changes, subclasses of
/// subclasses included. The metaclass is the binding library's, shared with
/// the other module (whose guard this one calls) and with every other module
/// of the binding library; classes whose MRO never held and does not come to
/// hold DynMV see no difference. It is made immutable, so that its `mro`
/// stays this one and the metaclass of an existing class cannot be replaced
/// by another. A metaclass derived from it that defines `mro` of its own
/// computes MROs without the guard. Written against pybind11 3.0.4: one
/// default metaclass for every registered class, mutable as made, and
/// get_internals().registered_types_py holding for each registered class one
/// entry of its own type_info (and for a Python subclass the list of bases).
class CBasesGuard {
 public:
  /// Installs the guard on the metaclass of `dynmv`.
  static void Install(py::handle dynmv) {
    PyTypeObject* metaclass = Py_TYPE(dynmv.ptr());
    const auto name = py::reinterpret_steal<py::object>(PyUnicode_InternFromString("mro"));
    if (!name) throw py::error_already_set();
    PyObject* previous = _PyType_Lookup(metaclass, name.ptr());
    if (previous == nullptr) py::pybind11_fail("the binding library's metaclass has no mro");
    static PyMethodDef definition{"mro", &Mro, METH_NOARGS, "Return a type's method resolution order."};
    const auto guard = py::reinterpret_steal<py::object>(PyDescr_NewMethod(metaclass, &definition));
    if (!guard) throw py::error_already_set();
    // Held here before the metaclass's dictionary, which may hold the only
    // other reference, lets go of it.
    previous_ = Py_NewRef(previous);
    dynmv_ = reinterpret_cast<PyTypeObject*>(dynmv.ptr());
    if (PyDict_SetItem(metaclass->tp_dict, name.ptr(), guard.ptr()) != 0) throw py::error_already_set();
    metaclass->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
    PyType_Modified(metaclass);
  }

 private:
  static PyObject* Mro(PyObject* cls, PyObject*) {
    CThreadEntry::Enter();
    PyObject* after = PyObject_CallOneArg(previous_, cls);
    PyObject* before = reinterpret_cast<PyTypeObject*>(cls)->tp_mro;
    if (after == nullptr || before == nullptr) return after;  // a class being made has no MRO yet
    // As a list or tuple, which the interpreter takes as it takes `after`.
    auto listed = py::reinterpret_steal<py::object>(PySequence_Fast(after, "mro() returned no sequence"));
    Py_DECREF(after);
    if (!listed) return nullptr;
    bool kept = true;
    try {
      const std::vector<PyTypeObject*> registered_before = Registered(before);
      const std::vector<PyTypeObject*> registered_after = Registered(listed.ptr());
      kept = !(Holds(registered_before, dynmv_) || Holds(registered_after, dynmv_)) ||
             registered_before == registered_after;
    } catch (...) {
      py::detail::try_translate_exceptions();
      return nullptr;
    }
    if (kept) return listed.release().ptr();
    PyErr_Format(PyExc_TypeError,
                 "__bases__ assignment: '%s' would change the pybind11 classes among its bases, "
                 "whose objects its instances hold",
                 reinterpret_cast<PyTypeObject*>(cls)->tp_name);
    return nullptr;
  }

  /// The classes of `mro` (a list or tuple) that the binding library
  /// registered, ordered by address.
  static std::vector<PyTypeObject*> Registered(PyObject* mro) {
    const auto& registry = py::detail::get_internals().registered_types_py;
    std::vector<PyTypeObject*> found;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(mro); ++i) {
      PyObject* entry = PySequence_Fast_GET_ITEM(mro, i);
      if (!PyType_Check(entry)) continue;
      auto* type = reinterpret_cast<PyTypeObject*>(entry);
      // A registered class has its own entry, one type_info of itself; a
      // Python subclass's entry lists the registered bases.
      const auto listed = registry.find(type);
      if (listed != registry.end() && listed->second.size() == 1 && listed->second.front()->type == type) {
        found.push_back(type);
      }
    }
    std::sort(found.begin(), found.end(), std::less<>());
    return found;
  }

  static bool Holds(const std::vector<PyTypeObject*>& types, PyTypeObject* type) {
    return std::binary_search(types.begin(), types.end(), type, std::less<>());
  }

  static inline PyObject* previous_ = nullptr;
  static inline PyTypeObject* dynmv_ = nullptr;
};

/// Gives the newly registered DynMV type, before it has instances, the
/// allocation slots and the `__class__` and `__bases__` guards above.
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
  CBasesGuard::Install(cls);
}

/// Makes DynMV immutable; called once every method is registered.
inline void SealDynMV(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  PyType_Modified(type);
}

}  // namespace Mvx::Python
