#pragma once
/// Products of an operand of low ids with one that reaches beyond the
/// algebra, which the kernels sum block by block: the products by their
/// definition, the operand shapes and rows of the tests, and the check of
/// every kernel against its definition, whose instances for the four algebras
/// each build in a source of their own (block_products_*.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mvx/core/core.hpp"
#include "mvx/modular/modular_products.hpp"
#include "tests/cpp/kernel_cases.hpp"

namespace MvxTest::BlockProducts {

using Mvx::GA::BladeId;
using MV4 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<4, 0>>;
using MVD10 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<10, 0>>;
using MV10 = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<10, 0>>;
using MVD12 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<12, 0>>;

inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

/// The bits of a block: ids s ^ r of a small blade s below 2^B and any r share r's bits from B up.
template <class MV>
inline constexpr unsigned kB = std::clamp(MV::Blade::kVectorSpaceDim, 10u, 12u);

// --- The products by their definition ----------------------------------------

/// Reordering sign of e_l e_r over the D lowest bits of each: -1 when, over
/// the set bits j of r, the set bits of l above j are odd in number.
template <unsigned D>
int PairCountSign(BladeId l, BladeId r) {
  const BladeId low = (BladeId{1} << D) - 1;
  int count = 0;
  for (BladeId rest = r & low; rest != 0; rest &= rest - 1) {
    count += std::popcount((l & low) >> (std::countr_zero(rest) + 1));
  }
  return count % 2 ? -1 : 1;
}

/// The sign rules applied to an operand's coefficients as they are read.
struct CNoSign {
  template <unsigned D>
  static int Of(BladeId) {
    return 1;
  }
};
/// Reverse: -1 for grade 2 or 3 mod 4, the grade counting all 32 bits of the id.
struct CReverse {
  template <unsigned D>
  static int Of(BladeId k) {
    return std::popcount(k) & 2 ? -1 : 1;
  }
};
/// Clifford conjugate: the same with the grade of the D lowest bits.
struct CConjugate {
  template <unsigned D>
  static int Of(BladeId k) {
    return std::popcount(k & ((BladeId{1} << D) - 1)) & 2 ? -1 : 1;
  }
};

/// The pairs (left blade l, right blade r) that each product takes.
struct CGeometric {
  static bool Pairs(BladeId, BladeId) { return true; }
};
struct COuter {
  static bool Pairs(BladeId l, BladeId r) { return (l & r) == 0; }
};
struct CInner {
  static bool Pairs(BladeId l, BladeId r) { return l != 0 && r != 0 && ((l & r) == l || (l & r) == r); }
};

/// The result of a reference product: R's entries as sums by id, hashed (a
/// term costs a few steps also in a debug build; the ids are only put in
/// order by the multivector compared with).
template <class MV>
class CReferenceResult {
 public:
  using T = typename MV::Coefficient;
  static constexpr unsigned D = MV::Blade::kVectorSpaceDim;

  /// Starts from R's entries and precision.
  explicit CReferenceResult(const MV& start) : precision_(start.GetPrecision()) {
    for (const auto& [k, v] : start) Insert(k, v, 0);
  }

  /// Room for `count` ids in all.
  void Reserve(std::size_t count) {
    if (2 * count > capacity_) Grow(count);
  }

  /// A term as AddCoefficient adds it, with the kernels' rule for the bits of
  /// a NaN sum: the term's NaN decides, then the sum's (AddTerm).
  void Add(BladeId k, T term) {
    if (-precision_ <= term && term <= precision_) return;
    CSlot* slot = SlotOf(k);
    if (!slot->used) {
      Insert(k, term, 1);
      return;
    }
    slot->value = Mvx::AddTerm(slot->value, term);
    ++slot->terms;
  }

  void ZeroValues() {
    for (std::size_t i = 0; i < capacity_; ++i) table_[i].value = T{0};
  }

  template <class Sign>
  void ApplySigns() {
    for (std::size_t i = 0; i < capacity_; ++i) {
      table_[i].value = Mvx::ApplySign(Sign::template Of<D>(table_[i].id), table_[i].value);
    }
  }

  std::size_t Count() const { return count_; }

  /// The most terms that any one id received.
  int MostTerms() const {
    int most = 0;
    for (std::size_t i = 0; i < capacity_; ++i) most = std::max(most, table_[i].terms);
    return most;
  }

