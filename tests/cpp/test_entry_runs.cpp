// The multivector's coefficient store against a std::map given the same
// operations, and the products over operands kept in several runs against
// the same operands kept in one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mvx/core/core.hpp"
#include "mvx/modular/modular_products.hpp"
#include "tests/cpp/kernel_cases.hpp"

namespace {

using Mvx::GA::BladeId;
using MvxTest::ExpectSameEntries;
using MV4 = Mvx::GA::CDynamicMultivector<double, Mvx::GA::CBlade<4, 0>>;
using MV10 = Mvx::GA::CDynamicMultivector<std::int64_t, Mvx::GA::CBlade<10, 0>>;

/// A multivector and a std::map that receive the same operations.
template <class MV>
class CCheckedStore {
 public:
  using T = typename MV::Coefficient;

  void Set(BladeId k, T v) {
    mv_.Set(k, v);
    reference_[k] = v;
  }
  /// Integer values: the sums are exact in both coefficient types.
  void Add(BladeId k, T v) {
    mv_.AddCoefficient(k, v);
    if (v != T{0}) reference_[k] += v;
  }
  void Erase(BladeId k) {
    mv_.Erase(k);
    reference_.erase(k);
  }
  void Prune() {
    mv_.Prune();
    std::erase_if(reference_, [](const auto& entry) { return entry.second == T{0}; });
  }
  void Assign() {
    mv_.AssignSorted(typename MV::Container(reference_.begin(), reference_.end()));
    EXPECT_LE(mv_.GetRunCount(), 1u);
  }
  void Clear() {
    mv_.Clear();
    reference_.clear();
  }

  std::size_t Size() const { return reference_.size(); }
  std::vector<typename MV::Entry> Expected() const { return {reference_.begin(), reference_.end()}; }
  const MV& Multivector() const { return mv_; }
  bool SawSeveralRuns() const { return saw_several_runs_; }
  bool SawMerge() const { return saw_merge_; }

  /// The entries, the lookups and the runs against the reference.
  void Check(std::mt19937& rng) {
    ASSERT_EQ(mv_.GetBladeCount(), reference_.size());
    ASSERT_EQ(mv_.IsEmpty(), reference_.empty());
    ASSERT_EQ(std::vector<typename MV::Entry>(mv_.begin(), mv_.end()), Expected());
    ASSERT_EQ(static_cast<std::size_t>(std::distance(mv_.begin(), mv_.end())), reference_.size());
    for (const auto& [k, v] : reference_) {
      const T* found = mv_.Find(k);
      ASSERT_NE(found, nullptr) << k;
      ASSERT_EQ(*found, v);
      // The ids next to a stored one, which fall between entries or runs.
      for (const BladeId next : {k - 1, k + 1}) {
        ASSERT_EQ(mv_.Find(next) != nullptr, reference_.contains(next)) << next;
      }
    }
    for (int i = 0; i < 32; ++i) {
      const auto k = static_cast<BladeId>(rng());
      ASSERT_EQ(mv_.Find(k) != nullptr, reference_.contains(k)) << k;
    }
    CheckRuns();
  }

 private:
  /// The runs are ascending spans, above one another, none empty but an
  /// empty run 0, that together hold every entry in order; there is one run
  /// at most while the entries fit one run (in particular for 2^D or fewer).
  void CheckRuns() {
    std::vector<typename MV::Entry> walked;
    std::size_t runs = 0;
    bool first = true;
    mv_.ForEachRun([&](typename MV::Run run) {
      if (!first) {
        ASSERT_FALSE(run.empty());
      }
      first = false;
      if (run.empty()) return;
      ++runs;
      if (!walked.empty()) {
        ASSERT_LT(walked.back().first, run.front().first);
      }
      ASSERT_TRUE(std::is_sorted(run.begin(), run.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; }));
      walked.insert(walked.end(), run.begin(), run.end());
    });
    ASSERT_EQ(walked, Expected());
    ASSERT_EQ(mv_.GetRunCount(), runs);
    ASSERT_EQ(mv_.HasSeveralRuns(), runs > 1);
    if (reference_.size() <= MV::kRunSize) {
      ASSERT_LE(runs, 1u) << reference_.size() << " entries";
    }
    if (runs > 1) saw_several_runs_ = true;
    if (runs <= 1 && had_several_runs_ && !reference_.empty()) saw_merge_ = true;
    had_several_runs_ = runs > 1;
  }

  MV mv_;
  std::map<BladeId, T> reference_;
  bool saw_several_runs_ = false;
  bool had_several_runs_ = false;
  bool saw_merge_ = false;
};

/// The ids of a sequence: step i of n.
struct CIdOrder {
  std::string name;
  std::function<BladeId(std::size_t i, std::size_t n, std::mt19937& rng)> id;
};

