#pragma once
/// The reverse and the Clifford conjugate as diagonal matrices over a
/// blade mask: element (i, i) is the involution's sign of the i-th blade.

#include "mvx/core/arithmetic.hpp"
#include "mvx/core/error.hpp"
#include "mvx/products/blade_mask.hpp"
#include "mvx/products/tensor.hpp"

namespace Mvx::GA {

inline constexpr int kEvalProductMatrixReverseLine = 980;
inline constexpr int kEvalProductMatrixConjugateLine = 1020;

namespace Detail {
/// diag(sign(b) for b in mask), the sizing wrapped at the given level.
template <class T, class Blade, class Sign>
void EvalSignDiagonal(CMatrix<T>& matrix, const CBladeMask<Blade>& mask, const char* method, int line,
                      const char* message, Sign sign) {
  const Extent n = mask.Size();
  GuardLevel(method, line, message, [&] { matrix.SetSize(n, n); });
  matrix.Fill(T{0});
  Extent i = 0;
  for (const BladeId b : mask) {
    matrix(i, i) = ApplySign(sign(b), T{1});
    ++i;
  }
}
}  // namespace Detail

template <class T, class Blade>
void EvalProductMatrix_Reverse(CMatrix<T>& matrix, const CBladeMask<Blade>& mask) {
  Detail::EvalSignDiagonal(matrix, mask, "EvalProductMatrix_Reverse", kEvalProductMatrixReverseLine,
                           "Error evaluating reverse product matrix",
                           [](BladeId b) { return Blade::ReverseSign(b); });
}

template <class T, class Blade>
void EvalProductMatrix_Conjugate(CMatrix<T>& matrix, const CBladeMask<Blade>& mask) {
  Detail::EvalSignDiagonal(matrix, mask, "EvalProductMatrix_Conjugate", kEvalProductMatrixConjugateLine,
                           "Error evaluating conjugate product matrix",
                           [](BladeId b) { return Blade::ConjugateSign(b); });
}

}  // namespace Mvx::GA
