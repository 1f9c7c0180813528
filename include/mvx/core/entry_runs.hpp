#pragma once
/// The coefficient store of a multivector: (blade id, value) entries, one per
/// id, ascending by unsigned id, kept in sorted runs.
///
/// Run 0 is a plain vector; it is all there is while the entries were built
/// in ascending order, assigned in bulk or are few (at most kRunSize), so a
/// multivector that fits its algebra is one contiguous array and holds
/// nothing else on the heap. An insertion or erasure inside a run of
/// 2 kRunSize entries or more first splits that run into runs of kRunSize to
/// 2 kRunSize - 1 entries, held after run 0 together with their first ids.
/// Appending above the last id of a run only grows it, so every split is
/// paid for by the appends or the bulk assignment that made the run, and an
/// ascending build stays one run.
///
/// With r runs a lookup is two binary searches, O(log r + log kRunSize); an
/// insertion or erasure adds a move of fewer than 2 kRunSize entries and,
/// amortised, a share of r / kRunSize of a move of the run list. Once
/// erasures leave kRunSize entries or fewer the runs merge back into one.
///
/// The members for one run are defined in the class, short enough to be
/// inlined wherever a multivector is used; those for several runs after it.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "mvx/core/blade.hpp"

namespace Mvx::GA {

template <class T, std::size_t kRunSize>
class CEntryRuns {
  static_assert(kRunSize >= 1);

 public:
  using Entry = std::pair<BladeId, T>;
  using Container = std::vector<Entry>;
  using Run = std::span<const Entry>;

 private:
  /// A run after run 0, with its first id for the search; never empty.
  struct CRun {
    BladeId first;
    Container entries;
  };
  /// The runs after run 0 (at least one) and their number of entries.
  struct CFurther {
    std::vector<CRun> runs;
    std::size_t size = 0;
  };

 public:
  /// Walks the entries of every run in turn, in ascending id order. Reaching
  /// the end of a run moves on to the next one at once, so an iterator is at
  /// the end exactly when it stands at the end of its run: over one run the
  /// walk costs what a walk over a vector does.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    const_iterator() = default;

    reference operator*() const { return *entry_; }
    pointer operator->() const { return entry_; }
    const_iterator& operator++() {
      if (++entry_ == run_end_) [[unlikely]] {
        EnterNextRun();
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    /// Iterators at the end are all equal (one past a run's last entry may be
    /// the first entry of another run, so it is never compared as an entry).
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      const bool a_at_end = a.entry_ == a.run_end_;
      const bool b_at_end = b.entry_ == b.run_end_;
      return a_at_end || b_at_end ? a_at_end == b_at_end : a.entry_ == b.entry_;
    }

   private:
    friend class CEntryRuns;
    const_iterator(const Container& first, const CFurther* further)
        : entry_(first.data()), run_end_(first.data() + first.size()) {
      if (further != nullptr) {
        next_run_ = further->runs.data();
        runs_end_ = next_run_ + further->runs.size();
      }
    }
    void EnterNextRun();

    const Entry* entry_ = nullptr;
    const Entry* run_end_ = nullptr;
    const CRun* next_run_ = nullptr;
    const CRun* runs_end_ = nullptr;
  };

  CEntryRuns() = default;
  CEntryRuns(const CEntryRuns& other)
      : first_(other.first_), further_(other.further_ ? CopyOfFurther(other) : nullptr) {}
  CEntryRuns& operator=(const CEntryRuns& other) {
    if (this == &other) return *this;
    if (other.further_ || further_) [[unlikely]] {
      CopyAssignRuns(other);
      return *this;
    }
    first_ = other.first_;
    return *this;
  }
  CEntryRuns(CEntryRuns&& other) noexcept
      : first_(std::move(other.first_)), further_(std::exchange(other.further_, nullptr)) {}
  CEntryRuns& operator=(CEntryRuns&& other) noexcept {
    if (this != &other) {
      ReleaseFurther();
      first_ = std::move(other.first_);
      further_ = std::exchange(other.further_, nullptr);
    }
    return *this;
  }
  ~CEntryRuns() { ReleaseFurther(); }

