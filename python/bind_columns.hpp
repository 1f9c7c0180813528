/*
 * Moves coefficients between multivectors and NumPy arrays whose rows stand for the blade ids
 * supplied by the caller. Each function first builds a C::Mask from blade_ids. From there it
 * either fills a GA::CMatrix and converts it with MatrixToNumpy, or reads a two-dimensional array
 * view and rebuilds multivectors from it. Row counts are checked against len(blade_ids), while
 * iterating the mask decides which blade each row holds.
 */
#pragma once
/// Coefficient columns: to_matrix, to_matrix_batch, from_matrix, from_matrix_batch.

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "mvx/products/columns.hpp"
#include "python/arguments.hpp"
#include "python/config.hpp"
#include "python/numpy_arrays.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// The coefficient column of a over the blade set of blade_ids.
template <class C>
OutputArray<typename C::Coefficient> ToMatrixColumn(const typename C::MV& a, const BladeIdList& blade_ids) {
  const typename C::Mask mask(blade_ids);
  GA::CMatrix<typename C::Coefficient> matrix;
  GA::ToMatrix(matrix, a, mask);
  return MatrixToNumpy(matrix);
}

/// One coefficient column per multivector; len(blade_ids) rows (duplicates
/// counted), the rows beyond the blade set left 0.
template <class C>
OutputArray<typename C::Coefficient> ToMatrixBatch(const std::vector<typename C::MV>& mvs,
                                                   const BladeIdList& blade_ids) {
  using T = typename C::Coefficient;
  const typename C::Mask mask(blade_ids);
  GA::CMatrix<T> matrix;
  matrix.SetSize(blade_ids.size(), mvs.size());  // a new matrix: every element 0
  // With no rows, &matrix(0, column) would name an element that does not exist, so the empty
  // matrix is returned as soon as it is sized.
  if (matrix.GetRowCount() == 0) return MatrixToNumpy(matrix);
  // The mask size is read once, outside the loop. WriteColumn is given it as the row count, so
  // rows left over from duplicate ids stay 0.
  const std::uint32_t mask_size = mask.Size();
  for (std::size_t column = 0; column < mvs.size(); ++column) {
    // Each column starts at its row 0 and advances by GetRowStep per row, so the write does not
    // depend on how the matrix lays out its storage.
    GA::WriteColumn(&matrix(0, column), matrix.GetRowStep(), mvs[column], mask, mask_size);
  }
  return MatrixToNumpy(matrix);
}

/// Column 0 of arr as the coefficients of the blades of blade_ids, pruned.
template <class C>
typename C::MV FromMatrixColumn(InputArray<typename C::Coefficient> arr, const BladeIdList& blade_ids) {
  using T = typename C::Coefficient;
  const auto view = arr.template unchecked<2>();
  // A row count different from len(blade_ids) is refused; for example, a (3,1) array with two ids
  // raises.
  if (static_cast<std::size_t>(view.shape(0)) != blade_ids.size()) {
    ThrowPlain("from_matrix: array rows != len(blade_ids)");
  }
  const typename C::Mask mask(blade_ids);
  // Zero columns are refused only when there are rows. Zero ids with shape (0,0) reads nothing and
  // yields an empty multivector.
  if (view.shape(0) > 0 && view.shape(1) == 0) ThrowPlain("from_matrix: array has no columns");
  GA::CMatrix<T> matrix;
  matrix.SetSize(blade_ids.size(), 1);
  // Only column 0 is read, and any further columns are ignored.
  for (py::ssize_t i = 0; i < view.shape(0); ++i) matrix(static_cast<GA::Extent>(i), 0) = view(i, 0);
  typename C::MV result;
  GA::ToMultivector(result, matrix, mask);
  result.Prune();
  return result;
}

/// One multivector per column of arr; entries exactly 0 are left out, nothing pruned.
template <class C>
std::vector<typename C::MV> FromMatrixBatch(InputArray<typename C::Coefficient> arr,
                                            const BladeIdList& blade_ids) {
  using T = typename C::Coefficient;
  const auto view = arr.template unchecked<2>();
  if (static_cast<std::size_t>(view.shape(0)) != blade_ids.size()) {
    ThrowPlain("from_matrix_batch: array rows != len(blade_ids)");
  }
  const typename C::Mask mask(blade_ids);
  std::vector<typename C::MV> result;
  result.reserve(static_cast<std::size_t>(view.shape(1)));
  for (py::ssize_t column = 0; column < view.shape(1); ++column) {
    typename C::MV mv;
    // The row index advances with the mask, so rows past the mask's size, which duplicate ids add,
    // are never read.
    py::ssize_t row = 0;
    for (const GA::BladeId blade : mask) {
      const T x = view(row++, column);
      // Blades are appended in the mask's iteration order with AppendAscending, and no sort
      // follows.
      if (x != T{0}) mv.AppendAscending(blade, x);
    }
    result.push_back(std::move(mv));
  }
  return result;
}

template <class C>
void RegisterColumns(py::module_& m) {
  m.def("to_matrix", AllowNone(&ToMatrixColumn<C>), py::arg("a"), py::arg("blade_ids"),
        "Extract coefficient column of a as a (n,1) numpy array.");
  m.def("to_matrix_batch", AllowNone(&ToMatrixBatch<C>), py::arg("mvs"), py::arg("blade_ids"),
        "Extract coefficients of a list of MVs into an (n_blades, n_mvs) array.");
  m.def("from_matrix", AllowNone(&FromMatrixColumn<C>), py::arg("arr"), py::arg("blade_ids"),
        "Reconstruct a DynMV from a (n,1) numpy array and blade_ids.");
  m.def("from_matrix_batch", AllowNone(&FromMatrixBatch<C>), py::arg("arr"), py::arg("blade_ids"),
        "Reconstruct a list of DynMV from an (n_blades, n_mvs) array.");
}

}  // namespace Mvx::Python
