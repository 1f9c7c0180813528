#pragma once
/// The module body: constants, the class, then every function in the
/// module's registration order.

#include <string>

#include <pybind11/pybind11.h>

#include "python/bind_arithmetic.hpp"
#include "python/bind_blades.hpp"
#include "python/bind_columns.hpp"
#include "python/bind_duals.hpp"
#include "python/bind_dynmv.hpp"
#include "python/bind_inverse.hpp"
#include "python/bind_involution_products.hpp"
#include "python/bind_modular.hpp"
#include "python/bind_predictions.hpp"
#include "python/bind_product_matrices.hpp"
#include "python/bind_product_tensors.hpp"
#include "python/bind_products.hpp"
#include "python/bind_queries.hpp"
#include "python/config.hpp"
#include "python/dynmv_type.hpp"
#include "python/errors.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// The module supports only the main interpreter. The interpreter itself
/// enforces that for isolated sub-interpreters alone; one that shares the
/// main interpreter's GIL is refused here, before anything is registered.
inline void RefuseSubinterpreter(const py::module_& m) {
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) return;
  throw py::import_error("module " + py::str(m.attr("__name__")).cast<std::string>() +
                         " does not support loading in subinterpreters");
}

template <class C>
void BindModule(py::module_& m) {
  CThreadEntry::Enter();
  RefuseSubinterpreter(m);
  RegisterErrorTranslation();
  RegisterConstants<C>(m);
  RegisterDynMV<C>(m);
  RegisterGp<C>(m);
  if constexpr (C::kModular) RegisterGpMod<C>(m);
  RegisterOp<C>(m);
  if constexpr (C::kModular) RegisterOpMod<C>(m);
  RegisterIp<C>(m);
  if constexpr (C::kModular) RegisterIpMod<C>(m);
  RegisterInverse<C>(m);             // inv
  RegisterArithmetic<C>(m);          // add .. grade_proj
  RegisterScalarQuery<C>(m);         // scalar
  RegisterDuals<C>(m);               // complement, dual, ldual
  RegisterQueries<C>(m);             // magnitude_sq .. sp
  RegisterProjectTo<C>(m);           // project_to
  RegisterInvolutionProducts<C>(m);  // gp_rev .. op_conj
  RegisterBladeAlgorithms<C>(m);     // blade_inverse .. blade_reject_vec
  RegisterIdPredictions<C>(m);       // product_blade_mask_*_a, product_blade_mask_inv_*
  if constexpr (C::kModular) RegisterReduce<C>(m);
  RegisterMaskPredictions<C>(m);  // blade_mask, product_blade_mask_gp/_ip/_op
  RegisterColumns<C>(m);          // to_matrix .. from_matrix_batch
  RegisterProductMatrices<C>(m);  // product_matrix_* .. product_matrix_conj
  if constexpr (C::kModular) RegisterSolveMod<C>(m);
  RegisterProductTensors<C>(m);  // product_tensor_gp/_ip/_op
  SealDynMV(m.attr("DynMV"));
  CThreadEntry::EnterEveryFunction(m);
  CThreadEntry::EnterEveryFunction(m.attr("DynMV"), &InitialisableHere);
}

}  // namespace Mvx::Python
