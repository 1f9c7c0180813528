#pragma once
/// The type slots of DynMV that the binding library's defaults leave unsafe,
/// and the mark by which an instance shows which module laid it out.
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
/// Layout: the binding library lays an instance's value and holder slots out
/// once, when the instance is made, by the list of registered bases
/// (all_type_info) of its class, and later looks for the slot of a
/// registered class by the list of whatever class the instance has by then.
/// That list is taken from the class's `__bases__` on its first use and kept,
/// while what a class derives from follows its MRO. Assigning `__class__`
/// (by any route, `object`'s own descriptor included) or `__bases__`, or a
/// metaclass whose `mro` lists other classes than the bases do, can make the
/// two disagree: the other module would read this module's coefficients as
/// its own, or look for a slot that the instance does not have. Nothing is
/// refused where a class or an instance changes; instead the slots are
/// checked where they are used:
/// - DynMV's tp_new makes instances only of a class whose list is this
///   module's DynMV alone and whose MRO holds no other registered class
///   (CLayoutMark::LaidOutAlone); any other class, one holding both modules'
///   DynMV among them, is refused with TypeError. Every instance it makes
///   therefore has the binding library's simple layout: one value pointer
///   and its holder.
/// - Every instance that this module makes, by tp_new or as a result, is
///   marked with this module's type_info of DynMV in the word of the simple
///   layout that the holder, one owning pointer where the binding library
///   leaves room for two, does not use.
/// - A DynMV converts to this module's multivector, and `__init__` takes it as
///   its self, only with the simple layout and this module's mark, whatever
///   its class says by then (CLayoutMark::Holds); any other is refused with
///   TypeError.
/// DynMV itself is immutable once registered, so neither its attributes nor
/// the class of its instances can change.
///
/// Deallocation is the binding library's: it destroys the holders by the
/// list of the class that the instance has at the end. A class whose
/// `__bases__` are assigned after its first use keeps its first list, so it
/// can list the other module's DynMV while its MRO holds this module's; an
/// instance of this module relabelled to it is destroyed by the other
/// module's deallocation, which frees the multivector as its own type. The
/// two modules' multivectors have the same layout, and their entries the
/// same size.

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>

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

/// The mark of the module that laid out an instance's value slots: this
/// module's type_info of DynMV, in the word of the simple layout's slots
/// after the value pointer and a holder of one pointer. The binding library
/// writes only the value pointer there when it lays the slots out, and the
/// holder writes only its own word.
class CLayoutMark {
 public:
  static constexpr std::size_t kWord = 2;
  static_assert(std::extent_v<decltype(py::detail::instance::simple_value_holder)> > kWord,
                "the simple layout has no word after a holder of one pointer");

  /// Whether a holder of type `Holder` leaves the mark's word free.
  template <class Holder>
  static constexpr bool kLeavesRoom = sizeof(Holder) <= (kWord - 1) * sizeof(void*);

  /// Takes the newly registered DynMV's type and type_info.
  static void Install(py::handle cls) {
    dynmv_ = reinterpret_cast<PyTypeObject*>(cls.ptr());
    info_ = py::detail::get_type_info(dynmv_);
    if (info_ == nullptr) py::pybind11_fail("DynMV is not registered");
  }

  static PyTypeObject* DynMV() noexcept { return dynmv_; }
  static const py::detail::type_info* Info() noexcept { return info_; }

  static void Mark(PyObject* self) noexcept {
    reinterpret_cast<py::detail::instance*>(self)->simple_value_holder[kWord] = info_;
  }

  /// Whether `inst` has the simple layout and the mark of the module whose
  /// DynMV has the type_info `info`.
  static bool Holds(const py::detail::instance* inst, const py::detail::type_info* info) noexcept {
    return inst->simple_layout && inst->simple_value_holder[kWord] == info;
  }

  /// Whether instances of `type`, a Python subclass of DynMV, are laid out
  /// for this module's DynMV alone: its list of registered bases is DynMV
  /// only, and its MRO holds no other class that the binding library
  /// registered. A list left empty by a filling that failed part-way passes:
  /// the binding library's layout refuses it. Fills the list on the class's
  /// first instance.
  static bool LaidOutAlone(PyTypeObject* type) {
    const auto& bases = py::detail::all_type_info(type);
    if (bases.empty()) return true;
    if (bases.size() != 1 || bases.front() != info_) return false;
    // A registered class has an entry of its own, one type_info of itself; a
    // Python subclass's entry lists its registered bases.
    const auto& registry = py::detail::get_internals().registered_types_py;
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
      auto* ancestor = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
      if (ancestor == type || ancestor == dynmv_) continue;
      const auto listed = registry.find(ancestor);
      if (listed != registry.end() && listed->second.size() == 1 &&
          listed->second.front()->type == ancestor) {
        return false;
      }
    }
    return true;
  }

 private:
  static inline PyTypeObject* dynmv_ = nullptr;
  static inline py::detail::type_info* info_ = nullptr;
};

