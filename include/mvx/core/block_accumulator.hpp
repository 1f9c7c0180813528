#pragma once
/// Products of an operand of a few blades (the small one) with one of many
/// (the large one), summed block by block.
///
/// Ids fall into blocks of 2^B: an id's block is its bits from B up, its
/// low B bits its slot there. The small operand's blades form groups, one
/// for each block h that holds some of them. A pair of a blade s of group h
/// with a blade r of the large operand's block b lands at s ^ r, in block
/// b ^ h. The result is built block by block in ascending order: block c
/// takes the terms of every group h with the large block c ^ h, sums them in
/// a window of 2^B slots and writes them out in ascending id before the next
/// block begins. So the result is built in order, into one vector: no sort,
/// no merge, no other large allocation, and a term costs the same whichever
/// operand the pair loop takes as its outer one.
///
/// The large operand's blocks, ascending, give each group's result blocks
/// b ^ h in an order of their own (CXorStretches walks them ascending), and
/// the groups' sequences merge (AccumulateByBlocks). A stretch of result
/// blocks that only one group reaches is summed as that group's alone.
///
/// The pair loop keeps the kernel's order within each result block. With
/// the small operand outer it is: for each group (ascending, as the small
/// blades are), each s of it, every r of the group's large block. With the
/// large operand outer: for each large block that reaches the result block
/// (ascending), each r of it, every s of its group. A result id receives
/// terms only from the blocks that reach its own block, so each sum gets its
/// terms in the order of the whole loop and floating-point sums round as
/// they would there.
///
/// Sums are kept as the term arithmetic's `Sum` and read back by its
/// `Result`, as in the product accumulator; entries that R held before are
/// taken over the same way.

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "mvx/core/fixed_array.hpp"
#include "mvx/core/multivector.hpp"

namespace Mvx::GA {

/// Bits of a block: the algebra's D from 10 up to 12. A smaller algebra
/// takes 10, as its callers may store ids beyond it (its window is then the
/// size of the 10-dimensional algebra's accumulator); a larger one takes 12,
/// so that no window holds more than 2^12 slots however large the algebra.
template <class MV>
inline constexpr unsigned kBlockBits = std::clamp(MV::Blade::kVectorSpaceDim, 10u, 12u);

/// The most entries a block can hold, in any algebra.
inline constexpr std::size_t kMaxBlockEntries = std::size_t{1} << 12;

namespace Detail {

/// The small operand's entries of one block `high`: those at positions
/// begin .. end - 1 of its entries in ascending id. Their terms fall on the
/// slots that differ from the large blade's in the bits of `spread` only
/// (every bit up to the highest one of their low parts).
struct CSmallGroup {
  BladeId high;
  std::size_t begin;
  std::size_t end;
  BladeId spread;

  std::size_t Size() const { return end - begin; }
};

/// The groups of entries ascending by id (each with an `id`) by their bits
/// from `bits` up, into `groups`.
template <class Entries>
void GroupByBlock(const Entries& entries, unsigned bits, std::vector<CSmallGroup>& groups) {
  groups.clear();
  const BladeId low_mask = (BladeId{1} << bits) - 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BladeId high = entries[i].id >> bits;
    if (groups.empty() || groups.back().high != high) groups.push_back({high, i, i, 0});
    groups.back().end = i + 1;
    // Ascending ids: the last of a group has the largest low part.
    groups.back().spread = std::bit_ceil((entries[i].id & low_mask) + 1) - 1;
  }
}

/// The first position from `first` on (up to `end`) where `inside` fails,
/// `inside` holding at `first` and failing at most once along the way. An
/// exponential search, so that a stretch of m entries costs log m steps.
template <class It, class Inside>
It Gallop(It first, It end, Inside inside) {
  It in = first;  // an entry where `inside` holds
  std::ptrdiff_t step = 1;
  while (step < end - in && inside(in[step])) {
    in += step;
    step *= 2;
  }
  const It beyond = step < end - in ? in + step : end;
  return std::partition_point(in + 1, beyond, inside);
}

/// The end of the block of ids with bits `high` from `bits` up that begins
/// before `second`.
template <class It>
It BlockEnd(It second, It end, BladeId high, unsigned bits) {
  const auto in_block = [high, bits](const auto& entry) { return (entry.first >> bits) == high; };
  if constexpr (std::random_access_iterator<It>) {
    if (second == end || !in_block(*second)) return second;
    return Gallop(second, end, in_block);
  } else {
    while (second != end && in_block(*second)) ++second;
    return second;
  }
}

/// The entries of a run of the large operand in ascending order of their
/// blocks (their bits from `bits` up) XOR `high`, as a sequence of stretches:
/// each stretch is a range of entries whose blocks XOR high ascend as the
/// blocks do.
///
/// A bit of `high` reverses the order of the two halves into which it splits
/// every stretch of blocks that agree above it; the splits go from high's
/// highest bit to its lowest, depth first, with a stack of the ranges still
/// to come (at most two a bit, and one), so that nothing is allocated and a
/// high of no bits is the whole run in one stretch.
template <class Entry>
class CXorStretches {
 public:
  CXorStretches(const Entry* entries, std::size_t count, BladeId high, unsigned bits)
      : entries_(entries), bits_(bits) {
    for (BladeId rest = high; rest != 0; rest &= rest - 1) ++levels_;
    unsigned level = levels_;
    for (BladeId rest = high; rest != 0; rest &= rest - 1) {
      splits_[--level] = static_cast<unsigned>(std::countr_zero(rest));
    }
    stack_[top_++] = {0, count, 0};
  }

