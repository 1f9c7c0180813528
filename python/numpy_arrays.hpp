#pragma once
/// NumPy arrays in and out of the module.
///
/// Input arrays are converted with forced casting to the coefficient type,
/// into an aligned copy when their data or strides are not aligned for it,
/// and read through a two-axis view (which follows their strides and refuses
/// any other number of axes with ValueError). Results are new C-contiguous
/// arrays of the coefficient type.

#include <algorithm>
#include <cstddef>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "mvx/products/tensor.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// An array argument: any array-like, cast to T. An array whose data or
/// strides are not aligned for T (a view at an odd offset into a buffer, a
/// field of a packed record) is copied: its elements are read as T.
template <class T>
using InputArray = py::array_t<T, py::array::forcecast | int{py::detail::npy_api::NPY_ARRAY_ALIGNED_}>;

/// A result array of T.
template <class T>
using OutputArray = py::array_t<T>;

/// A new (rows, columns) array holding the matrix; (0, 0) when it is empty.
template <class T>
OutputArray<T> MatrixToNumpy(const GA::CMatrix<T>& matrix) {
  const auto rows = static_cast<py::ssize_t>(matrix.GetRowCount());
  const auto columns = static_cast<py::ssize_t>(matrix.GetColumnCount());
  OutputArray<T> array({rows, columns});
  if (rows > 0 && columns > 0) {
    if (matrix.GetColumnStep() == 1) {
      // Row-major storage is the array's own C order.
      std::copy_n(matrix.GetData().data(), matrix.GetData().size(), array.mutable_data());
    } else {
      auto out = array.template mutable_unchecked<2>();
      for (py::ssize_t r = 0; r < rows; ++r) {
        for (py::ssize_t c = 0; c < columns; ++c) {
          out(r, c) = matrix(static_cast<GA::Extent>(r), static_cast<GA::Extent>(c));
        }
      }
    }
  }
  return array;
}

/// A new array with the tensor's shape and elements in row-major order. A
/// tensor without axes gives a zero-dimensional array holding 0.
template <class T>
OutputArray<T> TensorToNumpy(const GA::CTensor<T>& tensor) {
  std::vector<py::ssize_t> shape;
  for (const GA::Extent extent : tensor.GetDimensions()) shape.push_back(static_cast<py::ssize_t>(extent));
  OutputArray<T> array(shape);
  T* out = array.mutable_data();
  if (shape.empty()) {
    *out = T{0};
  } else {
    const std::vector<T>& data = tensor.GetData();
    for (std::size_t i = 0; i < data.size(); ++i) out[i] = data[i];
  }
  return array;
}

}  // namespace Mvx::Python
