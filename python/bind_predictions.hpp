/*
 * Predicts which blade ids a product can produce, or which inputs can reach a given output, using
 * C::Mask bit sets instead of computing coefficients. Id lists are turned into masks, and then a
 * GA Collect function or a pairing Rule fills an output mask, which ToVector returns. The id-based
 * forms are registered without AllowNone. The multivector forms read A's stored blades directly.
 */
#pragma once
/// Blade-set predictions of products: product_blade_mask_*_a,
/// product_blade_mask_inv_*, blade_mask and product_blade_mask_gp/_ip/_op.
/// Every result is an ascending list of blade ids.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vector>

#include "mvx/products/blade_mask.hpp"
#include "mvx/products/blade_predictions.hpp"
#include "python/arguments.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// The forward prediction of one product kind, A given as a list of ids.
template <class C, auto Collect>
BladeIdList PredictFromIds(const BladeIdList& a_ids, const BladeIdList& col_ids, bool left_to_right,
                           bool complete) {
  const typename C::Mask a(a_ids);
  const typename C::Mask in(col_ids);
  typename C::Mask out;
  // The same Collect call shape serves both forms: RegisterIdPredictions instantiates the GA
  // collectors on Mask, and RegisterMaskPredictions instantiates them on MV.
  Collect(out, a, in, left_to_right, complete);
  return out.ToVector();
}

/// The forward prediction of one product kind, A the blades stored in `a`.
template <class C, auto Collect>
BladeIdList PredictFromMultivector(const typename C::MV& a, const BladeIdList& col_ids, bool left_to_right,
                                   bool complete) {
  const typename C::Mask in(col_ids);
  typename C::Mask out;
  Collect(out, a, in, left_to_right, complete);
  return out.ToVector();
}

/// Every blade x of the algebra for which some a of A, paired with x by Rule,
/// lands on a ^ x in C.
template <class C, class Rule>
BladeIdList PredictInverse(const BladeIdList& a_ids, const BladeIdList& c_ids, bool /*left_to_right*/) {
  const typename C::Mask a(a_ids);
  const typename C::Mask c(c_ids);
  typename C::Mask x_set;
  // Every blade of the algebra is a candidate, so at most kAlgebraDim times |A| Rule checks are
  // made.
  for (GA::BladeId x = 0; x < C::Blade::kAlgebraDim; ++x) {
    for (const GA::BladeId blade : a) {
      // Blade ids combine by XOR. For example, a = 0b011 and x = 0b110 give 0b101, so x joins the
      // set if Rule pairs them and 0b101 is in C.
      if (Rule::Pairs(blade, x) && c.Test(blade ^ x)) {
        x_set.Set(x);
        // One matching blade of A is enough, so the inner loop stops at the first match.
        break;
      }
    }
  }
  return x_set.ToVector();
}

/// The stored blades of `a`, with `only_nonzero` those not negligible at a's
/// precision (NaN never is).
template <class C>
BladeIdList BladeMask(const typename C::MV& a, bool only_nonzero) {
  typename C::Mask mask;
  for (const auto& [blade, value] : a) {
    // Each stored id is checked against the algebra's range before it is set in the mask.
    GA::CheckBladeIdInRange<typename C::Blade>(blade);
    // With only_nonzero false, every stored blade is listed, including those holding 0.
    if (!only_nonzero || !a.IsNegligible(value)) mask.Set(blade);
  }
  return mask.ToVector();
}

template <class C>
void RegisterIdPredictions(py::module_& m) {
  using Mask = typename C::Mask;
  constexpr auto gp = &GA::CollectProductBlades_GP<Mask, typename C::Blade>;
  constexpr auto ip = &GA::CollectProductBlades_IP<Mask, typename C::Blade>;
  constexpr auto op = &GA::CollectProductBlades_OP<Mask, typename C::Blade>;
  // The defaults are left_to_right true and complete false, and these id-based forms are bound
  // without AllowNone.
  m.def("product_blade_mask_gp_a", &PredictFromIds<C, gp>, py::arg("a_ids"), py::arg("col_ids"),
        py::arg("left_to_right") = true, py::arg("complete") = false,
        "Predict output blade ids of GP from A-mask and B-mask.");
  m.def("product_blade_mask_ip_a", &PredictFromIds<C, ip>, py::arg("a_ids"), py::arg("col_ids"),
        py::arg("left_to_right") = true, py::arg("complete") = false,
        "Predict output blade ids of IP from A-mask and B-mask.");
  m.def("product_blade_mask_op_a", &PredictFromIds<C, op>, py::arg("a_ids"), py::arg("col_ids"),
        py::arg("left_to_right") = true, py::arg("complete") = false,
        "Predict output blade ids of OP from A-mask and B-mask.");
  // The inverse predictions take no complete flag.
  m.def("product_blade_mask_inv_gp", &PredictInverse<C, GA::CGeometricRule>, py::arg("a_ids"),
        py::arg("c_ids"), py::arg("left_to_right") = true,
        "Predict maximal B-mask blade ids for A*X=C from A-mask and C-mask.");
  m.def("product_blade_mask_inv_ip", &PredictInverse<C, GA::CInnerRule>, py::arg("a_ids"), py::arg("c_ids"),
        py::arg("left_to_right") = true,
        "Predict maximal B-mask blade ids for A|X=C from A-mask and C-mask.");
  m.def("product_blade_mask_inv_op", &PredictInverse<C, GA::COuterRule>, py::arg("a_ids"), py::arg("c_ids"),
        py::arg("left_to_right") = true,
        "Predict maximal B-mask blade ids for A^X=C from A-mask and C-mask.");
}

template <class C>
void RegisterMaskPredictions(py::module_& m) {
  using MV = typename C::MV;
  // The same collector templates are instantiated on MV, so A's stored blades replace an id list.
  constexpr auto gp = &GA::CollectProductBlades_GP<MV, typename C::Blade>;
  constexpr auto ip = &GA::CollectProductBlades_IP<MV, typename C::Blade>;
  constexpr auto op = &GA::CollectProductBlades_OP<MV, typename C::Blade>;
  m.def("blade_mask", AllowNone(&BladeMask<C>), py::arg("a"), py::arg("only_nonzero") = true,
        "Return sorted list of blade ids present in a.");
  m.def("product_blade_mask_gp", AllowNone(&PredictFromMultivector<C, gp>), py::arg("a"), py::arg("col_ids"),
        py::arg("left_to_right") = true, py::arg("complete") = false,
        "Predict output blade ids of geometric product A*X (or X*A).");
  m.def("product_blade_mask_ip", AllowNone(&PredictFromMultivector<C, ip>), py::arg("a"), py::arg("col_ids"),
        py::arg("left_to_right") = true, py::arg("complete") = false,
        "Predict output blade ids of inner product A|X (or X|A).");
  m.def("product_blade_mask_op", AllowNone(&PredictFromMultivector<C, op>), py::arg("a"), py::arg("col_ids"),
        py::arg("left_to_right") = true, py::arg("complete") = false,
        "Predict output blade ids of outer product A^X (or X^A).");
}

}  // namespace Mvx::Python
