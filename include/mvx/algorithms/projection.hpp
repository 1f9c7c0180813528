#pragma once
/// Projection onto and rejection from a blade.
///
///   proj_N(A) = (A . N) N^-1        rej_N(A) = A - proj_N(A)
///
/// Results have A's precision and are not pruned.

#include <bit>
#include <vector>

#include "mvx/algorithms/blade_inverse.hpp"
#include "mvx/core/error.hpp"
#include "mvx/core/involutions.hpp"
#include "mvx/core/multivector.hpp"
#include "mvx/core/products.hpp"

namespace Mvx::GA {

inline constexpr int kProjectUnsafeLine = 887;
inline constexpr int kProjectGradeOfNLine = 976;
inline constexpr int kProjectGradeOfALine = 1002;
inline constexpr int kProjectLine = 1012;
inline constexpr int kProjectListLine = 1046;
inline constexpr int kRejectLine = 1148;
inline constexpr int kRejectListLine = 1180;

/// (A . N) N^-1 without checking the operands. N^-1 is the inverse when
/// <N . reverse(N)>_0 is not negligible, else the pseudo-inverse.
template <class MV>
MV ProjectUnsafe(const MV& a, const MV& n) {
  return GuardLevel("ProjectUnsafe", kProjectUnsafeLine, "Error computing blade projection", [&] {
    const auto s = Detail::ScalarInnerWithInvolution<CReverseSign>(n);
    const MV n_inverse = n.IsNegligible(s) ? PseudoInverseBlade(n) : InverseBlade(n);
    MV inner(a.GetPrecision());
    InnerProduct(inner, a, n);
    MV result(a.GetPrecision());
    if (!inner.IsEmpty() && !n_inverse.IsEmpty()) AccumulateGeometricProduct(inner, result, n_inverse);
    return result;
  });
}

/// (A . N) N^-1 after checking that N's non-negligible coefficients share
/// one grade g and that A's lie in grades 1 .. g. An N with no
/// non-negligible coefficient projects everything to 0.
template <class MV>
MV Project(const MV& a, const MV& n) {
  if (n.IsEmpty()) return MV(a.GetPrecision());
  return GuardLevel("Project", kProjectLine, "Error computing blade projection", [&] {
    bool found = false;
    int grade = 0;
    for (const auto& [k, v] : n) {
      if (n.IsNegligible(v)) continue;
      const int g = std::popcount(k);
      if (!found) {
        found = true;
        grade = g;
      } else if (g != grade) {
        ThrowLocated("operator()", kProjectGradeOfNLine, "N_l must have components of only one grade");
      }
    }
    if (!found) return MV(a.GetPrecision());
    for (const auto& [k, v] : a) {
      if (a.IsNegligible(v)) continue;
      if (k == 0 || std::popcount(k) > grade) {
        ThrowLocated("operator()", kProjectGradeOfALine,
                     "A_k contains a component whose grade is not in [1, grade(N_l)]");
      }
    }
    return ProjectUnsafe(a, n);
  });
}

/// A - Project(A, N); coefficients that reach 0 stay stored.
template <class MV>
MV Reject(const MV& a, const MV& n) {
  return GuardLevel("Reject", kRejectLine, "Error computing blade rejection", [&] {
    const MV projection = Project(a, n);
    MV result = a;
    for (const auto& [k, v] : projection) result.SubtractCoefficient(k, v);
    return result;
  });
}

namespace Detail {

/// operation(a) for every element a of `list`, in list order.
template <class MV, class Operation>
std::vector<MV> EachOf(const std::vector<MV>& list, const Operation& operation) {
  std::vector<MV> result;
  result.reserve(list.size());
  for (const MV& a : list) result.push_back(operation(a));
  return result;
}

}  // namespace Detail

/// Project(list[i], N) for every element, in list order.
template <class MV>
std::vector<MV> Project(const std::vector<MV>& list, const MV& n) {
  return GuardLevel("Project", kProjectListLine, "Error computing blade projection",
                    [&] { return Detail::EachOf(list, [&n](const MV& a) { return Project(a, n); }); });
}

/// Reject(list[i], N) for every element, in list order.
template <class MV>
std::vector<MV> Reject(const std::vector<MV>& list, const MV& n) {
  return GuardLevel("Reject", kRejectListLine, "Error computing blade rejection",
                    [&] { return Detail::EachOf(list, [&n](const MV& a) { return Reject(a, n); }); });
}

}  // namespace Mvx::GA
