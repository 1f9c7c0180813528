#pragma once
/// How DynMV objects convert to multivectors.
///
/// `DynMV.__new__(DynMV)` makes an object whose multivector was never
/// constructed: the binding library would hand out (and lazily allocate)
/// uninitialised storage for it. A DynMV converts here only when its holder
/// exists, which `__init__` or a returned result creates; any other DynMV is
/// refused like an object of the wrong type, as `self` of a method, as an
/// argument and as a list element. Only DynMV instances (and instances of
/// Python subclasses) convert: objects that merely offer the binding
/// library's cross-module conduit are refused, since the pointer they hand
/// over may belong to an object that is already gone.
///
/// Lists of multivectors copy each element while it is converted, because
/// nothing keeps the element objects alive afterwards (a generator's items, a
/// sequence that builds its items on access, a list emptied by a later
/// argument's conversion).
///
/// Written against the internals of pybind11 3.0.4, not its public interface:
/// type_caster_base's load_impl calling back load_value with the instance's
/// value_and_holder, holder_constructed, and try_cpp_conduit as the step that
/// takes foreign pointers (the mapping caster and DynMV's `__init__` lean on
/// the same release: object_is_convertible_to_std_map, init_instance). Any
/// other release may change them without notice, so CMakeLists.txt requires
/// exactly this one, the version requirements-dev.txt and pyproject.toml pin;
/// an upgrade is a step of its own that checks these three places again.

#include <optional>

#include <pybind11/pybind11.h>

#include "mvx/core/multivector.hpp"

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
    constructed_ = true;
    return this->template load_impl<type_caster>(src, convert) && constructed_;
  }

  /// Called by the generic loader with the value slot of a DynMV instance.
  void load_value(value_and_holder&& v_h) {
    if (v_h.holder_constructed()) {
      this->value = v_h.value_ptr();
    } else {
      constructed_ = false;
    }
  }

  bool try_cpp_conduit(handle) { return false; }

 private:
  bool constructed_ = true;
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
