#pragma once
/// The sparse multivector.
///
/// Coefficients are kept in a flat vector of (blade id, value) pairs sorted
/// by ascending unsigned id, one entry per id: iteration is ascending, a
/// lookup is a binary search. Stored zeros and negligible values stay until
/// something erases them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mvx/core/blade.hpp"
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
  using Entry = std::pair<BladeId, T>;
  using Container = std::vector<Entry>;
  using const_iterator = typename Container::const_iterator;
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
  const Container& GetEntries() const { return coefficients_; }

  /// The stored value of blade k, or nullptr when k has no entry.
  const T* Find(BladeId k) const {
    const auto it = LowerBound(k);
    return (it != coefficients_.end() && it->first == k) ? &it->second : nullptr;
  }

  /// Insert-or-assign without negligible test.
  void Set(BladeId k, T value) {
    const auto it = LowerBound(k);
    if (it != coefficients_.end() && it->first == k) {
      it->second = value;
    } else {
      coefficients_.insert(it, Entry{k, value});
    }
  }

  void Erase(BladeId k) {
    const auto it = LowerBound(k);
    if (it != coefficients_.end() && it->first == k) coefficients_.erase(it);
  }

  void Clear() { coefficients_.clear(); }

  /// Appends an entry whose id is above every stored id (building in order).
  void AppendAscending(BladeId k, T value) { coefficients_.emplace_back(k, value); }

  /// Replaces all entries; `entries` must be strictly ascending by id.
  void AssignSorted(Container&& entries) { coefficients_ = std::move(entries); }

  /// Hands the entries over, leaving this multivector empty.
  Container TakeEntries() { return std::exchange(coefficients_, Container{}); }

  /// Sets every stored value to 0; the entries stay.
  void ZeroValues() {
    for (auto& entry : coefficients_) entry.second = T{0};
  }

  // --- coefficient operations ---------------------------------------------

  /// Adds x to blade k unless x is negligible at this precision.
  void AddCoefficient(BladeId k, T x) {
    if (!this->IsNegligible(x)) AddTermAt<CTermArithmetic<false>>(k, x);
  }

  /// Adds a product term to blade k (inserted when absent) without the
  /// negligible test, which the kernels make themselves; sums by Arithmetic::Add.
  template <class Arithmetic>
  void AddTermAt(BladeId k, T term) {
    const auto it = LowerBound(k);
    if (it != coefficients_.end() && it->first == k) {
      it->second = Arithmetic::Add(it->second, term);
    } else {
      coefficients_.insert(it, Entry{k, term});
    }
  }

  /// The stored value of blade k; throws when k has no entry.
  T GetValue(BladeId k) const {
    if (const T* value = Find(k)) return *value;
    ThrowLocated("GetValue", kGetValueLine, "Invalid blade index");
  }

  /// Erases every entry negligible at this precision (one comparison on each value).
  void Prune() {
    const T p = this->precision_;
    std::erase_if(coefficients_, [p](const Entry& e) { return IsNegligibleByRange(e.second, p); });
  }

  // --- whole-multivector operations ---------------------------------------

  /// Reverse: coefficients of grade 2, 3 mod 4 negated (nothing pruned).
  CDynamicMultivector GetReverse() const {
    CDynamicMultivector result =
        GuardLevel("GetReverse", kGetReverseLine, "Error reversing multivector", [this] { return *this; });
    for (auto& [k, v] : result.coefficients_) v = ApplySign(Blade::ReverseSign(k), v);
    return result;
  }

  /// Clifford conjugate: as the reverse with the grade of the D lowest bits.
  CDynamicMultivector GetConjugate() const {
    CDynamicMultivector result = GuardLevel("GetConjugate", kGetConjugateLine,
                                            "Error conjugating multivector", [this] { return *this; });
    for (auto& [k, v] : result.coefficients_) v = ApplySign(Blade::ConjugateSign(k), v);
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
    for (auto& entry : result.coefficients_) entry.second = SafeDivide(entry.second, scalar);
    return result;
  }

 private:
  typename Container::iterator LowerBound(BladeId k) {
    return std::lower_bound(coefficients_.begin(), coefficients_.end(), k,
                            [](const Entry& e, BladeId id) { return e.first < id; });
  }
  typename Container::const_iterator LowerBound(BladeId k) const {
    return std::lower_bound(coefficients_.begin(), coefficients_.end(), k,
                            [](const Entry& e, BladeId id) { return e.first < id; });
  }

  Container coefficients_;
};

}  // namespace Mvx::GA
