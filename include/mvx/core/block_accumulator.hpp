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
/// block begins. So the result is built in order, into one vector sized
/// beforehand, and a term costs the same whichever operand the pair loop
/// takes as its outer one.
///
/// Each group's result blocks b ^ h come in an order of their own as the
/// large blocks b ascend; CXorStretches walks them ascending, and the groups'
/// sequences merge (CBlockWalk::Merged). Where no sum can show the order of
/// its terms (integers), each group builds its result on its own and the
/// results merge (AccumulateByBlocks).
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
/// B is chosen per product (BlockBitsFor): where the small operand's blades
/// all lie in one block of at most 2^12 ids it is one group, with blocks as
/// small as its blades allow where the large operand's ids lie far apart.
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
#include <new>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "mvx/core/multivector.hpp"

namespace Mvx::GA {

/// Bits of a block by which the small operand's blades are counted
/// (ChooseBlockSide): the algebra's D from 10 up to 12. A smaller algebra
/// takes 10, as its callers may store ids beyond it; a larger one takes 12,
/// as no window holds more than 2^12 slots however large the algebra.
template <class MV>
inline constexpr unsigned kBlockBits = std::clamp(MV::Blade::kVectorSpaceDim, 10u, 12u);

/// The most bits of a block: a window of 2^12 slots.
inline constexpr unsigned kMaxBlockBits = 12;

/// The most entries a block can hold.
inline constexpr std::size_t kMaxBlockEntries = std::size_t{1} << kMaxBlockBits;

/// Terms staged at a time (CBlockAccumulator::Stage).
inline constexpr std::size_t kStage = 256;

namespace Detail {

/// Reserves room for `room` entries, or where memory for that many is not
/// to be had, for `least`: a result's room is reserved from an estimate,
/// and a result below it makes its own room as its entries come.
template <class Container>
void ReserveOrLess(Container& entries, std::size_t room, std::size_t least) {
  try {
    entries.reserve(room);
  } catch (const std::bad_alloc&) {
    entries.reserve(least);
  }
}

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
/// to come, so that nothing is allocated and a high of no bits is the whole
/// run in one stretch. Stretches of blocks with entries on one side of a bit
/// only need no split there, and stay whole.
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
      const Entry* const last = entries_ + range.end;
      // The first neighbours that agree above `bit` and differ at it: the
      // first stretch of blocks that agree above it and lie on both of its
      // sides. Before that stretch no two halves are to be swapped.
      const Entry* pair = std::adjacent_find(
          first, last, [bit](const Entry& a, const Entry& b) { return ((a.first ^ b.first) >> bit) == 1; });
      if (pair == last) {
        stack_[top_++] = {range.begin, range.end, range.level + 1};
        continue;
      }
      const BladeId above = pair->first >> bit >> 1;
      const auto agrees = [above, bit](const Entry& e) { return (e.first >> bit >> 1) == above; };
      const Entry* from = std::partition_point(
          first, pair, [above, bit](const Entry& e) { return (e.first >> bit >> 1) < above; });
      const Entry* to = Gallop(pair, last, agrees);
      const auto at = [this](const Entry* e) { return static_cast<std::size_t>(e - entries_); };
      // Last to first: the rest, the half with `bit` clear, the half with it set, what came before.
      stack_[top_++] = {at(to), range.end, range.level};
      stack_[top_++] = {at(from), at(pair + 1), range.level + 1};
      stack_[top_++] = {at(pair + 1), at(to), range.level + 1};
      stack_[top_++] = {range.begin, at(from), range.level + 1};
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
  std::array<CRange, 3 * 32 + 2> stack_{};  // three ranges wait a level, and the one taken
  unsigned top_ = 0;
};

/// The sink of the pair loop over one result block at a time
/// (AccumulateByBlocks), blocks of the ids' bits from `bits` up.
template <class MV, class TermArithmetic>
class CBlockAccumulator {
 public:
  using Arithmetic = TermArithmetic;
  using T = typename MV::Coefficient;
  using Sum = typename Arithmetic::template Sum<T>;
  using Entry = typename MV::Entry;
  using Container = typename MV::Container;

