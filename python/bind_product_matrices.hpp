#pragma once
/// Product matrices: plain, masked, stacked, and the involution diagonals.

#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "mvx/products/involution_diagonals.hpp"
#include "mvx/products/product_matrices.hpp"
#include "python/arguments.hpp"
#include "python/config.hpp"
#include "python/numpy_arrays.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// The entry points of one product, plain, masked and stacked, under one name.
struct CGeometricMatrices {
  template <class... Args>
  static void Eval(Args&... args) {
    GA::EvalProductMatrix_GP(args...);
  }
  template <class... Args>
  static void EvalArray(Args&&... args) {
    GA::EvalProductMatrixArray_GP(std::forward<Args>(args)...);
  }
};
struct CInnerMatrices {
  template <class... Args>
  static void Eval(Args&... args) {
    GA::EvalProductMatrix_IP(args...);
  }
  template <class... Args>
  static void EvalArray(Args&&... args) {
    GA::EvalProductMatrixArray_IP(std::forward<Args>(args)...);
  }
};
struct COuterMatrices {
  template <class... Args>
  static void Eval(Args&... args) {
    GA::EvalProductMatrix_OP(args...);
  }
  template <class... Args>
  static void EvalArray(Args&&... args) {
    GA::EvalProductMatrixArray_OP(std::forward<Args>(args)...);
  }
};

/// The matrix of Product over `masks` (the A mask, if any, then the column
/// and the row mask), the involution names read leniently, as a new array.
template <class C, class Product, class... Masks>
OutputArray<typename C::Coefficient> EvalToNumpy(const typename C::MV& a, bool left_to_right,
                                                 const std::string& left_inv, const std::string& right_inv,
                                                 const Masks&... masks) {
  GA::CMatrix<typename C::Coefficient> matrix;
  GA::InvolutionKind left = GA::ParseInvolutionLenient(left_inv);
  GA::InvolutionKind right = GA::ParseInvolutionLenient(right_inv);
  Product::Eval(matrix, a, masks..., left_to_right, left, right);
  return MatrixToNumpy(matrix);
}

/// M with M vec(X) = vec(L(a) o R(X)) (or vec(R(X) o L(a))) over the blades of a.
template <class C, class Product>
OutputArray<typename C::Coefficient> ProductMatrix(const typename C::MV& a, const BladeIdList& col_ids,
                                                   const BladeIdList& row_ids, bool left_to_right,
                                                   const std::string& left_inv,
                                                   const std::string& right_inv) {
  const typename C::Mask col_mask(col_ids);
  const typename C::Mask row_mask(row_ids);
  return EvalToNumpy<C, Product>(a, left_to_right, left_inv, right_inv, col_mask, row_mask);
}

/// The same over the blades of a_ids only, valued a's coefficient or 0.
template <class C, class Product>
OutputArray<typename C::Coefficient> ProductMatrixMasked(const typename C::MV& a, const BladeIdList& a_ids,
                                                         const BladeIdList& col_ids,
                                                         const BladeIdList& row_ids, bool left_to_right,
                                                         const std::string& left_inv,
                                                         const std::string& right_inv) {
  const typename C::Mask a_mask(a_ids);
  const typename C::Mask col_mask(col_ids);
  const typename C::Mask row_mask(row_ids);
  return EvalToNumpy<C, Product>(a, left_to_right, left_inv, right_inv, a_mask, col_mask, row_mask);
}

/// One block of rows per multivector, over the blades stored in the first.
///
/// The matrix is written straight into the new array (its elements would
/// only be copied there), of shape (n R, C), or (0, 0) without elements.
template <class C, class Product>
OutputArray<typename C::Coefficient> ProductMatrixArray(const std::vector<typename C::MV>& mvs,
                                                        const BladeIdList& col_ids,
                                                        const BladeIdList& row_ids, bool left_to_right) {
  using T = typename C::Coefficient;
  const typename C::Mask col_mask(col_ids);
  const typename C::Mask row_mask(row_ids);
  const GA::Extent rows = mvs.size() * row_mask.Size();
  const GA::Extent columns = col_mask.Size();
  const bool has_elements = rows != 0 && columns != 0;
  OutputArray<T> array;
  try {
    array = OutputArray<T>({static_cast<py::ssize_t>(has_elements ? rows : 0),
                            static_cast<py::ssize_t>(has_elements ? columns : 0)});
  } catch (const py::error_already_set& error) {
    if (!error.matches(PyExc_MemoryError)) throw;
    // No room for the array: the matrix route reports the exhaustion as it
    // always has, inside the wrapping levels (or on the copy into NumPy).
    GA::CMatrix<T> matrix;
    Product::EvalArray(matrix, mvs, col_mask, row_mask, left_to_right);
    return MatrixToNumpy(matrix);
  }
  Product::EvalArray(GA::CMatrixElements<T>(array.mutable_data(), columns, 1), mvs, col_mask, row_mask,
                     left_to_right);
  return array;
}

