#pragma once
/// How mapping arguments convert to ordered maps.
///
/// The binding library walks a dict through borrowed references and converts
/// each key before its value, so a key's `__index__` or a value's
/// `__float__` that clears or refills the dict frees what the walk reads
/// next. Here the conversion first takes a reference to every key and value
/// (a dict's directly, any other mapping's through a dict of its items, as
/// the binding library reads them) into an array of its own, which no Python
/// code can reach, not even through the garbage collector: every key and
/// value stays alive until it has been converted, and the result is the
/// mapping as it stood when its conversion began, whatever the hooks do to
/// it. Which objects count as mappings, the signature text and the order of
/// conversion are the binding library's.

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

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
    std::vector<std::pair<object, object>> items;
    if (PyDict_Check(src.ptr())) {
      HoldItems(src, items);
    } else {
      if (!convert) return false;
      const auto listed = reinterpret_steal<object>(PyMapping_Items(src.ptr()));
      if (!listed) throw error_already_set();
      HoldItems(dict(listed), items);
    }
    value.entries.clear();
    for (const auto& [item_key, item_value] : items) {
      make_caster<Key> key;
      make_caster<Value> mapped;
      if (!key.load(item_key, convert) || !mapped.load(item_value, convert)) return false;
      value.entries.emplace(cast_op<Key&&>(std::move(key)), cast_op<Value&&>(std::move(mapped)));
    }
    return true;
  }

 private:
  /// A reference to every key and value of the dict `d`, in its order. No
  /// Python code runs while they are taken, so the dict cannot change meanwhile.
  static void HoldItems(handle d, std::vector<std::pair<object, object>>& items) {
    items.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(d.ptr())));
    Py_ssize_t position = 0;
    PyObject* item_key = nullptr;
    PyObject* item_value = nullptr;
    while (PyDict_Next(d.ptr(), &position, &item_key, &item_value)) {
      items.emplace_back(reinterpret_borrow<object>(item_key), reinterpret_borrow<object>(item_value));
    }
  }
};

}  // namespace pybind11::detail