  /// Takes over R's entries; room for `room` more entries of the result
  /// (more are made room for as they come).
  CBlockAccumulator(MV& result, std::size_t room, Arithmetic arithmetic, unsigned bits)
      : result_(result),
        arithmetic_(arithmetic),
        precision_(result.GetPrecision()),
        identity_(arithmetic.Lift(WrapNeg(T{0}))),
        bits_(bits),
        low_mask_((std::uint32_t{1} << bits) - 1),
        old_lowest_(std::uint32_t{1} << bits),
        old_(result.TakeEntries()) {
    assert(bits <= kMaxBlockBits);
    values_.reserve(std::size_t{1} << bits);
    words_.fill(0);
    ReserveOrLess(out_, room + old_.size(), old_.size());
  }

  CBlockAccumulator(const CBlockAccumulator&) = delete;
  CBlockAccumulator& operator=(const CBlockAccumulator&) = delete;

  unsigned Bits() const { return bits_; }
  std::uint32_t LowMask() const { return low_mask_; }

  /// Makes the slots up to `highest` ready for terms. The window is filled
  /// with the additive identity only as far as blocks reach (see the
  /// product accumulator: -0.0 for floating point, so the first term is
  /// stored as it is), and every slot a block used is emptied as it closes.
  void Reach(std::uint32_t highest) {
    if (highest >= values_.size()) [[unlikely]] {
      values_.resize(std::size_t{highest} + 1, identity_);
    }
  }

  /// Adds one term at blade k of the open block unless it is negligible at
  /// R's precision.
  void Add(BladeId k, T term) {
    if (IsNegligibleByRange(term, precision_)) return;
    const std::uint32_t low = k & low_mask_;
    values_[low] = arithmetic_.Add(values_[low], term);
    words_[low / 64] |= std::uint64_t{1} << (low % 64);
  }

  /// Opens the result block of ids with bits `high` from Bits() up: R's
  /// entries below it are written out, those in it become its first sums.
  void Open(BladeId high) {
    base_ = static_cast<BladeId>(std::uint64_t{high} << bits_);
    if (next_old_ != old_.size()) [[unlikely]] {
      OpenOverOld(high);
    }
  }

  /// True when R brought entries not yet written.
  bool HasOld() const { return next_old_ != old_.size(); }

  /// True when R brought no entry to write before the result block `high` ends.
  bool NoOldUpTo(BladeId high) const {
    return next_old_ == old_.size() || (old_[next_old_].first >> bits_) > high;
  }

  /// Terms of a few pairs, up to EndStage, go to a stage of kStage entries
  /// in place of the window: no slot to fill, no word of presence bits to
  /// scan.
  void BeginStage() { put_ = stage_.data(); }

  /// A term, unless it is negligible at R's precision.
  void Stage(BladeId k, T term) {
    if (IsNegligibleByRange(term, precision_)) return;
    *put_++ = Entry{k, term};
  }

  /// Writes out the staged terms' sums in ascending id. A stable sort puts
  /// them in order where `sort` (else they are in order already); where
  /// `meet`, the terms of an id are then summed in the order they came, as
  /// the window sums them (else every id has one term).
  void EndStage(bool sort, bool meet) {
    Entry* const first = stage_.data();
    Entry* const end = put_;
    if (sort) {
      for (Entry* it = first + 1; it < end; ++it) {
        if (it[-1].first <= it->first) continue;
        const Entry entry = *it;
        Entry* to = it;
        for (; to > first && to[-1].first > entry.first; --to) *to = to[-1];
        *to = entry;
      }
    }
    Entry* out = first;
    if (meet) {
      // In place: the sums never outrun the terms they are read from.
      for (const Entry* it = first; it < end;) {
        const BladeId k = it->first;
        Sum sum = arithmetic_.Add(identity_, it->second);
        for (++it; it < end && it->first == k; ++it) sum = arithmetic_.Add(sum, it->second);
        *out++ = Entry{k, arithmetic_.Result(sum)};
      }
    } else {
      for (; out < end; ++out) out->second = arithmetic_.Result(arithmetic_.Add(identity_, out->second));
    }
    out_.insert(out_.end(), first, out);
  }

  /// The number of entries written out so far.
  std::size_t GetWrittenCount() const { return out_.size(); }

  /// Writes out the open block's sums in ascending id and empties the
  /// window. The terms fell on ids whose low Bits() bits lie in lowest ..
  /// highest, and so did R's entries summed in the block.
  void Close(std::uint32_t lowest, std::uint32_t highest) {
    if (old_lowest_ <= old_highest_) [[unlikely]] {
      lowest = std::min(lowest, old_lowest_);
      highest = std::max(highest, old_highest_);
      old_lowest_ = low_mask_ + 1;
      old_highest_ = 0;
    }
    std::size_t count = 0;
    for (std::uint32_t word = lowest / 64; word <= highest / 64; ++word) count += BitCount(words_[word]);
    Entry* put = Claim(count);
    for (std::uint32_t word = lowest / 64; word <= highest / 64; ++word) {
      for (std::uint64_t bits = std::exchange(words_[word], 0); bits != 0; bits &= bits - 1) {
        const std::uint32_t low = word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
        *put++ = Entry{base_ | low, arithmetic_.Result(values_[low])};
        values_[low] = identity_;
      }
    }
  }

