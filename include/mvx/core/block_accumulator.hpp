#pragma once
/// Products of an operand of low ids with one that reaches beyond the algebra,
/// summed block by block.
///
/// Let every id of one operand (the small one) lie below 2^B. A pair of its
/// blade s with a blade r of the other (the large one) lands at s ^ r, which
/// has r's bits from B up: r's block, the 2^B ids that share them. The large
/// operand's entries come in ascending id, so its blocks come one after the
/// other; the terms of one block are summed in a window of 2^B slots and
/// written out in ascending id before the next block begins. The result is so
/// built in order, into one vector sized beforehand: no sort, no merge, no
/// other large allocation, and the cost of a term is the same whichever
/// operand the pair loop takes as its outer one.
///
/// The pair loop keeps its nesting within each block (small operand outer:
/// for each s, every r of the block; large operand outer: for each r of the
/// block, every s). A result id of a block receives terms only from the r of
/// that block, so each sum gets its terms in the order of the whole loop and
/// floating-point sums round as they would there.
///
/// Sums are kept as the term arithmetic's `Sum` and read back by its `Result`,
/// as in the product accumulator; entries that R held before are taken over
/// the same way.

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <utility>

#include "mvx/core/fixed_array.hpp"
#include "mvx/core/multivector.hpp"

namespace Mvx::GA {

/// Bits of a block: the algebra's D from 10 up to 12, and 10 for a smaller
/// algebra, whose callers may store ids beyond it up to 1023 (the window
/// of 2^B slots is then the size of the 10-dimensional algebra's).
template <class MV>
inline constexpr unsigned kBlockBits = std::clamp(MV::Blade::kVectorSpaceDim, 10u, 12u);

/// The most entries a block can hold, in any algebra.
inline constexpr std::size_t kMaxBlockEntries = std::size_t{1} << 12;

/// The sink of the pair loop over one block at a time (AccumulateByBlocks).
template <class MV, class TermArithmetic>
class CBlockAccumulator {
 public:
  using Arithmetic = TermArithmetic;
  using T = typename MV::Coefficient;
  using Sum = typename Arithmetic::template Sum<T>;
  using Entry = typename MV::Entry;
  using Container = typename MV::Container;
  static constexpr unsigned kBits = kBlockBits<MV>;
  static constexpr std::uint32_t kSlots = std::uint32_t{1} << kBits;
  static constexpr std::uint32_t kLowMask = kSlots - 1;
  static_assert(kSlots <= kMaxBlockEntries);

  /// Takes over R's entries; room for `terms` more entries of the result.
  CBlockAccumulator(MV& result, std::size_t terms, Arithmetic arithmetic)
      : result_(result),
        arithmetic_(arithmetic),
        precision_(result.GetPrecision()),
        identity_(arithmetic.Lift(WrapNeg(T{0}))),
        old_(result.TakeEntries()) {
    values_.fill(identity_);
    words_.fill(0);
    out_.reserve(terms + old_.size());
  }

  CBlockAccumulator(const CBlockAccumulator&) = delete;
  CBlockAccumulator& operator=(const CBlockAccumulator&) = delete;

  /// Adds one term at blade k of the open block unless it is negligible at
  /// R's precision. An empty slot holds the additive identity (see the
  /// product accumulator), so the first term is stored as it is.
  void Add(BladeId k, T term) {
    if (IsNegligibleByRange(term, precision_)) return;
    const std::uint32_t low = k & kLowMask;
    values_[low] = arithmetic_.Add(values_[low], term);
    words_[low / 64] |= std::uint64_t{1} << (low % 64);
  }

  /// Opens the block of ids with bits `high` from kBits up: R's entries
  /// below it are written out, those in it become its first sums.
  void Open(BladeId high) {
    base_ = high << kBits;
    if (next_old_ != old_.size()) [[unlikely]] {
      OpenOverOld(high);
    }
  }

  /// True when R brought no entry to write before the block `high` ends.
  bool NoOldUpTo(BladeId high) const {
    return next_old_ == old_.size() || (old_[next_old_].first >> kBits) > high;
  }

  /// A term of a block of one entry of the large operand: no two terms of
  /// such a block meet, so each is a sum of its own, written out at once; the
  /// blocks' entries are then put in order by SortFrom.
  void AddLone(BladeId k, T term) {
    if (IsNegligibleByRange(term, precision_)) return;
    out_.push_back(Entry{k, arithmetic_.Result(arithmetic_.Add(identity_, term))});
  }

  /// The number of entries written out so far.
  std::size_t GetWrittenCount() const { return out_.size(); }

  /// Orders the entries written out from index `from` on: blocks of one large
  /// entry each, in ascending order, each block's few entries in any order,
  /// so an entry only ever moves within its block.
  void SortFrom(std::size_t from) {
    Entry* const first = out_.data() + from;
    Entry* const end = out_.data() + out_.size();
    for (Entry* it = first + 1; it < end; ++it) {
      if (it[-1].first < it->first) continue;
      const Entry entry = *it;
      Entry* to = it;
      for (; to > first && to[-1].first > entry.first; --to) *to = to[-1];
      *to = entry;
    }
  }

