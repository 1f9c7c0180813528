#pragma once
/// Geometric product with half-space reduction of every term and sum.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ranges>
#include <span>
#include <type_traits>
#include <vector>

#include "mvx/core/accumulator.hpp"
#include "mvx/core/block_accumulator.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/core/products.hpp"
#include "mvx/modular/half_space.hpp"

namespace Mvx::GA {

namespace Detail {

/// An exact integer sum of int64 terms: high 2^64 + low, high counting
/// (signed) multiples of 2^64. Fewer than 2^64 terms of magnitude at most
/// 2^63 never leave its range.
struct CWideSum {
  std::uint64_t low = 0;
  std::int64_t high = 0;
};

/// The term arithmetic of the modular product: terms are summed exactly and
/// each sum is reduced once, when it is read. The residue of an exact sum is
/// the residue of the sum of the terms' residues, which reducing after every
/// addition gives too: the same numbers, with one reduction per blade in
/// place of two per pair. Sums are kept as CWideSum, or as int64 where the
/// caller knows they cannot leave its range (or with m = 0, where they wrap).
template <class SumType>
class CModularTermArithmetic {
 public:
  template <class>
  using Sum = SumType;
  static constexpr bool kResultIsSum = false;
  static constexpr bool kWide = std::is_same_v<SumType, CWideSum>;

  explicit CModularTermArithmetic(const CHalfSpaceReducer& reduce) : reduce_(reduce) {}

  static SumType Lift(std::int64_t term) {
    if constexpr (kWide) {
      return CWideSum{static_cast<std::uint64_t>(term), term < 0 ? -1 : 0};
    } else {
      return term;
    }
  }
  static SumType Add(SumType sum, std::int64_t term) {
    if constexpr (kWide) {
      const auto low = sum.low + static_cast<std::uint64_t>(term);
      // The carry out of the low word, and the term's sign extended into the high one.
      const auto carry = static_cast<std::uint64_t>(low < sum.low) - (term < 0 ? 1u : 0u);
      return CWideSum{low, static_cast<std::int64_t>(static_cast<std::uint64_t>(sum.high) + carry)};
    } else {
      return WrapAdd(sum, term);
    }
  }
  std::int64_t Result(SumType sum) const {
    if constexpr (kWide) {
      return reduce_.OfWide(sum.high, sum.low);
    } else {
      return reduce_(sum);
    }
  }

 private:
  CHalfSpaceReducer reduce_;
};

/// True when no sum of a b's products of reduced left factors (magnitude at
/// most floor(m / 2)) and unreduced right ones can leave the int64 range: a
/// blade receives at most one term per entry of each operand, so a sum is at
/// most min(|a|, |b|) floor(m / 2) max|y| in magnitude.
template <class MV>
bool ModularSumsFitInt64(const MV& a, const MV& b, std::int64_t m) {
  const auto left = static_cast<std::uint64_t>(m >> 1);
  if (left == 0) return true;
  std::uint64_t right = 0;
  b.ForEachRun([&right](typename MV::Run run) {
    for (const auto& entry : run) right = std::max(right, UnsignedMagnitude(entry.second));
  });
  const std::uint64_t terms = std::min(a.GetBladeCount(), b.GetBladeCount());
  constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return right <= kLimit / terms / left;
}

/// A left entry x e_i with both signed forms of its factor reduced, and the
/// suffix parity of i for the reordering signs.
struct CReducedLeft {
  BladeId id;
  std::int64_t plus;   // HalfSpaceMod(x, m)
  std::int64_t minus;  // HalfSpaceMod(-plus, m)
  std::uint32_t parity;
};

template <class Blade>
CReducedLeft ReduceLeft(BladeId i, std::int64_t x, const CHalfSpaceReducer& reduce) {
  const auto plus = reduce(x);
  return CReducedLeft{i, plus, reduce.OfNegatedResidue(plus), Blade::SuffixParity(i)};
}

/// The pairs of one left entry with every entry of b, each as the wrapped
/// product of the reduced signed left factor and the unreduced right one,
/// handed to the sink at blade i ^ j.
template <class Blade, class BEntries, class Sink>
void VisitModularRow(const CReducedLeft& left, const BEntries& b, Sink& sink) {
  for (const auto& [j, y] : b) {
    sink.Add(left.id ^ j, WrapMul(Blade::ReorderingNegates(left.parity, j) ? left.minus : left.plus, y));
  }
}

/// Every pair of a b as above; both signed left factors are reduced once per left entry.
template <class Blade, class AEntries, class BEntries, class Sink>
void VisitModularEntryPairs(const AEntries& a, const BEntries& b, const CHalfSpaceReducer& reduce,
                            Sink& sink) {
  for (const auto& [i, x] : a) VisitModularRow<Blade>(ReduceLeft<Blade>(i, x, reduce), b, sink);
}

/// The same over the operands as the plain kernels walk them (WithEntryRanges).
template <class MV, class Sink>
void VisitModularPairs(const MV& a, const MV& b, const CHalfSpaceReducer& reduce, Sink& sink) {
  WithEntryRanges(a, b, [&reduce, &sink](const auto& a_entries, const auto& b_entries) {
    VisitModularEntryPairs<typename MV::Blade>(a_entries, b_entries, reduce, sink);
  });
}

/// Sink for a few pairs: each product reduced and added straight into the
/// result, each sum reduced as it grows.
template <class MV>
struct CModularDirectSink {
  MV& result;
  const CHalfSpaceReducer& reduce;
  void Add(BladeId k, typename MV::Coefficient product) {
    const auto term = reduce(product);
    if (result.IsNegligible(term)) return;
    const auto* sum = result.Find(k);
    result.Set(k, sum ? reduce(WrapAdd(*sum, term)) : term);
  }
};

/// The pair loops of the modular product with a small left operand, read
/// once as reduced left factors (rows), over blocks of the right one. Sums are
/// exact, so the order of the pairs never shows: each block runs the nesting
/// with the longer inner loop.
template <class Blade>
class CModularRowPairs {
 public:
  static constexpr bool kLargeOuterOrder = false;
  static constexpr bool kOrderFree = true;  // the sums are exact