  /// Two sums of one id, read back, as one: a summed with b by the term
  /// arithmetic (exact for integers, the residue of the sum for the
  /// modular one), read back.
  T Combine(T a, T b) const { return arithmetic_.Result(arithmetic_.Add(arithmetic_.Lift(a), b)); }

  /// Swaps the entries written so far with `entries`.
  void SwapWritten(Container& entries) { out_.swap(entries); }

  /// Room for `most` entries above every one written, the first of them at
  /// the pointer returned: those up to the pointer given to Commit are kept.
  Entry* Claim(std::size_t most) {
    const std::size_t size = out_.size();
    if (most > out_.capacity() - size) [[unlikely]] {
      Grow(size + most);
    }
    out_.resize(size + most);
    return out_.data() + size;
  }
  void Commit(const Entry* end) { out_.resize(static_cast<std::size_t>(end - out_.data())); }

  /// Writes out the entries first .. end - 1, ascending and above every one written.
  void AppendAll(const Entry* first, const Entry* end) { out_.insert(out_.end(), first, end); }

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
  /// Room for at least `size` entries: twice the room there was, or more.
  [[gnu::noinline]] void Grow(std::size_t size) { out_.reserve(std::max(size, 2 * out_.capacity())); }

  void WriteOld(const Entry& entry) {
    out_.push_back(Entry{entry.first, arithmetic_.Result(arithmetic_.Lift(entry.second))});
  }

  /// Open where R brought entries not yet written.
  [[gnu::noinline]] void OpenOverOld(BladeId high) {
    for (; next_old_ != old_.size() && old_[next_old_].first < base_; ++next_old_) {
      WriteOld(old_[next_old_]);
    }
    for (; next_old_ != old_.size() && (old_[next_old_].first >> bits_) == high; ++next_old_) {
      const std::uint32_t low = old_[next_old_].first & low_mask_;
      Reach(low);
      values_[low] = arithmetic_.Lift(old_[next_old_].second);
      words_[low / 64] |= std::uint64_t{1} << (low % 64);
      old_lowest_ = std::min(old_lowest_, low);
      old_highest_ = low;
    }
  }

  MV& result_;
  Arithmetic arithmetic_;
  T precision_;
  Sum identity_;
  unsigned bits_;
  std::uint32_t low_mask_;
  std::vector<Sum> values_;                                 // the window's slots, as far as filled
  std::array<std::uint64_t, kMaxBlockEntries / 64> words_;  // bit i of word w: slot 64 w + i holds a sum
  BladeId base_ = 0;                                        // the open block's first id
  std::uint32_t old_lowest_;         // the slots of R's entries summed in the open block,
  std::uint32_t old_highest_ = 0;    // lowest above highest when there are none
  Container out_;                    // the result, ascending
  std::array<Entry, kStage> stage_;  // terms of Stage not yet written out
  Entry* put_ = nullptr;             // the next of them

  Container old_;             // R's entries when the product began
  std::size_t next_old_ = 0;  // the first of them not yet written or summed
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

/// The sink of pairs whose terms are staged (CBlockAccumulator::Stage).
template <class Accumulator>
struct CStagedSink {
  using Arithmetic = typename Accumulator::Arithmetic;
  Accumulator& block;
  void Add(BladeId k, typename Accumulator::T term) { block.Stage(k, term); }
};

/// Blocks whose pairs give at most this many terms are summed on the stage.
inline constexpr std::size_t kStagedBlockTerms = 32;

/// Groups of at most this many pairing entries take result blocks that one
/// large entry alone reaches without the window: their few terms are put
/// in order directly.
inline constexpr std::size_t kLoneBlockSmallCount = 16;

/// How CBlockWalk::Streamed may merge the groups' streams, where
/// floating-point sums can show the order of their terms: kNone where it
/// may not (CBlockWalk::Merged then keeps the kernel's order block by block).
enum class StreamOrder {
  kNone,
  kAny,           // no sum shows the order of its terms: merged two at a time up a tree
  kGroups,        // the groups' order (the small operand outside), each group after the first
                  // with one blade: merged one after another, so that each id takes its
                  // terms group by group
  kLargeEntries,  // two groups of one blade each, the large operand outside: the term of
                  // the lesser large id first
};

/// The pair loops of the small operand's groups over a run of large
/// entries, by the sink's blocks.
template <class Sink, class Visitor>
class CBlockWalk {
 public:
  CBlockWalk(Sink& sink, Visitor& visitor) : sink_(sink), visitor_(visitor) {}

