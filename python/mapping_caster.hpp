#pragma once
/// How mapping arguments convert to ordered maps.
///
/// The binding library walks a dict through borrowed references and converts
/// each key before its value, so a key's `__index__` or a value's
/// `__float__` that clears or refills the dict frees what the walk reads
/// next. Here the conversion first takes the items into a list of its own
/// (a dict's directly, any other mapping's through a dict of its items, as
/// the binding library reads them): every key and value stays alive until it
/// has been converted, and the result is the mapping as it stood when its
/// conversion began, whatever the hooks do to it. Which objects count as
/// mappings, the signature text and the order of conversion are the binding
/// library's.

#include <map>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace Mvx::Python {

/// A mapping argument converted into an ordered map; of equal keys the first
/// in the mapping's order is kept.
template <class Key, class Value>
struct CMapping {
  std::map<Key, Value> entries;
};

}  // namespace Mvx::Python

namespace pybind11::detail {

template <class Key, class Value>
struct type_caster<Mvx::Python::CMapping<Key, Value>> {
  using Mapping = Mvx::Python::CMapping<Key, Value>;
  using Map = std::map<Key, Value>;
  PYBIND11_TYPE_CASTER(Mapping, make_caster<Map>::name);

  bool load(handle src, bool convert) {
    if (!object_is_convertible_to_std_map(src, convert)) return false;
    object items;
    if (PyDict_Check(src.ptr())) {
      items = reinterpret_steal<object>(PyDict_Items(src.ptr()));
    } else {
      if (!convert) return false;
      const auto listed = reinterpret_steal<object>(PyMapping_Items(src.ptr()));
      if (!listed) throw error_already_set();
      items = reinterpret_steal<object>(PyDict_Items(dict(listed).ptr()));
    }
    if (!items) throw error_already_set();
    value.entries.clear();
    // Each item is a (key, value) tuple that the iteration holds while both convert.
    for (const handle item : items) {
      make_caster<Key> key;
      make_caster<Value> mapped;
      if (!key.load(PyTuple_GET_ITEM(item.ptr(), 0), convert) ||
          !mapped.load(PyTuple_GET_ITEM(item.ptr(), 1), convert)) {
        return false;
      }
      value.entries.emplace(cast_op<Key&&>(std::move(key)), cast_op<Value&&>(std::move(mapped)));
    }
    return true;
  }
};

}  // namespace pybind11::detail
