#pragma once
/// Term accumulation into a result multivector.
///
/// A product adds its terms to the result one by one: a term negligible at
/// the result's precision is dropped, any other is added to the blade's
/// coefficient (inserted when absent). The accumulator gives the same sums,
/// term for term and in the same order, as AddCoefficient on the result, but
/// finds a blade's slot through a per-call position index over the 2^D ids
/// and orders the entries once at the end.
///
/// Ids at or above 2^D, which callers may have stored, are kept apart: their
/// terms are buffered in order of arrival and merged in batches into a list
/// sorted by id, each batch at least as long as that list. A term so costs
/// at most a logarithmic time (its share of a stable sort) plus a constant
/// share of the merges, and the buffer never outgrows the result.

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
  using Container = typename MV::Container;
  static constexpr std::uint32_t kDim = MV::Blade::kAlgebraDim;
  static constexpr std::uint16_t kAbsent = 0xFFFF;
  // Positions index the entries below 2^D only, so they stay below 2^15.
  static_assert(MV::Blade::kVectorSpaceDim <= 15, "the position index holds 16-bit positions");

  /// Takes over R's entries; `expected_terms` sizes the buffer.
  CProductAccumulator(MV& result, std::size_t expected_terms)
      : result_(result), precision_(result.GetPrecision()), expected_terms_(expected_terms) {
    index_.fill(kAbsent);
    Container taken = result.TakeEntries();
    entries_.reserve(std::min<std::size_t>(taken.size() + expected_terms, kDim));
    auto it = taken.begin();
    for (; it != taken.end() && it->first < kDim; ++it) {
      index_[it->first] = static_cast<std::uint16_t>(entries_.size());
      entries_.push_back(*it);
    }
    // R's entries beyond the algebra are already ascending and distinct.
    beyond_.assign(it, taken.end());
  }

  CProductAccumulator(const CProductAccumulator&) = delete;
  CProductAccumulator& operator=(const CProductAccumulator&) = delete;

  /// Adds one term at blade k unless it is negligible at R's precision.
  void Add(BladeId k, T term) {
    if (IsNegligibleByRange(term, precision_)) return;
    if (k < kDim) {
      const std::uint16_t slot = index_[k];
      if (slot != kAbsent) {
        entries_[slot].second = AddTerm(entries_[slot].second, term);
      } else {
        index_[k] = static_cast<std::uint16_t>(entries_.size());
        entries_.emplace_back(k, term);
      }
      return;
    }
    AddBeyond(k, term);
  }

  /// Writes the entries back into R in ascending id order.
  void Finish() {
    MergePending();
    if (entries_.empty()) {
      result_.AssignSorted(std::move(beyond_));
      return;
    }
    Container ordered;
    ordered.reserve(entries_.size() + beyond_.size());
    for (std::uint32_t k = 0; k < kDim; ++k) {
      if (index_[k] != kAbsent) ordered.push_back(entries_[index_[k]]);
    }
    ordered.insert(ordered.end(), beyond_.begin(), beyond_.end());
    result_.AssignSorted(std::move(ordered));
  }

 private:
  static constexpr std::size_t kMinBatch = 1024;
  /// Bound of the first reservation for ids beyond the algebra (entries).
  static constexpr std::size_t kMaxReserve = std::size_t{1} << 20;

  /// A term at an id beyond the algebra. While nothing is buffered, a term at
  /// the last id or above it goes straight into `beyond_` (ascending arrival,
  /// the common case, needs no merge); any other is buffered.
  void AddBeyond(BladeId k, T term) {
    if (pending_.empty()) {
      if (beyond_.empty()) beyond_.reserve(std::min(expected_terms_, kMaxReserve));
      if (beyond_.empty() || beyond_.back().first < k) {
        beyond_.emplace_back(k, term);
        return;
      }
      if (beyond_.back().first == k) {
        beyond_.back().second = AddTerm(beyond_.back().second, term);
        return;
      }
    }
    pending_.emplace_back(k, term);
    if (pending_.size() >= std::max(kMinBatch, beyond_.size())) MergePending();
  }

  /// Merges the buffered terms into `beyond_`. A stable sort keeps the terms
  /// of one id in order of arrival, and all of them arrived after every term
  /// already summed in `beyond_`, so each sum runs in the order AddCoefficient
  /// would have used.
  void MergePending() {
    if (pending_.empty()) return;
    const auto by_id = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    if (!std::is_sorted(pending_.begin(), pending_.end(), by_id)) {
      std::stable_sort(pending_.begin(), pending_.end(), by_id);
    }
    Container& merged = scratch_;
    merged.clear();
    merged.reserve(beyond_.size() + pending_.size());
    auto old = beyond_.cbegin();
    for (auto term = pending_.cbegin(); term != pending_.cend();) {
      const BladeId k = term->first;
      for (; old != beyond_.cend() && old->first < k; ++old) merged.push_back(*old);
      T sum = term->second;
      if (old != beyond_.cend() && old->first == k) {
        sum = AddTerm(old->second, sum);
        ++old;
      }
      for (++term; term != pending_.cend() && term->first == k; ++term) sum = AddTerm(sum, term->second);
      merged.emplace_back(k, sum);
    }
    merged.insert(merged.end(), old, beyond_.cend());
    beyond_.swap(merged);
    pending_.clear();
  }

  MV& result_;
  T precision_;
  std::size_t expected_terms_;
  Container entries_;
  Container beyond_;   // ids beyond the algebra, ascending, summed so far
  Container pending_;  // their later terms, in order of arrival
  Container scratch_;  // the next `beyond_`, built by a merge
  std::array<std::uint16_t, kDim> index_;
};

}  // namespace Mvx::GA