  std::size_t size() const {
    if (further_) [[unlikely]] {
      return first_.size() + further_->size;
    }
    return first_.size();
  }
  bool empty() const { return first_.empty(); }
  const_iterator begin() const { return const_iterator(first_, further_); }
  const_iterator end() const { return const_iterator(); }

  /// The number of runs (0 when empty).
  std::size_t GetRunCount() const {
    if (further_) [[unlikely]] {
      return 1 + further_->runs.size();
    }
    return first_.empty() ? 0 : 1;
  }
  /// True when the entries are kept in more than one run.
  bool HasSeveralRuns() const { return further_ != nullptr; }
  /// Run 0, which holds every entry unless HasSeveralRuns().
  Run GetFirstRun() const { return first_; }

  /// Calls visit(Run) for each run in ascending order, run 0 first even when empty.
  template <class Visit>
  void ForEachRun(Visit&& visit) const {
    visit(Run(first_));
    if (further_) [[unlikely]] {
      for (const CRun& run : further_->runs) visit(Run(run.entries));
    }
  }

  /// All entries as one vector (a copy).
  Container Copy() const {
    if (further_) [[unlikely]] {
      return CopyRuns();
    }
    return first_;
  }

  /// The entry of the highest id; the store must not be empty.
  const Entry& back() const {
    if (further_) [[unlikely]] {
      return further_->runs.back().entries.back();
    }
    return first_.back();
  }

  /// The stored value of blade k, or nullptr.
  const T* Find(BladeId k) const {
    const Container& run = further_ ? RunAt(RunIndexFor(k)) : first_;
    const auto it = LowerBound(run, k);
    return (it != run.end() && it->first == k) ? &it->second : nullptr;
  }

  /// Inserts (k, value) when k has no entry; otherwise the stored value v
  /// becomes combine(v, value).
  template <class Combine>
  void InsertOrCombine(BladeId k, T value, Combine combine) {
    if (further_ || first_.size() >= kSplitSize) [[unlikely]] {
      InsertOrCombineInRuns(k, value, combine);
      return;
    }
    const auto it = LowerBound(first_, k);
    if (it != first_.end() && it->first == k) {
      it->second = combine(it->second, value);
    } else {
      first_.insert(it, Entry{k, value});
    }
  }

  /// Erases the entry of blade k, if any.
  void Erase(BladeId k) {
    if (further_ || first_.size() >= kSplitSize) [[unlikely]] {
      EraseInRuns(k);
      return;
    }
    const auto it = LowerBound(first_, k);
    if (it != first_.end() && it->first == k) first_.erase(it);
  }

  /// Erases every entry; run 0 keeps its storage.
  void Clear() {
    first_.clear();
    ReleaseFurther();
  }

  /// Appends an entry whose id is above every stored id.
  void Append(BladeId k, T value) {
    if (further_) [[unlikely]] {
      further_->runs.back().entries.emplace_back(k, value);
      ++further_->size;
      return;
    }
    first_.emplace_back(k, value);
  }

  /// Replaces all entries by `entries`, strictly ascending by id, as one run.
  void Assign(Container&& entries) {
    ReleaseFurther();
    first_ = std::move(entries);
  }

  /// Hands all entries over as one vector, leaving the store empty.
  Container Take() {
    if (further_) [[unlikely]] {
      Container all = CopyRuns();
      Clear();
      return all;
    }
    return std::exchange(first_, Container{});
  }

  /// Sets every value v of blade k to transform(k, v).
  template <class Transform>
  void TransformValues(Transform&& transform) {
    for (auto& [k, v] : first_) v = transform(k, v);
    if (further_) [[unlikely]] {
      for (CRun& run : further_->runs) {
        for (auto& [k, v] : run.entries) v = transform(k, v);
      }
    }
  }

  /// Erases every entry for which erase(entry) is true.
  template <class Predicate>
  void EraseIf(Predicate&& erase) {
    std::erase_if(first_, erase);
    if (further_) [[unlikely]] {
      EraseInRunsIf(erase);
    }
  }

 private:
  static constexpr std::size_t kSplitSize = 2 * kRunSize;

  template <class Entries>
  static auto LowerBound(Entries& run, BladeId k) {
    return std::lower_bound(run.begin(), run.end(), k,
                            [](const Entry& e, BladeId id) { return e.first < id; });
  }

