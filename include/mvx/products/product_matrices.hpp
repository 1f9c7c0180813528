#pragma once
/// Product matrices: a product with one fixed operand A as a dense linear
/// map over coefficient columns.
///
/// With M built over a column mask and a row mask, M vec(X) = vec(L(A) o R(X))
/// on the row blades (vec(R(X) o L(A)) when left_to_right is false), o the
/// geometric, inner or outer product, L and R optional involutions. Rows and
/// columns follow ascending blade id. For one column blade x distinct A
/// blades a give distinct result blades a ^ x, so every entry receives at
/// most one value: entries are assigned, never summed or pruned.
///
/// Three overloads: plain (A's stored blades), masked (the blades of an A
/// mask, 0 where A stores none) and stacked (one block of rows per
/// multivector of a list, over the blades stored in the first).

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "mvx/core/arithmetic.hpp"
#include "mvx/core/blade.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/fixed_array.hpp"
#include "mvx/core/involutions.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/products/blade_mask.hpp"
#include "mvx/products/tensor.hpp"

namespace Mvx::GA {

/// Where the product of the A-side blade a with the other operand's blade x
/// lands in `target` (a CBladeMask or its CBladeMaskPositions).
///
/// The pair (l, r) is (a, x) when left_to_right, else (x, a). False when
/// the product rule gives zero or l ^ r is not in `target`; otherwise
/// `index` is the position of l ^ r in `target` and `sign` is
/// ReorderingSign(l, r). An a at or above ALGEBRA_DIM that would get a
/// place is refused by CheckBladeIdInRange.
template <class Rule, class Blade, class Target>
bool FindProductPlaceOfPair(const Target& target, BladeId a, BladeId l, BladeId r, std::uint32_t& index,
                            int& sign) {
  if (!Rule::Pairs(l, r)) return false;
  CheckBladeIdInRange<Blade>(a);
  if (!target.GetIndex(index, l ^ r)) return false;
  sign = Blade::ReorderingSign(l, r);
  return true;
}

template <class Rule, class Blade>
bool FindProductPlace(const CBladeMask<Blade>& target, BladeId a, BladeId x, bool left_to_right,
                      std::uint32_t& index, int& sign) {
  return FindProductPlaceOfPair<Rule, Blade>(target, a, left_to_right ? a : x, left_to_right ? x : a, index,
                                             sign);
}

template <class Rule, class Blade>
bool FindProductPlace(const CBladeMaskPositions<Blade>& target, BladeId a, BladeId x, bool left_to_right,
                      std::uint32_t& index, int& sign) {
  return FindProductPlaceOfPair<Rule, Blade>(target, a, left_to_right ? a : x, left_to_right ? x : a, index,
                                             sign);
}

/// The per-entry rule for A blade a (value v, left involution applied) and
/// column blade x at column j: element (i, j) := +-v, i the row of the
/// product blade, the sign ReorderingSign(l, r) times the right involution
/// sign of x.
template <class Rule, class T, class Blade>
void EvalProductMatrixEntry(CMatrix<T>& matrix, const CBladeMask<Blade>& row_mask, BladeId a, T v, BladeId x,
                            Extent j, bool left_to_right, InvolutionKind right_inv) {
  std::uint32_t i = 0;
  int sign = 1;
  if (!FindProductPlace<Rule>(row_mask, a, x, left_to_right, i, sign)) return;
  matrix(i, j) = ApplySign(sign * InvolutionSign<Blade>(right_inv, x), v);
}

template <class T, class Blade>
void EvalProductMatrixEntry_GP(CMatrix<T>& matrix, const CBladeMask<Blade>& row_mask, BladeId a, T v,
                               BladeId x, Extent j, bool left_to_right, InvolutionKind right_inv) {
  EvalProductMatrixEntry<CGeometricRule>(matrix, row_mask, a, v, x, j, left_to_right, right_inv);
}
template <class T, class Blade>
void EvalProductMatrixEntry_IP(CMatrix<T>& matrix, const CBladeMask<Blade>& row_mask, BladeId a, T v,
                               BladeId x, Extent j, bool left_to_right, InvolutionKind right_inv) {
  EvalProductMatrixEntry<CInnerRule>(matrix, row_mask, a, v, x, j, left_to_right, right_inv);
}
template <class T, class Blade>
void EvalProductMatrixEntry_OP(CMatrix<T>& matrix, const CBladeMask<Blade>& row_mask, BladeId a, T v,
                               BladeId x, Extent j, bool left_to_right, InvolutionKind right_inv) {
  EvalProductMatrixEntry<COuterRule>(matrix, row_mask, a, v, x, j, left_to_right, right_inv);
}

inline constexpr int kEvalProductMatrixPlainLine = 275;
inline constexpr int kEvalProductMatrixArrayEmptyLine = 331;
inline constexpr int kEvalProductMatrixArrayLine = 342;
inline constexpr int kEvalProductMatrixMaskedLine = 408;

namespace Detail {

/// The blades of a column mask in ascending order, each with whether the
/// right involution negates it: the per-entry rule reads them for every A
/// blade, so they are listed once per matrix. Room for every blade of the
/// algebra, on the stack while CFixedArray keeps it there.
template <class Blade>
class CColumnBlades {
 public:
  CColumnBlades(const CBladeMask<Blade>& mask, InvolutionKind right_inv) {
    for (const BladeId x : mask) {
      ids_[count_] = x;
      negates_[count_] = InvolutionSign<Blade>(right_inv, x) < 0 ? 1 : 0;
      ++count_;
    }
  }
  std::uint32_t Count() const { return count_; }
  BladeId Id(std::uint32_t j) const { return ids_[j]; }
  unsigned Negates(std::uint32_t j) const { return negates_[j]; }

