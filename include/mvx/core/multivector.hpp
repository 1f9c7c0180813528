#pragma once
/// The sparse multivector.
///
/// Coefficients are kept as (blade id, value) pairs sorted by ascending
/// unsigned id, one entry per id, in the sorted runs of CEntryRuns: one
/// contiguous vector while they fit the algebra, so iteration is ascending
/// and a lookup a binary search; lookups, insertions and erasures stay
/// logarithmic in any order beyond that. Stored zeros and negligible values
/// stay until something erases them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "mvx/core/blade.hpp"
#include "mvx/core/entry_runs.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/precision.hpp"

namespace Mvx::GA {

template <class T, class Blade>
class CDynamicMultivector;

template <class T, unsigned D, unsigned S>
class CDynamicMultivector<T, CBlade<D, S>> : public CValuePrecision<T> {
 public:
  using Coefficient = T;
  using Blade = CBlade<D, S>;
  /// Entries per run once the entries take several runs (core/entry_runs.hpp):
  /// at least 2^D, so that a multivector of the algebra's blades is one run.
  static constexpr std::size_t kRunSize = std::max<std::size_t>(Blade::kAlgebraDim, 512);
  using Entries = CEntryRuns<T, kRunSize>;
  using Entry = typename Entries::Entry;
  using Container = typename Entries::Container;
  using Run = typename Entries::Run;
  using const_iterator = typename Entries::const_iterator;
  /// Completes the algebra type, so that CBlade's checks of D and S refuse
  /// an unsupported algebra with the multivector itself.
  static_assert(sizeof(Blade) != 0);

  static constexpr int kGetValueLine = 266;
  static constexpr int kGetReverseLine = 355;
  static constexpr int kGetConjugateLine = 389;
  static constexpr int kGetGradeProjectionLine = 629;
  static constexpr int kDivisionLine = 1255;

  CDynamicMultivector() = default;
  explicit CDynamicMultivector(T precision) : CValuePrecision<T>(precision) {}

  // --- plain access -------------------------------------------------------

  std::size_t GetBladeCount() const { return coefficients_.size(); }
  bool IsEmpty() const { return coefficients_.empty(); }
  const_iterator begin() const { return coefficients_.begin(); }
  const_iterator end() const { return coefficients_.end(); }
  /// The entries in ascending id order as one vector (a copy).
  Container GetEntries() const { return coefficients_.Copy(); }

  // The entries as runs: spans of ascending entries, each above the one before.
  /// The number of runs (0 when empty).
  std::size_t GetRunCount() const { return coefficients_.GetRunCount(); }
  /// True when the entries are kept in more than one run.
  bool HasSeveralRuns() const { return coefficients_.HasSeveralRuns(); }
  /// Run 0, which holds every entry unless HasSeveralRuns().
  Run GetFirstRun() const { return coefficients_.GetFirstRun(); }
  /// Calls visit(Run) for every run in order; run 0 comes first, also when empty.
  template <class Visit>
  void ForEachRun(Visit&& visit) const {
    coefficients_.ForEachRun(std::forward<Visit>(visit));
  }

  /// The highest stored id; the multivector must not be empty.
  BladeId GetLastId() const { return coefficients_.back().first; }

  /// The stored value of blade k, or nullptr when k has no entry.
  const T* Find(BladeId k) const { return coefficients_.Find(k); }

  /// Insert-or-assign without negligible test.
  void Set(BladeId k, T value) {
    coefficients_.InsertOrCombine(k, value, [](T, T assigned) { return assigned; });
  }

  void Erase(BladeId k) { coefficients_.Erase(k); }

  void Clear() { coefficients_.Clear(); }

  /// Appends an entry whose id is above every stored id (building in order).
  void AppendAscending(BladeId k, T value) { coefficients_.Append(k, value); }

  /// Replaces all entries; `entries` must be strictly ascending by id.
  void AssignSorted(Container&& entries) { coefficients_.Assign(std::move(entries)); }

  /// Hands the entries over as one vector, leaving this multivector empty.
  Container TakeEntries() { return coefficients_.Take(); }

  /// Sets every stored value to 0; the entries stay.
  void ZeroValues() {
    coefficients_.TransformValues([](BladeId, T) { return T{0}; });
  }

  /// Multiplies every stored value by Sign::Sign<Blade>(k) of its blade k; the entries stay.
  template <class Sign>
  void ApplySigns() {
    coefficients_.TransformValues([](BladeId k, T v) { return ApplySign(Sign::template Sign<Blade>(k), v); });
  }

  // --- coefficient operations ---------------------------------------------