const std::vector<CIdOrder>& IdOrders() {
  static const std::vector<CIdOrder> orders = {
      {"ascending", [](std::size_t i, std::size_t, std::mt19937&) { return static_cast<BladeId>(3 * i); }},
      {"descending",
       [](std::size_t i, std::size_t n, std::mt19937&) { return static_cast<BladeId>(3 * (n - i)); }},
      {"random",
       [](std::size_t, std::size_t n, std::mt19937& rng) { return static_cast<BladeId>(rng() % (6 * n)); }},
      // Two ascending sequences, one above the other, taking turns.
      {"interleaved", [](std::size_t i, std::size_t n,
                         std::mt19937&) { return static_cast<BladeId>(i % 2 == 0 ? i : 4 * n + i); }},
      // From both ends towards the middle.
      {"converging", [](std::size_t i, std::size_t n,
                        std::mt19937&) { return static_cast<BladeId>(i % 2 == 0 ? i : 2 * n - i); }},
      // Near the top of the id range.
      {"highest",
       [](std::size_t i, std::size_t n, std::mt19937& rng) {
         return static_cast<BladeId>(0xFFFFFFFFu - (i % 3 == 0 ? i : rng() % (4 * n)));
       }},
  };
  return orders;
}

/// Grows the store well past the size that splits runs, with assignments,
/// additions, erasures, pruning and bulk assignment mixed in, then erases
/// down to a size that merges them; the ids start at 0 and run past 2^D.
template <class MV>
void RunOrder(const CIdOrder& order, std::uint32_t seed) {
  using T = typename MV::Coefficient;
  SCOPED_TRACE(order.name);
  const std::size_t n = 6 * MV::kRunSize;
  std::mt19937 rng(seed);
  CCheckedStore<MV> store;
  std::vector<BladeId> used;
  const auto value = [&rng] { return static_cast<T>(static_cast<int>(rng() % 9) - 4); };
  for (std::size_t i = 0; i <= n; ++i) {
    const BladeId k = order.id(i, n, rng);
    const auto choice = rng() % 100;
    if (choice < 70) {
      store.Set(k, value());
    } else if (choice < 85) {
      store.Add(k, value());
    } else if (!used.empty()) {
      store.Erase(used[rng() % used.size()]);
    }
    used.push_back(k);
    if (i % 1999 == 1998) store.Prune();
    if (i == n / 2) store.Assign();
    if (i % (MV::kRunSize / 4) == 0) {
      ASSERT_NO_FATAL_FAILURE(store.Check(rng));
    }
  }
  ASSERT_NO_FATAL_FAILURE(store.Check(rng));
  std::shuffle(used.begin(), used.end(), rng);
  for (std::size_t i = 0; i < used.size() && store.Size() > MV::kRunSize / 2; ++i) {
    store.Erase(used[i]);
    if (i % 97 == 0) {
      ASSERT_NO_FATAL_FAILURE(store.Check(rng));
    }
  }
  ASSERT_NO_FATAL_FAILURE(store.Check(rng));
  EXPECT_TRUE(store.SawSeveralRuns());
  EXPECT_TRUE(store.SawMerge());
  store.Clear();
  ASSERT_NO_FATAL_FAILURE(store.Check(rng));
}

TEST(EntryRuns, EveryOrderOfOperationsMatchesAnOrderedMap) {
  for (const CIdOrder& order : IdOrders()) {
    RunOrder<MV4>(order, 1);
    RunOrder<MV10>(order, 2);
  }
}

TEST(EntryRuns, PruneMergesTheRunsOnceFewAreLeft) {
  std::mt19937 rng(3);
  CCheckedStore<MV4> store;
  for (BladeId k = 4000; k > 0; --k) store.Set(k, k % 8 == 0 ? 1.0 : 0.0);
  ASSERT_NO_FATAL_FAILURE(store.Check(rng));
  ASSERT_TRUE(store.Multivector().HasSeveralRuns());
  store.Prune();
  ASSERT_NO_FATAL_FAILURE(store.Check(rng));
  EXPECT_EQ(store.Multivector().GetRunCount(), 1u);
  EXPECT_EQ(store.Size(), 500u);
}

/// A store of the algebra's blades is one run whatever the order they came in.
template <class MV>
void ExpectOneRunForEveryBlade(std::uint32_t seed) {
  std::vector<BladeId> blades(MV::Blade::kAlgebraDim);
  for (BladeId k = 0; k < blades.size(); ++k) blades[k] = k;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 4; ++trial) {
    std::shuffle(blades.begin(), blades.end(), rng);
    MV mv;
    for (const BladeId k : blades) {
      mv.Set(k, typename MV::Coefficient{1});
      ASSERT_EQ(mv.GetRunCount(), 1u);
    }
    for (const BladeId k : blades) {
      mv.Erase(k);
      ASSERT_LE(mv.GetRunCount(), 1u);
    }
  }
}

TEST(EntryRuns, TheBladesOfTheAlgebraAreOneRunInAnyOrder) {
  ExpectOneRunForEveryBlade<MV4>(4);
  ExpectOneRunForEveryBlade<MV10>(5);
}