  /// Writes out the open block's sums in ascending id and empties the window.
  /// The terms fell on ids whose low kBits bits lie in lowest .. highest.
  void Close(std::uint32_t lowest, std::uint32_t highest) {
    if (old_lowest_ <= old_highest_) [[unlikely]] {
      lowest = std::min(lowest, old_lowest_);
      highest = std::max(highest, old_highest_);
      old_lowest_ = kSlots;
      old_highest_ = 0;
    }
    for (std::uint32_t word = lowest / 64; word <= highest / 64; ++word) {
      for (std::uint64_t bits = std::exchange(words_[word], 0); bits != 0; bits &= bits - 1) {
        const std::uint32_t low = word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
        out_.push_back(Entry{base_ | low, arithmetic_.Result(values_[low])});
        values_[low] = identity_;
      }
    }
  }

  /// Writes R's remaining entries and hands the result to R.
  void Finish() {
    assert(std::all_of(words_.begin(), words_.end(), [](std::uint64_t word) { return word == 0; }) &&
           "a term fell outside the range its block was closed over");
    for (; next_old_ != old_.size(); ++next_old_) WriteOld(old_[next_old_]);
    // The room was an upper bound; a result far below it is given its own size.
    if (out_.capacity() > 2 * out_.size()) out_.shrink_to_fit();
    result_.AssignSorted(std::move(out_));
  }

 private:
  void WriteOld(const Entry& entry) {
    out_.push_back(Entry{entry.first, arithmetic_.Result(arithmetic_.Lift(entry.second))});
  }

  /// Open where R brought entries not yet written.
  [[gnu::noinline]] void OpenOverOld(BladeId high) {
    for (; next_old_ != old_.size() && old_[next_old_].first < base_; ++next_old_) {
      WriteOld(old_[next_old_]);
    }
    for (; next_old_ != old_.size() && (old_[next_old_].first >> kBits) == high; ++next_old_) {
      const std::uint32_t low = old_[next_old_].first & kLowMask;
      values_[low] = arithmetic_.Lift(old_[next_old_].second);
      words_[low / 64] |= std::uint64_t{1} << (low % 64);
      old_lowest_ = std::min(old_lowest_, low);
      old_highest_ = low;
    }
  }

  /// Slots of one block; like the product accumulator's, on the stack up to 16 KiB an array.
  static constexpr std::size_t kMaxStackBytes = std::size_t{16} << 10;

