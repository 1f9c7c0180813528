/*
 * Registers three Python functions, product_tensor_gp, product_tensor_ip and product_tensor_op,
 * each returning a NumPy array built from three lists of blade ids. All three bind the same
 * ProductTensor<C>. They differ only in the default of the trailing `_product` argument, which
 * selects the product.
 */
#pragma once
/// Product tensors.

#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "mvx/products/product_tensors.hpp"
#include "python/config.hpp"
#include "python/numpy_arrays.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// The body of product_tensor_gp, _ip and _op: `_product` selects the product.
template <class C>
OutputArray<typename C::Coefficient> ProductTensor(const BladeIdList& a_ids, const BladeIdList& b_ids,
                                                   const BladeIdList& c_ids, bool left_to_right,
                                                   const std::string& left_inv, const std::string& right_inv,
                                                   const std::string& c_inv, const std::string& product) {
  // Passes every option unchanged to GA::BuildProductTensor for this module's coefficient and
  // blade types, then converts the tensor with TensorToNumpy.
  return TensorToNumpy(GA::BuildProductTensor<typename C::Coefficient, typename C::Blade>(
      a_ids, b_ids, c_ids, left_to_right, left_inv, right_inv, c_inv, product));
}

template <class C>
void RegisterProductTensors(py::module_& m) {
  // Captures the module by reference; it is used only within this call.
  const auto def_tensor = [&m](const char* name, const char* product, const char* doc) {
    // By default the tensor runs left to right and applies the "id" involution to each side and to
    // the output.
    m.def(name, &ProductTensor<C>, py::arg("a_ids"), py::arg("b_ids"), py::arg("c_ids"),
          py::arg("left_to_right") = true, py::arg("left_inv") = "id", py::arg("right_inv") = "id",
          py::arg("c_inv") = "id", py::arg("_product") = product, doc);
  };
  def_tensor("product_tensor_gp", "gp", "Build the 3D geometric-product tensor O[k,i,j] from blade masks.");
  def_tensor("product_tensor_ip", "ip", "Build the 3D inner-product tensor O[k,i,j] from blade masks.");
  def_tensor("product_tensor_op", "op", "Build the 3D outer-product tensor O[k,i,j] from blade masks.");
}

}  // namespace Mvx::Python