  /// The next stretch, [begin, end) of the run; false when none is left.
  bool Next(std::size_t& begin, std::size_t& end) {
    while (top_ > 0) {
      const CRange range = stack_[--top_];
      if (range.begin == range.end) continue;
      if (range.level == levels_) {
        begin = range.begin;
        end = range.end;
        return true;
      }
      const unsigned bit = splits_[range.level] + bits_;  // of the ids
      const Entry* first = entries_ + range.begin;
      // The entries that agree with the first above `bit`, then those of them with `bit` set.
      const BladeId above = first->first >> bit >> 1;
      const Entry* agree = Gallop(first, entries_ + range.end,
                                  [above, bit](const Entry& e) { return (e.first >> bit >> 1) == above; });
      const Entry* set =
          std::partition_point(first, agree, [bit](const Entry& e) { return ((e.first >> bit) & 1u) == 0; });
      const auto at = [this](const Entry* e) { return static_cast<std::size_t>(e - entries_); };
      stack_[top_++] = {at(agree), range.end, range.level};
      stack_[top_++] = {range.begin, at(set), range.level + 1};
      stack_[top_++] = {at(set), at(agree), range.level + 1};
    }
    return false;
  }

 private:
  struct CRange {
    std::size_t begin;
    std::size_t end;
    unsigned level;  // the splits already made
  };

  const Entry* entries_;
  unsigned bits_;
  std::array<unsigned, 32> splits_{};  // high's bits, highest first
  unsigned levels_ = 0;
  std::array<CRange, 2 * 32 + 1> stack_{};
  unsigned top_ = 0;
};

/// The sink of the pair loop over one result block at a time (AccumulateByBlocks).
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