  explicit CModularRowPairs(const std::vector<CReducedLeft>& rows) : rows_(rows) {}

  template <class Block, class Sink>
  void Pairs(const CSmallGroup& g, const Block& block, Sink& sink) const {
    if constexpr (std::ranges::sized_range<Block>) {
      if (std::ranges::size(block) < g.Size()) {
        Lone(g, block, sink);
        return;
      }
    }
    for (std::size_t i = g.begin; i != g.end; ++i) VisitModularRow<Blade>(rows_[i], block, sink);
  }

  /// The right entries outside: the terms come block by block.
  template <class Entries, class Sink>
  void Lone(const CSmallGroup& g, const Entries& entries, Sink& sink) const {
    for (const auto& [j, y] : entries) {
      for (std::size_t i = g.begin; i != g.end; ++i) {
        const CReducedLeft& left = rows_[i];
        sink.Add(left.id ^ j, WrapMul(Blade::ReorderingNegates(left.parity, j) ? left.minus : left.plus, y));
      }
    }
  }

 private:
  const std::vector<CReducedLeft>& rows_;
};

/// The pair loops of the modular product with a small right operand, read
/// once with the prefix parities of its blades, over blocks of the left one,
/// the left operand outside. A left entry is reduced as it is read, or, where
/// several groups read it, taken from `reduced` (the residues of the run at
/// `base`, one for each entry).
template <class Blade, class T, class Entry>
class CModularColumnPairs {
 public:
  static constexpr bool kLargeOuterOrder = false;
  static constexpr bool kOrderFree = true;  // the sums are exact

  CModularColumnPairs(const std::vector<CSmallEntry<T>>& columns, const CHalfSpaceReducer& reduce,
                      const Entry* base, const std::vector<std::int64_t>& reduced)
      : columns_(columns), reduce_(reduce), base_(base), reduced_(reduced) {}

  template <class Block, class Sink>
  void Pairs(const CSmallGroup& g, const Block& block, Sink& sink) const {
    for (const auto& entry : block) {
      const BladeId i = entry.first;
      std::int64_t plus;
      if constexpr (std::is_pointer_v<std::ranges::iterator_t<Block>>) {
        plus = reduced_.empty() ? reduce_(entry.second) : reduced_[static_cast<std::size_t>(&entry - base_)];
      } else {
        plus = reduce_(entry.second);
      }
      const std::int64_t minus = reduce_.OfNegatedResidue(plus);
      for (std::size_t c = g.begin; c != g.end; ++c) {
        const CSmallEntry<T>& s = columns_[c];
        sink.Add(i ^ s.id, WrapMul(Blade::ReorderingNegates(s.parity, i) ? minus : plus, s.value));
      }
    }
  }

  template <class Entries, class Sink>
  void Lone(const CSmallGroup& g, const Entries& entries, Sink& sink) const {
    Pairs(g, entries, sink);
  }