  /// The pairs of group g with the large entries first .. last - 1, whose
  /// result blocks ascend and no other group reaches.
  ///
  /// With `stop`, only up to the end of the block at which the result holds
  /// `stop` entries; returns where it stopped.
  template <class It>
  It Alone(const CSmallGroup& g, It first, const It last, std::size_t stop = ~std::size_t{0}) {
    const unsigned bits = sink_.Bits();
    const std::uint32_t low_mask = sink_.LowMask();
    const bool lone_blocks = g.Size() <= kLoneBlockSmallCount;
    // True when the entry after `it` (not the end) lies in another block.
    const auto ends_block = [&last, bits](It it) {
      const It next = std::next(it);
      return next == last || (next->first >> bits) != (it->first >> bits);
    };
    while (first != last && sink_.GetWrittenCount() < stop) {
      const BladeId high = first->first >> bits;
      if (lone_blocks && ends_block(first) && sink_.NoOldUpTo(high ^ g.high)) {
        // The entries from `first` on that hold their blocks alone, a share
        // at most: up to the first that shares its block with the next one,
        // and where R brought entries, up to the block where they begin.
        It bound = first;
        // As many as the stage holds, and no more than reach `stop` (each writes g.Size() terms at most).
        std::size_t most = kStage / g.Size();
        if (const std::size_t left = (stop - sink_.GetWrittenCount()) / g.Size(); left < most)
          most = left + 1;
        if constexpr (std::random_access_iterator<It>) {
          bound += static_cast<std::ptrdiff_t>(std::min(most, static_cast<std::size_t>(last - first)));
        } else {
          for (; bound != last && most != 0; --most) ++bound;
        }
        It end = std::next(first);
        if (!std::random_access_iterator<It> || sink_.HasOld()) [[unlikely]] {
          while (end != bound && ends_block(end) && sink_.NoOldUpTo((end->first >> bits) ^ g.high)) ++end;
        } else if constexpr (std::random_access_iterator<It>) {
          end = std::adjacent_find(end, bound, [bits](const auto& a, const auto& b) {
            return (a.first >> bits) == (b.first >> bits);
          });
          // The last entry before the bound may share its block with the one at it.
          if (end == bound && bound != last) {
            const It before = std::prev(end);
            if (before != first && !ends_block(before)) end = before;
          }
        }
        CStagedSink<Sink> staged{sink_};
        sink_.BeginStage();
        visitor_.Lone(g, std::ranges::subrange(first, end), staged);
        sink_.EndStage(g.Size() > 1, false);
        first = end;
        continue;
      }
      const It end = BlockEnd(std::next(first), last, high, bits);
      if constexpr (std::random_access_iterator<It>) {
        if (static_cast<std::size_t>(end - first) * g.Size() <= kStagedBlockTerms && !sink_.HasOld()) {
          CStagedSink<Sink> staged{sink_};
          sink_.BeginStage();
          visitor_.Pairs(g, std::ranges::subrange(first, end), staged);
          sink_.EndStage(true, true);
          first = end;
          continue;
        }
      }
      const std::uint32_t lowest = (first->first & low_mask) & ~g.spread;
      const std::uint32_t highest = (LastId(first, end) & low_mask) | g.spread;
      sink_.Reach(highest);
      sink_.Open(high ^ g.high);
      visitor_.Pairs(g, std::ranges::subrange(first, end), sink_);
      sink_.Close(lowest, highest);
      first = end;
    }
    return first;
  }