  /// Takes over R's entries; room for `room` more entries of the result
  /// (more are made room for as they come).
  CBlockAccumulator(MV& result, std::size_t room, Arithmetic arithmetic)
      : result_(result),
        arithmetic_(arithmetic),
        precision_(result.GetPrecision()),
        identity_(arithmetic.Lift(WrapNeg(T{0}))),
        old_(result.TakeEntries()) {
    values_.fill(identity_);
    words_.fill(0);
    out_.reserve(room + old_.size());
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

  /// Opens the result block of ids with bits `high` from kBits up: R's
  /// entries below it are written out, those in it become its first sums.
  void Open(BladeId high) {
    base_ = high << kBits;
    if (next_old_ != old_.size()) [[unlikely]] {
      OpenOverOld(high);
    }
  }

  /// True when R brought entries not yet written.
  bool HasOld() const { return next_old_ != old_.size(); }

  /// True when R brought no entry to write before the result block `high` ends.
  bool NoOldUpTo(BladeId high) const {
    return next_old_ == old_.size() || (old_[next_old_].first >> kBits) > high;
  }

  /// A term of a result block that one large entry alone reaches: no two
  /// terms of such a block meet, so each is a sum of its own, written out at
  /// once; the blocks' entries are then put in order by SortFrom.
  void AddLone(BladeId k, T term) {
    if (IsNegligibleByRange(term, precision_)) return;
    out_.push_back(Entry{k, arithmetic_.Result(arithmetic_.Add(identity_, term))});
  }

  /// The number of entries written out so far.
  std::size_t GetWrittenCount() const { return out_.size(); }

  /// Orders the entries written out from index `from` on: those of result
  /// blocks in ascending order, each block's entries together and in any
  /// order, so an entry only ever moves within its block (a few places).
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
    // The room was an estimate; a result far below it is given its own size.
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

/// Which operand the block-by-block sum takes as its small one.
enum class BlockSide { kNone, kOuter, kInner };

/// Products of fewer pairs go to the product accumulator, whose fixed cost
/// (the slots of the algebra's ids) is then the lower: at D = 4 its 16
/// slots against a window of 2^10.
inline constexpr std::size_t kMinBlockPairs = 64;

/// The most groups a small operand may have: a result block is found among
/// the groups' next ones by a look at each.
inline constexpr std::size_t kMaxSmallGroups = 16;

/// The number of blocks that hold ids of `mv` (not empty), counted up to `most` + 1.
template <class MV>
std::size_t CountBlocksUpTo(const MV& mv, std::size_t most) {
  constexpr unsigned kBits = kBlockBits<MV>;
  std::size_t count = 0;
  const auto count_in = [&count, most](const auto& entries) {
    using It = decltype(entries.begin());
    for (It it = entries.begin(); it != entries.end() && count <= most; ++count) {
      it = BlockEnd(std::next(it), entries.end(), it->first >> kBits, kBits);
    }
  };
  if (mv.HasSeveralRuns()) [[unlikely]] {
    count_in(mv);
  } else {
    count_in(mv.GetFirstRun());
  }
  return count;
}

/// The small operand of a block-by-block sum, or kNone for the product
/// accumulator: where neither operand reaches beyond the algebra (its slots
/// hold every sum), where the product has only a few pairs, and where
/// neither operand's ids lie in at most kMaxSmallGroups blocks. Otherwise
/// the operand with fewer blocks, of two with as many the one with fewer
/// entries. A large operand of several runs is walked in order, which only
/// a small operand within block 0 allows.
template <class MV>
BlockSide ChooseBlockSide(const MV& outer, const MV& inner) {
  if (std::max(outer.GetLastId(), inner.GetLastId()) < MV::Blade::kAlgebraDim) return BlockSide::kNone;
  if (outer.GetBladeCount() * inner.GetBladeCount() < kMinBlockPairs) return BlockSide::kNone;
  const std::size_t outer_blocks = CountBlocksUpTo(outer, kMaxSmallGroups);
  const std::size_t inner_blocks = CountBlocksUpTo(inner, kMaxSmallGroups);
  if (std::min(outer_blocks, inner_blocks) > kMaxSmallGroups) return BlockSide::kNone;
  const bool outer_small = outer_blocks != inner_blocks ? outer_blocks < inner_blocks
                                                        : outer.GetBladeCount() <= inner.GetBladeCount();
  const MV& small = outer_small ? outer : inner;
  const MV& large = outer_small ? inner : outer;
  if (large.HasSeveralRuns() && (small.GetLastId() >> kBlockBits<MV>) != 0) return BlockSide::kNone;
  return outer_small ? BlockSide::kOuter : BlockSide::kInner;
}

/// What a product's rule tells of the entries of its result.
enum class ResultFill {
  kAny,          // no entry needs to be there (inner product)
  kEveryPair,    // every pair is taken, so each small blade's terms fall on as many ids as there are
                 // large entries, and each large entry's on as many as there are small ones
  kScalarPairs,  // the scalar blade, where the small operand holds it, is taken with every large entry
};

/// Reservations of a result's entries beforehand. A room of at most
/// kHeapRoom entries (just under 32 MiB of int64 or double entries) is
/// served by the allocator again from memory it holds, once the first such
/// result has been freed; a larger one is mapped anew on every call.
inline constexpr std::size_t kHeapRoom = (std::size_t{1} << 21) - (std::size_t{1} << 12);
/// Where the bound of a result is above kHeapRoom and more than three times
/// what the result surely holds, this much, and as much as it surely holds:
/// a larger result makes its room as it grows.
inline constexpr std::size_t kGrowingRoom = std::size_t{1} << 20;

/// The room to reserve for the result of a product of the small operand's
/// `groups` (by blocks of `bits`) with the entries of `large`: an upper bound
/// of the result where that is no larger than kHeapRoom or than three times
/// the entries it surely holds, else kGrowingRoom or those entries. Per
/// group and large block the bound is the least of the pairs, the ids of
/// the block and the range of slots the group can reach from the block;
/// past kHeapRoom pairs it is counted block by block.
template <class LargeEntries>
std::size_t BlockResultRoom(std::span<const CSmallGroup> groups, unsigned bits, const LargeEntries& large,
                            std::size_t large_count, ResultFill fill, bool small_has_scalar) {
  std::size_t small_count = 0;
  for (const CSmallGroup& g : groups) small_count += g.Size();
  const std::size_t pairs = small_count * large_count;
  if (pairs <= kHeapRoom) return pairs;
  std::size_t bound = pairs;
  std::size_t least =
      fill == ResultFill::kAny || (fill == ResultFill::kScalarPairs && !small_has_scalar) ? 0 : large_count;
  if (small_count > 2) {
    const std::size_t slots = std::size_t{1} << bits;
    const BladeId low_mask = static_cast<BladeId>(slots - 1);
    std::array<std::size_t, kMaxSmallGroups> surely{};  // per group, the entries its blocks surely hold
    bound = 0;
    using It = decltype(large.begin());
    for (It first = large.begin(); first != large.end();) {
      const BladeId high = first->first >> bits;
      const BladeId first_low = first->first & low_mask;
      BladeId last_low = first_low;
      std::size_t count = 1;
      It end = std::next(first);
      if constexpr (std::random_access_iterator<It>) {
        end = BlockEnd(end, large.end(), high, bits);
        count = static_cast<std::size_t>(end - first);
        last_low = (end - 1)->first & low_mask;
      } else {
        for (; end != large.end() && (end->first >> bits) == high; ++end, ++count)
          last_low = end->first & low_mask;
      }
      for (std::size_t i = 0; i < groups.size(); ++i) {
        const BladeId spread = groups[i].spread;
        const std::size_t width = ((last_low | spread) - (first_low & ~spread)) + std::size_t{1};
        bound += std::min({count * groups[i].Size(), slots, width});
        if (fill == ResultFill::kEveryPair) surely[i] += std::max(count, groups[i].Size());
      }
      first = end;
    }
    if (fill == ResultFill::kEveryPair)
      least = *std::max_element(surely.begin(), surely.begin() + groups.size());
  }
  if (bound <= kHeapRoom || bound / 3 <= least) return bound;
  return std::min(bound, std::max(kGrowingRoom, least));
}

/// The sink of the pairs of blocks of one large entry each: every term is
/// written out at once (CBlockAccumulator::AddLone).
template <class Accumulator>
struct CLoneBlockSink {
  using Arithmetic = typename Accumulator::Arithmetic;
  Accumulator& block;
  void Add(BladeId k, typename Accumulator::T term) { block.AddLone(k, term); }
};

/// Groups of at most this many pairing entries take result blocks that one
/// large entry alone reaches without the window: their few terms are put
/// in order directly.
inline constexpr std::size_t kLoneBlockSmallCount = 16;

/// The pair loops of one group after another over a run of large entries,
/// by blocks of the ids' bits from `bits` up: the sink's own blocks
/// (Sink::kBits), or, where R brought no entries, fewer bits, as long as
/// they hold every bit the small blades change.
template <class Sink, class Visitor>
class CBlockWalk {
 public:
  CBlockWalk(Sink& sink, Visitor& visitor, unsigned bits) : sink_(sink), visitor_(visitor), bits_(bits) {}

  /// The pairs of group g with the large entries first .. last - 1, whose
  /// result blocks ascend and no other group reaches.
  template <class It>
  void Alone(const CSmallGroup& g, It first, const It last) {
    const unsigned bits = bits_;
    const bool lone_blocks = g.Size() <= kLoneBlockSmallCount;
    // True when the entry after `it` (not the end) lies in another block.
    const auto ends_block = [&last, bits](It it) {
      const It next = std::next(it);
      return next == last || (next->first >> bits) != (it->first >> bits);
    };
    while (first != last) {
      const BladeId high = first->first >> bits;
      if (lone_blocks && ends_block(first) && NoOldUpTo(high ^ g.high)) {
        // The entries from `first` on that hold their blocks alone: up to
        // the first that shares its block with the next one, and where R
        // brought entries, up to the block where they begin.
        It end = std::next(first);
        if (sink_.HasOld()) [[unlikely]] {
          while (end != last && ends_block(end) && NoOldUpTo((end->first >> bits) ^ g.high)) ++end;
        } else {
          end = std::adjacent_find(end, last, [bits](const auto& a, const auto& b) {
            return (a.first >> bits) == (b.first >> bits);
          });
        }
        const std::size_t from = sink_.GetWrittenCount();
        CLoneBlockSink<Sink> lone{sink_};
        visitor_.Lone(g, std::ranges::subrange(first, end), lone);
        sink_.SortFrom(from);
        first = end;
        continue;
      }
      const It end = BlockEnd(std::next(first), last, high, bits);
      Open(high ^ g.high);
      visitor_.Pairs(g, std::ranges::subrange(first, end), sink_);
      const BladeId last_id = LastId(first, end);
      sink_.Close((first->first & Sink::kLowMask) & ~g.spread, (last_id & Sink::kLowMask) | g.spread);
      first = end;
    }
  }

  /// The pairs of every group with a run of large entries, the groups'
  /// result blocks merged in ascending order.
  template <class Entry>
  void Merged(std::span<const CSmallGroup> groups, std::span<const Entry> large) {
    assert(groups.size() <= kMaxSmallGroups);
    std::vector<CCursor<Entry>> cursors;
    cursors.reserve(groups.size());
    for (const CSmallGroup& g : groups) {
      cursors.push_back({g, CXorStretches<Entry>(large.data(), large.size(), g.high, bits_)});
      if (!cursors.back().Advance()) cursors.pop_back();
    }
    const Entry* const base = large.data();
    const unsigned bits = bits_;
    std::array<std::size_t, kMaxSmallGroups> meeting{};  // the cursors that reach the least block
    while (!cursors.empty()) {
      // The least next result block, and every cursor whose next block it is.
      std::uint64_t least = ~std::uint64_t{0};
      std::size_t count = 0;
      for (std::size_t i = 0; i < cursors.size(); ++i) {
        const std::uint64_t next = cursors[i].NextBlock(base, bits);
        if (next < least) {
          least = next;
          count = 0;
        }
        if (next == least) meeting[count++] = i;
      }
      if (count == 1) {
        // Up to the next block of another group, this group's blocks are its own.
        CCursor<Entry>& c = cursors[meeting[0]];
        std::uint64_t limit = ~std::uint64_t{0};
        for (std::size_t i = 0; i < cursors.size(); ++i) {
          if (i != meeting[0]) limit = std::min(limit, cursors[i].NextBlock(base, bits));
        }
        const Entry* first = base + c.position;
        const BladeId high = c.group.high;
        const Entry* end = Gallop(first, base + c.end, [high, limit, bits](const Entry& e) {
          return ((e.first >> bits) ^ high) < limit;
        });
        Alone(c.group, first, end);
        c.position = static_cast<std::size_t>(end - base);
      } else {
        Shared(static_cast<BladeId>(least), cursors, std::span(meeting.data(), count), base);
      }
      // Cursors at the end of their stretches move on, or leave.
      std::erase_if(cursors, [](CCursor<Entry>& c) { return c.position == c.end && !c.Advance(); });
    }
  }

 private:
  /// A group and where its walk over the large run stands: at `position`
  /// in the stretch that ends at `end`.
  template <class Entry>
  struct CCursor {
    CSmallGroup group;
    CXorStretches<Entry> stretches;
    std::size_t position = 0;
    std::size_t end = 0;

    bool Advance() { return stretches.Next(position, end); }
    std::uint64_t NextBlock(const Entry* base, unsigned bits) const {
      return (base[position].first >> bits) ^ group.high;
    }
  };

  /// The result block `high`, which the cursors `meeting` reach (two or
  /// more, in group order): each group's large block in the kernel's order.
  template <class Entry>
  void Shared(BladeId high, std::vector<CCursor<Entry>>& cursors, std::span<std::size_t> meeting,
              const Entry* base) {
    if constexpr (Visitor::kLargeOuterOrder) {
      // The large blocks in ascending order: by block, as every one lies in another.
      std::sort(meeting.begin(), meeting.end(), [&cursors, base](std::size_t a, std::size_t b) {
        return base[cursors[a].position].first < base[cursors[b].position].first;
      });
    }
    std::uint32_t lowest = Sink::kLowMask;
    std::uint32_t highest = 0;
    Open(high);
    for (const std::size_t i : meeting) {
      CCursor<Entry>& c = cursors[i];
      const Entry* first = base + c.position;
      const Entry* end = BlockEnd(first + 1, base + c.end, first->first >> bits_, bits_);
      visitor_.Pairs(c.group, std::ranges::subrange(first, end), sink_);
      lowest = std::min(lowest, (first->first & Sink::kLowMask) & ~c.group.spread);
      highest = std::max(highest, (end[-1].first & Sink::kLowMask) | c.group.spread);
      c.position = static_cast<std::size_t>(end - base);
    }
    sink_.Close(lowest, highest);
  }

  /// The sink's block of the walk's block `high`.
  BladeId SinkBlock(BladeId high) const {
    return static_cast<BladeId>((std::uint64_t{high} << bits_) >> Sink::kBits);
  }
  void Open(BladeId high) { sink_.Open(SinkBlock(high)); }
  bool NoOldUpTo(BladeId high) const { return sink_.NoOldUpTo(SinkBlock(high)); }

  /// The id of the last entry of first .. end - 1 (not empty).
  template <class It>
  static BladeId LastId(It first, It end) {
    if constexpr (std::random_access_iterator<It>) {
      return (end - 1)->first;
    } else {
      BladeId last = first->first;
      for (; first != end; ++first) last = first->first;
      return last;
    }
  }

  Sink& sink_;
  Visitor& visitor_;
  unsigned bits_;
};

/// The block-by-block sum into R of a product of the small operand's
/// pairing entries `small` (ascending, each with an `id`) with the large
/// operand; `fill` says what the result surely holds, for its reservation
/// (BlockResultRoom).
///
/// The visitor runs the pair loops: visitor.Pairs(group, block entries, sink)
/// those of a group (of entries of `small`) with one large block, in the
/// kernel's nesting; visitor.Lone(group, entries, sink) those of a group
/// with consecutive large blocks of one entry each, the large operand as the
/// outer loop: no result id of those receives two terms, so no nesting can
/// change a sum, and their terms come block by block.
/// Visitor::kLargeOuterOrder says whether a result block that several
/// groups reach takes their large blocks in ascending order (the large
/// operand's loop outside), else in the groups' order. The large operand is
/// walked as an array when it is one run.
///
/// The blocks are those of the sink, unless the small operand is one group,
/// R is empty and the large operand's ids lie apart by more than the small
/// blades can change, on average: then blocks of just the bits they change,
/// so that most hold one large entry and take no window. (With several
/// groups such small blocks would make the groups meet block by block.)
template <class MV, class Arithmetic, class SmallEntries, class Visitor>
void AccumulateByBlocks(const SmallEntries& small, const MV& large, MV& result, Arithmetic arithmetic,
                        ResultFill fill, Visitor& visitor) {
  using Sink = CBlockAccumulator<MV, Arithmetic>;
  std::vector<CSmallGroup> groups;
  GroupByBlock(small, Sink::kBits, groups);
  unsigned bits = Sink::kBits;
  if (groups.size() == 1 && result.IsEmpty() && large.GetBladeCount() > 1) {
    // One group: ids of different large blocks never meet, whatever their order.
    const auto changed = static_cast<unsigned>(std::bit_width(groups.front().spread));
    const std::uint64_t span = large.GetLastId() - large.begin()->first;
    if (changed < bits && span / (large.GetBladeCount() - 1) >= (std::uint64_t{1} << changed)) {
      bits = changed;
      GroupByBlock(small, bits, groups);
    }
  }
  const bool has_scalar = small[0].id == 0;
  const std::size_t count = large.GetBladeCount();
  const std::size_t room =
      large.HasSeveralRuns()
          ? BlockResultRoom(std::span<const CSmallGroup>(groups), bits, large, count, fill, has_scalar)
          : BlockResultRoom(std::span<const CSmallGroup>(groups), bits, large.GetFirstRun(), count, fill,
                            has_scalar);
  Sink sink(result, room, arithmetic);
  CBlockWalk<Sink, Visitor> walk(sink, visitor, bits);
  if (large.HasSeveralRuns()) [[unlikely]] {
    // Within block 0 (ChooseBlockSide): one group, whose result blocks are the large operand's.
    assert(groups.size() == 1 && groups.front().high == 0);
    walk.Alone(groups.front(), large.begin(), large.end());
  } else if (groups.size() == 1 && groups.front().high == 0) {
    const auto run = large.GetFirstRun();
    walk.Alone(groups.front(), run.data(), run.data() + run.size());
  } else {
    walk.Merged(std::span<const CSmallGroup>(groups), large.GetFirstRun());
  }
  sink.Finish();
}

}  // namespace Detail

}  // namespace Mvx::GA