 private:
  const std::vector<CSmallEntry<T>>& columns_;
  const CHalfSpaceReducer& reduce_;
  const Entry* base_;
  const std::vector<std::int64_t>& reduced_;
};

/// The pairs of a b summed block by block (core/block_accumulator.hpp), the
/// small operand read once for all blocks.
template <class Arithmetic, class MV>
[[gnu::noinline]] void AccumulateModularPairsByBlocks(const MV& a, const MV& b, BlockSide small_side,
                                                      const CHalfSpaceReducer& reduce, MV& result) {
  using Blade = typename MV::Blade;
  using T = typename MV::Coefficient;
  if (small_side == BlockSide::kOuter) {
    std::vector<CReducedLeft> rows;
    rows.reserve(a.GetBladeCount());
    a.ForEachRun([&](typename MV::Run run) {
      for (const auto& [i, x] : run) rows.push_back(ReduceLeft<Blade>(i, x, reduce));
    });
    CModularRowPairs<Blade> visitor(rows);
    AccumulateByBlocks(rows, b, result, Arithmetic(reduce), ResultFill::kEveryPair, visitor);
    return;
  }
  const auto columns = PrepareSmall<CGeometricRule, false, CIdentitySign>(b);
  // Each group of columns reads every left entry: with several, the residues are taken once.
  std::vector<std::int64_t> reduced;
  const auto run = a.GetFirstRun();
  const bool several_groups = (columns.front().id >> kMaxBlockBits) != (columns.back().id >> kMaxBlockBits);
  if (several_groups && !a.HasSeveralRuns()) {
    // Where memory for them is not to be had, each group reduces the entries as it reads them.
    ReserveOrLess(reduced, run.size(), 0);
    if (reduced.capacity() >= run.size()) {
      for (const auto& entry : run) reduced.push_back(reduce(entry.second));
    }
  }
  CModularColumnPairs<Blade, T, typename MV::Entry> visitor(columns, reduce, run.data(), reduced);
  AccumulateByBlocks(columns, a, result, Arithmetic(reduce), ResultFill::kEveryPair, visitor);
}

/// The pairs of a b summed by the accumulator with the given sums.
template <class SumType, class MV>
void AccumulateModularPairs(const MV& a, const MV& b, const CHalfSpaceReducer& reduce, MV& result) {
  using Arithmetic = CModularTermArithmetic<SumType>;
  if (const BlockSide side = ChooseBlockSide(a, b); side != BlockSide::kNone) {
    AccumulateModularPairsByBlocks<Arithmetic>(a, b, side, reduce, result);
    return;
  }
  CProductAccumulator<MV, Arithmetic> sink(result, a.GetBladeCount() * b.GetBladeCount(), Arithmetic(reduce));
  VisitModularPairs(a, b, reduce, sink);
  sink.Finish();
}

}  // namespace Detail

/// a b modulo m, precision 0, zero residues erased.
///
/// For every pair (x e_i, y e_j), left operand outer and both ascending, the
/// term HalfSpaceMod(HalfSpaceMod(sign(i, j) x, m) y, m) is added to blade
/// i ^ j and the sum reduced again. The left factor is reduced first so the
/// product stays within 64 bits while |y| 2^31 < 2^63; beyond that it wraps.
/// The residue of -x is taken as the negated residue of x, reduced again
/// (for an even m, -(m / 2) lies outside the range), so that the most
/// negative x, whose negation has no int64 form, gets its true residue.
/// With m = 0 nothing is reduced and the result is the plain product.
///
/// Each coefficient is the residue of the exact sum of its blade's (wrapped)
/// products, which the order of the pairs cannot change. So beyond a few
/// pairs the products are summed in the product accumulator and reduced once
/// per blade, and both signed left factors are reduced once per left entry.
template <class MV>
MV GeometricProductMod(const MV& a, const MV& b, std::int64_t m) {
  using T = typename MV::Coefficient;
  MV result(T{0});
  if (a.IsEmpty() || b.IsEmpty()) return result;
  const CHalfSpaceReducer reduce(m);
  if (a.GetBladeCount() * b.GetBladeCount() < Detail::kIndexedPairThreshold<MV>) {
    Detail::CModularDirectSink<MV> sink{result, reduce};
    Detail::VisitModularPairs(a, b, reduce, sink);
  } else if (m == 0 || Detail::ModularSumsFitInt64(a, b, m)) {
    Detail::AccumulateModularPairs<std::int64_t>(a, b, reduce, result);
  } else {
    Detail::AccumulateModularPairs<Detail::CWideSum>(a, b, reduce, result);
  }
  result.Prune();
  return result;
}

}  // namespace Mvx::GA
