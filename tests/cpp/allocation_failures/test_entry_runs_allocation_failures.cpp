// The coefficient store when memory runs out. A replaced operator new fails
// the n-th allocation made inside the store's operations, for every n that a
// sequence of insertions, erasures, copies and prunes reaches; after each
// operation the store is compared with a std::map given the same operations:
// an insertion or copy that threw is not done at all, an erasure or prune is
// done and never throws, and the runs are consistent. The replacement holds
// for the whole program, hence a program of its own; it allocates with malloc
// and frees with free, so under AddressSanitizer, which replaces operator new
// itself, this one takes its place and the sanitizer still sees every block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "mvx/core/entry_runs.hpp"

namespace {

/// The failure injection. Allocations made while armed are numbered from 1,
/// and the one numbered fail_at (0: none) throws std::bad_alloc. Constant
/// initialised, as allocations begin before main.
struct CInjection {
  bool armed = false;
  std::size_t count = 0;
  std::size_t fail_at = 0;
  bool failed = false;   // allocation fail_at has thrown
  std::size_t live = 0;  // blocks allocated and not yet freed, armed or not
};
constinit CInjection injection;

void* Allocate(std::size_t size) {
  if (injection.armed && ++injection.count == injection.fail_at) {
    injection.failed = true;
    throw std::bad_alloc();
  }
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
      ++injection.live;
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Free(void* block) noexcept {
  if (block == nullptr) return;
  --injection.live;
  std::free(block);
}

/// Arms the injection for the operation in its scope.
class CArmed {
 public:
  CArmed() { injection.armed = true; }
  ~CArmed() { injection.armed = false; }
  CArmed(const CArmed&) = delete;
  CArmed& operator=(const CArmed&) = delete;
};

}  // namespace

// Every form but the aligned ones, which nothing here calls (no type of the
// store is over-aligned) and which keep the library's pair of their own.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }

namespace {

using Mvx::GA::BladeId;
using Reference = std::map<BladeId, double>;
using Entries = std::vector<std::pair<BladeId, double>>;

static_assert(alignof(std::pair<BladeId, double>) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

enum class EStep {
  kInsert,      // InsertOrCombine, adding to a stored value
  kAppend,      // above every stored id
  kErase,       // a stored id, or one erased before
  kPrune,       // EraseIf: every stored 0
  kCopy,        // copy construction; the copy then takes the store's place
  kCopyAssign,  // onto a second store, which holds an earlier state
};

struct CStep {
  EStep kind;
  BladeId id = 0;
  double value = 0;
};

/// Grows a store to about 10 run sizes of entries at random ids, which splits
/// runs on insertion and on erasure, then erases every id in random order,
/// which merges them; appends, prunes and copies on the way. Some values and
/// sums are 0, for the prunes.
std::vector<CStep> Script(std::size_t run_size) {
  std::mt19937 rng(static_cast<std::uint32_t>(run_size));
  const auto value = [&rng] { return static_cast<double>(static_cast<int>(rng() % 7) - 3); };
  std::vector<CStep> steps;
  std::vector<BladeId> ids;
  BladeId above = 1u << 20;  // the ids of the insertions stay below
  for (std::size_t i = 0; i < 10 * run_size + 4; ++i) {
    const auto id = static_cast<BladeId>(rng() % 4096);
    steps.push_back({EStep::kInsert, id, value()});
    ids.push_back(id);
    if (i % 5 == 4) steps.push_back({EStep::kErase, ids[rng() % ids.size()]});
    if (i % 7 == 6) steps.push_back({EStep::kCopy});
    if (i % 9 == 8) {
      steps.push_back({EStep::kAppend, above, value()});
      ids.push_back(above++);
    }
    if (i % 11 == 10) steps.push_back({EStep::kCopyAssign});
    if (i % 13 == 12) steps.push_back({EStep::kPrune});
  }
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    steps.push_back({EStep::kErase, ids[i]});
    if (i % 6 == 5) steps.push_back({EStep::kCopy});
    if (i % 8 == 7) steps.push_back({EStep::kPrune});
    if (i % 10 == 9) steps.push_back({EStep::kCopyAssign});
  }
  return steps;
}

/// Whether the passes reached what is under test.
struct CCoverage {
  bool insertion_threw = false;
  bool copy_threw = false;               // construction or assignment
  bool erasure_failed_to_split = false;  // and erased in place
  bool merge_failed = false;             // and kept the runs
  bool back_to_one_run = false;          // an erasure left one run of several
};

/// The store holds exactly `expected`, in runs that walk, count and find it.
template <std::size_t kRunSize>
void ExpectHolds(const Mvx::GA::CEntryRuns<double, kRunSize>& store, const Reference& expected) {
  const Entries entries(expected.begin(), expected.end());
  ASSERT_EQ(store.size(), expected.size());
  ASSERT_EQ(store.empty(), expected.empty());
  ASSERT_EQ(Entries(store.begin(), store.end()), entries);
  std::vector<Entries> runs;
  store.ForEachRun([&runs](auto run) { runs.emplace_back(run.begin(), run.end()); });
  ASSERT_FALSE(runs.empty());
  ASSERT_EQ(runs.front().empty(), expected.empty()) << "run 0 is empty only in an empty store";
  Entries walked;
  for (const Entries& run : runs) {
    ASSERT_EQ(run.empty(), expected.empty()) << "an empty run";
    walked.insert(walked.end(), run.begin(), run.end());
  }
  ASSERT_EQ(walked, entries) << "the runs, one after the other";
  ASSERT_EQ(store.GetRunCount(), expected.empty() ? 0 : runs.size());
  ASSERT_EQ(store.HasSeveralRuns(), store.GetRunCount() > 1);
  // Each stored id is found in its run, and the ids next to it, which lie
  // between entries or runs, are found when stored.
  for (const auto& [k, v] : expected) {
    const double* found = store.Find(k);
    ASSERT_NE(found, nullptr) << k;
    ASSERT_EQ(*found, v) << k;
    for (const BladeId next : {k - 1, k + 1}) {
      ASSERT_EQ(store.Find(next) != nullptr, expected.contains(next)) << next;
    }
  }
}

/// One pass of the script in which allocation `fail_at` fails (0: none).
template <std::size_t kRunSize>
void RunScript(const std::vector<CStep>& steps, std::size_t fail_at, CCoverage& coverage) {
  using Runs = Mvx::GA::CEntryRuns<double, kRunSize>;
  Runs store;
  Reference reference;
  // The second store starts in several runs.
  Runs other;
  Reference other_reference;
  for (BladeId k = 3 * kRunSize; k > 0; --k) {
    other.InsertOrCombine(k, 1.0, [](double a, double) { return a; });
    other_reference[k] = 1.0;
  }
  ASSERT_GT(other.GetRunCount(), 1u);
  const auto add = [](double stored, double added) { return stored + added; };
  const auto zero = [](const auto& entry) { return entry.second == 0; };
  injection.count = 0;
  injection.fail_at = fail_at;
  injection.failed = false;
  for (const CStep& step : steps) {
    const bool failed_before = injection.failed;
    const std::size_t size_before = store.size();
    const std::size_t runs_before = store.GetRunCount();
    std::optional<Runs> copy;
    bool threw = false;
    {
      const CArmed armed;
      try {
        switch (step.kind) {
          case EStep::kInsert:
            store.InsertOrCombine(step.id, step.value, add);
            break;
          case EStep::kAppend:
            store.Append(step.id, step.value);
            break;
          case EStep::kErase:
            store.Erase(step.id);
            break;
          case EStep::kPrune:
            store.EraseIf(zero);
            break;
          case EStep::kCopy:
            copy.emplace(store);
            break;
          case EStep::kCopyAssign:
            other = store;
            break;
        }
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    const bool failed = injection.failed && !failed_before;
    ASSERT_TRUE(failed || !threw) << "std::bad_alloc without a failing allocation";
    switch (step.kind) {
      case EStep::kInsert:
        if (!threw) reference[step.id] += step.value;
        coverage.insertion_threw |= threw;
        break;
      case EStep::kAppend:
        if (!threw) reference[step.id] = step.value;
        break;
      case EStep::kErase:
      case EStep::kPrune:
        ASSERT_FALSE(threw) << (step.kind == EStep::kErase ? "an erasure" : "a prune")
                            << " let std::bad_alloc escape";
        if (step.kind == EStep::kErase) {
          reference.erase(step.id);
        } else {
          std::erase_if(reference, zero);
        }
        break;
      case EStep::kCopy:
        coverage.copy_threw |= threw;
        if (!threw) {
          ASSERT_NO_FATAL_FAILURE(ExpectHolds(*copy, reference)) << "the copy";
          store = std::move(*copy);
        }
        break;
      case EStep::kCopyAssign:
        coverage.copy_threw |= threw;
        if (!threw) other_reference = reference;
        ASSERT_NO_FATAL_FAILURE(ExpectHolds(other, other_reference)) << "the store assigned to";
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, reference));
    if (store.size() < size_before) {
      // Erasures merge the runs once they fit one, unless memory for it failed.
      if (store.size() <= kRunSize && store.HasSeveralRuns()) {
        ASSERT_TRUE(failed) << "several runs of " << store.size() << " entries after an erasure";
        coverage.merge_failed = true;
      } else if (failed) {
        coverage.erasure_failed_to_split = true;
      }
      if (runs_before > 1 && store.GetRunCount() == 1) coverage.back_to_one_run = true;
    }
  }
  ASSERT_TRUE(store.empty());
  ASSERT_EQ(injection.failed, fail_at != 0) << "allocation " << fail_at << " not reached";
}

/// Run sizes small enough that a few dozen entries split and merge runs.
template <class RunSize>
class EntryRunsOutOfMemory : public testing::Test {};
using RunSizes =
    testing::Types<std::integral_constant<std::size_t, 1>, std::integral_constant<std::size_t, 2>,
                   std::integral_constant<std::size_t, 3>, std::integral_constant<std::size_t, 4>>;
TYPED_TEST_SUITE(EntryRunsOutOfMemory, RunSizes);

TYPED_TEST(EntryRunsOutOfMemory, EveryFailingAllocationLeavesTheStepDoneOrNotDone) {
  constexpr std::size_t kRunSize = TypeParam::value;
  const std::vector<CStep> steps = Script(kRunSize);
  CCoverage coverage;
  {
    SCOPED_TRACE("no failing allocation");
    ASSERT_NO_FATAL_FAILURE(RunScript<kRunSize>(steps, 0, coverage));
  }
  const std::size_t allocations = injection.count;
  ASSERT_GT(allocations, 0u);
  for (std::size_t fail_at = 1; fail_at <= allocations; ++fail_at) {
    const std::size_t live = injection.live;
    {
      SCOPED_TRACE(testing::Message() << "allocation " << fail_at << " of " << allocations << " fails");
      ASSERT_NO_FATAL_FAILURE(RunScript<kRunSize>(steps, fail_at, coverage));
    }
    ASSERT_EQ(injection.live, live) << "blocks left allocated when allocation " << fail_at << " failed";
  }
  EXPECT_TRUE(coverage.insertion_threw);
  EXPECT_TRUE(coverage.copy_threw);
  EXPECT_TRUE(coverage.erasure_failed_to_split);
  // Several runs of one entry each hold two entries or more: none merges.
  if (kRunSize > 1) {
    EXPECT_TRUE(coverage.merge_failed);
    EXPECT_TRUE(coverage.back_to_one_run);
  }
}

}  // namespace