  MV& result_;
  Arithmetic arithmetic_;
  T precision_;
  Sum identity_;
  CFixedArray<Sum, kSlots, kMaxStackBytes> values_;
  std::array<std::uint64_t, kSlots / 64> words_;  // bit i of word w: slot 64 w + i holds a sum
  BladeId base_ = 0;                              // the open block's first id
  Container out_;                                 // the result, ascending
  Container old_;                                 // R's entries when the product began
  std::size_t next_old_ = 0;                      // the first of them not yet written or summed
  std::uint32_t old_lowest_ = kSlots;             // the slots of those summed in the open block,
  std::uint32_t old_highest_ = 0;                 // lowest above highest when there are none
};

namespace Detail {

/// Which operand the block-by-block sum takes as its small one.
enum class BlockSide { kNone, kOuter, kInner };

/// The small operand for AccumulateByBlocks: the one with the lower last id,
/// when that id lies below 2^kBlockBits while the other operand reaches beyond
/// the algebra. kNone when neither reaches beyond it (the product
/// accumulator's slots hold every sum) or both reach beyond a block.
template <class MV>
BlockSide ChooseBlockSide(const MV& outer, const MV& inner) {
  const BladeId outer_last = outer.GetLastId();
  const BladeId inner_last = inner.GetLastId();
  if (std::max(outer_last, inner_last) < MV::Blade::kAlgebraDim) return BlockSide::kNone;
  const BladeId small_last = std::min(outer_last, inner_last);
  if (small_last >= (BladeId{1} << kBlockBits<MV>)) return BlockSide::kNone;
  return small_last == outer_last ? BlockSide::kOuter : BlockSide::kInner;
}

/// The end of the block of ids with bits `high` from kBits up whose second
/// entry is `second` (the block's first entry lies before it), and the last
/// id in it. Over an array the block is found by an exponential search, so a
/// block of m entries costs log m steps.
template <unsigned kBits, class It>
std::pair<It, BladeId> BlockEnd(It second, It end, BladeId high) {
  const auto in_block = [high](const auto& entry) { return (entry.first >> kBits) == high; };
  if constexpr (std::random_access_iterator<It>) {
    It inside = second;  // an entry of the block
    std::ptrdiff_t step = 1;
    while (step < end - inside && in_block(inside[step])) {
      inside += step;
      step *= 2;
    }
    const It beyond = step < end - inside ? inside + step : end;
    const It last = std::partition_point(inside + 1, beyond, in_block);
    return {last, (last - 1)->first};
  } else {
    BladeId last_id = second->first;
    for (++second; second != end && in_block(*second); ++second) last_id = second->first;
    return {second, last_id};
  }
}

/// An upper bound of the entries of a product of `small_count` entries with
/// `large`: per block of the large operand, its entries times small_count, at
/// most the block's 2^kBits ids.
template <unsigned kBits, class LargeEntries>
std::size_t BlockResultBound(std::size_t small_count, const LargeEntries& large) {
  constexpr std::size_t kSlots = std::size_t{1} << kBits;
  // Up to two small entries, all pairs at most twice the bound (for blocks
  // more than half full): reserved as they are, without the pass.
  if (small_count <= 2)
    return small_count * static_cast<std::size_t>(std::distance(large.begin(), large.end()));
  const std::size_t filling = kSlots / small_count;  // entries that may fill a block
  const auto clipped = [small_count, filling](std::size_t count) {
    return count >= filling ? kSlots : count * small_count;
  };
  std::size_t bound = 0;
  std::size_t count = 0;
  BladeId high = large.begin()->first >> kBits;
  for (const auto& entry : large) {
    if ((entry.first >> kBits) != high) [[unlikely]] {
      bound += clipped(count);
      count = 0;
      high = entry.first >> kBits;
    }
    ++count;
  }
  return bound + clipped(count);
}

/// The sink of the pairs of blocks of one large entry each: every term is
/// written out at once (CBlockAccumulator::AddLone).
template <class Accumulator>
struct CLoneBlockSink {
  using Arithmetic = typename Accumulator::Arithmetic;
  Accumulator& block;
  void Add(BladeId k, typename Accumulator::T term) { block.AddLone(k, term); }
};

/// Small operands of at most this many pairing entries take blocks of one
/// large entry without the window: their few terms are put in order directly.
inline constexpr std::size_t kLoneBlockSmallCount = 16;

/// The block-by-block sum into R of a product of a small operand, whose ids
/// lie at or below `small_last` (see the top of this file), and `small_count`
/// of whose entries may pair (not 0), with the large operand.
///
/// visit(block entries, sink) runs the pair loop of one block of the large
/// operand in the kernel's nesting. visit_lone(entries, sink) runs it over
/// consecutive blocks of one entry each, the large operand as the outer loop:
/// no result id of those receives two terms, so no nesting can change a sum,
/// and their terms come block by block. The large operand is walked as an
/// array when it is one run.
template <class MV, class Arithmetic, class Visit, class VisitLone>
void AccumulateByBlocks(BladeId small_last, std::size_t small_count, const MV& large, MV& result,
                        Arithmetic arithmetic, Visit visit, VisitLone visit_lone) {
  using Sink = CBlockAccumulator<MV, Arithmetic>;
  constexpr unsigned kBits = Sink::kBits;
  // The low bits that a small blade can change: those up to its last id's highest one.
  const BladeId spread = std::bit_ceil(small_last + 1) - 1;
  const bool lone_blocks = small_count <= kLoneBlockSmallCount;
  const auto run = [&](const auto& large_entries) {
    using It = decltype(large_entries.begin());
    Sink sink(result, BlockResultBound<kBits>(small_count, large_entries), arithmetic);
    const It end = large_entries.end();
    // True when the entry after `it` (not the end) lies in another block.
    const auto ends_block = [&end](It it) {
      const It next = std::next(it);
      return next == end || (next->first >> Sink::kBits) != (it->first >> Sink::kBits);
    };
    for (It first = large_entries.begin(); first != end;) {
      const BladeId high = first->first >> kBits;
      if (lone_blocks && ends_block(first) && sink.NoOldUpTo(high)) {
        It last = std::next(first);
        while (last != end && ends_block(last) && sink.NoOldUpTo(last->first >> kBits)) ++last;
        const std::size_t from = sink.GetWrittenCount();
        CLoneBlockSink<Sink> lone{sink};
        visit_lone(std::ranges::subrange(first, last), lone);
        sink.SortFrom(from);
        first = last;
        continue;
      }
      const auto [last, last_id] = ends_block(first) ? std::pair<It, BladeId>{std::next(first), first->first}
                                                     : BlockEnd<kBits>(std::next(first), end, high);
      sink.Open(high);
      visit(std::ranges::subrange(first, last), sink);
      sink.Close((first->first & Sink::kLowMask) & ~spread, (last_id & Sink::kLowMask) | spread);
      first = last;
    }
    sink.Finish();
  };
  if (large.HasSeveralRuns()) [[unlikely]] {
    run(large);
  } else {
    run(large.GetFirstRun());
  }
}

}  // namespace Detail

}  // namespace Mvx::GA
