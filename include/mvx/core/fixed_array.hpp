#pragma once
/// Arrays of a length fixed at compile time that stay on the stack only while
/// they are small.
///
/// Per-blade data (a bit, an id or a flag for each of the 2^D blades) grows
/// with the algebra: at D = 16 one byte a blade is 64 KiB, more than some
/// threads have for their whole stack. CFixedArray<V, N> is a std::array
/// while its N values take at most kMaxInlineArrayBytes and a CHeapArray
/// otherwise, so no such array takes more of the stack than that, however
/// large the algebra. The bound keeps the arrays of the 10-dimensional
/// algebra (1024 blade ids of 4 bytes) inline.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace Mvx {

inline constexpr std::size_t kMaxInlineArrayBytes = 4096;

/// N values of V on the heap, value-initialized, with the interface of
/// std::array that the library uses. A value: copies are deep, and a move
/// copies too, so that every array always holds its N values.
template <class V, std::size_t N>
class CHeapArray {
 public:
  CHeapArray() : values_(new V[N]()) {}
  CHeapArray(const CHeapArray& other) : values_(new V[N]) { std::copy_n(other.data(), N, data()); }
  CHeapArray& operator=(const CHeapArray& other) {
    if (this != &other) std::copy_n(other.data(), N, data());
    return *this;
  }
  ~CHeapArray() = default;

  static constexpr std::size_t size() { return N; }
  V* data() { return values_.get(); }
  const V* data() const { return values_.get(); }
  V& operator[](std::size_t i) { return values_[i]; }
  const V& operator[](std::size_t i) const { return values_[i]; }
  V* begin() { return data(); }
  V* end() { return data() + N; }
  const V* begin() const { return data(); }
  const V* end() const { return data() + N; }
  void fill(const V& value) { std::fill_n(data(), N, value); }

  bool operator==(const CHeapArray& other) const { return std::equal(begin(), end(), other.begin()); }

 private:
  std::unique_ptr<V[]> values_;
};

/// N values of V: inline up to kMaxInline bytes (kMaxInlineArrayBytes unless
/// a caller that holds few such arrays allows more), else on the heap.
template <class V, std::size_t N, std::size_t kMaxInline = kMaxInlineArrayBytes>
using CFixedArray = std::conditional_t<N * sizeof(V) <= kMaxInline, std::array<V, N>, CHeapArray<V, N>>;

}  // namespace Mvx
