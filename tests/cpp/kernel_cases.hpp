#pragma once
/// Every product kernel of the core as one call form, for the tests that run
/// all of them over the same operands, and helpers to compare the results.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "mvx/core/core.hpp"
#include "tests/cpp/kernel_instances.hpp"

namespace MvxTest {

/// One kernel called as kernel(R, X, Y). `signs_r` marks the R += ... forms
/// with both flags set, which J-sign all of R after their loops.
template <class MV>
struct CKernelCase {
  std::string name;
  std::function<void(MV& r, const MV& x, const MV& y)> run;
  bool signs_r = false;
};

/// The involution forms, each with its four flag pairs.
template <class MV, class Kernel>
void AddFlagCases(std::vector<CKernelCase<MV>>& cases, const std::string& name, Kernel kernel,
                  bool accumulates) {
  for (const bool fa : {false, true}) {
    for (const bool fb : {false, true}) {
      cases.push_back({name + "(" + (fa ? "J" : "-") + ", " + (fb ? "J" : "-") + ")",
                       [=](MV& r, const MV& x, const MV& y) { kernel(r, x, fa, y, fb); },
                       accumulates && fa && fb});
    }
  }
}

template <class MV>
std::vector<CKernelCase<MV>> KernelCases() {
  namespace GA = Mvx::GA;
  using T = typename MV::Coefficient;
  std::vector<CKernelCase<MV>> cases = {
      {"AccumulateGeometricProduct",
       [](MV& r, const MV& x, const MV& y) { GA::AccumulateGeometricProduct(x, r, y); }},
      {"AccumulateOuterProduct",
       [](MV& r, const MV& x, const MV& y) { GA::AccumulateOuterProduct(x, r, y); }},
      {"AccumulateGeometricProductReversed",
       [](MV& r, const MV& x, const MV& y) { GA::AccumulateGeometricProductReversed(x, r, y); }},
      {"InnerProduct", [](MV& r, const MV& x, const MV& y) { GA::InnerProduct(r, x, y); }},
      {"AccumulateInnerProductTerm",
       [](MV& r, const MV&, const MV& y) { GA::AccumulateInnerProductTerm(y, r, T{3}, 0b0110); }},
  };
  AddFlagCases(cases, "GeometricProductRev", GA::GeometricProductRev<MV>, false);
  AddFlagCases(cases, "InnerProductRev", GA::InnerProductRev<MV>, false);
  AddFlagCases(cases, "GeometricProductConj", GA::GeometricProductConj<MV>, true);
  AddFlagCases(cases, "InnerProductConj", GA::InnerProductConj<MV>, true);
  AddFlagCases(cases, "OuterProductRev", GA::OuterProductRev<MV>, true);
  AddFlagCases(cases, "OuterProductConj", GA::OuterProductConj<MV>, true);
  return cases;
}

// The cases of the algebras of kernel_instances.hpp, built with their kernels.
extern template std::vector<CKernelCase<MV4>> KernelCases<MV4>();
extern template std::vector<CKernelCase<MVD10>> KernelCases<MVD10>();
extern template std::vector<CKernelCase<MV10>> KernelCases<MV10>();
extern template std::vector<CKernelCase<MVD12>> KernelCases<MVD12>();

template <class T>
auto Bits(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::bit_cast<std::uint64_t>(v);
  } else {
    return v;
  }
}

/// Entries of two multivectors equal id for id and bit for bit, and the precision too.
template <class MV>
void ExpectSameEntries(const MV& actual, const MV& expected) {
  EXPECT_EQ(Bits(actual.GetPrecision()), Bits(expected.GetPrecision()));
  ASSERT_EQ(actual.GetBladeCount(), expected.GetBladeCount());
  auto it = expected.begin();
  for (const auto& [k, v] : actual) {
    ASSERT_EQ(k, it->first);
    ASSERT_EQ(Bits(v), Bits(it->second)) << "blade " << k;
    ++it;
  }
}

/// A multivector holding `entries`, given in any order, built by Set.
template <class MV>
MV Built(const std::vector<std::pair<Mvx::GA::BladeId, typename MV::Coefficient>>& entries) {
  MV mv;
  for (const auto& [k, v] : entries) mv.Set(k, v);
  return mv;
}

}  // namespace MvxTest
