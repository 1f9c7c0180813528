#pragma once
/// Dense tensors and matrices of coefficients.
///
/// CTensor is an N-axis array stored contiguously with row-major strides
/// (the last axis has stride 1). CMatrix is the two-axis form with an axis
/// pair: (0, 1) for row-major storage, (1, 0) for column-major storage.
/// Element (r, c) of a matrix with R rows and C columns is data[r * C + c]
/// for the pair (0, 1) and data[c * R + r] for (1, 0).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mvx/core/error.hpp"

namespace Mvx::GA {

using Extent = std::uint64_t;
using ExtentList = std::vector<Extent>;

inline constexpr int kStrideIteratorLine = 71;
inline constexpr int kStrideIteratorConstLine = 243;

/// An element pointer stepping a fixed, non-zero number of elements along
/// one axis. The walk is bounded by the caller (the iterator knows no extent).
template <class T>
class CStrideIterator {
 public:
  CStrideIterator(T* element, Extent stride) : element_(element), stride_(stride) {
    if (stride == 0) ThrowLocated("CStrideIterator", kStrideIteratorLine, "Stride must not be zero.");
  }
  T& operator*() const { return *element_; }
  CStrideIterator& operator++() {
    element_ += stride_;
    return *this;
  }
  bool operator==(const CStrideIterator& other) const { return element_ == other.element_; }
  T* GetPointer() const { return element_; }
  Extent GetStride() const { return stride_; }

 private:
  T* element_;
  Extent stride_;
};

/// The read-only form of CStrideIterator.
template <class T>
class CStrideIteratorConst {
 public:
  CStrideIteratorConst(const T* element, Extent stride) : element_(element), stride_(stride) {
    if (stride == 0) {
      ThrowLocated("CStrideIteratorConst", kStrideIteratorConstLine, "Stride must not be zero.");
    }
  }
  const T& operator*() const { return *element_; }
  CStrideIteratorConst& operator++() {
    element_ += stride_;
    return *this;
  }
  bool operator==(const CStrideIteratorConst& other) const { return element_ == other.element_; }
  const T* GetPointer() const { return element_; }
  Extent GetStride() const { return stride_; }

 private:
  const T* element_;
  Extent stride_;
};

template <class T>
class CTensor {
 public:
  static constexpr int kBeginLine = 629;
  static constexpr int kResizeLine = 228;

  CTensor() = default;

  const std::vector<T>& GetData() const { return data_; }
  std::vector<T>& GetData() { return data_; }
  const ExtentList& GetDimensions() const { return dimensions_; }
  const ExtentList& GetStrides() const { return strides_; }
  Extent GetAxisCount() const { return axis_count_; }
  Extent GetElementCount() const { return element_count_; }

  /// Sets every element to `value`.
  void Fill(T value) { std::fill(data_.begin(), data_.end(), value); }

  /// Reshapes to `extents` with row-major strides.
  ///
  /// The data is resized as a flat array: the first min(old, new) elements
  /// keep their values in storage order, new elements are 0, nothing moves
  /// to follow the new shape. An empty list or an extent of 0 leaves the
  /// empty tensor (no axes, no element, storage released).
  void SetSize(const ExtentList& extents) {
    axis_count_ = extents.size();
    if (!extents.empty()) {
      dimensions_ = extents;
      strides_.assign(extents.size(), 0);
      Extent product = 1;
      for (std::size_t k = extents.size(); k-- > 0;) {
        strides_[k] = product;
        if (extents[k] != 0 && product > std::numeric_limits<Extent>::max() / extents[k]) {
          throw std::length_error("CTensor: element count exceeds the addressable range");
        }
        product *= extents[k];
      }
      element_count_ = product;
      if (element_count_ != 0) {
        data_.resize(static_cast<std::size_t>(element_count_));
        return;
      }
    }
    MakeEmpty();
  }