 private:
  // Only the first count_ values are written and read: nothing to clear.
  CFixedArray<BladeId, Blade::kAlgebraDim> ids_;
  CFixedArray<std::uint8_t, Blade::kAlgebraDim> negates_;
  std::uint32_t count_ = 0;
};

/// The per-entry rule for an A blade a at or above ALGEBRA_DIM, which
/// FindProductPlaceOfPair refuses at its first pair.
template <bool LeftToRight, class Rule, class T, class Blade>
[[gnu::noinline]] void EvalProductMatrixColumnsBeyond(const CMatrixElements<T>& out,
                                                      const CBladeMaskPositions<Blade>& rows,
                                                      const CColumnBlades<Blade>& columns, BladeId a, T v) {
  for (std::uint32_t j = 0; j < columns.Count(); ++j) {
    const BladeId x = columns.Id(j);
    std::uint32_t i = 0;
    int sign = 1;
    if (!FindProductPlaceOfPair<Rule, Blade>(rows, a, LeftToRight ? a : x, LeftToRight ? x : a, i, sign))
      continue;
    out(i, j) = NegateIf(static_cast<unsigned>(sign < 0) ^ columns.Negates(j), v);
  }
}

/// The per-entry rule of the plain and masked overloads for one A blade a
/// (value v, left involution applied) over every column, for one operand
/// order. The sign is applied without a branch: the signs of neighbouring
/// entries follow no pattern a branch predictor could learn.
///
/// With a below ALGEBRA_DIM every product blade a ^ x is too, so its row is
/// one lookup and the parity of a that the reordering signs need is taken
/// once. Inlined into the walk over A's entries: a call per entry costs
/// about as much as the columns of a small algebra.
template <bool LeftToRight, class Rule, class T, class Blade>
[[gnu::always_inline]] inline void EvalProductMatrixColumns(const CMatrixElements<T>& out,
                                                            const CBladeMaskPositions<Blade>& rows,
                                                            const CColumnBlades<Blade>& columns, BladeId a,
                                                            T v) {
  if (a >= Blade::kAlgebraDim) [[unlikely]] {
    EvalProductMatrixColumnsBeyond<LeftToRight, Rule>(out, rows, columns, a, v);
    return;
  }
  const std::uint32_t a_parity = Blade::SuffixParity(a);
  for (std::uint32_t j = 0; j < columns.Count(); ++j) {
    const BladeId x = columns.Id(j);
    if (!Rule::Pairs(LeftToRight ? a : x, LeftToRight ? x : a)) continue;
    std::uint32_t i = 0;
    if (!rows.GetIndex(i, a ^ x)) continue;
    // ReorderingSign(l, r) < 0 for (l, r) = (a, x) or (x, a).
    const unsigned negates = LeftToRight ? Blade::ReorderingNegates(a_parity, x)
                                         : Blade::ReorderingNegates(Blade::SuffixParity(x), a);
    out(i, j) = NegateIf(negates ^ columns.Negates(j), v);
  }
}

template <class Rule, class T, class Blade>
void EvalProductMatrixColumns(const CMatrixElements<T>& out, const CBladeMaskPositions<Blade>& rows,
                              const CColumnBlades<Blade>& columns, BladeId a, T v, bool left_to_right) {
  if (left_to_right) {
    EvalProductMatrixColumns<true, Rule>(out, rows, columns, a, v);
  } else {
    EvalProductMatrixColumns<false, Rule>(out, rows, columns, a, v);
  }
}

}  // namespace Detail

/// Plain overload: the A blades are A's stored entries (any value).
template <class Rule, class T, class Blade>
void EvalProductMatrix(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a,
                       const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                       bool left_to_right, InvolutionKind left_inv, InvolutionKind right_inv) {
  GuardLevel("_EvalProductMatrix", kEvalProductMatrixPlainLine, "Error evaluating product matrix", [&] {
    matrix.Resize(row_mask.Size(), col_mask.Size());
    matrix.Fill(T{0});
    const CMatrixElements<T> out(matrix);
    const CBladeMaskPositions<Blade> rows(row_mask);
    const Detail::CColumnBlades<Blade> columns(col_mask, right_inv);
    WithEntries(a, [&](const auto& entries) {
      for (const auto& [blade, value] : entries) {
        const T v = ApplySign(InvolutionSign<Blade>(left_inv, blade), value);
        Detail::EvalProductMatrixColumns<Rule>(out, rows, columns, blade, v, left_to_right);
      }
    });
  });
}

/// Masked overload: the A blades are those of `a_mask`, valued A's stored
/// coefficient or 0.
template <class Rule, class T, class Blade>
void EvalProductMatrix(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a,
                       const CBladeMask<Blade>& a_mask, const CBladeMask<Blade>& col_mask,
                       const CBladeMask<Blade>& row_mask, bool left_to_right, InvolutionKind left_inv,
                       InvolutionKind right_inv) {
  GuardLevel("_EvalProductMatrix", kEvalProductMatrixMaskedLine, "Error evaluating product matrix", [&] {
    matrix.SetSize(row_mask.Size(), col_mask.Size());
    matrix.Fill(T{0});
    const CMatrixElements<T> out(matrix);
    const CBladeMaskPositions<Blade> rows(row_mask);
    const Detail::CColumnBlades<Blade> columns(col_mask, right_inv);
    WithEntries(a, [&](const auto& entries) {
      auto stored = entries.begin();  // both walks ascend, so A's entries are met in order
      const auto end = entries.end();
      for (const BladeId blade : a_mask) {
        while (stored != end && stored->first < blade) ++stored;
        const T value = stored != end && stored->first == blade ? stored->second : T{0};
        const T v = ApplySign(InvolutionSign<Blade>(left_inv, blade), value);
        Detail::EvalProductMatrixColumns<Rule>(out, rows, columns, blade, v, left_to_right);
      }
    });
  });
}

namespace Detail {

/// One entry of every block of a stacked matrix: the element at `offset`
/// from the block's first element takes the value of the first
/// multivector's entry `source` in each block's multivector, negated when
/// `negate`.
struct CStackedEntry {
  Extent offset;
  std::uint32_t source;
  std::uint32_t negate;  ///< 1 or 0
};

/// The entries of one block, ordered by their place in the block, and the
/// entries of the first multivector that they read.
struct CStackedPattern {
  std::vector<CStackedEntry> entries;
  std::vector<std::uint32_t> sources;  ///< ascending entry numbers of the first multivector
  /// Set when a blade of the first multivector at or above ALGEBRA_DIM
  /// pairs with a column: the pattern holds the entries met before it.
  bool refused = false;
  BladeId refused_blade = 0;
};

/// The pattern of the stacked overload, found in its column-by-column,
/// blade-by-blade order and then, for row-major storage, put in the order of
/// the block's data by a counting sort on the row (a row's entries already
/// ascend by column). Column-major storage is written in the order found.
template <class Rule, class T, class Blade>
CStackedPattern StackedPattern(const CDynamicMultivector<T, Blade>& first, const CBladeMask<Blade>& col_mask,
                               const CBladeMask<Blade>& row_mask, const CMatrixElements<T>& out,
                               bool left_to_right) {
  CStackedPattern pattern;
  const CBladeMaskPositions<Blade> rows(row_mask);
  std::vector<std::uint8_t> read(first.GetBladeCount(), 0);
  std::vector<CStackedEntry> found;
  std::vector<std::uint32_t> found_rows;
  // Each element of a block takes at most one entry.
  const std::size_t columns = col_mask.Size();
  const std::size_t most = std::min<std::size_t>(row_mask.Size(), first.GetBladeCount()) * columns;
  found.reserve(most);
  found_rows.reserve(most);
  Extent c = 0;
  for (const BladeId x : col_mask) {
    std::uint32_t source = 0;
    for (const auto& entry : first) {
      const BladeId a = entry.first;
      const BladeId l = left_to_right ? a : x;
      const BladeId r = left_to_right ? x : a;
      if (Rule::Pairs(l, r) && a >= Blade::kAlgebraDim) {
        pattern.refused = true;
        pattern.refused_blade = a;
        break;
      }
      std::uint32_t i = 0;
      int sign = 1;
      if (FindProductPlace<Rule>(rows, a, x, left_to_right, i, sign)) {
        found.push_back({out.Offset(i, c), source, sign < 0 ? 1u : 0u});
        found_rows.push_back(i);
        read[source] = 1;
      }
      ++source;
    }
    if (pattern.refused) break;
    ++c;
  }
  for (std::uint32_t source = 0; source < read.size(); ++source) {
    if (read[source] != 0) pattern.sources.push_back(source);
  }
  if (!out.IsRowMajor()) {
    pattern.entries = std::move(found);
    return pattern;
  }
  std::vector<std::size_t> row_start(static_cast<std::size_t>(row_mask.Size()) + 1, 0);
  for (const std::uint32_t i : found_rows) ++row_start[i + 1];
  for (std::size_t i = 1; i < row_start.size(); ++i) row_start[i] += row_start[i - 1];
  pattern.entries.resize(found.size());
  for (std::size_t e = 0; e < found.size(); ++e) pattern.entries[row_start[found_rows[e]]++] = found[e];
  return pattern;
}

}  // namespace Detail

namespace Detail {

/// Writes the stacked matrix into `out` (n R rows, C columns, n = mvs.size()
/// >= 1). With `cleared` the elements are 0 already and only the entries are
/// written; without it `out` must be row-major, and each block's rows are
/// cleared just before its entries go in, so every element is written.
template <class Rule, class T, class Blade>
void WriteStackedMatrix(const CMatrixElements<T>& out, bool cleared,
                        const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                        const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                        bool left_to_right) {
  const Extent rows = row_mask.Size();
  const Extent columns = col_mask.Size();
  const CStackedPattern pattern = StackedPattern<Rule>(mvs.front(), col_mask, row_mask, out, left_to_right);
  const auto first = mvs.front().GetEntries();  // a copy: the pattern reads it by position
  std::vector<T> values(first.size());
  for (std::size_t k = 0; k < mvs.size() && rows * columns != 0; ++k) {
    // The values of the blades the pattern reads; a multivector lacking
    // one fails as GetValue does. Both walks ascend, so the first entry at
    // or above a blade is either the blade's or tells that it is absent.
    const CDynamicMultivector<T, Blade>& mv = mvs[k];
    WithEntries(mv, [&](const auto& entries) {
      auto stored = entries.begin();
      const auto end = entries.end();
      for (const std::uint32_t source : pattern.sources) {
        const BladeId blade = first[source].first;
        for (;; ++stored) {
          if (stored == end || stored->first > blade) [[unlikely]] {
            mv.ThrowAbsentBlade();
          }
          if (stored->first == blade) break;
        }
        values[source] = stored->second;
      }
    });
    if (!cleared) {
      for (Extent r = 0; r < rows; ++r) std::fill_n(out.RowStart(k * rows + r), columns, T{0});
    }
    T* block = out.RowStart(k * rows);
    for (const CStackedEntry& entry : pattern.entries) {
      block[entry.offset] = NegateIf(entry.negate, values[entry.source]);
    }
  }
  if (pattern.refused) CheckBladeIdInRange<Blade>(pattern.refused_blade);
}

}  // namespace Detail

/// Stacked overload: block k of R rows is the product matrix of mvs[k] over
/// the blades stored in mvs[0]; every later multivector must store each of
/// those blades that produces an entry.
///
/// Entries are assigned, never summed, so the blocks are written one after
/// the other, each in the order of its data: the pattern of a block (which
/// element takes which blade's value, with which sign) is the same for all.
template <class Rule, class T, class Blade>
void EvalProductMatrix(CMatrix<T>& matrix, const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                       const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                       bool left_to_right) {
  GuardLevel("_EvalProductMatrix", kEvalProductMatrixArrayLine, "Error evaluating product matrix", [&] {
    if (mvs.empty()) {
      ThrowLocated("_EvalProductMatrix", kEvalProductMatrixArrayEmptyLine, "List of multivectors is empty");
    }
    const bool zeroed = matrix.GetElementCount() == 0;  // a new matrix is sized with zeros
    matrix.SetSize(mvs.size() * row_mask.Size(), col_mask.Size());
    const CMatrixElements<T> out(matrix);
    if (!zeroed && !out.IsRowMajor()) matrix.Fill(T{0});
    const bool cleared = zeroed || !out.IsRowMajor();
    Detail::WriteStackedMatrix<Rule>(out, cleared, mvs, col_mask, row_mask, left_to_right);
  });
}

/// The stacked overload into the elements of a row-major n R x C matrix
/// that the caller sized (NumPy's storage, say), whatever they hold: every
/// element is written.
template <class Rule, class T, class Blade>
void EvalProductMatrix(const CMatrixElements<T>& out, const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                       const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                       bool left_to_right) {
  GuardLevel("_EvalProductMatrix", kEvalProductMatrixArrayLine, "Error evaluating product matrix", [&] {
    if (mvs.empty()) {
      ThrowLocated("_EvalProductMatrix", kEvalProductMatrixArrayEmptyLine, "List of multivectors is empty");
    }
    Detail::WriteStackedMatrix<Rule>(out, false, mvs, col_mask, row_mask, left_to_right);
  });
}

/// The wrapping level of one entry point.
struct CProductMatrixLevel {
  const char* method;
  int line;
  const char* message;
};

namespace Detail {
inline constexpr CProductMatrixLevel kPlainGP{"EvalProductMatrix_GP", 622,
                                              "Error evaluating product matrix geometric product"};
inline constexpr CProductMatrixLevel kPlainIP{"EvalProductMatrix_IP", 743,
                                              "Error evaluating product matrix from inner product"};
inline constexpr CProductMatrixLevel kPlainOP{"EvalProductMatrix_OP", 862,
                                              "Error evaluating product matrix from outer product"};
inline constexpr CProductMatrixLevel kMaskedGP{"EvalProductMatrix_GP", 703,
                                               "Error evaluating product matrix from geometric product"};
inline constexpr CProductMatrixLevel kMaskedIP{"EvalProductMatrix_IP", 822,
                                               "Error evaluating product matrix from inner product"};
inline constexpr CProductMatrixLevel kMaskedOP{"EvalProductMatrix_OP", 941,
                                               "Error evaluating product matrix from outer product"};
inline constexpr CProductMatrixLevel kArrayGP{"EvalProductMatrixArray_GP", 661,
                                              "Error evaluating product matrix from geometric product"};
inline constexpr CProductMatrixLevel kArrayIP{"EvalProductMatrixArray_IP", 781,
                                              "Error evaluating product matrix from inner product"};
inline constexpr CProductMatrixLevel kArrayOP{"EvalProductMatrixArray_OP", 900,
                                              "Error evaluating product matrix from outer product"};

/// Runs one overload of EvalProductMatrix with Rule inside the entry point's level.
template <class Rule, class... Args>
void EvalAtLevel(const CProductMatrixLevel& level, Args&... args) {
  GuardLevel(level.method, level.line, level.message, [&] { EvalProductMatrix<Rule>(args...); });
}
}  // namespace Detail

// --- plain entry points ------------------------------------------------------

template <class T, class Blade>
void EvalProductMatrix_GP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a,
                          const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                          bool left_to_right, InvolutionKind left_inv, InvolutionKind right_inv) {
  Detail::EvalAtLevel<CGeometricRule>(Detail::kPlainGP, matrix, a, col_mask, row_mask, left_to_right,
                                      left_inv, right_inv);
}
template <class T, class Blade>
void EvalProductMatrix_IP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a,
                          const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                          bool left_to_right, InvolutionKind left_inv, InvolutionKind right_inv) {
  Detail::EvalAtLevel<CInnerRule>(Detail::kPlainIP, matrix, a, col_mask, row_mask, left_to_right, left_inv,
                                  right_inv);
}
template <class T, class Blade>
void EvalProductMatrix_OP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a,
                          const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                          bool left_to_right, InvolutionKind left_inv, InvolutionKind right_inv) {
  Detail::EvalAtLevel<COuterRule>(Detail::kPlainOP, matrix, a, col_mask, row_mask, left_to_right, left_inv,
                                  right_inv);
}

