#pragma once
/// How mapping arguments convert to entries sorted by key.
///
/// The binding library walks a dict through borrowed references and converts
/// each key before its value, so a key's `__index__` or a value's
/// `__float__` that clears or refills the dict frees what the walk reads
/// next. Here the conversion reads the dict (a dict's own, any other
/// mapping's a dict of its items) directly only while its items are plain
/// ints and floats, whose conversion runs no Python code; at the first other
/// item it takes a reference to that and every later key and value into an
/// array of its own, which no Python code can reach, not even through the
/// garbage collector, and converts from there. Every key and value stays
/// alive until it has been converted, and the result is the mapping as it
/// stood when its conversion began, whatever the hooks do to it. Which
/// objects count as mappings, the signature text and the order of conversion
/// are the binding library's.
///
/// The dict of a mapping's items is built as the binding library builds it,
/// except that of items with equal keys the first stays, key and value, where
/// the binding library's keeps the last value: a mapping whose items repeat an
/// id gives the first of them, as a dict with two keys of one id does.
///
/// The converted pairs are sorted once at the end instead of being inserted
/// into an ordered map one by one.

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace Mvx::Python {

/// A mapping argument converted into entries strictly ascending by key; of
/// equal keys the first in the mapping's order is kept.
template <class Key, class Value>
struct CMapping {
  std::vector<std::pair<Key, Value>> entries;
};

/// Sorts `entries` by their unsigned key, keeping entries of equal keys in
/// their order: a least-significant-digit radix sort by bytes, which skips
/// each byte in which all keys agree (a few entries go through std::stable_sort).
template <class Key, class Value>
void StableSortByKey(std::vector<std::pair<Key, Value>>& entries) {
  static_assert(std::is_unsigned_v<Key>);
  constexpr std::size_t kRadixFrom = 64;
  constexpr std::size_t kDigits = sizeof(Key);
  using Entry = std::pair<Key, Value>;
  const std::size_t n = entries.size();
  if (n < kRadixFrom) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return;
  }
  const auto digit = [](Key key, std::size_t d) {
    return static_cast<std::size_t>((key >> (8 * d)) & 0xffu);
  };
  std::array<std::array<std::size_t, 256>, kDigits> counts{};
  for (const Entry& entry : entries) {
    for (std::size_t d = 0; d < kDigits; ++d) ++counts[d][digit(entry.first, d)];
  }
  std::vector<Entry> scattered(n);
  for (std::size_t d = 0; d < kDigits; ++d) {
    std::array<std::size_t, 256>& next = counts[d];
    if (next[digit(entries.front().first, d)] == n) continue;  // one value of this byte: order kept
    std::size_t offset = 0;
    for (std::size_t& count : next) offset += std::exchange(count, offset);
    for (const Entry& entry : entries) scattered[next[digit(entry.first, d)]++] = entry;
    entries.swap(scattered);
  }
}

/// Sorts `entries` by key, keeping entries of equal keys in their order, then
/// keeps only the first of each equal key.
template <class Key, class Value>
void SortKeepingFirst(std::vector<std::pair<Key, Value>>& entries) {
  using Entry = std::pair<Key, Value>;
  const auto by_key = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_key)) StableSortByKey(entries);
  const auto same_key = [](const Entry& a, const Entry& b) { return a.first == b.first; };
  entries.erase(std::unique(entries.begin(), entries.end(), same_key), entries.end());
}

}  // namespace Mvx::Python

namespace pybind11::detail {

template <class Key, class Value>
struct type_caster<Mvx::Python::CMapping<Key, Value>> {
  using Mapping = Mvx::Python::CMapping<Key, Value>;
  using Map = std::map<Key, Value>;
  PYBIND11_TYPE_CASTER(Mapping, make_caster<Map>::name);

  bool load(handle src, bool convert) {
    if (!object_is_convertible_to_std_map(src, convert)) return false;
    if (PyDict_Check(src.ptr())) return LoadDict(src, convert);
    if (!convert) return false;
    const auto listed = reinterpret_steal<object>(PyMapping_Items(src.ptr()));
    if (!listed) throw error_already_set();
    // Not overriding: an item whose key the dict already holds is skipped.
    const auto items = reinterpret_steal<dict>(PyDict_New());
    if (!items || PyDict_MergeFromSeq2(items.ptr(), listed.ptr(), 0) != 0) {
      throw error_already_set();
    }
    return LoadDict(items, convert);
  }

 private:
  /// An int key with an int or float value: the binding library's number
  /// conversions read these through the interpreter's C functions only, which
  /// run no Python code, so nothing can change the dict meanwhile.
  static bool RunsNoPythonCode(PyObject* item_key, PyObject* item_value) {
    return PyLong_CheckExact(item_key) && (PyFloat_CheckExact(item_value) || PyLong_CheckExact(item_value));
  }

  bool LoadItem(handle item_key, handle item_value, bool convert) {
    make_caster<Key> key;
    make_caster<Value> mapped;
    if (!key.load(item_key, convert) || !mapped.load(item_value, convert)) return false;
    value.entries.emplace_back(cast_op<Key&&>(std::move(key)), cast_op<Value&&>(std::move(mapped)));
    return true;
  }

  bool LoadDict(handle d, bool convert) {
    const auto size = static_cast<std::size_t>(PyDict_GET_SIZE(d.ptr()));
    value.entries.clear();
    value.entries.reserve(size);
    Py_ssize_t position = 0;
    PyObject* item_key = nullptr;
    PyObject* item_value = nullptr;
    while (PyDict_Next(d.ptr(), &position, &item_key, &item_value)) {
      if (RunsNoPythonCode(item_key, item_value)) {
        if (!LoadItem(item_key, item_value, convert)) return false;
        continue;
      }
      // This item's conversion may change the dict: hold it and the rest first.
      std::vector<std::pair<object, object>> held;
      held.reserve(size - value.entries.size());
      do {
        held.emplace_back(reinterpret_borrow<object>(item_key), reinterpret_borrow<object>(item_value));
      } while (PyDict_Next(d.ptr(), &position, &item_key, &item_value));
      for (const auto& [held_key, held_value] : held) {
        if (!LoadItem(held_key, held_value, convert)) return false;
      }
      break;
    }
    Mvx::Python::SortKeepingFirst(value.entries);
    return true;
  }
};

}  // namespace pybind11::detail