  /// The pairs of every group with a run of large entries, the groups'
  /// result blocks merged in ascending order.
  template <class Entry>
  void Merged(std::span<const CSmallGroup> groups, std::span<const Entry> large) {
    assert(groups.size() <= kMaxSmallGroups);
    const unsigned bits = sink_.Bits();
    const Entry* const base = large.data();
    std::vector<CCursor<Entry>> cursors;
    cursors.reserve(groups.size());
    for (const CSmallGroup& g : groups) {
      cursors.push_back({g, CXorStretches<Entry>(base, large.size(), g.high, bits)});
      cursors.back().Advance(base, bits);
    }
    std::array<std::size_t, kMaxSmallGroups> meeting{};  // the cursors that reach the least block
    while (true) {
      // The least next result block, every cursor whose next block it is, and the next least.
      std::uint64_t least = CCursor<Entry>::kDone;
      std::uint64_t next = CCursor<Entry>::kDone;
      std::size_t count = 0;
      for (std::size_t i = 0; i < cursors.size(); ++i) {
        const std::uint64_t block = cursors[i].next_block;
        if (block < least) {
          next = least;
          least = block;
          count = 0;
        } else if (block > least) {
          next = std::min(next, block);
        }
        if (block == least) meeting[count++] = i;
      }
      if (least == CCursor<Entry>::kDone) break;
      if (count == 1) {
        // Up to the next block of another group, this group's blocks are its own.
        CCursor<Entry>& c = cursors[meeting[0]];
        const Entry* first = base + c.position;
        const BladeId high = c.group.high;
        const Entry* end = next == CCursor<Entry>::kDone
                               ? base + c.end
                               : Gallop(first, base + c.end, [high, next, bits](const Entry& e) {
                                   return ((e.first >> bits) ^ high) < next;
                                 });
        Alone(c.group, first, end);
        c.position = static_cast<std::size_t>(end - base);
        c.Advance(base, bits);
      } else {
        Shared(static_cast<BladeId>(least), cursors, std::span(meeting.data(), count), base);
      }
    }
  }

  /// The pairs of every group with a run of large entries, where the
  /// groups' results may merge (`order`): each group's result comes, in
  /// ascending id, a share of entries at a time from a stream of its own,
  /// and the streams merge, two at a time, into the result; an id that
  /// several groups reach takes the sum of their sums. `single` holds the
  /// blade of each group of one (kLargeEntries).
  template <class Entry>
  void Streamed(std::span<const CSmallGroup> groups, std::span<const Entry> large, StreamOrder order,
                std::array<BladeId, 2> single) {
    assert(groups.size() <= kMaxSmallGroups && groups.size() > 1 && order != StreamOrder::kNone);
    assert(order != StreamOrder::kLargeEntries || groups.size() == 2);
    const unsigned bits = sink_.Bits();
    const Entry* const base = large.data();
    order_ = order;
    single_ = single;
    // The groups' streams, then the merges: up a tree (node groups + n of
    // nodes 2 n and 2 n + 1) or one after another (of the node before and
    // the group n + 1); the last merge is the result.
    std::vector<CStream<Entry>> nodes;
    nodes.reserve(2 * groups.size() - 1);
    for (const CSmallGroup& g : groups) {
      nodes.push_back({g, CXorStretches<Entry>(base, large.size(), g.high, bits)});
      nodes.back().share.reserve(kStreamShare + (std::size_t{1} << bits));
    }
    for (std::size_t n = 0; n + 1 < groups.size(); ++n) {
      nodes.push_back({groups[0], CXorStretches<Entry>(base, 0, 0, bits)});
      const bool tree = order == StreamOrder::kAny;
      nodes.back().left = tree ? 2 * n : (n == 0 ? 0 : groups.size() + n - 1);
      nodes.back().right = tree ? 2 * n + 1 : n + 1;
      nodes.back().share.reserve(2 * kStreamShare + (std::size_t{1} << bits));
    }
    const CStream<Entry>& root = nodes.back();
    Container result;
    sink_.SwapWritten(result);
    Merge(nodes, root.left, root.right, result, ~std::size_t{0}, base);
    sink_.SwapWritten(result);
  }

 private:
  using Container = typename Sink::Container;

  /// Entries a stream of Streamed holds at a time (and the last block's).
  static constexpr std::size_t kStreamShare = 1024;

  /// A stream of Streamed: a group's walk over the large run (at `position`
  /// in the stretch that ends at `end`), or, where `left` is set, the merge
  /// of nodes left and right; its entries not yet taken, from `head` on
  /// in `share`; `more` while it has entries to come.
  template <class Entry>
  struct CStream {
    CSmallGroup group;
    CXorStretches<Entry> stretches;
    std::size_t position = 0;
    std::size_t end = 0;
    std::size_t left = ~std::size_t{0};
    std::size_t right = ~std::size_t{0};
    Container share{};
    std::size_t head = 0;
    bool more = true;
  };