// --- masked entry points -----------------------------------------------------

template <class T, class Blade>
void EvalProductMatrix_GP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a,
                          const CBladeMask<Blade>& a_mask, const CBladeMask<Blade>& col_mask,
                          const CBladeMask<Blade>& row_mask, bool left_to_right, InvolutionKind left_inv,
                          InvolutionKind right_inv) {
  Detail::EvalAtLevel<CGeometricRule>(Detail::kMaskedGP, matrix, a, a_mask, col_mask, row_mask, left_to_right,
                                      left_inv, right_inv);
}
template <class T, class Blade>
void EvalProductMatrix_IP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a,
                          const CBladeMask<Blade>& a_mask, const CBladeMask<Blade>& col_mask,
                          const CBladeMask<Blade>& row_mask, bool left_to_right, InvolutionKind left_inv,
                          InvolutionKind right_inv) {
  Detail::EvalAtLevel<CInnerRule>(Detail::kMaskedIP, matrix, a, a_mask, col_mask, row_mask, left_to_right,
                                  left_inv, right_inv);
}
template <class T, class Blade>
void EvalProductMatrix_OP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a,
                          const CBladeMask<Blade>& a_mask, const CBladeMask<Blade>& col_mask,
                          const CBladeMask<Blade>& row_mask, bool left_to_right, InvolutionKind left_inv,
                          InvolutionKind right_inv) {
  Detail::EvalAtLevel<COuterRule>(Detail::kMaskedOP, matrix, a, a_mask, col_mask, row_mask, left_to_right,
                                  left_inv, right_inv);
}