  /// Reshapes to `extents` keeping the overlapping block: an element keeps
  /// its value where every index lies below both the old and the new
  /// extent; every other element is 0. The number of axes of a non-empty
  /// tensor cannot change.
  void Resize(const ExtentList& extents) {
    if (element_count_ == 0) {
      SetSize(extents);
      return;
    }
    if (extents.size() != axis_count_) {
      ThrowLocated("Resize", kResizeLine, "Can only resize to array of same dimension");
    }
    const CTensor old = *this;
    SetSize(extents);
    if (element_count_ == 0) return;
    Fill(T{0});
    ExtentList overlap(axis_count_);
    for (std::size_t k = 0; k < axis_count_; ++k) overlap[k] = std::min(old.dimensions_[k], dimensions_[k]);
    const std::size_t last = static_cast<std::size_t>(axis_count_ - 1);
    ExtentList position(axis_count_, 0);
    while (true) {
      const CStrideIteratorConst<T> from = old.Begin(position, last);
      const CStrideIterator<T> to = Begin(position, last);
      std::copy_n(from.GetPointer(), overlap[last], to.GetPointer());
      // Odometer over the axes before the last one.
      std::size_t axis = 0;
      for (; axis < last; ++axis) {
        if (++position[axis] < overlap[axis]) break;
        position[axis] = 0;
      }
      if (axis == last) break;
    }
  }

  /// Iterator on the element at `position` (one index per axis), stepping
  /// along `axis`. The position and the axis must lie inside the tensor.
  CStrideIterator<T> Begin(const ExtentList& position, Extent axis) {
    const std::size_t offset = Offset(position, axis);  // checks before any read
    return CStrideIterator<T>(data_.data() + offset, strides_[static_cast<std::size_t>(axis)]);
  }
  CStrideIteratorConst<T> Begin(const ExtentList& position, Extent axis) const {
    const std::size_t offset = Offset(position, axis);
    return CStrideIteratorConst<T>(data_.data() + offset, strides_[static_cast<std::size_t>(axis)]);
  }

 private:
  /// sum_i position[i] * strides[i], after checking that the position and the
  /// axis address an element of this tensor.
  std::size_t Offset(const ExtentList& position, Extent axis) const {
    if (position.size() != axis_count_) {
      ThrowLocated("Begin", kBeginLine, "Position array is not of correct size");
    }
    if (axis >= axis_count_) ThrowLocated("Begin", kBeginLine, "Axis is not below the axis count");
    Extent offset = 0;
    for (std::size_t i = 0; i < position.size(); ++i) {
      if (position[i] >= dimensions_[i]) ThrowLocated("Begin", kBeginLine, "Position is outside the tensor");
      offset += position[i] * strides_[i];
    }
    return static_cast<std::size_t>(offset);
  }

  void MakeEmpty() {
    std::vector<T>().swap(data_);
    dimensions_.clear();
    strides_.clear();
    axis_count_ = 0;
    element_count_ = 0;
  }

  std::vector<T> data_;
  ExtentList dimensions_;
  ExtentList strides_;
  Extent axis_count_ = 0;
  Extent element_count_ = 0;
};

template <class T>
class CMatrix;

/// Element access to a matrix whose shape stays fixed: the data pointer and
/// both steps are read once, so that a loop over many elements does not
/// derive the layout again for each of them. Element (r, c) is
/// data[r * row step + c * column step], as CMatrix addresses it.
template <class T>
class CMatrixElements {
 public:
  explicit CMatrixElements(CMatrix<T>& matrix)
      : data_(matrix.GetData().data()),
        row_step_(matrix.GetRowStep()),
        column_step_(matrix.GetColumnStep()) {}
  /// Elements stored elsewhere, element (r, c) at data[r * row_step + c * column_step].
  CMatrixElements(T* elements, Extent row_step, Extent column_step)
      : data_(elements), row_step_(row_step), column_step_(column_step) {}
  T& operator()(Extent r, Extent c) const { return data_[Offset(r, c)]; }
  /// The data index of element (r, c).
  Extent Offset(Extent r, Extent c) const { return r * row_step_ + c * column_step_; }
  /// Whether each row is contiguous (column step 1).
  bool IsRowMajor() const { return column_step_ == 1; }
  /// The element (r, 0) onwards; only for a matrix with elements.
  T* RowStart(Extent r) const { return data_ + Offset(r, 0); }

 private:
  T* data_;
  Extent row_step_;
  Extent column_step_;
};

/// A two-axis tensor with its (row axis, column axis) pair.
template <class T>
class CMatrix {
 public:
  static constexpr int kSetSizeLine = 148;
  static constexpr int kResizeLine = 124;