  /// `actual` holds these entries, ascending, bit for bit, and the precision.
  void ExpectHeldBy(const MV& actual) const {
    EXPECT_EQ(MvxTest::Bits(actual.GetPrecision()), MvxTest::Bits(precision_));
    ASSERT_EQ(actual.GetBladeCount(), count_);
    bool first = true;
    BladeId previous = 0;
    for (const auto& [k, v] : actual) {
      const CSlot* slot = SlotOf(k);
      // One test per entry, and a message only on a failure.
      if ((first || k > previous) && slot->used && MvxTest::Bits(v) == MvxTest::Bits(slot->value)) {
        first = false;
        previous = k;
        continue;
      }
      ASSERT_TRUE(first || k > previous) << "blade " << k << " after " << previous;
      ASSERT_TRUE(slot->used) << "blade " << k << " should hold nothing";
      ASSERT_EQ(MvxTest::Bits(v), MvxTest::Bits(slot->value)) << "blade " << k;
    }
  }

 private:
  struct CSlot {
    BladeId id = 0;
    bool used = false;
    T value{};
    int terms = 0;
  };

  /// A table of at least twice `count` slots, the ids held moved into it.
  void Grow(std::size_t count) {
    while (capacity_ < 2 * count) ++capacity_bits_, capacity_ *= 2;
    std::vector<CSlot> old(capacity_);
    old.swap(slots_);
    table_ = slots_.data();
    for (const CSlot& slot : old) {
      if (slot.used) *SlotOf(slot.id) = slot;
    }
  }

  /// The slot of id k, or the free one where it would go; the hash takes
  /// the high bits of the product, which depend on all bits of k.
  CSlot* SlotOf(BladeId k) const {
    const std::size_t mask = capacity_ - 1;
    std::size_t i = static_cast<std::uint32_t>(k * std::uint32_t{2654435761}) >> (32 - capacity_bits_);
    while (table_[i].used && table_[i].id != k) i = (i + 1) & mask;
    return table_ + i;
  }

  void Insert(BladeId k, T value, int terms) {
    if (2 * (count_ + 1) > capacity_) Grow(count_ + 1);
    *SlotOf(k) = CSlot{k, true, value, terms};
    ++count_;
  }