  /// Adds x to blade k unless x is negligible at this precision. For floating
  /// point a NaN stored value decides the bits of a NaN sum, then a NaN x (the
  /// bits x86 gives `value + x`; left to the compiler, which may swap the
  /// operands, they would follow the code around the call).
  void AddCoefficient(BladeId k, T x) {
    if (this->IsNegligible(x)) return;
    coefficients_.InsertOrCombine(k, x, [](T value, T added) {
      if constexpr (IntegerCoefficient<T>) {
        return WrapAdd(value, added);
      } else {
        return WithFirstNaN(value + added, value, added);
      }
    });
  }

  /// AddCoefficient(k, -x), the difference taken as value - x: for floating
  /// point a NaN stored value decides the bits of a NaN result, then a NaN x.
  void SubtractCoefficient(BladeId k, T x) {
    const T negated = WrapNeg(x);
    if (this->IsNegligible(negated)) return;
    coefficients_.InsertOrCombine(k, negated, [x](T value, T) {
      if constexpr (IntegerCoefficient<T>) {
        return WrapSub(value, x);
      } else {
        return WithFirstNaN(value - x, value, x);
      }
    });
  }

  /// Adds a product term to blade k (inserted when absent) without the
  /// negligible test, which the kernels make themselves; sums by Arithmetic::Add.
  template <class Arithmetic>
  void AddTermAt(BladeId k, T term) {
    coefficients_.InsertOrCombine(k, term, [](T sum, T added) { return Arithmetic::Add(sum, added); });
  }

  /// The stored value of blade k; throws when k has no entry.
  T GetValue(BladeId k) const {
    if (const T* value = Find(k)) return *value;
    ThrowAbsentBlade();
  }

  /// What GetValue throws for a blade without an entry.
  [[noreturn]] static void ThrowAbsentBlade() {
    ThrowLocated("GetValue", kGetValueLine, "Invalid blade index");
  }

  /// Erases every entry negligible at this precision (one comparison on each value).
  void Prune() {
    const T p = this->precision_;
    coefficients_.EraseIf([p](const Entry& e) { return IsNegligibleByRange(e.second, p); });
  }

  // --- whole-multivector operations ---------------------------------------

  /// Reverse: coefficients of grade 2, 3 mod 4 negated (nothing pruned).
  CDynamicMultivector GetReverse() const {
    CDynamicMultivector result =
        GuardLevel("GetReverse", kGetReverseLine, "Error reversing multivector", [this] { return *this; });
    result.coefficients_.TransformValues([](BladeId k, T v) { return ApplySign(Blade::ReverseSign(k), v); });
    return result;
  }

  /// Clifford conjugate: as the reverse with the grade of the D lowest bits.
  CDynamicMultivector GetConjugate() const {
    CDynamicMultivector result = GuardLevel("GetConjugate", kGetConjugateLine,
                                            "Error conjugating multivector", [this] { return *this; });
    result.coefficients_.TransformValues(
        [](BladeId k, T v) { return ApplySign(Blade::ConjugateSign(k), v); });
    return result;
  }

  /// <A>_grade: every stored entry whose id has `grade` set bits.
  CDynamicMultivector GetGradeProjection(int grade) const {
    return GuardLevel("GetGradeProjection", kGetGradeProjectionLine, "Error getting grade projection", [&] {
      CDynamicMultivector result(this->precision_);
      for (const auto& [k, v] : coefficients_) {
        if (std::popcount(k) == grade) result.AppendAscending(k, v);
      }
      return result;
    });
  }

  /// Every coefficient divided by `scalar` (IEEE, or truncating for integers;
  /// see SafeDivide for the integer cases that would otherwise trap).
  CDynamicMultivector operator/(const T& scalar) const {
    CDynamicMultivector result =
        GuardLevel("operator/", kDivisionLine, "Error evaluating division of multivector by scalar",
                   [this] { return *this; });
    result.coefficients_.TransformValues([&scalar](BladeId, T v) { return SafeDivide(v, scalar); });
    return result;
  }

 private:
  Entries coefficients_;
};

namespace Detail {
/// visit(mv) out of line, so that the walk of the common case is all that
/// WithEntries' caller holds.
template <class MV, class Visit>
[[gnu::noinline]] void VisitRunByRun(const MV& mv, Visit& visit) {
  visit(mv);
}
}  // namespace Detail

/// visit(entries) over the entries of `mv` in ascending id order: its one run
/// as a contiguous span in the common case, so that the walk is one over an
/// array; `mv` itself, walked run by run through its iterator, when it has
/// several runs.
template <class MV, class Visit>
[[gnu::always_inline]] inline void WithEntries(const MV& mv, Visit&& visit) {
  if (mv.HasSeveralRuns()) [[unlikely]] {
    Detail::VisitRunByRun(mv, visit);
    return;
  }
  visit(mv.GetFirstRun());
}

}  // namespace Mvx::GA