  CMatrix() = default;

  /// An empty matrix with the column-major pair (1, 0).
  static CMatrix MakeColumnMajor() {
    CMatrix matrix;
    matrix.row_axis_ = 1;
    matrix.column_axis_ = 0;
    return matrix;
  }

  Extent GetRowCount() const { return Extent(tensor_.GetElementCount() == 0 ? 0 : AxisExtent(row_axis_)); }
  Extent GetColumnCount() const {
    return Extent(tensor_.GetElementCount() == 0 ? 0 : AxisExtent(column_axis_));
  }
  Extent GetRowAxis() const { return row_axis_; }
  Extent GetColumnAxis() const { return column_axis_; }
  Extent GetElementCount() const { return tensor_.GetElementCount(); }

  const CTensor<T>& GetTensor() const { return tensor_; }
  CTensor<T>& GetTensor() { return tensor_; }
  const std::vector<T>& GetData() const { return tensor_.GetData(); }
  std::vector<T>& GetData() { return tensor_.GetData(); }

  /// Element (r, c); callers stay inside 0 <= r < rows, 0 <= c < columns.
  T& operator()(Extent r, Extent c) { return tensor_.GetData()[Index(r, c)]; }
  const T& operator()(Extent r, Extent c) const { return tensor_.GetData()[Index(r, c)]; }

  void Fill(T value) { tensor_.Fill(value); }

  /// Data distance between neighbouring rows and between neighbouring
  /// columns: (C, 1) for the pair (0, 1), (1, R) for (1, 0).
  Extent GetRowStep() const { return row_axis_ == 1 ? 1 : GetColumnCount(); }
  Extent GetColumnStep() const { return row_axis_ == 1 ? GetRowCount() : 1; }

  /// Flat reshape to rows x columns (old values stay in storage order).
  void SetSize(Extent rows, Extent columns) {
    GuardLevel("SetSize", kSetSizeLine, "Error resizing matrix",
               [&] { tensor_.SetSize(Extents(rows, columns)); });
  }

  /// Reshape to rows x columns keeping the overlapping block, 0 elsewhere.
  void Resize(Extent rows, Extent columns) {
    GuardLevel("Resize", kResizeLine,
               "Error resizing matrix:", [&] { tensor_.Resize(Extents(rows, columns)); });
  }

  /// Brings a column-major matrix to the pair (0, 1), each element (r, c)
  /// keeping its value. An empty matrix only changes its pair.
  void NormalizeAxisOrder() {
    if (row_axis_ != 1) return;
    row_axis_ = 0;
    column_axis_ = 1;
    if (tensor_.GetElementCount() == 0) return;
    const ExtentList& old_dims = tensor_.GetDimensions();
    const Extent columns = old_dims[0];
    const Extent rows = old_dims[1];
    CTensor<T> normal;
    normal.SetSize({rows, columns});
    // Old storage order: column outer, row inner; written column by column.
    CStrideIteratorConst<T> old_column = std::as_const(tensor_).Begin({0, 0}, 0);
    CStrideIterator<T> new_column = normal.Begin({0, 0}, 1);
    for (Extent c = 0; c < columns; ++c) {
      if (c != 0) {
        ++old_column;
        ++new_column;
      }
      CStrideIteratorConst<T> from(old_column.GetPointer(), 1);
      CStrideIterator<T> to(new_column.GetPointer(), normal.GetStrides()[0]);
      for (Extent r = 0; r < rows; ++r) {
        if (r != 0) {
          ++from;
          ++to;
        }
        *to = *from;
      }
    }
    tensor_ = std::move(normal);
  }

 private:
  ExtentList Extents(Extent rows, Extent columns) const {
    return row_axis_ == 1 ? ExtentList{columns, rows} : ExtentList{rows, columns};
  }
  Extent AxisExtent(Extent axis) const { return tensor_.GetDimensions()[static_cast<std::size_t>(axis)]; }
  std::size_t Index(Extent r, Extent c) const {
    return static_cast<std::size_t>(row_axis_ == 1 ? c * GetRowCount() + r : r * GetColumnCount() + c);
  }

  CTensor<T> tensor_;
  Extent row_axis_ = 0;
  Extent column_axis_ = 1;
};

}  // namespace Mvx::GA
