#pragma once
/// Term accumulation into a result multivector.
///
/// A product adds its terms to the result one by one: a term negligible at
/// the result's precision is dropped, any other is added to the blade's
/// coefficient (inserted when absent). The accumulator gives the same sums,
/// term for term and in the same order, as AddCoefficient on the result, but
/// keeps one slot per id below 2^D (a sum and a presence flag) and
/// orders the entries once at the end. A term updates its slot without a
/// branch on the slot: an empty slot holds the additive identity, -0.0 for
/// floating point (-0.0 + x is x bit for bit, also for x = +-0.0, where
/// 0.0 + -0.0 would give 0.0) and 0 for integers, so the first term is
/// stored as it is; a negligible term leaves the slot as it was.
///
/// Ids at or above 2^D, which callers may have stored, are kept apart: their
/// terms are buffered in order of arrival and merged in batches into a list
/// sorted by id, each batch at least as long as that list. A term so costs
/// at most a logarithmic time (its share of a stable sort) plus a constant
/// share of the merges, and the buffer never outgrows the result.
///
/// Sums are kept as the term arithmetic's `Sum` (the coefficient itself for
/// the plain products, a wider value for the modular one) and read back by
/// its `Result` when the entries are written.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "mvx/core/fixed_array.hpp"
#include "mvx/core/multivector.hpp"

namespace Mvx::GA {

template <class MV, class TermArithmetic = CTermArithmetic<true>>
class CProductAccumulator {
 public:
  using Arithmetic = TermArithmetic;
  using T = typename MV::Coefficient;
  using Sum = typename Arithmetic::template Sum<T>;
  using Entry = typename MV::Entry;
  using Container = typename MV::Container;
  static constexpr std::uint32_t kDim = MV::Blade::kAlgebraDim;

  /// Takes over R's entries; `expected_terms` sizes the buffer of ids beyond the algebra.
  CProductAccumulator(MV& result, std::size_t expected_terms, Arithmetic arithmetic = {})
      : result_(result),
        arithmetic_(arithmetic),
        precision_(result.GetPrecision()),
        expected_terms_(expected_terms),
        values_(FilledSlots<Sum>(arithmetic.Lift(WrapNeg(T{0})))),
        present_(FilledSlots<std::uint8_t>(0)) {
    Container taken = result.TakeEntries();
    auto it = taken.begin();
    for (; it != taken.end() && it->first < kDim; ++it) {
      values_[it->first] = arithmetic.Lift(it->second);
      present_[it->first] = 1;
    }
    // R's entries beyond the algebra are already ascending and distinct.
    beyond_.reserve(static_cast<std::size_t>(taken.end() - it));
    for (; it != taken.end(); ++it) beyond_.emplace_back(it->first, arithmetic.Lift(it->second));
  }

  CProductAccumulator(const CProductAccumulator&) = delete;
  CProductAccumulator& operator=(const CProductAccumulator&) = delete;

  /// Adds one term at blade k unless it is negligible at R's precision. Inline
  /// in every pair loop: a call per term would cost more than the term.
  [[gnu::always_inline]] void Add(BladeId k, T term) {
    if (IsNegligibleByRange(term, precision_)) return;
    if (k < kDim) [[likely]] {
      values_[k] = arithmetic_.Add(values_[k], term);
      present_[k] = 1;
      return;
    }
    AddBeyond(k, term);
  }

  /// Writes the entries back into R in ascending id order.
  void Finish() {
    if (!beyond_.empty()) [[unlikely]] {
      MergePending();
      ReleaseMergeBuffers();
    }
    std::size_t count = 0;
    for (std::uint32_t base = 0; base < kDim; base += kGroup) {
      count += BitCount(PresenceBits(base));
    }
    if constexpr (kResultIsSum) {
      if (count == 0) {
        // The first reservation may have been far too large for the result to keep.
        if (beyond_.capacity() > 2 * beyond_.size()) beyond_.shrink_to_fit();
        result_.AssignSorted(std::move(beyond_));
        return;
      }
    }
    Container ordered;
    ordered.reserve(count + beyond_.size());
    for (std::uint32_t base = 0; base < kDim; base += kGroup) {
      for (std::uint64_t bits = PresenceBits(base); bits != 0; bits &= bits - 1) {
        const auto k = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        ordered.push_back(Entry{k, arithmetic_.Result(values_[k])});
      }
    }
    if constexpr (kResultIsSum) {
      ordered.insert(ordered.end(), beyond_.begin(), beyond_.end());
    } else {
      for (const auto& [k, sum] : beyond_) ordered.push_back(Entry{k, arithmetic_.Result(sum)});
    }
    result_.AssignSorted(std::move(ordered));
  }

