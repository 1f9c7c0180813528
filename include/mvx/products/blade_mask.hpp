#pragma once
/// Fixed-size sets of blade ids.
///
/// A CBladeMask holds the ids 0 .. ALGEBRA_DIM - 1 as bits of an array of
/// 32-bit words (id b is bit b & 31 of word b >> 5). The i-th set id in
/// ascending order has position i: the row, column or tensor-axis index of
/// that blade. Up to ALGEBRA_DIM 2^15 (the bound of CFixedArray) the words
/// are inline and masks never allocate; larger algebras keep them on the heap.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "mvx/core/blade.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/fixed_array.hpp"

namespace Mvx::GA {

/// Blade ids as callers list a set of them: any order, repeats allowed.
using BladeIdList = std::vector<BladeId>;

/// The one range check for blade ids that must get a place in a mask, a
/// row, a column or a tensor axis: ids at or above ALGEBRA_DIM are refused.
template <class Blade>
[[noreturn]] void ThrowBladeIdOutOfRange(BladeId id) {
  ThrowPlain("Blade id " + std::to_string(id) + " is out of range: ALGEBRA_DIM is " +
             std::to_string(Blade::kAlgebraDim));
}

template <class Blade>
void CheckBladeIdInRange(BladeId id) {
  if (id >= Blade::kAlgebraDim) [[unlikely]] {
    ThrowBladeIdOutOfRange<Blade>(id);
  }
}

template <class Blade>
class CBladeMask {
 public:
  static constexpr std::uint32_t kAlgebraDim = Blade::kAlgebraDim;
  static constexpr std::size_t kWordCount = (kAlgebraDim + 31) / 32;
  using Words = CFixedArray<std::uint32_t, kWordCount>;
  /// Bit positions of a word that stand for blades (16 when ALGEBRA_DIM is 16).
  static constexpr std::uint32_t kBitsPerWord = kAlgebraDim < 32 ? kAlgebraDim : 32;
  static constexpr int kGetIndexLine = 188;

  /// Ascending walk over the ids in the set.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = BladeId;
    using difference_type = std::ptrdiff_t;
    using pointer = const BladeId*;
    using reference = BladeId;

    const_iterator() = default;
    BladeId operator*() const { return id_; }
    const_iterator& operator++() {
      id_ = mask_->NextFrom(id_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& other) const { return id_ == other.id_; }

   private:
    friend class CBladeMask;
    const_iterator(const CBladeMask* mask, BladeId id) : mask_(mask), id_(id) {}
    const CBladeMask* mask_ = nullptr;
    BladeId id_ = kAlgebraDim;
  };

  CBladeMask() = default;

  /// The set of the listed ids (order ignored, duplicates collapse); an id at
  /// or above ALGEBRA_DIM is refused by CheckBladeIdInRange.
  explicit CBladeMask(const BladeIdList& ids) {
    for (const BladeId id : ids) Set(id);
  }

  /// Adds id b (refused when b is at or above ALGEBRA_DIM).
  void Set(BladeId b) {
    CheckBladeIdInRange<Blade>(b);
    words_[b >> 5] |= std::uint32_t{1} << (b & 31);
  }

  /// Whether id b is in the set; ids at or above ALGEBRA_DIM never are.
  bool Test(BladeId b) const { return b < kAlgebraDim && ((words_[b >> 5] >> (b & 31)) & 1u) != 0; }

  /// Number of ids in the set.
  std::uint32_t Size() const {
    std::uint32_t count = 0;
    for (const std::uint32_t word : words_) count += static_cast<std::uint32_t>(std::popcount(word));
    return count;
  }

  bool IsEmpty() const { return Size() == 0; }

  /// Position of `blade` in the ascending walk.
  ///
  /// `index` receives the number of set ids below `blade`; the result tells
  /// whether `blade` itself is set. A blade outside the positions of the
  /// mask's words (ids ALGEBRA_DIM and above) is reported as a corrupted
  /// mask; no word outside the mask is read.
  bool GetIndex(std::uint32_t& index, BladeId blade) const {
    index = 0;
    const std::size_t word = blade >> 5;
    const std::uint32_t bit = blade & 31;
    if (word >= kWordCount || bit >= kBitsPerWord) {
      ThrowLocated("GetIndex", kGetIndexLine, "Corrupted CBladeMask instance");
    }
    for (std::size_t w = 0; w < word; ++w) index += static_cast<std::uint32_t>(std::popcount(words_[w]));
    const std::uint32_t below = words_[word] & ((std::uint32_t{1} << bit) - 1u);
    index += static_cast<std::uint32_t>(std::popcount(below));
    return ((words_[word] >> bit) & 1u) != 0;
  }

