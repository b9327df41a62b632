// The one way native code reads a NumPy buffer in place.
//
// A reader checks the array's dimensions, length and element type before it hands out a single
// element, and raises a Python error when they are not what the caller expects; it never reads past a
// buffer or takes a frame of several columns for one. The reader keeps the array alive; element reads
// need no GIL, but object elements belong to Python and are read with the GIL held.
#pragma once

#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace orvik::bind {

namespace py = pybind11;

namespace detail {
// Raises TypeError / ValueError for an array that is not what the reader expects.
void require_array(py::handle value, const char* what);
void require_ndim(const py::array& a, int ndim, const char* what);
void require_length(const py::array& a, int axis, std::size_t expected, const char* what);
void require_dtype(const py::array& a, const py::dtype& expected, const char* what);
void require_objects(const py::array& a, const char* what);
void require_records(const py::array& a, const char* what);
[[noreturn]] void raise_strided(const char* what);
}  // namespace detail

// The elements of a checked one-dimensional array, read through its stride. T is an arithmetic type
// or PyObject* (an array of objects; elements are borrowed references).
template <typename T>
class Column {
 public:
  std::size_t size() const { return size_; }
  const char* data() const { return data_; }
  std::ptrdiff_t stride() const { return stride_; }
  bool contiguous() const { return stride_ == static_cast<std::ptrdiff_t>(sizeof(T)) || size_ <= 1; }

  T operator[](std::size_t i) const {
    T value;
    std::memcpy(&value, data_ + static_cast<std::ptrdiff_t>(i) * stride_, sizeof(T));
    return value;
  }

  // The elements as one contiguous span (for kernels over plain arrays); ValueError when strided.
  std::span<const T> span() const {
    if (!contiguous()) detail::raise_strided(what_);
    return {reinterpret_cast<const T*>(data_), size_};
  }

  const py::array& array() const { return array_; }

 private:
  template <typename U>
  friend Column<U> read_column(py::handle, const char*, std::optional<std::size_t>);

  py::array array_;
  const char* what_ = "";
  const char* data_ = nullptr;
  std::ptrdiff_t stride_ = 0;
  std::size_t size_ = 0;
};

// Reads `value` as a one-dimensional array of T, holding exactly `length` elements when given. `what`
// names the value in the error: TypeError for no array or another element type (byte order included),
// ValueError for other dimensions or another length.
template <typename T>
Column<T> read_column(py::handle value, const char* what, std::optional<std::size_t> length = std::nullopt) {
  static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, PyObject*>);
  detail::require_array(value, what);
  Column<T> c;
  c.array_ = py::reinterpret_borrow<py::array>(value);
  detail::require_ndim(c.array_, 1, what);
  if constexpr (std::is_same_v<T, PyObject*>) {
    detail::require_objects(c.array_, what);
  } else {
    detail::require_dtype(c.array_, py::dtype::of<T>(), what);
  }
  if (length) detail::require_length(c.array_, 0, *length, what);
  c.what_ = what;
  c.data_ = static_cast<const char*>(c.array_.data());
  c.stride_ = c.array_.strides(0);
  c.size_ = static_cast<std::size_t>(c.array_.shape(0));
  return c;
}

// A checked C-contiguous two-dimensional array of T, row by row.
template <typename T>
class Matrix {
 public:
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  const T* data() const { return data_; }
  const T* row(std::size_t r) const { return data_ + r * cols_; }
  const py::array& array() const { return array_; }

 private:
  template <typename U>
  friend Matrix<U> read_matrix(py::handle, const char*, std::optional<std::size_t>,
                               std::optional<std::size_t>);

  py::array array_;
  const T* data_ = nullptr;
  std::size_t rows_ = 0, cols_ = 0;
};

// Reads `value` as a two-dimensional C-contiguous array of arithmetic T with the given row and column
// counts when given; errors as read_column. A non-contiguous array is refused, not copied: the caller
// decides whether a copy is worth it.
template <typename T>
Matrix<T> read_matrix(py::handle value, const char* what, std::optional<std::size_t> rows = std::nullopt,
                      std::optional<std::size_t> cols = std::nullopt) {
  static_assert(std::is_arithmetic_v<T>);
  detail::require_array(value, what);
  Matrix<T> m;
  m.array_ = py::reinterpret_borrow<py::array>(value);
  detail::require_ndim(m.array_, 2, what);
  detail::require_dtype(m.array_, py::dtype::of<T>(), what);
  if (rows) detail::require_length(m.array_, 0, *rows, what);
  if (cols) detail::require_length(m.array_, 1, *cols, what);
  if (!(m.array_.flags() & py::array::c_style)) detail::raise_strided(what);
  m.data_ = static_cast<const T*>(m.array_.data());
  m.rows_ = static_cast<std::size_t>(m.array_.shape(0));
  m.cols_ = static_cast<std::size_t>(m.array_.shape(1));
  return m;
}

// A checked one-dimensional array of fixed-size records of any element type but objects (numbers,
// texts, dates), C-contiguous, for byte-wise work such as finding distinct values.
struct Records {
  py::array array;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::size_t itemsize = 0;
};
Records read_records(py::handle value, const char* what, std::optional<std::size_t> length = std::nullopt);

}  // namespace orvik::bind