  /// The node's next share of entries.
  template <class Entry>
  void Fill(std::vector<CStream<Entry>>& nodes, std::size_t n, const Entry* base) {
    CStream<Entry>& node = nodes[n];
    node.share.clear();
    node.head = 0;
    if (node.left != ~std::size_t{0}) {
      node.more = Merge(nodes, node.left, node.right, node.share, kStreamShare, base);
      return;
    }
    sink_.SwapWritten(node.share);
    while (sink_.GetWrittenCount() < kStreamShare) {
      if (node.position == node.end && !node.stretches.Next(node.position, node.end)) {
        node.more = false;
        break;
      }
      node.position = static_cast<std::size_t>(
          Alone(node.group, base + node.position, base + node.end, kStreamShare) - base);
    }
    sink_.SwapWritten(node.share);
  }

  /// Merges nodes `left` and `right` (left's sums before the other's) into
  /// `out` until it holds `most` entries or both are over; true while
  /// entries are left.
  template <class Entry>
  bool Merge(std::vector<CStream<Entry>>& nodes, std::size_t left, std::size_t right, Container& out,
             std::size_t most, const Entry* base) {
    CStream<Entry>& a = nodes[left];
    CStream<Entry>& b = nodes[right];
    while (out.size() < most) {
      if (a.head == a.share.size() && a.more) Fill(nodes, left, base);
      if (b.head == b.share.size() && b.more) Fill(nodes, right, base);
      const Entry* i = a.share.data() + a.head;
      const Entry* const i_end = a.share.data() + a.share.size();
      const Entry* j = b.share.data() + b.head;
      const Entry* const j_end = b.share.data() + b.share.size();
      if (i == i_end && j == j_end) return false;
      // A share wholly below the other's head (or with the other over) goes out as it is.
      if (j == j_end || (i != i_end && i_end[-1].first < j->first)) {
        out.insert(out.end(), i, i_end);
        a.head = a.share.size();
        continue;
      }
      if (i == i_end || j_end[-1].first < i->first) {
        out.insert(out.end(), j, j_end);
        b.head = b.share.size();
        continue;
      }
      // The lesser head goes out by selection, not by a branch: where the
      // streams interleave, which one it is cannot be predicted.
      const std::size_t size = out.size();
      out.resize(size + static_cast<std::size_t>((i_end - i) + (j_end - j)));
      Entry* put = out.data() + size;
      while (i != i_end && j != j_end) {
        const bool from_i = i->first <= j->first;
        const bool from_j = j->first <= i->first;
        *put = from_i ? *i : *j;
        if (from_i && from_j) [[unlikely]] {
          // With the large operand outside, the term of the lesser large blade comes first.
          const bool swapped =
              order_ == StreamOrder::kLargeEntries && (i->first ^ single_[1]) < (i->first ^ single_[0]);
          put->second = swapped ? sink_.Combine(j->second, i->second) : sink_.Combine(i->second, j->second);
        }
        ++put;
        i += from_i ? 1 : 0;
        j += from_j ? 1 : 0;
      }
      out.resize(static_cast<std::size_t>(put - out.data()));
      a.head = static_cast<std::size_t>(i - a.share.data());
      b.head = static_cast<std::size_t>(j - b.share.data());
    }
    return true;
  }

  /// A group and where its walk over the large run stands: at `position`
  /// in the stretch that ends at `end`, whose next result block is
  /// `next_block` (kDone once the walk is over).
  template <class Entry>
  struct CCursor {
    static constexpr std::uint64_t kDone = ~std::uint64_t{0};
    CSmallGroup group;
    CXorStretches<Entry> stretches;
    std::size_t position = 0;
    std::size_t end = 0;
    std::uint64_t next_block = kDone;

    /// Moves on to the next stretch where this one is over, and reads the next block.
    void Advance(const Entry* base, unsigned bits) {
      if (position == end && !stretches.Next(position, end)) {
        next_block = kDone;
        return;
      }
      next_block = (base[position].first >> bits) ^ group.high;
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
    const unsigned bits = sink_.Bits();
    const std::uint32_t low_mask = sink_.LowMask();
    std::array<const Entry*, kMaxSmallGroups> ends{};
    std::uint32_t lowest = low_mask;
    std::uint32_t highest = 0;
    for (std::size_t m = 0; m < meeting.size(); ++m) {
      const CCursor<Entry>& c = cursors[meeting[m]];
      const Entry* first = base + c.position;
      ends[m] = BlockEnd(first + 1, base + c.end, first->first >> bits, bits);
      lowest = std::min(lowest, (first->first & low_mask) & ~c.group.spread);
      highest = std::max(highest, (ends[m][-1].first & low_mask) | c.group.spread);
    }
    sink_.Reach(highest);
    sink_.Open(high);
    for (std::size_t m = 0; m < meeting.size(); ++m) {
      CCursor<Entry>& c = cursors[meeting[m]];
      visitor_.Pairs(c.group, std::ranges::subrange(base + c.position, ends[m]), sink_);
      c.position = static_cast<std::size_t>(ends[m] - base);
      c.Advance(base, bits);
    }
    sink_.Close(lowest, highest);
  }

