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

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/arithmetic.hpp"
#include "core/blade.hpp"
#include "core/error.hpp"
#include "core/multivector.hpp"
#include "products/blade_mask.hpp"
#include "products/tensor.hpp"

namespace Mvx::GA {

/// The involution applied to an operand: identity, reverse, Clifford conjugate.
enum class InvolutionKind : int { Identity = 0, Reverse = 1, Conjugate = 2 };

/// The sign that an involution gives the coefficient of blade b.
template <class Blade>
constexpr int InvolutionSign(InvolutionKind kind, BladeId b) {
  switch (kind) {
    case InvolutionKind::Reverse:
      return Blade::ReverseSign(b);
    case InvolutionKind::Conjugate:
      return Blade::ConjugateSign(b);
    default:
      return 1;
  }
}

/// "rev" -> reverse, "conj" -> conjugate (whole string, case-sensitive);
/// every other name is the identity. Never fails.
inline InvolutionKind ParseInvolutionLenient(std::string_view name) {
  if (name == "rev") return InvolutionKind::Reverse;
  if (name == "conj") return InvolutionKind::Conjugate;
  return InvolutionKind::Identity;
}

/// Where the product of the A-side blade a with the other operand's blade x
/// lands in `target`.
///
/// The pair is (l, r) = (a, x) when left_to_right, else (x, a). False when
/// the product rule gives zero or l ^ r is not in `target`; otherwise
/// `index` is the position of l ^ r in `target` and `sign` is
/// ReorderingSign(l, r). An a at or above ALGEBRA_DIM that would get a
/// place is refused by CheckBladeIdInRange.
template <class Rule, class Blade>
bool FindProductPlace(const CBladeMask<Blade>& target, BladeId a, BladeId x, bool left_to_right,
                      std::uint32_t& index, int& sign) {
  const BladeId l = left_to_right ? a : x;
  const BladeId r = left_to_right ? x : a;
  if (!Rule::Pairs(l, r)) return false;
  CheckBladeIdInRange<Blade>(a);
  if (!target.GetIndex(index, l ^ r)) return false;
  sign = Blade::ReorderingSign(l, r);
  return true;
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
void EvalProductMatrixEntry_GP(CMatrix<T>& matrix, const CBladeMask<Blade>& row_mask, BladeId a, T v, BladeId x,
                               Extent j, bool left_to_right, InvolutionKind right_inv) {
  EvalProductMatrixEntry<CGeometricRule>(matrix, row_mask, a, v, x, j, left_to_right, right_inv);
}
template <class T, class Blade>
void EvalProductMatrixEntry_IP(CMatrix<T>& matrix, const CBladeMask<Blade>& row_mask, BladeId a, T v, BladeId x,
                               Extent j, bool left_to_right, InvolutionKind right_inv) {
  EvalProductMatrixEntry<CInnerRule>(matrix, row_mask, a, v, x, j, left_to_right, right_inv);
}
template <class T, class Blade>
void EvalProductMatrixEntry_OP(CMatrix<T>& matrix, const CBladeMask<Blade>& row_mask, BladeId a, T v, BladeId x,
                               Extent j, bool left_to_right, InvolutionKind right_inv) {
  EvalProductMatrixEntry<COuterRule>(matrix, row_mask, a, v, x, j, left_to_right, right_inv);
}

inline constexpr int kEvalProductMatrixPlainLine = 275;
inline constexpr int kEvalProductMatrixArrayEmptyLine = 331;
inline constexpr int kEvalProductMatrixArrayLine = 342;
inline constexpr int kEvalProductMatrixMaskedLine = 408;

/// Plain overload: the A blades are A's stored entries (any value).
template <class Rule, class T, class Blade>
void EvalProductMatrix(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a, const CBladeMask<Blade>& col_mask,
                       const CBladeMask<Blade>& row_mask, bool left_to_right, InvolutionKind left_inv,
                       InvolutionKind right_inv) {
  GuardLevel("_EvalProductMatrix", kEvalProductMatrixPlainLine, "Error evaluating product matrix", [&] {
    matrix.Resize(row_mask.Size(), col_mask.Size());
    matrix.Fill(T{0});
    for (const auto& [blade, value] : a) {
      const T v = ApplySign(InvolutionSign<Blade>(left_inv, blade), value);
      Extent j = 0;
      for (const BladeId x : col_mask) {
        EvalProductMatrixEntry<Rule>(matrix, row_mask, blade, v, x, j++, left_to_right, right_inv);
      }
    }
  });
}

/// Masked overload: the A blades are those of `a_mask`, valued A's stored
/// coefficient or 0.
template <class Rule, class T, class Blade>
void EvalProductMatrix(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a, const CBladeMask<Blade>& a_mask,
                       const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask, bool left_to_right,
                       InvolutionKind left_inv, InvolutionKind right_inv) {
  GuardLevel("_EvalProductMatrix", kEvalProductMatrixMaskedLine, "Error evaluating product matrix", [&] {
    matrix.SetSize(row_mask.Size(), col_mask.Size());
    matrix.Fill(T{0});
    for (const BladeId blade : a_mask) {
      const T* stored = a.Find(blade);
      const T v = ApplySign(InvolutionSign<Blade>(left_inv, blade), stored ? *stored : T{0});
      Extent j = 0;
      for (const BladeId x : col_mask) {
        EvalProductMatrixEntry<Rule>(matrix, row_mask, blade, v, x, j++, left_to_right, right_inv);
      }
    }
  });
}

/// Stacked overload: block k of R rows is the product matrix of mvs[k] over
/// the blades stored in mvs[0]; every later multivector must store each of
/// those blades that produces an entry.
template <class Rule, class T, class Blade>
void EvalProductMatrix(CMatrix<T>& matrix, const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                       const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask, bool left_to_right) {
  GuardLevel("_EvalProductMatrix", kEvalProductMatrixArrayLine, "Error evaluating product matrix", [&] {
    if (mvs.empty()) {
      ThrowLocated("_EvalProductMatrix", kEvalProductMatrixArrayEmptyLine, "List of multivectors is empty");
    }
    const Extent rows = row_mask.Size();
    matrix.SetSize(mvs.size() * rows, col_mask.Size());
    matrix.Fill(T{0});
    Extent c = 0;
    for (const BladeId x : col_mask) {
      for (const auto& entry : mvs.front()) {
        const BladeId blade = entry.first;
        std::uint32_t r = 0;
        int sign = 1;
        if (!FindProductPlace<Rule>(row_mask, blade, x, left_to_right, r, sign)) continue;
        for (std::size_t k = 0; k < mvs.size(); ++k) {
          matrix(k * rows + r, c) = ApplySign(sign, mvs[k].GetValue(blade));
        }
      }
      ++c;
    }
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
void EvalProductMatrix_GP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a, const CBladeMask<Blade>& col_mask,
                          const CBladeMask<Blade>& row_mask, bool left_to_right, InvolutionKind left_inv,
                          InvolutionKind right_inv) {
  Detail::EvalAtLevel<CGeometricRule>(Detail::kPlainGP, matrix, a, col_mask, row_mask, left_to_right, left_inv,
                                      right_inv);
}
template <class T, class Blade>
void EvalProductMatrix_IP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a, const CBladeMask<Blade>& col_mask,
                          const CBladeMask<Blade>& row_mask, bool left_to_right, InvolutionKind left_inv,
                          InvolutionKind right_inv) {
  Detail::EvalAtLevel<CInnerRule>(Detail::kPlainIP, matrix, a, col_mask, row_mask, left_to_right, left_inv,
                                  right_inv);
}
template <class T, class Blade>
void EvalProductMatrix_OP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a, const CBladeMask<Blade>& col_mask,
                          const CBladeMask<Blade>& row_mask, bool left_to_right, InvolutionKind left_inv,
                          InvolutionKind right_inv) {
  Detail::EvalAtLevel<COuterRule>(Detail::kPlainOP, matrix, a, col_mask, row_mask, left_to_right, left_inv,
                                  right_inv);
}

// --- masked entry points -----------------------------------------------------

template <class T, class Blade>
void EvalProductMatrix_GP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a, const CBladeMask<Blade>& a_mask,
                          const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask, bool left_to_right,
                          InvolutionKind left_inv, InvolutionKind right_inv) {
  Detail::EvalAtLevel<CGeometricRule>(Detail::kMaskedGP, matrix, a, a_mask, col_mask, row_mask, left_to_right,
                                      left_inv, right_inv);
}
template <class T, class Blade>
void EvalProductMatrix_IP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a, const CBladeMask<Blade>& a_mask,
                          const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask, bool left_to_right,
                          InvolutionKind left_inv, InvolutionKind right_inv) {
  Detail::EvalAtLevel<CInnerRule>(Detail::kMaskedIP, matrix, a, a_mask, col_mask, row_mask, left_to_right,
                                  left_inv, right_inv);
}
template <class T, class Blade>
void EvalProductMatrix_OP(CMatrix<T>& matrix, const CDynamicMultivector<T, Blade>& a, const CBladeMask<Blade>& a_mask,
                          const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask, bool left_to_right,
                          InvolutionKind left_inv, InvolutionKind right_inv) {
  Detail::EvalAtLevel<COuterRule>(Detail::kMaskedOP, matrix, a, a_mask, col_mask, row_mask, left_to_right,
                                  left_inv, right_inv);
}

// --- stacked entry points ----------------------------------------------------

template <class T, class Blade>
void EvalProductMatrixArray_GP(CMatrix<T>& matrix, const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                               const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                               bool left_to_right) {
  Detail::EvalAtLevel<CGeometricRule>(Detail::kArrayGP, matrix, mvs, col_mask, row_mask, left_to_right);
}
template <class T, class Blade>
void EvalProductMatrixArray_IP(CMatrix<T>& matrix, const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                               const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                               bool left_to_right) {
  Detail::EvalAtLevel<CInnerRule>(Detail::kArrayIP, matrix, mvs, col_mask, row_mask, left_to_right);
}
template <class T, class Blade>
void EvalProductMatrixArray_OP(CMatrix<T>& matrix, const std::vector<CDynamicMultivector<T, Blade>>& mvs,
                               const CBladeMask<Blade>& col_mask, const CBladeMask<Blade>& row_mask,
                               bool left_to_right) {
  Detail::EvalAtLevel<COuterRule>(Detail::kArrayOP, matrix, mvs, col_mask, row_mask, left_to_right);
}

}  // namespace Mvx::GA
