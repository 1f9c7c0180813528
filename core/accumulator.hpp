#pragma once
/// Term accumulation into a result multivector.
///
/// A product adds its terms to the result one by one: a term negligible at
/// the result's precision is dropped, any other is added to the blade's
/// coefficient (inserted when absent). The accumulator gives the same sums,
/// term for term and in the same order, as AddCoefficient on the result, but
/// finds a blade's slot through a per-call position index over the 2^D ids
/// (16-bit positions, not coefficients) and orders the entries once at the
/// end. Ids at or above 2^D, which callers may have stored, take a slower
/// side path.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/multivector.hpp"

namespace Mvx::GA {

template <class MV>
class CProductAccumulator {
 public:
  using T = typename MV::Coefficient;
  using Entry = typename MV::Entry;
  static constexpr std::uint32_t kDim = MV::Blade::kAlgebraDim;
  static constexpr std::uint16_t kAbsent = 0xFFFF;
  // Positions stay below 2^D plus R's entries beyond the algebra: 16 bits suffice.
  static_assert(MV::Blade::kVectorSpaceDim <= 15, "the position index holds 16-bit positions");

  /// Takes over R's entries; `expected_terms` sizes the buffer.
  CProductAccumulator(MV& result, std::size_t expected_terms)
      : result_(result), precision_(result.GetPrecision()), entries_(result.TakeEntries()) {
    index_.fill(kAbsent);
    entries_.reserve(std::min<std::size_t>(entries_.size() + expected_terms, kDim + entries_.size()));
    std::size_t position = 0;
    for (const auto& [k, v] : entries_) {
      if (k < kDim) {
        index_[k] = static_cast<std::uint16_t>(position);
      } else {
        overflow_.push_back(position);
      }
      ++position;
    }
  }

  CProductAccumulator(const CProductAccumulator&) = delete;
  CProductAccumulator& operator=(const CProductAccumulator&) = delete;

  /// Adds one term at blade k unless it is negligible at R's precision.
  void Add(BladeId k, T term) {
    if (IsNegligibleAt(term, precision_)) return;
    if (k < kDim) {
      const std::uint16_t slot = index_[k];
      if (slot != kAbsent) {
        entries_[slot].second = WrapAdd(entries_[slot].second, term);
      } else {
        index_[k] = static_cast<std::uint16_t>(entries_.size());
        entries_.emplace_back(k, term);
      }
      return;
    }
    for (const std::size_t position : overflow_) {
      if (entries_[position].first == k) {
        entries_[position].second = WrapAdd(entries_[position].second, term);
        return;
      }
    }
    overflow_.push_back(entries_.size());
    entries_.emplace_back(k, term);
  }

  /// Writes the entries back into R in ascending id order.
  void Finish() {
    typename MV::Container ordered;
    ordered.reserve(entries_.size());
    for (std::uint32_t k = 0; k < kDim; ++k) {
      if (index_[k] != kAbsent) ordered.push_back(entries_[index_[k]]);
    }
    const std::size_t low_count = ordered.size();
    for (const std::size_t position : overflow_) ordered.push_back(entries_[position]);
    std::sort(ordered.begin() + static_cast<std::ptrdiff_t>(low_count), ordered.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    result_.AssignSorted(std::move(ordered));
  }

 private:
  MV& result_;
  T precision_;
  typename MV::Container entries_;
  std::vector<std::size_t> overflow_;
  std::array<std::uint16_t, kDim> index_;
};

}  // namespace Mvx::GA