 private:
  using SumEntry = std::pair<BladeId, Sum>;
  using SumContainer = std::vector<SumEntry>;
  static constexpr bool kResultIsSum = Arithmetic::kResultIsSum;
  static_assert(!kResultIsSum || std::is_same_v<Sum, T>);
  static constexpr std::size_t kMinBatch = 1024;
  /// Bound of the first reservation for ids beyond the algebra (entries).
  static constexpr std::size_t kMaxReserve = std::size_t{1} << 20;

  /// A term at an id beyond the algebra. While nothing is buffered, a term at
  /// the last id or above it goes straight into `beyond_` (ascending arrival,
  /// the common case, needs no merge); any other is buffered.
  [[gnu::noinline]] void AddBeyond(BladeId k, T term) {
    if (pending_.empty()) {
      if (beyond_.empty()) beyond_.reserve(std::min(expected_terms_, kMaxReserve));
      if (beyond_.empty() || beyond_.back().first < k) {
        beyond_.emplace_back(k, arithmetic_.Lift(term));
        return;
      }
      if (beyond_.back().first == k) {
        beyond_.back().second = arithmetic_.Add(beyond_.back().second, term);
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
    SumContainer& merged = scratch_;
    merged.clear();
    merged.reserve(beyond_.size() + pending_.size());
    auto old = beyond_.cbegin();
    for (auto term = pending_.cbegin(); term != pending_.cend();) {
      const BladeId k = term->first;
      for (; old != beyond_.cend() && old->first < k; ++old) merged.push_back(*old);
      Sum sum = arithmetic_.Lift(term->second);
      if (old != beyond_.cend() && old->first == k) {
        sum = arithmetic_.Add(old->second, term->second);
        ++old;
      }
      for (++term; term != pending_.cend() && term->first == k; ++term) {
        sum = arithmetic_.Add(sum, term->second);
      }
      merged.push_back(SumEntry{k, sum});
    }
    merged.insert(merged.end(), old, beyond_.cend());
    beyond_.swap(merged);
    pending_.clear();
  }

  /// Frees the buffer and the spare list of the merges, which Finish no
  /// longer needs, before it writes the entries.
  [[gnu::noinline]] void ReleaseMergeBuffers() {
    Container().swap(pending_);
    SumContainer().swap(scratch_);
  }

  /// Slots of the ids below 2^D, all set to `value`. The accumulator is the
  /// one such object of a product, and its sums are read on every term, so
  /// they stay on the stack up to 16 KiB an array (the sums of D = 10).
  static constexpr std::size_t kMaxStackBytes = std::size_t{16} << 10;
  template <class V>
  using CSlots = CFixedArray<V, kDim, kMaxStackBytes>;
  template <class V>
  static CSlots<V> FilledSlots(V value) {
    CSlots<V> slots;
    slots.fill(value);
    return slots;
  }

  /// Presence of the ids base .. base + kGroup - 1 as bits, bit i for base + i.
  static constexpr std::uint32_t kGroup = kDim < 64 ? kDim : 64;
  std::uint64_t PresenceBits(std::uint32_t base) const {
    std::uint64_t bits = 0;
    if constexpr (kGroup % 8 == 0) {
      for (std::uint32_t i = 0; i < kGroup; i += 8) {
        std::uint64_t flags;  // eight flags of 0 or 1, one per byte
        std::memcpy(&flags, &present_[base + i], sizeof(flags));
        // The multiplier moves byte j's low bit to bit 56 + j; no two products overlap.
        bits |= ((flags * 0x0102040810204080u) >> 56) << i;
      }
    } else {
      for (std::uint32_t i = 0; i < kGroup; ++i) bits |= std::uint64_t{present_[base + i]} << i;
    }
    return bits;
  }

  MV& result_;
  Arithmetic arithmetic_;
  T precision_;
  std::size_t expected_terms_;
  CSlots<Sum> values_;
  CSlots<std::uint8_t> present_;
  SumContainer beyond_;   // ids beyond the algebra, ascending, summed so far
  Container pending_;     // their later terms, in order of arrival
  SumContainer scratch_;  // the next `beyond_`, built by a merge
};

}  // namespace Mvx::GA