/// `count` ids, below and beyond 2^D, inserted from the highest down, so
/// that they end up in several runs.
template <class MV>
MV SeveralRuns(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::pair<BladeId, typename MV::Coefficient>> entries;
  for (BladeId k = 0; entries.size() < count; ++k) {
    if (k < MV::Blade::kAlgebraDim ? rng() % 2 == 0 : rng() % 5 == 0) {
      entries.emplace_back(k, static_cast<typename MV::Coefficient>(static_cast<int>(rng() % 21) - 10));
    }
  }
  std::reverse(entries.begin(), entries.end());
  MV mv = MvxTest::Built<MV>(entries);
  EXPECT_GT(mv.GetRunCount(), 2u) << count << " entries";
  return mv;
}

/// The same entries in one run.
template <class MV>
MV OneRun(const MV& mv) {
  MV copy(mv.GetPrecision());
  copy.AssignSorted(mv.GetEntries());
  EXPECT_LE(copy.GetRunCount(), 1u);
  return copy;
}

TEST(EntryRuns, CopiesAndMovesOfSeveralRunsAreIndependentValues) {
  const MV4 several = SeveralRuns<MV4>(3000, 6);
  const MV4 one = OneRun(several);
  MV4 copy = several;
  ExpectSameEntries(copy, one);
  copy.Set(1, 99.0);
  copy.Erase(several.begin()->first);
  ExpectSameEntries(several, one);
  MV4 assigned;
  assigned.Set(7, 1.0);
  assigned = several;
  ExpectSameEntries(assigned, one);
  assigned = one;  // several runs replaced by one
  ExpectSameEntries(assigned, one);
  const MV4& same = assigned;
  assigned = same;
  ExpectSameEntries(assigned, one);
  MV4 moved = std::move(copy);
  EXPECT_EQ(moved.GetBladeCount(), several.GetBladeCount());
  copy = several;  // a moved-from multivector takes a new value
  ExpectSameEntries(copy, one);
  const std::vector<MV4::Entry> walked(several.begin(), several.end());
  EXPECT_EQ(walked, one.GetEntries());
  MV4 taken = several;
  EXPECT_EQ(taken.TakeEntries(), one.GetEntries());
  EXPECT_TRUE(taken.IsEmpty());
  EXPECT_EQ(taken.GetRunCount(), 0u);
}

/// Every kernel over operands of several runs gives, bit for bit, what it
/// gives over the same operands in one run, as does a result that already
/// holds several runs.
template <class MV>
void ExpectKernelsIgnoreTheRuns(std::size_t count, std::uint32_t seed) {
  using T = typename MV::Coefficient;
  const MV several = SeveralRuns<MV>(count, seed);
  const MV one = OneRun(several);
  const MV small = MvxTest::Built<MV>({{0, T{1}}, {5, T{1}}, {6, T{-2}}, {MV::Blade::kAlgebraDim + 3, T{3}}});
  const MV pair = MvxTest::Built<MV>({{3, T{2}}, {5, T{-1}}});  // few pairs with `small`
  const MV start = SeveralRuns<MV>(count, seed + 1);
  for (const auto& kernel : MvxTest::KernelCases<MV>()) {
    SCOPED_TRACE(kernel.name);
    const auto expect_same = [&](const MV& x, const MV& y, const MV& x1, const MV& y1) {
      MV r, r1;
      kernel.run(r, x, y);
      kernel.run(r1, x1, y1);
      ExpectSameEntries(r, r1);
    };
    expect_same(several, small, one, small);
    expect_same(small, several, small, one);
    if (kernel.signs_r) continue;  // R must arrive without values
    // A result that holds several runs, with few pairs and with many.
    for (const MV* x : {&pair, &several}) {
      MV r = start;
      MV r1 = OneRun(start);
      kernel.run(r, *x, small);
      kernel.run(r1, x == &several ? one : *x, small);
      ExpectSameEntries(r, r1);
    }
  }
  ExpectSameEntries(Mvx::GA::VersorProduct(small, several), Mvx::GA::VersorProduct(small, one));
  MV pruned = several;
  pruned.Prune();
  MV pruned1 = one;
  pruned1.Prune();
  ExpectSameEntries(pruned, pruned1);
}

TEST(EntryRuns, KernelsGiveTheSameBitsOverSeveralRunsAsOverOne) {
  ExpectKernelsIgnoreTheRuns<MV4>(3000, 7);
  ExpectKernelsIgnoreTheRuns<MV10>(6000, 8);
}

TEST(EntryRuns, TheModularProductGivesTheSameOverSeveralRunsAsOverOne) {
  const MV10 several = SeveralRuns<MV10>(6000, 9);
  const MV10 one = OneRun(several);
  const MV10 small = MvxTest::Built<MV10>({{0, 1}, {5, 40}, {6, -2}, {1030, 3}});
  for (const std::int64_t m :
       {std::int64_t{0}, std::int64_t{2}, std::int64_t{97}, std::int64_t{4294967295}}) {
    SCOPED_TRACE(m);
    ExpectSameEntries(Mvx::GA::GeometricProductMod(several, small, m),
                      Mvx::GA::GeometricProductMod(one, small, m));
    ExpectSameEntries(Mvx::GA::GeometricProductMod(small, several, m),
                      Mvx::GA::GeometricProductMod(small, one, m));
  }
}

}  // namespace
