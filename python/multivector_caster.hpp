#pragma once
/// How DynMV objects convert to multivectors.
///
/// A DynMV converts here only when this module laid out its value slots, as
/// its mark shows (python/dynmv_type.hpp), whatever its class says by then,
/// and when its holder exists, which `__init__` or a returned result creates:
/// `DynMV.__new__(DynMV)` makes an object whose multivector was never
/// constructed, for which the binding library would hand out (and lazily
/// allocate) uninitialised storage. Any other DynMV is refused like an object
/// of the wrong type, as `self` of a method, as an argument and as a list
/// element. Only DynMV instances (and instances of Python subclasses)
/// convert: objects that merely offer the binding library's cross-module
/// conduit are refused, since the pointer they hand over may belong to an
/// object that is already gone.
///
/// Lists of multivectors copy each element while it is converted, because
/// nothing keeps the element objects alive afterwards (a generator's items, a
/// sequence that builds its items on access, a list emptied by a later
/// argument's conversion).
///
/// Results: every multivector a body returns, alone or in a list or tuple,
/// becomes a new DynMV through this caster's `cast`, which marks the step for
/// DynMV's allocation (python/dynmv_type.hpp).
///
/// Written against the internals of pybind11 3.0.4, not its public interface.
/// Any other release may change them without notice, so CMakeLists.txt
/// requires exactly this one, the version requirements-dev.txt and
/// pyproject.toml pin; an upgrade is a step of its own that checks each of
/// these again:
/// - here: type_caster_base's load_impl calling back load_value with the
///   instance's value_and_holder; holder_constructed and value_ptr;
///   type_caster_generic's typeinfo, the registered type_info of the
///   multivector; try_cpp_conduit as the step that takes foreign pointers;
///   type_caster_base::cast as the step that makes the instance of every
///   multivector result (list and tuple casters calling make_caster's cast
///   per element), run inside the function dispatcher's try, which turns a
///   std::bad_alloc into MemoryError;
/// - python/mapping_caster.hpp: object_is_convertible_to_std_map;
/// - python/bind_dynmv.hpp (`__init__`): is_new_style_constructor handing the
///   body the value_and_holder, and type_info::init_instance registering the
///   instance and taking over the holder;
/// - python/numpy_arrays.hpp: npy_api::NPY_ARRAY_ALIGNED_ as an extra
///   array_t flag;
/// - python/dynmv_type.hpp: make_new_instance calling the type's tp_alloc and
///   then instance::allocate_layout without a check; pybind11_object_new as
///   the tp_new a registered class inherits, with no `__new__` in the class's
///   own dictionary; an object whose allocate_layout failed holding nothing
///   that the interpreter's own deallocation would not free; all_type_info
///   and its cache, filled from a Python subclass's `__bases__` on its first
///   use and never again, as the list of bases that lays out an instance's
///   slots; the instance's simple layout (simple_layout, simple_value_holder
///   with room for a holder of two pointers, of which only the value pointer
///   is written when the slots are laid out and only the holder's own words
///   afterwards) for a class of one registered base and a holder that fits;
///   get_internals().registered_types_py holding for each registered class
///   one type_info of its own; try_translate_exceptions; and the conduit
///   lookup that trusts classes whose tp_new is pybind11_object_new (DynMV's
///   is not, so other modules reach its conduit method through an ordinary
///   attribute lookup);
/// - python/errors.hpp: cpp_function's one dispatcher, called with
///   METH_FASTCALL | METH_KEYWORDS through the method definition that every
///   function object it makes holds, with the function's record (of
///   get_function_record_PyTypeObject, is_constructor marking `__init__`) as
///   the function object's self; the dispatcher finding a constructor's self
///   slot (get_value_and_holder, which throws where the slot is missing) and
///   building the TypeError text of arguments that do not convert outside
///   its try.

#include <optional>
#include <utility>

#include <pybind11/pybind11.h>

#include "mvx/core/multivector.hpp"
#include "python/dynmv_type.hpp"

namespace Mvx::Python {

/// One converted element of a list of multivectors: a copy, or nothing for None.
template <class MV>
struct CListElement {
  std::optional<MV> copy;
};

}  // namespace Mvx::Python

namespace pybind11::detail {

template <class T, class Blade>
class type_caster<Mvx::GA::CDynamicMultivector<T, Blade>>
    : public type_caster_base<Mvx::GA::CDynamicMultivector<T, Blade>> {
 public:
  bool load(handle src, bool convert) {
    usable_ = true;
    return this->template load_impl<type_caster>(src, convert) && usable_;
  }

  /// Called by the generic loader with the value slot of a DynMV instance,
  /// which it found by the instance's class.
  void load_value(value_and_holder&& v_h) {
    if (Mvx::Python::CLayoutMark::Holds(v_h.inst, this->typeinfo) && v_h.holder_constructed()) {
      this->value = v_h.value_ptr();
    } else {
      usable_ = false;
    }
  }

  bool try_cpp_conduit(handle) { return false; }

  /// A result into a new DynMV, within a CResultCast: out of memory, the
  /// allocation of the instance throws, and the dispatcher that called this
  /// raises MemoryError.
  template <class Source>
  static handle cast(Source&& source, return_value_policy policy, handle parent) {
    const Mvx::Python::CResultCast scope;
    return type_caster_base<Mvx::GA::CDynamicMultivector<T, Blade>>::cast(std::forward<Source>(source),
                                                                          policy, parent);
  }

 private:
  bool usable_ = true;
};

template <class MV>
struct type_caster<Mvx::Python::CListElement<MV>> {
  PYBIND11_TYPE_CASTER(Mvx::Python::CListElement<MV>, make_caster<MV>::name);

  bool load(handle src, bool convert) {
    make_caster<MV> element;
    if (!element.load(src, convert)) return false;
    const MV* mv = cast_op<const MV*>(element);
    value.copy.reset();
    if (mv != nullptr) value.copy.emplace(*mv);
    return true;
  }
};

}  // namespace pybind11::detail