/// tp_alloc of DynMV (not of its subclasses, which get the interpreter's):
/// the interpreter's generic allocation, marked as laid out here; it throws
/// std::bad_alloc when it fails within a CResultCast.
inline PyObject* AllocateDynMV(PyTypeObject* type, Py_ssize_t items) {
  PyObject* self = PyType_GenericAlloc(type, items);
  if (self == nullptr) {
    if (CResultCast::IsActive()) {
      PyErr_Clear();
      throw std::bad_alloc();
    }
    return nullptr;
  }
  CLayoutMark::Mark(self);
  return self;
}

/// tp_new of DynMV and of its Python subclasses: an instance without a
/// multivector (`__init__` makes one), as the binding library's own tp_new
/// makes it, marked as laid out here, or null with the Python error set.
inline PyObject* NewDynMV(PyTypeObject* type, PyObject*, PyObject*) {
  CThreadEntry::Enter();  // entered without the binding library's dispatcher
  // DynMV's own list dates from its registration, and its MRO cannot change.
  const bool subclass = type != CLayoutMark::DynMV();
  if (subclass) {
    bool alone = false;
    try {
      alone = CLayoutMark::LaidOutAlone(type);
    } catch (...) {
      py::detail::try_translate_exceptions();
      return nullptr;
    }
    if (!alone) {
      PyErr_Format(PyExc_TypeError,
                   "cannot create '%.200s' instances: the pybind11 classes among its bases and in its MRO "
                   "must be %.200s alone",
                   type->tp_name, CLayoutMark::DynMV()->tp_name);
      return nullptr;
    }
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  try {
    // Refuses a type whose cached list of bases is empty.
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
  if (subclass) CLayoutMark::Mark(self);
  return self;
}

/// The check of `__init__`'s self: an object that is no DynMV is left to the
/// dispatcher, which refuses it; a DynMV needs the simple layout and this
/// module's mark, and a class whose list of registered bases holds this
/// module's DynMV, where the dispatcher looks for its slot. Otherwise
/// TypeError.
inline bool InitialisableHere(PyObject* self) {
  PyTypeObject* dynmv = CLayoutMark::DynMV();
  if (!PyObject_TypeCheck(self, dynmv)) return true;
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  const py::detail::type_info* info = CLayoutMark::Info();
  if (CLayoutMark::Holds(inst, info)) {
    if (Py_TYPE(self) == dynmv) return true;
    const auto& bases = py::detail::all_type_info(Py_TYPE(self));
    if (std::find(bases.begin(), bases.end(), info) != bases.end()) return true;
  }
  PyErr_Format(PyExc_TypeError, "__init__(): this '%.200s' object was not made by %.200s",
               Py_TYPE(self)->tp_name, dynmv->tp_name);
  return false;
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

/// Gives the newly registered DynMV type, before it has instances, the
/// allocation slots above.
///
/// The binding library registers DynMV without a `__new__` of its own: the
/// one found is its base's, which refuses a type whose tp_new differs from
/// the base's. DynMV gets the interpreter's own `__new__` wrapper (the one
/// `object.__new__` is), bound to DynMV, so that `DynMV.__new__(DynMV)` and
/// the `super().__new__` of subclasses reach the tp_new above.
inline void InstallDynMVSlots(py::handle cls) {
  CLayoutMark::Install(cls);
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_alloc = &AllocateDynMV;
  type->tp_new = &NewDynMV;

  PyObject* base_new = ObjectAttribute("__new__");
  if (base_new == nullptr) throw py::error_already_set();
  if (!PyCFunction_Check(base_new)) py::pybind11_fail("object.__new__ is not a builtin function");
  PyMethodDef* wrapper = reinterpret_cast<PyCFunctionObject*>(base_new)->m_ml;
  py::object dynmv_new = py::reinterpret_steal<py::object>(PyCFunction_NewEx(wrapper, cls.ptr(), nullptr));
  if (!dynmv_new) throw py::error_already_set();
  if (PyDict_SetItemString(type->tp_dict, "__new__", dynmv_new.ptr()) != 0) throw py::error_already_set();
  PyType_Modified(type);
}

/// Makes DynMV immutable; called once every method is registered.
inline void SealDynMV(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  PyType_Modified(type);
}

}  // namespace Mvx::Python