  T precision_;
  unsigned capacity_bits_ = 6;
  std::size_t capacity_ = std::size_t{1} << capacity_bits_;
  std::vector<CSlot> slots_ = std::vector<CSlot>(capacity_);
  CSlot* table_ = slots_.data();  // slots_, read without a call per slot in a debug build
  std::size_t count_ = 0;
};

/// The pair loop: the outer operand's entries outside, the inner one's
/// inside, both ascending; the outer or the inner blade as the left factor;
/// each term the product of the inner and the outer coefficient (a NaN inner
/// one deciding a NaN product) with the reordering sign and each operand's
/// sign rule applied to it.
template <class Rule, bool OuterIsLeft, class OuterSign, class InnerSign, class MV>
void ReferencePairs(const MV& outer, const MV& inner, CReferenceResult<MV>& r) {
  constexpr unsigned D = MV::Blade::kVectorSpaceDim;
  const auto outer_entries = outer.GetEntries();
  const auto inner_entries = inner.GetEntries();
  const auto* o = outer_entries.data();
  const auto* in = inner_entries.data();
  r.Reserve(r.Count() + outer_entries.size() * inner_entries.size());
  for (std::size_t io = 0; io < outer_entries.size(); ++io) {
    const auto [ko, xo] = o[io];
    for (std::size_t ii = 0; ii < inner_entries.size(); ++ii) {
      const auto [ki, xi] = in[ii];
      const BladeId left = OuterIsLeft ? ko : ki;
      const BladeId right = OuterIsLeft ? ki : ko;
      if (!Rule::Pairs(left, right)) continue;
      const int sign =
          PairCountSign<D>(left, right) * OuterSign::template Of<D>(ko) * InnerSign::template Of<D>(ki);
      r.Add(left ^ right, Mvx::ApplySign(sign, Mvx::MulFirstNaN(xi, xo)));
    }
  }
}

/// The involution-product rule, J on the flagged operands:
///
///   fa fb | left, right | outer loop | afterwards
///   -  -  | A, B        | A          | -
///   x  -  | J(A), B     | A          | -
///   -  x  | A, J(B)     | B          | -
///   x  x  | B, A        | B          | every entry of R times J-sign
template <class Rule, class J, class MV>
void ReferenceInvolution(CReferenceResult<MV>& r, const MV& a, bool fa, const MV& b, bool fb) {
  if (!fa && !fb) {
    ReferencePairs<Rule, true, CNoSign, CNoSign>(a, b, r);
  } else if (fa && !fb) {
    ReferencePairs<Rule, true, J, CNoSign>(a, b, r);
  } else if (!fa && fb) {
    ReferencePairs<Rule, false, J, CNoSign>(b, a, r);
  } else {
    ReferencePairs<Rule, true, CNoSign, CNoSign>(b, a, r);
    r.template ApplySigns<J>();
  }
}

/// What a kernel does with the entries R holds.
enum class RForm {
  kAddsTo,      // R += ..., its pairs summed by blocks
  kZeroes,      // R = ...: R's values set to 0 first
  kSingleTerm,  // R += one fixed term times an operand, no pair loop
};

template <class MV>
struct CReference {
  std::function<void(CReferenceResult<MV>& r, const MV& x, const MV& y)> run;
  RForm form;
};

/// The four flag pairs of an involution form, named as KernelCases names them.
template <class Rule, class J, class MV>
void AddFlagReferences(std::map<std::string, CReference<MV>>& references, const std::string& name,
                       RForm form) {
  for (const bool fa : {false, true}) {
    for (const bool fb : {false, true}) {
      references[name + "(" + (fa ? "J" : "-") + ", " + (fb ? "J" : "-") + ")"] = {
          [=](CReferenceResult<MV>& r, const MV& x, const MV& y) {
            if (form == RForm::kZeroes) r.ZeroValues();
            ReferenceInvolution<Rule, J>(r, x, fa, y, fb);
          },
          form};
    }
  }
}

/// Every kernel of KernelCases by its definition: kernel(R, X, Y) as run(R, X, Y).
template <class MV>
std::map<std::string, CReference<MV>> ReferenceKernels() {
  using T = typename MV::Coefficient;
  using R = CReferenceResult<MV>;
  std::map<std::string, CReference<MV>> references = {
      {"AccumulateGeometricProduct",
       {[](R& r, const MV& x, const MV& y) { ReferencePairs<CGeometric, true, CNoSign, CNoSign>(x, y, r); },
        RForm::kAddsTo}},
      {"AccumulateOuterProduct",
       {[](R& r, const MV& x, const MV& y) { ReferencePairs<COuter, true, CNoSign, CNoSign>(x, y, r); },
        RForm::kAddsTo}},
      // R += Y reverse(X): X outer, Y's blade the left factor.
      {"AccumulateGeometricProductReversed",
       {[](R& r, const MV& x, const MV& y) { ReferencePairs<CGeometric, false, CReverse, CNoSign>(x, y, r); },
        RForm::kAddsTo}},
      {"InnerProduct",
       {[](R& r, const MV& x, const MV& y) {
          r.ZeroValues();
          ReferencePairs<CInner, true, CNoSign, CNoSign>(x, y, r);
        },
        RForm::kZeroes}},
      // The case's single left term, 3 e_0110.
      {"AccumulateInnerProductTerm",
       {[](R& r, const MV&, const MV& y) {
          MV term;
          term.Set(0b0110, T{3});
          ReferencePairs<CInner, true, CNoSign, CNoSign>(term, y, r);
        },
        RForm::kSingleTerm}},
  };
  AddFlagReferences<CGeometric, CReverse, MV>(references, "GeometricProductRev", RForm::kZeroes);
  AddFlagReferences<CInner, CReverse, MV>(references, "InnerProductRev", RForm::kZeroes);
  AddFlagReferences<CGeometric, CConjugate, MV>(references, "GeometricProductConj", RForm::kAddsTo);
  AddFlagReferences<CInner, CConjugate, MV>(references, "InnerProductConj", RForm::kAddsTo);
  AddFlagReferences<COuter, CReverse, MV>(references, "OuterProductRev", RForm::kAddsTo);
  AddFlagReferences<COuter, CConjugate, MV>(references, "OuterProductConj", RForm::kAddsTo);
  return references;
}

// --- Operands -------------------------------------------------------------------

enum class Small {
  kScalarE1,
  kScalarBivector5,
  kThreeBlades,
  kDense,
  kNearBlockEnd,
  kLastBelowBlock,  // last id 2^B - 1
  kLastAtBlock,     // last id 2^B, the first of block 1
  kAcross4096,      // ids 4095 and 4096, which no block of 2^12 holds both
  kScalarBit31,     // blades far apart: one group each
  kScalarBit20,
  kLowsAndBit31,
  kBit31Pair,  // one group, far from block 0
  kThreeGroups,
  kTopIds,    // the last ids there are
  kOneBlade,  // its terms fall on distinct ids
};
enum class Large {
  kStep3,
  kBlockEdges,
  kRandom31,
  kMixed,
  kSeveralRuns,
  kOnePerBlock,
  kBelowBlockBits,
  kEachBlockOne,  // one id in each of 600 consecutive blocks
  kRandom32,      // random ids up to 2^32 - 1
  kHalfBit31,     // steps of 3, half of them with bit 31 set
};

struct CShape {
  std::string name;
  std::vector<BladeId> ids;  // ascending, distinct
  bool random_order = false;
};

inline std::vector<BladeId> Ascending(std::vector<BladeId> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

/// Operands of a few blades, or of every id below 2^B.
template <class MV>
CShape SmallShape(Small shape) {
  constexpr unsigned D = MV::Blade::kVectorSpaceDim;
  constexpr BladeId kBlock = BladeId{1} << kB<MV>;
  switch (shape) {
    case Small::kScalarE1:
      return {"1 + e1", {0, 1}};
    case Small::kScalarBivector5:
      return {"1 + e13", {0, 5}};
    case Small::kThreeBlades:
      return {"e1 + e2 + e12", {1, 2, 3}};
    case Small::kDense: {
      // Every id below 2^D, or below 2^B where the algebra is smaller.
      std::vector<BladeId> ids(std::max(kBlock, BladeId{1} << D));
      for (BladeId k = 0; k < ids.size(); ++k) ids[k] = k;
      return {"dense", ids};
    }
    case Small::kNearBlockEnd:
      return {"near 2^B - 1", Ascending({kBlock - 9, kBlock - 5, kBlock - 3, kBlock - 2, kBlock - 1})};
    case Small::kLastBelowBlock:
      return {"{0, 3, 2^B - 1}", {0, 3, kBlock - 1}};
    case Small::kLastAtBlock:
      return {"{0, 3, 2^B}", {0, 3, kBlock}};
    case Small::kAcross4096:
      return {"{1, 4095, 4096}", {1, 4095, 4096}};
    case Small::kScalarBit31:
      return {"{0, 2^31}", {0, BladeId{1} << 31}};
    case Small::kScalarBit20:
      return {"{0, 2^20}", {0, BladeId{1} << 20}};
    case Small::kLowsAndBit31:
      return {"{1, 2, 3, 2^31 + 5}", {1, 2, 3, (BladeId{1} << 31) + 5}};
    case Small::kBit31Pair:
      return {"{2^31, 2^31 + 1}", {BladeId{1} << 31, (BladeId{1} << 31) + 1}};
    case Small::kThreeGroups:
      return {"{1, 2^12 + 6, 2^31}", {1, (BladeId{1} << 12) + 6, BladeId{1} << 31}};
    case Small::kTopIds:
      return {"{0, 2^32 - 2, 2^32 - 1}", {0, 0xFFFFFFFE, 0xFFFFFFFF}};
    case Small::kOneBlade:
      return {"one blade, 38", {38}};
  }
  return {};
}

/// Operands that reach beyond the algebra.
template <class MV>
CShape LargeShape(Large shape, std::mt19937_64& rng) {
  constexpr unsigned D = MV::Blade::kVectorSpaceDim;
  constexpr BladeId kDim = BladeId{1} << D;
  constexpr BladeId kBlock = BladeId{1} << kB<MV>;
  std::vector<BladeId> ids;
  const auto random_in = [&rng](BladeId low, BladeId high) {
    return low + static_cast<BladeId>(rng() % (std::uint64_t{high} - low));
  };
  switch (shape) {
    case Large::kStep3:
      for (BladeId i = 0; i < 2000; ++i) ids.push_back(4096 + 3 * i);
      return {"4096 + 3i", ids};
    case Large::kBlockEdges:
      // Each side of the ends of blocks, up to the last ids there are.
      for (const BladeId k : {BladeId{1}, BladeId{2}, BladeId{3}, BladeId{4}, BladeId{64}, BladeId{65},
                              BladeId{4096}, (BladeId{1} << 20) + 1, (BladeId{1} << (31 - kB<MV>)),
                              (BladeId{0xFFFFFFFF} >> kB<MV>)-1, (BladeId{0xFFFFFFFF} >> kB<MV>)}) {
        for (BladeId delta = 0; delta < 4; ++delta) ids.push_back(k * kBlock - 2 + delta);
      }
      ids.push_back(0xFFFFFFFE);
      ids.push_back(0xFFFFFFFF);
      return {"block edges", Ascending(ids)};
    case Large::kRandom31:
      for (int i = 0; i < 500; ++i) ids.push_back(random_in(kDim, BladeId{1} << 31));
      return {"random to 2^31", Ascending(ids)};
    case Large::kMixed:
      // Ids of the algebra, a stretch of adjacent ids beyond it (several
      // terms on one id) and scattered ones.
      for (int i = 0; i < 150; ++i) ids.push_back(random_in(0, kDim));
      for (BladeId k = 5 * kBlock + 100; k < 5 * kBlock + 400; ++k) ids.push_back(k);
      for (int i = 0; i < 150; ++i) ids.push_back(random_in(kDim, BladeId{1} << 20));
      return {"mixed", Ascending(ids)};
    case Large::kSeveralRuns: {
      // Set in random order: more than twice the run size, so kept in several runs.
      const std::size_t count = 2 * MV::kRunSize + 500;
      while (ids.size() < count) {
        ids.push_back(random_in(kDim, kDim + 8 * static_cast<BladeId>(count)));
        if (ids.size() == count) ids = Ascending(ids);
      }
      return {"several runs", ids, true};
    }
    case Large::kOnePerBlock:
      for (BladeId k = 1; k < 400; k += 111) ids.push_back(k * kBlock + random_in(0, kBlock));
      return {"one per block", Ascending(ids)};
    case Large::kBelowBlockBits:
      // Beyond the algebra but below 2^B: only where the algebra is smaller than a block.
      for (BladeId k = kDim; k < kBlock; k += 3) ids.push_back(k);
      return {"beyond the algebra, below 2^B", ids};
    case Large::kEachBlockOne:
      for (BladeId k = 4; k < 604; ++k) ids.push_back(k * kBlock + random_in(0, kBlock));
      return {"one in each block", ids};
    case Large::kRandom32:
      for (int i = 0; i < 800; ++i) ids.push_back(random_in(0, 0xFFFFFFFF));
      ids.push_back(0xFFFFFFFF);
      return {"random to 2^32 - 1", Ascending(ids)};
    case Large::kHalfBit31:
      for (BladeId i = 0; i < 1000; ++i) ids.push_back(4096 + 3 * i + (i % 2 ? BladeId{1} << 31 : 0));
      return {"4096 + 3i, odd i with 2^31", Ascending(ids)};
  }
  return {};
}

/// Finite coefficients: floating point over forty binades (sums of several
/// terms round, so their order shows), integers over the whole 64-bit range
/// (products and sums wrap).
template <class T>
T RandomValue(std::mt19937_64& rng) {
  if constexpr (std::is_floating_point_v<T>) {
    const double mantissa = 1.0 + static_cast<double>(rng() % (1u << 20)) / (1u << 20);
    const double magnitude = std::ldexp(mantissa, static_cast<int>(rng() % 41) - 20);
    return rng() % 2 ? magnitude : -magnitude;
  } else {
    return static_cast<T>(rng());
  }
}

/// Values whose bits the rules of the arithmetic decide: NaNs of several
/// payloads and both signs (quiet and signalling), infinities and zeros; for
/// integers the ends of the range.
template <class T>
std::vector<T> SpecialValues() {
  if constexpr (std::is_floating_point_v<T>) {
    const double inf = std::numeric_limits<double>::infinity();
    return {std::bit_cast<double>(std::uint64_t{0x7FF8000000000001}),
            std::bit_cast<double>(std::uint64_t{0xFFF8000000000002}),
            std::bit_cast<double>(std::uint64_t{0x7FF0000000000003}),
            -0.0,
            inf,
            std::bit_cast<double>(std::uint64_t{0xFFF4000000000004}),
            -inf,
            0.0};
  } else {
    return {kMin, kMax, 0, -1, kMin + 1};
  }
}

/// A multivector of the shape's ids with random values, every fifth of them
/// a special value when `special`; built by Set in the shape's order.
template <class MV>
MV Filled(const CShape& shape, bool special, std::mt19937_64& rng) {
  using T = typename MV::Coefficient;
  const std::vector<T> specials = SpecialValues<T>();
  std::vector<std::pair<BladeId, T>> entries;
  for (std::size_t i = 0; i < shape.ids.size(); ++i) {
    const T value = special && i % 5 == 2 ? specials[(i / 5) % specials.size()] : RandomValue<T>(rng);
    entries.emplace_back(shape.ids[i], value);
  }
  if (shape.random_order) std::shuffle(entries.begin(), entries.end(), rng);
  return MvxTest::Built<MV>(entries);
}

enum class Special { kNone, kSmall, kLarge, kBoth };

struct CRow {
  Small small;
  Large large;
  Special special;
  bool prior;             // also with an R that holds entries
  bool on_blocks = true;  // summed block by block (else by the product accumulator)
};

/// The operand pairs: every shape of each side, a few times, with special
/// values in either operand or both.
inline const std::vector<CRow> kRows = {
    {Small::kScalarE1, Large::kStep3, Special::kLarge, false},
    {Small::kScalarE1, Large::kMixed, Special::kNone, true},
    {Small::kScalarBivector5, Large::kRandom31, Special::kNone, true},
    {Small::kScalarBivector5, Large::kBlockEdges, Special::kSmall, true},
    {Small::kThreeBlades, Large::kMixed, Special::kNone, true},
    {Small::kThreeBlades, Large::kStep3, Special::kBoth, false},
    {Small::kThreeBlades, Large::kSeveralRuns, Special::kNone, false},
    {Small::kThreeBlades, Large::kBelowBlockBits, Special::kNone, true},
    {Small::kDense, Large::kOnePerBlock, Special::kBoth, true},
    {Small::kNearBlockEnd, Large::kBlockEdges, Special::kNone, true},
    // NaNs of several payloads and signs in both operands, over blocks of one
    // large entry each and over full ones.
    {Small::kScalarBivector5, Large::kEachBlockOne, Special::kBoth, false},
    {Small::kThreeBlades, Large::kEachBlockOne, Special::kBoth, true},
    {Small::kScalarE1, Large::kStep3, Special::kBoth, false},
    // At either side of a block's end, and of 4096.
    {Small::kLastBelowBlock, Large::kStep3, Special::kNone, true},
    {Small::kLastAtBlock, Large::kStep3, Special::kNone, true},
    {Small::kLastBelowBlock, Large::kSeveralRuns, Special::kNone, false},
    {Small::kLastAtBlock, Large::kSeveralRuns, Special::kNone, false, false},
    {Small::kAcross4096, Large::kEachBlockOne, Special::kBoth, false},
    // Blades anywhere in the id range, with every kind of large operand.
    {Small::kScalarBit31, Large::kStep3, Special::kBoth, true},
    {Small::kScalarBit31, Large::kHalfBit31, Special::kNone, false},
    {Small::kScalarBit20, Large::kEachBlockOne, Special::kBoth, false},
    {Small::kScalarBit20, Large::kRandom32, Special::kNone, true},
    {Small::kLowsAndBit31, Large::kHalfBit31, Special::kBoth, false},
    {Small::kLowsAndBit31, Large::kRandom32, Special::kNone, true},
    {Small::kBit31Pair, Large::kMixed, Special::kBoth, false},
    {Small::kBit31Pair, Large::kSeveralRuns, Special::kNone, false, false},
    {Small::kThreeGroups, Large::kRandom32, Special::kBoth, false},
    {Small::kThreeGroups, Large::kStep3, Special::kNone, true},
    {Small::kTopIds, Large::kBlockEdges, Special::kBoth, false},
    {Small::kTopIds, Large::kEachBlockOne, Special::kNone, true},
    // One blade: every id one term, in order but within blocks of 64 ids.
    {Small::kOneBlade, Large::kEachBlockOne, Special::kBoth, true},
    {Small::kOneBlade, Large::kStep3, Special::kBoth, false},
    {Small::kOneBlade, Large::kSeveralRuns, Special::kNone, false},
    {Small::kOneBlade, Large::kRandom32, Special::kLarge, false},
};

/// True when a product of x and y is summed block by block: one operand of
/// a few blocks, the product reaching beyond the algebra, more than a few
/// pairs, and a large operand of one run unless the small one lies in block 0.
template <class MV>
bool OnTheBlockPath(const MV& x, const MV& y) {
  return Mvx::GA::Detail::ChooseBlockSide(x, y) != Mvx::GA::Detail::BlockSide::kNone &&
         x.GetBladeCount() * y.GetBladeCount() >= Mvx::GA::Detail::kIndexedPairThreshold<MV>;
}

/// The small and the large operand of a row; false when the algebra has no such large shape.
template <class MV>
bool RowOperands(const CRow& row, std::mt19937_64& rng, MV& small, MV& large, std::string& name) {
  const CShape small_shape = SmallShape<MV>(row.small);
  const CShape large_shape = LargeShape<MV>(row.large, rng);
  if (large_shape.ids.empty()) return false;
  small = Filled<MV>(small_shape, row.special == Special::kSmall || row.special == Special::kBoth, rng);
  large = Filled<MV>(large_shape, row.special == Special::kLarge || row.special == Special::kBoth, rng);
  name = small_shape.name + " with " + large_shape.name +
         (row.special == Special::kNone
              ? ""
              : ", special values in the " + std::string(row.special == Special::kSmall   ? "small"
                                                         : row.special == Special::kLarge ? "large"
                                                                                          : "both"));
  if (large_shape.random_order) {
    EXPECT_GT(large.GetRunCount(), 1u) << name;
  }
  return true;
}

/// R's entries before the kernel: ids below the large operand's first block;
/// inside its blocks ids r ^ s of its blades r and the small operand's s
/// (where the kernel's terms land) and others; ids beyond its last block.
/// Values 0 when `zeros` (the R += forms with both flags J-sign all of R
/// afterwards, so they take no other), random otherwise, a NaN, 0 and a
/// stored negligible value among them.
template <class MV>
MV PriorResult(const MV& small, const MV& large, bool zeros, std::mt19937_64& rng) {
  using T = typename MV::Coefficient;
  constexpr unsigned B = kB<MV>;
  const std::vector<std::pair<BladeId, T>> small_entries(small.begin(), small.end());
  const BladeId below = (large.begin()->first >> B) << B;
  const BladeId last_block = large.GetLastId() >> B;
  std::vector<BladeId> ids;
  for (BladeId k = 0; k < below && ids.size() < 8; k += 1 + below / 8) ids.push_back(k);
  std::size_t n = 0;
  for (const auto& [k, v] : large) {
    if (n % 3 == 0) ids.push_back(k ^ small_entries[rng() % small_entries.size()].first);
    if (n % 7 == 0) ids.push_back(k ^ static_cast<BladeId>(rng() % (BladeId{1} << B)));
    ++n;
  }
  if (last_block < (BladeId{0xFFFFFFFF} >> B)) {
    for (const BladeId k : {(last_block + 1) << B, BladeId{0xFFFFFFFF}}) ids.push_back(k);
  }
  ids = Ascending(ids);
  MV prior;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    T value = RandomValue<T>(rng);
    if constexpr (std::is_floating_point_v<T>) {
      if (i % 11 == 3) value = std::bit_cast<double>(std::uint64_t{0x7FF8000000000005});
      if (i % 11 == 7) value = 1e-13;
    }
    if (i % 13 == 5) value = T{0};
    prior.AppendAscending(ids[i], zeros ? T{0} : value);
  }
  return prior;
}

// --- Every kernel against its definition -------------------------------------

/// Every kernel on every row in both operand orders, bit for bit against its
/// definition: into an empty R, or (`prior`) the R += kernels into an R that
/// holds entries, against the definition started from a copy of R.
template <class MV>
void ExpectKernelsFollowTheirDefinition(bool prior) {
  const auto references = ReferenceKernels<MV>();
  std::mt19937_64 rng(MV::Blade::kVectorSpaceDim + (prior ? 100 : 0));
  int most_terms = 0;
  for (const CRow& row : kRows) {
    if (prior && !row.prior) continue;
    MV small, large;
    std::string row_name;
    if (!RowOperands(row, rng, small, large, row_name)) continue;
    ASSERT_EQ(OnTheBlockPath(small, large), row.on_blocks) << row_name;
    for (const auto& kernel : MvxTest::KernelCases<MV>()) {
      const auto reference = references.find(kernel.name);
      ASSERT_NE(reference, references.end()) << kernel.name << " has no definition here";
      if (prior && reference->second.form != RForm::kAddsTo) continue;
      for (const bool small_first : {true, false}) {
        SCOPED_TRACE(kernel.name + ", " + row_name + (small_first ? ", small x large" : ", large x small"));
        const MV& x = small_first ? small : large;
        const MV& y = small_first ? large : small;
        MV r = prior ? PriorResult(small, large, kernel.signs_r, rng) : MV();
        CReferenceResult<MV> expected(r);
        reference->second.run(expected, x, y);
        kernel.run(r, x, y);
        expected.ExpectHeldBy(r);
        if (row.special == Special::kNone) most_terms = std::max(most_terms, expected.MostTerms());
      }
    }
  }
  // Sums of several terms (R's own value counting as none), whose rounding shows their order.
  EXPECT_GE(most_terms, 3);
}

// --- The modular product ---------------------------------------------------------

/// The half-space residue of an exact value, m >= 1.
inline std::int64_t Residue(__int128 value, std::int64_t m) {
  auto r = static_cast<std::int64_t>(value % m);
  if (r < 0) r += m;
  return r > m / 2 ? r - m : r;
}

using ModEntries = std::vector<std::pair<BladeId, std::int64_t>>;

/// a b modulo m by its definition: each coefficient the residue of the exact
/// sum of sign(i, j) x y over the pairs that land on its blade, zero residues
/// left out; with m = 0 that sum modulo 2^64 (the plain product).
inline ModEntries ExactProductMod(const MV10& a, const MV10& b, std::int64_t m) {
  std::map<BladeId, __int128> sums;  // for m >= 1 a sum of residues, each below 2^32
  for (const auto& [i, x] : a) {
    for (const auto& [j, y] : b) {
      const __int128 term = static_cast<__int128>(PairCountSign<10>(i, j)) * x * y;
      __int128& sum = sums[i ^ j];
      if (m == 0) {
        sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(sum) + static_cast<std::uint64_t>(term));
      } else {
        sum += term % m;
      }
    }
  }
  ModEntries result;
  for (const auto& [k, sum] : sums) {
    const std::int64_t value = m == 0 ? static_cast<std::int64_t>(sum) : Residue(sum, m);
    if (value != 0) result.emplace_back(k, value);
  }
  return result;
}