  const_iterator begin() const { return const_iterator(this, NextFrom(0)); }
  const_iterator end() const { return const_iterator(this, kAlgebraDim); }

  /// The ids of the set, ascending.
  BladeIdList ToVector() const {
    BladeIdList ids;
    ids.reserve(Size());
    for (const BladeId id : *this) ids.push_back(id);
    return ids;
  }

  const Words& GetWords() const { return words_; }

  /// {b ^ a : b in the set}: the set moved by XOR with a blade a below
  /// ALGEBRA_DIM. Each set bit i of a swaps the blocks of 2^i ids, within a
  /// word for i < 5 and whole words above that.
  CBladeMask XorTranslated(BladeId a) const {
    static constexpr std::uint32_t kEvenBlocks[5] = {0x55555555u, 0x33333333u, 0x0F0F0F0Fu, 0x00FF00FFu,
                                                     0x0000FFFFu};
    CBladeMask moved = *this;
    for (unsigned i = 0; i < 5 && (std::uint32_t{1} << i) < kAlgebraDim; ++i) {
      if (((a >> i) & 1u) == 0) continue;
      const unsigned shift = 1u << i;
      for (std::uint32_t& word : moved.words_) {
        word = ((word & kEvenBlocks[i]) << shift) | ((word >> shift) & kEvenBlocks[i]);
      }
    }
    if constexpr (kWordCount > 1) {
      static_assert((kWordCount & (kWordCount - 1)) == 0, "the word index is a bit field of the id");
      const std::size_t word_xor = (a >> 5) & (kWordCount - 1);
      if (word_xor != 0) {
        const Words before = moved.words_;
        for (std::size_t w = 0; w < kWordCount; ++w) moved.words_[w] = before[w ^ word_xor];
      }
    }
    return moved;
  }

  /// Adds every id of `other`.
  CBladeMask& operator|=(const CBladeMask& other) {
    for (std::size_t w = 0; w < kWordCount; ++w) words_[w] |= other.words_[w];
    return *this;
  }

  bool operator==(const CBladeMask& other) const = default;

 private:
  /// The smallest set id at or above `from`, or ALGEBRA_DIM when none is.
  BladeId NextFrom(BladeId from) const {
    while (from < kAlgebraDim) {
      const std::uint32_t rest = words_[from >> 5] >> (from & 31);
      if (rest != 0) return from + static_cast<BladeId>(std::countr_zero(rest));
      from = (from | 31u) + 1u;
    }
    return kAlgebraDim;
  }

  Words words_{};
};

/// The positions of a mask's blades, for many lookups against one mask.
///
/// GetIndex gives the mask's answer: from a table of every blade's position
/// up to ALGEBRA_DIM 1024 (2 KiB), else with one population count after the
/// counts of the whole words below each word, which are taken once.
template <class Blade>
class CBladeMaskPositions {
 public:
  using Mask = CBladeMask<Blade>;

  explicit CBladeMaskPositions(const Mask& positions_of) : mask_(positions_of) {
    if constexpr (kTabled) {
      table_.fill(kAbsent);
      std::uint16_t position = 0;
      for (const BladeId b : mask_) table_[b] = position++;
    } else {
      std::uint32_t count = 0;
      for (std::size_t w = 0; w < Mask::kWordCount; ++w) {
        below_[w] = count;
        count += static_cast<std::uint32_t>(std::popcount(mask_.GetWords()[w]));
      }
    }
  }

  /// As CBladeMask::GetIndex(index, blade), also in its report for a blade
  /// outside the mask's positions. With the table, `index` is left as it is
  /// for a blade that is not in the mask.
  bool GetIndex(std::uint32_t& index, BladeId blade) const {
    if (blade >= Mask::kAlgebraDim) return mask_.GetIndex(index, blade);
    if constexpr (kTabled) {
      if (table_[blade] == kAbsent) return false;
      index = table_[blade];
      return true;
    } else {
      const std::uint32_t word = mask_.GetWords()[blade >> 5];
      const std::uint32_t bit = blade & 31;
      index = below_[blade >> 5] +
              static_cast<std::uint32_t>(std::popcount(word & ((std::uint32_t{1} << bit) - 1u)));
      return ((word >> bit) & 1u) != 0;
    }
  }

 private:
  static constexpr bool kTabled = Mask::kAlgebraDim <= 1024;
  static constexpr std::uint16_t kAbsent = 0xFFFF;

  Mask mask_;
  std::array<std::uint16_t, kTabled ? Mask::kAlgebraDim : 1> table_{};
  CFixedArray<std::uint32_t, kTabled ? 1 : Mask::kWordCount> below_{};
};

}  // namespace Mvx::GA