/// The diagonal matrix of an involution's signs over the blades of mask_ids.
template <class C, auto Diagonal>
OutputArray<typename C::Coefficient> InvolutionDiagonal(const BladeIdList& mask_ids) {
  GA::CMatrix<typename C::Coefficient> matrix;
  Diagonal(matrix, typename C::Mask(mask_ids));
  return MatrixToNumpy(matrix);
}

template <class C>
void RegisterProductMatrices(py::module_& m) {
  const auto def_plain = [&m](const char* name, auto body, const char* doc) {
    m.def(name, AllowNone(body), py::arg("a"), py::arg("col_ids"), py::arg("row_ids"),
          py::arg("left_to_right") = true, py::arg("left_inv") = "id", py::arg("right_inv") = "id", doc);
  };
  def_plain("product_matrix_gp", &ProductMatrix<C, CGeometricMatrices>,
            "Build geometric product matrix M: M*vec(X)=vec(A*X) (or X*A).");
  def_plain("product_matrix_ip", &ProductMatrix<C, CInnerMatrices>,
            "Build inner product matrix M: M*vec(X)=vec(A|X) (or X|A).");
  def_plain("product_matrix_op", &ProductMatrix<C, COuterMatrices>,
            "Build outer product matrix M: M*vec(X)=vec(A^X) (or X^A).");

  const auto def_masked = [&m](const char* name, auto body, const char* doc) {
    m.def(name, AllowNone(body), py::arg("a"), py::arg("a_ids"), py::arg("col_ids"), py::arg("row_ids"),
          py::arg("left_to_right") = true, py::arg("left_inv") = "id", py::arg("right_inv") = "id", doc);
  };
  def_masked("product_matrix_gp_masked", &ProductMatrixMasked<C, CGeometricMatrices>,
             "Build geometric product matrix restricting which blades of A participate.");
  def_masked("product_matrix_ip_masked", &ProductMatrixMasked<C, CInnerMatrices>,
             "Build inner product matrix restricting which blades of A participate.");
  def_masked("product_matrix_op_masked", &ProductMatrixMasked<C, COuterMatrices>,
             "Build outer product matrix restricting which blades of A participate.");

  const auto def_array = [&m](const char* name, auto body, const char* doc) {
    m.def(name, AllowNone(body), py::arg("mvs"), py::arg("col_ids"), py::arg("row_ids"),
          py::arg("left_to_right") = true, doc);
  };
  def_array("product_matrix_array_gp", &ProductMatrixArray<C, CGeometricMatrices>,
            "Build stacked geometric product matrix from list of MVs.");
  def_array("product_matrix_array_ip", &ProductMatrixArray<C, CInnerMatrices>,
            "Build stacked inner product matrix from list of MVs.");
  def_array("product_matrix_array_op", &ProductMatrixArray<C, COuterMatrices>,
            "Build stacked outer product matrix from list of MVs.");

  using T = typename C::Coefficient;
  using Blade = typename C::Blade;
  m.def("product_matrix_rev", &InvolutionDiagonal<C, &GA::EvalProductMatrix_Reverse<T, Blade>>,
        py::arg("mask_ids"), "Build diagonal reverse product matrix: M[i,i] = +-1 by grade.");
  m.def("product_matrix_conj", &InvolutionDiagonal<C, &GA::EvalProductMatrix_Conjugate<T, Blade>>,
        py::arg("mask_ids"), "Build diagonal conjugate product matrix: M[i,i] = +-1 by grade and signature.");
}

}  // namespace Mvx::Python
