#pragma once
/// Product tensors: the structure tensor of one product over chosen blade
/// sets.
///
/// For masks A, B, C the tensor O of shape (|C|, |A|, |B|) has
/// O[k][i][j] = +-1 when the product of the i-th blade of A with the j-th
/// blade of B (in the other order when left_to_right is false) is +- the
/// k-th blade of C, and 0 otherwise. So for coefficient vectors u over A
/// and w over B, (u o w)_k = sum_ij O[k][i][j] u_i w_j. Involutions act on
/// the A operand, the B operand and the result blade.

#include <cstdint>
#include <string_view>
#include <vector>

#include "mvx/core/blade.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/involutions.hpp"
#include "mvx/products/blade_mask.hpp"
#include "mvx/products/product_matrices.hpp"
#include "mvx/products/tensor.hpp"

namespace Mvx::GA {

/// What the evaluators share while one A blade is paired with every B blade.
template <class T, class Blade>
struct CProductTensorState {
  CTensor<T>& tensor;
  const CBladeMask<Blade>& c_mask;
  bool left_to_right;
  InvolutionKind left_inv;
  InvolutionKind right_inv;
  InvolutionKind c_inv;
  BladeId a = 0;
  Extent i = 0;
};

/// O[k][i][j] := the signed unit for A blade a (state) and B blade b at j.
template <class Rule, class T, class Blade>
void EvalProductTensorEntry(const CProductTensorState<T, Blade>& state, Extent j, BladeId b) {
  std::uint32_t k = 0;
  int sign = 1;
  if (!FindProductPlace<Rule>(state.c_mask, state.a, b, state.left_to_right, k, sign)) return;
  sign *= InvolutionSign<Blade>(state.left_inv, state.a) * InvolutionSign<Blade>(state.right_inv, b) *
          InvolutionSign<Blade>(state.c_inv, state.a ^ b);
  const ExtentList& strides = state.tensor.GetStrides();
  state.tensor.GetData()[static_cast<std::size_t>(k * strides[0] + state.i * strides[1] + j)] = T(sign);
}

template <class T, class Blade>
void EvalProductTensorEntry_GP(const CProductTensorState<T, Blade>& state, Extent j, BladeId b) {
  EvalProductTensorEntry<CGeometricRule>(state, j, b);
}
template <class T, class Blade>
void EvalProductTensorEntry_IP(const CProductTensorState<T, Blade>& state, Extent j, BladeId b) {
  EvalProductTensorEntry<CInnerRule>(state, j, b);
}
template <class T, class Blade>
void EvalProductTensorEntry_OP(const CProductTensorState<T, Blade>& state, Extent j, BladeId b) {
  EvalProductTensorEntry<COuterRule>(state, j, b);
}

/// The product tensor of `product` ("gp", "ip" or "op"; any other name fails
/// with "Unknown product: " and the quoted name, after the involution names
/// are checked). An empty id list gives the tensor without axes.
template <class T, class Blade>
CTensor<T> BuildProductTensor(const BladeIdList& a_ids, const BladeIdList& b_ids, const BladeIdList& c_ids,
                              bool left_to_right, std::string_view left_inv, std::string_view right_inv,
                              std::string_view c_inv, std::string_view product) {
  using Evaluator = void (*)(const CProductTensorState<T, Blade>&, Extent, BladeId);
  const CBladeMask<Blade> a_mask(a_ids);
  const CBladeMask<Blade> b_mask(b_ids);
  const CBladeMask<Blade> c_mask(c_ids);
  const InvolutionKind left = ParseInvolution(left_inv);
  const InvolutionKind right = ParseInvolution(right_inv);
  const InvolutionKind result = ParseInvolution(c_inv);
  Evaluator evaluate = nullptr;
  if (product == "gp") {
    evaluate = &EvalProductTensorEntry_GP<T, Blade>;
  } else if (product == "ip") {
    evaluate = &EvalProductTensorEntry_IP<T, Blade>;
  } else if (product == "op") {
    evaluate = &EvalProductTensorEntry_OP<T, Blade>;
  } else {
    ThrowPlain(QuotedNameText("Unknown product: ", product));
  }
  CTensor<T> tensor;
  tensor.SetSize({c_mask.Size(), a_mask.Size(), b_mask.Size()});
  tensor.Fill(T{0});
  if (tensor.GetElementCount() == 0) return tensor;
  CProductTensorState<T, Blade> state{tensor, c_mask, left_to_right, left, right, result};
  for (const BladeId a : a_mask) {
    state.a = a;
    Extent j = 0;
    for (const BladeId b : b_mask) evaluate(state, j++, b);
    ++state.i;
  }
  return tensor;
}

}  // namespace Mvx::GA