  StreamOrder order_ = StreamOrder::kNone;
  std::array<BladeId, 2> single_{};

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
};

/// True when most blocks of the ids' bits from `bits` up hold one entry of
/// `large` (one run): of up to 64 pairs of neighbours spread over it, at
/// most one in four share a block.
template <class Entry>
bool MostlyAlone(std::span<const Entry> large, unsigned bits) {
  constexpr std::size_t kSamples = 64;
  if (large.size() < 2) return true;
  const std::size_t pairs = large.size() - 1;
  const std::size_t samples = std::min(pairs, kSamples);
  std::size_t shared = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::size_t at = i * pairs / samples;
    shared += (large[at].first >> bits) == (large[at + 1].first >> bits) ? 1 : 0;
  }
  return 4 * shared <= samples;
}

/// The bits of a product's blocks, for the small operand's pairing entries
/// `small` (ascending, each with an `id`; not empty) and the large operand.
///
/// Blocks of just the bits that the small blades' low parts (their ids'
/// low 12 bits) take, where R brings no entries and most such blocks hold
/// one large entry, which takes no window. Else blocks of kBlockBits, or of
/// as many bits as the low parts take where those are more. Where all of
/// the small blades lie in one block of 2^12 ids they form one group:
/// blades below 2^12 that of block 0.
template <class MV, class SmallEntries>
unsigned BlockBitsFor(const SmallEntries& small, const MV& large, bool result_is_empty) {
  constexpr BladeId kLow = (BladeId{1} << kMaxBlockBits) - 1;
  const bool one_group = (small.front().id >> kMaxBlockBits) == (small.back().id >> kMaxBlockBits);
  BladeId lows = small.back().id & kLow;  // in one group, the largest low part
  if (!one_group) {
    for (const auto& entry : small) lows |= entry.id & kLow;
  }
  const auto needed = static_cast<unsigned>(std::bit_width(lows));
  if (result_is_empty && !large.HasSeveralRuns() && needed < kBlockBits<MV> &&
      MostlyAlone(large.GetFirstRun(), needed)) {
    return needed;
  }
  return std::max(needed, kBlockBits<MV>);
}

/// The low bits that a small operand of one blade may change for
/// PutSingleBlade: its terms leave the large operand's order only within
/// blocks of 2^6 ids.
inline constexpr BladeId kSingleBladeLow = (BladeId{1} << 6) - 1;

/// The product of a small operand of one blade below 2^6 with the large
/// operand, into an empty R: put(entries, place) writes the terms of the
/// entries as (id, term) from the place on, those dropped overwritten, and
/// returns the place after the last kept; kStage entries at a time, through
/// a stage. No two terms fall on one id, and a term's id differs from its
/// large id in the low 6 bits only, so the terms come in order but within
/// blocks of 64 ids, which an insertion sort puts in order in a few steps
/// each. Every term is read back as a sum of its own.
template <class MV, class Arithmetic, class Put>
void PutSingleBlade(const MV& large, MV& result, Arithmetic arithmetic, Put put) {
  using Entry = typename MV::Entry;
  using Container = typename MV::Container;
  const auto identity = arithmetic.Lift(WrapNeg(typename MV::Coefficient{0}));
  Container out;
  ReserveOrLess(out, std::min(large.GetBladeCount(), kHeapRoom), 0);
  std::array<Entry, kStage> stage;
  const auto each_share = [&](const auto& entries) {
    using It = decltype(entries.begin());
    for (It it = entries.begin(); it != entries.end();) {
      It share = it;
      if constexpr (std::random_access_iterator<It>) {
        share += std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(kStage), entries.end() - it);
      } else {
        for (std::size_t n = 0; share != entries.end() && n < kStage; ++n) ++share;
      }
      Entry* const end = put(std::ranges::subrange(it, share), stage.data());
      for (Entry* e = stage.data(); e < end; ++e)
        e->second = arithmetic.Result(arithmetic.Add(identity, e->second));
      out.insert(out.end(), stage.data(), end);
      it = share;
    }
  };
  if (large.HasSeveralRuns()) [[unlikely]] {
    each_share(large);
  } else {
    each_share(large.GetFirstRun());
  }
  Entry* const first = out.data();
  Entry* const end = first + out.size();
  for (Entry* it = first + 1; it < end; ++it) {
    if (it[-1].first < it->first) continue;
    const Entry entry = *it;
    Entry* to = it;
    for (; to > first && to[-1].first > entry.first; --to) *to = to[-1];
    *to = entry;
  }
  if (out.capacity() > 2 * out.size()) out.shrink_to_fit();
  result.AssignSorted(std::move(out));
}

/// How the groups' results may merge (CBlockWalk::Streamed), where R brings
/// no entries: in any order where no sum can show the order of its terms;
/// else, with the small operand outside, in the groups' order where each
/// group after the first has one blade (an id then takes at most one term
/// from it, after the first group's); with the large operand outside, by
/// large id where the two groups have one blade each.
template <class Visitor>
StreamOrder StreamOrderFor(std::span<const CSmallGroup> groups, bool has_old) {
  if (has_old || groups.size() < 2) return StreamOrder::kNone;
  if constexpr (Visitor::kOrderFree) {
    return StreamOrder::kAny;
  } else {
    const bool later_single =
        std::all_of(groups.begin() + 1, groups.end(), [](const CSmallGroup& g) { return g.Size() == 1; });
    if (!later_single) return StreamOrder::kNone;
    if constexpr (!Visitor::kLargeOuterOrder) {
      return StreamOrder::kGroups;
    } else {
      return groups.size() == 2 && groups[0].Size() == 1 ? StreamOrder::kLargeEntries : StreamOrder::kNone;
    }
  }
}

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
/// operand's loop outside), else in the groups' order; Visitor::kOrderFree
/// that no sum can show the order of its terms. The large operand is walked
/// as an array when it is one run.
template <class MV, class Arithmetic, class SmallEntries, class Visitor>
void AccumulateByBlocks(const SmallEntries& small, const MV& large, MV& result, Arithmetic arithmetic,
                        ResultFill fill, Visitor& visitor) {
  using Sink = CBlockAccumulator<MV, Arithmetic>;
  const unsigned bits = BlockBitsFor(small, large, result.IsEmpty());
  std::vector<CSmallGroup> groups;
  GroupByBlock(small, bits, groups);
  const std::size_t count = large.GetBladeCount();
  const bool has_scalar = small[0].id == 0;
  const std::size_t room =
      large.HasSeveralRuns()
          ? BlockResultRoom(std::span<const CSmallGroup>(groups), bits, large, count, fill, has_scalar)
          : BlockResultRoom(std::span<const CSmallGroup>(groups), bits, large.GetFirstRun(), count, fill,
                            has_scalar);
  Sink sink(result, room, arithmetic, bits);
  CBlockWalk<Sink, Visitor> walk(sink, visitor);
  if (large.HasSeveralRuns()) [[unlikely]] {
    // Within block 0 (ChooseBlockSide): one group, whose result blocks are the large operand's.
    assert(groups.size() == 1 && groups.front().high == 0);
    walk.Alone(groups.front(), large.begin(), large.end());
  } else if (groups.size() == 1) {
    // The one group's result blocks ascend stretch by stretch.
    const auto run = large.GetFirstRun();
    const CSmallGroup& g = groups.front();
    CXorStretches<typename MV::Entry> stretches(run.data(), run.size(), g.high, bits);
    for (std::size_t begin = 0, end = 0; stretches.Next(begin, end);) {
      walk.Alone(g, run.data() + begin, run.data() + end);
    }
  } else if (const StreamOrder order = StreamOrderFor<Visitor>(groups, sink.HasOld());
             order != StreamOrder::kNone) {
    std::array<BladeId, 2> single{};
    if (groups.size() == 2) single = {small[groups[0].begin].id, small[groups[1].begin].id};
    walk.Streamed(std::span<const CSmallGroup>(groups), large.GetFirstRun(), order, single);
  } else {
    walk.Merged(std::span<const CSmallGroup>(groups), large.GetFirstRun());
  }
  sink.Finish();
}

}  // namespace Detail

}  // namespace Mvx::GA