/// Left factors anywhere in the int64 range, the ends among them; right
/// factors within what the product allows, |y| floor(m / 2) < 2^63, near that
/// bound or (`small_right`) small, so that the sums fit int64 or do not.
class CModularValues {
 public:
  CModularValues(std::int64_t m, bool small_right, std::uint64_t seed)
      : bound_(m / 2 <= 1 ? kMax : kMax / (m / 2)), small_right_(small_right), rng_(seed) {}

  MV10 Left(const CShape& shape) {
    const std::int64_t ends[] = {kMin, kMin + 1, kMax, kMax - 1, -1, 0};
    Entries entries;
    for (std::size_t n = 0; n < shape.ids.size(); ++n) {
      entries.emplace_back(shape.ids[n], n % 3 == 0 ? ends[(n / 3) % 6] : static_cast<std::int64_t>(rng_()));
    }
    return Built(shape, entries);
  }

  MV10 Right(const CShape& shape) {
    Entries entries;
    for (std::size_t n = 0; n < shape.ids.size(); ++n) {
      std::int64_t y = 0;
      if (small_right_) {
        y = static_cast<std::int64_t>(rng_() % 2001) - 1000;
      } else if (n % 2 == 0) {
        y = bound_ - static_cast<std::int64_t>(rng_() % 3);
      } else {
        y = static_cast<std::int64_t>(rng_() % static_cast<std::uint64_t>(bound_));
      }
      entries.emplace_back(shape.ids[n], rng_() % 2 ? y : -y);
    }
    return Built(shape, entries);
  }

 private:
  using Entries = std::vector<std::pair<BladeId, std::int64_t>>;

  /// Set in the shape's order.
  MV10 Built(const CShape& shape, Entries& entries) {
    if (shape.random_order) std::shuffle(entries.begin(), entries.end(), rng_);
    return MvxTest::Built<MV10>(entries);
  }

  std::int64_t bound_;
  bool small_right_;
  std::mt19937_64 rng_;
};

// The check's instances, one source each.
extern template void ExpectKernelsFollowTheirDefinition<MV4>(bool prior);
extern template void ExpectKernelsFollowTheirDefinition<MVD10>(bool prior);
extern template void ExpectKernelsFollowTheirDefinition<MV10>(bool prior);
extern template void ExpectKernelsFollowTheirDefinition<MVD12>(bool prior);

}  // namespace MvxTest::BlockProducts