// --- stacked entry points ----------------------------------------------------

/// Where a stacked matrix goes: a CMatrix, sized there, or the elements of a
/// row-major n R x C matrix that the caller sized, every element written.
template <class Output, class T>
concept StackedMatrixOutput = std::same_as<std::remove_cvref_t<Output>, CMatrix<T>> ||
                              std::same_as<std::remove_cvref_t<Output>, CMatrixElements<T>>;

template <class Output, class T, class Blade>
  requires StackedMatrixOutput<Output, T>
void EvalProductMatrixArray_GP(Output&& out, const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                               const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                               bool left_to_right) {
  Detail::EvalAtLevel<CGeometricRule>(Detail::kArrayGP, out, mvs, col_mask, row_mask, left_to_right);
}
template <class Output, class T, class Blade>
  requires StackedMatrixOutput<Output, T>
void EvalProductMatrixArray_IP(Output&& out, const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                               const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                               bool left_to_right) {
  Detail::EvalAtLevel<CInnerRule>(Detail::kArrayIP, out, mvs, col_mask, row_mask, left_to_right);
}
template <class Output, class T, class Blade>
  requires StackedMatrixOutput<Output, T>
void EvalProductMatrixArray_OP(Output&& out, const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                               const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                               bool left_to_right) {
  Detail::EvalAtLevel<COuterRule>(Detail::kArrayOP, out, mvs, col_mask, row_mask, left_to_right);
}

}  // namespace Mvx::GA