  /// Frees the further runs, if any.
  void ReleaseFurther() {
    if (further_) [[unlikely]] {
      FreeFurther();
    }
  }

  // Several runs (defined below). The entry points from the members above
  // are kept out of line, so that those stay as short as for one vector.
  std::size_t RunIndexFor(BladeId k) const;
  Container& RunAt(std::size_t index);
  const Container& RunAt(std::size_t index) const;
  [[gnu::noinline]] Container CopyRuns() const;
  [[gnu::noinline]] static CFurther* CopyOfFurther(const CEntryRuns& other);
  [[gnu::noinline]] void CopyAssignRuns(const CEntryRuns& other);
  template <class Combine>
  [[gnu::noinline]] void InsertOrCombineInRuns(BladeId k, T value, Combine combine);
  [[gnu::noinline]] void EraseInRuns(BladeId k);
  template <class Predicate>
  [[gnu::noinline]] void EraseInRunsIf(Predicate& erase);
  void Split(std::size_t index);
  void TakeNextRunAsFirst();
  void MergeIfFew();
  [[gnu::noinline]] void FreeFurther();

  Container first_;              // run 0
  CFurther* further_ = nullptr;  // owned: the runs after it, ascending; null when there are none
};

/// At the end of a run: into the next one, if there is one.
template <class T, std::size_t kRunSize>
void CEntryRuns<T, kRunSize>::const_iterator::EnterNextRun() {
  if (next_run_ == runs_end_) return;
  entry_ = next_run_->entries.data();
  run_end_ = entry_ + next_run_->entries.size();
  ++next_run_;
}

/// The run that holds k or would take it: the last whose first id is at most
/// k, run 0 when there is none. Index 0 is run 0, i > 0 further run i - 1.
template <class T, std::size_t kRunSize>
std::size_t CEntryRuns<T, kRunSize>::RunIndexFor(BladeId k) const {
  if (!further_) return 0;
  const std::vector<CRun>& runs = further_->runs;
  const auto after = std::upper_bound(runs.begin(), runs.end(), k,
                                      [](BladeId id, const CRun& run) { return id < run.first; });
  return static_cast<std::size_t>(after - runs.begin());
}

template <class T, std::size_t kRunSize>
auto CEntryRuns<T, kRunSize>::RunAt(std::size_t index) -> Container& {
  return index == 0 ? first_ : further_->runs[index - 1].entries;
}

template <class T, std::size_t kRunSize>
auto CEntryRuns<T, kRunSize>::RunAt(std::size_t index) const -> const Container& {
  return index == 0 ? first_ : further_->runs[index - 1].entries;
}

template <class T, std::size_t kRunSize>
auto CEntryRuns<T, kRunSize>::CopyRuns() const -> Container {
  Container all;
  all.reserve(size());
  ForEachRun([&all](Run run) { all.insert(all.end(), run.begin(), run.end()); });
  return all;
}

template <class T, std::size_t kRunSize>
auto CEntryRuns<T, kRunSize>::CopyOfFurther(const CEntryRuns& other) -> CFurther* {
  return new CFurther(*other.further_);
}

template <class T, std::size_t kRunSize>
void CEntryRuns<T, kRunSize>::CopyAssignRuns(const CEntryRuns& other) {
  std::unique_ptr<CFurther> further(other.further_ ? CopyOfFurther(other) : nullptr);
  first_ = other.first_;
  ReleaseFurther();
  further_ = further.release();
}

template <class T, std::size_t kRunSize>
template <class Combine>
void CEntryRuns<T, kRunSize>::InsertOrCombineInRuns(BladeId k, T value, Combine combine) {
  std::size_t index = RunIndexFor(k);
  auto it = LowerBound(RunAt(index), k);
  if (it != RunAt(index).end() && it->first == k) {
    it->second = combine(it->second, value);
    return;
  }
  if (it != RunAt(index).end() && RunAt(index).size() >= kSplitSize) {
    Split(index);
    index = RunIndexFor(k);
    it = LowerBound(RunAt(index), k);
  }
  RunAt(index).insert(it, Entry{k, value});
  if (index != 0) ++further_->size;
}

template <class T, std::size_t kRunSize>
void CEntryRuns<T, kRunSize>::EraseInRuns(BladeId k) {
  std::size_t index = RunIndexFor(k);
  auto it = LowerBound(RunAt(index), k);
  if (it == RunAt(index).end() || it->first != k) return;
  if (RunAt(index).size() >= kSplitSize && it + 1 != RunAt(index).end()) {
    // Without memory for the split the entry is erased in place.
    try {
      Split(index);
      index = RunIndexFor(k);
      it = LowerBound(RunAt(index), k);
    } catch (const std::bad_alloc&) {
    }
  }
  RunAt(index).erase(it);
  if (index == 0) {
    if (first_.empty() && further_) TakeNextRunAsFirst();
  } else {
    --further_->size;
    CRun& run = further_->runs[index - 1];
    if (!run.entries.empty()) {
      run.first = run.entries.front().first;
    } else {
      further_->runs.erase(further_->runs.begin() + static_cast<std::ptrdiff_t>(index - 1));
      if (further_->runs.empty()) FreeFurther();
    }
  }
  MergeIfFew();
}

template <class T, std::size_t kRunSize>
template <class Predicate>
void CEntryRuns<T, kRunSize>::EraseInRunsIf(Predicate& erase) {
  std::size_t size = 0;
  for (CRun& run : further_->runs) {
    std::erase_if(run.entries, erase);
    if (!run.entries.empty()) run.first = run.entries.front().first;
    size += run.entries.size();
  }
  further_->size = size;
  std::erase_if(further_->runs, [](const CRun& run) { return run.entries.empty(); });
  if (further_->runs.empty()) {
    FreeFurther();
  } else if (first_.empty()) {
    TakeNextRunAsFirst();
  }
  MergeIfFew();
}

/// Splits run `index` (2 kRunSize entries or more) into runs of kRunSize, the
/// last one taking the remainder. Nothing changes when it throws.
template <class T, std::size_t kRunSize>
void CEntryRuns<T, kRunSize>::Split(std::size_t index) {
  std::unique_ptr<CFurther> created(further_ ? nullptr : new CFurther);
  CFurther& further = further_ ? *further_ : *created;
  const std::size_t pieces = RunAt(index).size() / kRunSize;
  further.runs.reserve(further.runs.size() + pieces - 1);
  Container& whole = RunAt(index);  // after the reservation, which may move the runs
  std::vector<CRun> tail;
  tail.reserve(pieces - 1);
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    const auto from = whole.begin() + static_cast<std::ptrdiff_t>(piece * kRunSize);
    const auto to = piece + 1 == pieces ? whole.end() : from + static_cast<std::ptrdiff_t>(kRunSize);
    tail.push_back(CRun{from->first, Container(from, to)});
  }
  // The first piece gets storage of its own size, so that the whole run's is freed.
  Container head(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kRunSize));
  // From here on nothing allocates.
  if (created) further_ = created.release();
  if (index == 0) further_->size += whole.size() - head.size();
  whole = std::move(head);
  further_->runs.insert(further_->runs.begin() + static_cast<std::ptrdiff_t>(index),
                        std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
}

/// Run 0 is empty: the next run takes its place.
template <class T, std::size_t kRunSize>
void CEntryRuns<T, kRunSize>::TakeNextRunAsFirst() {
  first_ = std::move(further_->runs.front().entries);
  further_->size -= first_.size();
  further_->runs.erase(further_->runs.begin());
  if (further_->runs.empty()) FreeFurther();
}

/// Merges all runs into run 0 once they hold kRunSize entries or fewer; a
/// merge is an economy, so without memory for it the runs stay as they are.
template <class T, std::size_t kRunSize>
void CEntryRuns<T, kRunSize>::MergeIfFew() {
  if (!further_ || size() > kRunSize) return;
  try {
    first_.reserve(size());
  } catch (const std::bad_alloc&) {
    return;
  }
  for (const CRun& run : further_->runs) first_.insert(first_.end(), run.entries.begin(), run.entries.end());
  FreeFurther();
}

template <class T, std::size_t kRunSize>
void CEntryRuns<T, kRunSize>::FreeFurther() {
  delete std::exchange(further_, nullptr);
}

}  // namespace Mvx::GA
