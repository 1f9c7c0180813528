#pragma once
/// Query functions: scalar, magnitude_sq, magnitude, is_zero, is_scalar, grades, is_grade, sp.
///
/// Each reads its operands in ascending id order and creates no multivector.
/// "Negligible" is always at the precision of the first operand.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "mvx/algorithms/coefficient_norms.hpp"
#include "mvx/core/coefficient_traits.hpp"
#include "python/arguments.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

/// The stored coefficient of blade 0 (unpruned), or 0 when it is not stored.
/// Blade 0 is the smallest id, so it can only be the first entry.
template <class C>
typename C::Coefficient Scalar(const typename C::MV& a) {
  const auto first = a.begin();
  return (first != a.end() && first->first == 0) ? first->second : typename C::Coefficient{0};
}

/// sum_k a_k^2 over every stored entry, negligible ones included: one fused
/// multiply-add per term for floating point, a wrapping sum for integers.
template <class C>
typename C::Coefficient MagnitudeSq(const typename C::MV& a) {
  return GA::SumOfSquares(a);
}

/// sqrt(magnitude_sq(a)). For integers the root is truncated toward zero.
/// A wrapped integer sum of squares that is negative has no real root: the
/// result is then NaN, and the truncation (undefined for NaN) is skipped.
/// The blade algorithms take 0 for it instead (GA::RootOfSum).
template <class C>
double Magnitude(const typename C::MV& a) {
  const auto sum = MagnitudeSq<C>(a);
  if constexpr (IntegerCoefficient<typename C::Coefficient>) {
    if (sum < 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(TruncatedRoot(sum));
  } else {
    return std::sqrt(sum);
  }
}

/// True when every stored coefficient is negligible (also when none is stored).
template <class C>
bool IsZero(const typename C::MV& a) {
  for (const auto& [k, v] : a) {
    if (!a.IsNegligible(v)) return false;
  }
  return true;
}

/// True when every stored coefficient off blade 0 is negligible.
template <class C>
bool IsScalar(const typename C::MV& a) {
  for (const auto& [k, v] : a) {
    if (k != 0 && !a.IsNegligible(v)) return false;
  }
  return true;
}

/// True when every coefficient that is not negligible sits on a blade of
/// `grade` set bits. A grade of 2^31 or more arrives negative and matches no blade.
template <class C>
bool IsGrade(const typename C::MV& a, std::uint32_t grade) {
  const auto wanted = static_cast<std::int32_t>(grade);
  for (const auto& [k, v] : a) {
    if (!a.IsNegligible(v) && std::popcount(k) != wanted) return false;
  }
  return true;
}

/// The grades (set bits over all 32 bits of the id) of the coefficients that
/// are not negligible, ascending and without repeats.
template <class MV>
std::vector<int> CollectGrades(const MV& a) {
  std::uint64_t seen = 0;  // bit g set: grade g (0..32) occurs
  for (const auto& [k, v] : a) {
    if (!a.IsNegligible(v)) seen |= std::uint64_t{1} << std::popcount(k);
  }
  std::vector<int> grades;
  for (int g = 0; seen != 0; ++g, seen >>= 1) {
    if (seen & 1) grades.push_back(g);
  }
  return grades;
}

template <class C>
std::vector<int> Grades(const typename C::MV& a) {
  return CollectGrades(a);
}

/// <a b>_0 = sum over blades k stored in both of conj-sign(k) a_k b_k, in
/// ascending k; one fused multiply-add per term for floating point, wrapping
/// for integers. No precision test.
template <class C>
typename C::Coefficient Sp(const typename C::MV& a, const typename C::MV& b) {
  return GA::ConjugateDot(a, b);
}

template <class C>
void RegisterScalarQuery(py::module_& m) {
  m.def("scalar", AllowNone(&Scalar<C>), py::arg("a"), "Return the scalar coefficient of a.");
}

template <class C>
void RegisterQueries(py::module_& m) {
  m.def("magnitude_sq", AllowNone(&MagnitudeSq<C>), py::arg("a"), "Return sum of squared coefficients.");
  m.def("magnitude", AllowNone(&Magnitude<C>), py::arg("a"), "Return sqrt(sum of squared coefficients).");
  m.def("is_zero", AllowNone(&IsZero<C>), py::arg("a"), "Return True if all blades are zero.");
  m.def("is_scalar", AllowNone(&IsScalar<C>), py::arg("a"),
        "Return True if only the scalar blade is non-zero.");
  m.def("grades", AllowNone(&Grades<C>), py::arg("a"),
        "Return the list of grades present in this multivector (0..dim), sorted ascending.");
  m.def("is_grade", AllowNone(&IsGrade<C>), py::arg("a"), py::arg("grade"),
        "Return True if all non-zero blades of the multivector are of the given grade.");
  m.def("sp", AllowNone(&Sp<C>), py::arg("a"), py::arg("b"),
        "Scalar product (scalar part of geometric product).");
}

}  // namespace Mvx::Python
