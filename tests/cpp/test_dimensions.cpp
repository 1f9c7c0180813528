#include <gtest/gtest.h>

#include <pthread.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "mvx/algorithms/inverse.hpp"
#include "mvx/core/core.hpp"
#include "mvx/products/blade_mask.hpp"
#include "mvx/products/columns.hpp"
#include "mvx/products/product_matrices.hpp"
#include "mvx/products/tensor.hpp"
#include "tests/cpp/kernel_instances.hpp"

namespace {

using Mvx::GA::BladeId;
using Mvx::GA::CMatrix;
using Mvx::GA::Extent;
using Mvx::GA::InvolutionKind;

/// The stack of the thread that runs the library in every case below: about
/// twice what the cases take at D = 10, where the per-blade arrays are on the
/// stack, also under the sanitizers. At D = 16 the arrays are on the heap;
/// had the masks of the inverse's closure kept their 8 KiB each on the stack,
/// the inverse alone would take more than this.
constexpr std::size_t kSmallStack = 48 * 1024;
/// The guard region below that stack: larger than any per-blade array at
/// D = 16 (the column blades of a product matrix, 5 bytes a blade, take
/// 320 KiB), so that a frame which does not fit faults in the guard rather
/// than writing past it.
constexpr std::size_t kStackGuard = 1024 * 1024;

/// Runs `work` on a thread of its own with the small stack; an exception
/// thrown by `work` is rethrown here.
void RunOnSmallStack(const std::function<void()>& work) {
  struct CJob {
    const std::function<void()>& work;
    std::exception_ptr failure;
  };
  CJob job{work, nullptr};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
  ASSERT_EQ(pthread_attr_setguardsize(&attributes, kStackGuard), 0);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* job_pointer) -> void* {
        CJob& running = *static_cast<CJob*>(job_pointer);
        try {
          running.work();
        } catch (...) {
          running.failure = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  if (job.failure) std::rethrow_exception(job.failure);
}

/// The reordering sign counted pair by pair: -1 when the number of pairs of a
/// set bit i of l above a set bit j of r (both below D) is odd.
template <class Blade>
int PairCountSign(BladeId l, BladeId r) {
  int pairs = 0;
  for (unsigned j = 0; j < Blade::kVectorSpaceDim; ++j) {
    if (((r >> j) & 1u) == 0) continue;
    for (unsigned i = j + 1; i < Blade::kVectorSpaceDim; ++i) pairs += static_cast<int>((l >> i) & 1u);
  }
  return (pairs & 1) != 0 ? -1 : 1;
}

/// X o Y term by term, each with the pair-counted sign.
template <class Rule, class MV>
MV PairCountProduct(const MV& x, const MV& y) {
  MV result;
  for (const auto& [l, a] : x) {
    for (const auto& [r, b] : y) {
      if (Rule::Pairs(l, r)) result.AddCoefficient(l ^ r, PairCountSign<typename MV::Blade>(l, r) * a * b);
    }
  }
  return result;
}

/// Integer values on `count` random blades, the top basis vector and the
/// pseudoscalar among them; every product and sum of them is exact.
template <class MV>
MV RandomOperand(std::mt19937& rng, int count) {
  using Blade = typename MV::Blade;
  std::uniform_int_distribution<BladeId> blade(0, Blade::kPseudoscalarId);
  std::uniform_int_distribution<int> value(-4, 4);
  MV mv;
  mv.Set(BladeId{1} << (Blade::kVectorSpaceDim - 1), 3.0);
  mv.Set(Blade::kPseudoscalarId, -2.0);
  for (int k = 0; k < count; ++k) mv.Set(blade(rng), value(rng));
  return mv;
}

/// M x for a one-column x (exact for the integer values used here).
CMatrix<double> Multiply(const CMatrix<double>& m, const CMatrix<double>& x) {
  CMatrix<double> y;
  y.SetSize(m.GetRowCount(), 1);
  y.Fill(0.0);
  for (Extent r = 0; r < m.GetRowCount(); ++r) {
    for (Extent c = 0; c < m.GetColumnCount(); ++c) y(r, 0) += m(r, c) * x(c, 0);
  }
  return y;
}

template <class Blade>
using MVOf = Mvx::GA::CDynamicMultivector<double, Blade>;

/// The blades stored in `mv`.
template <class Blade>
Mvx::GA::CBladeMask<Blade> BladesOf(const MVOf<Blade>& mv) {
  Mvx::GA::CBladeMask<Blade> mask;
  for (const auto& entry : mv) mask.Set(entry.first);
  return mask;
}

/// The smallest algebra, those of the two modules, and the largest.
template <class Blade>
class AlgebraDimension : public testing::Test {};
using Dimensions = testing::Types<Mvx::GA::CBlade<1, 0>, Mvx::GA::CBlade<4, 0>, Mvx::GA::CBlade<10, 0>,
                                  Mvx::GA::CBlade<16, 0>>;
TYPED_TEST_SUITE(AlgebraDimension, Dimensions);

/// Operands of two sizes: at D = 16 the pairs of the smaller go straight
/// into the result, those of the larger through the accumulator.
TYPED_TEST(AlgebraDimension, ProductsHaveThePairCountedSigns) {
  using MV = MVOf<TypeParam>;
  std::mt19937 rng(TypeParam::kVectorSpaceDim);
  for (const int count : {2, 40}) {
    const MV x = RandomOperand<MV>(rng, count);
    const MV y = RandomOperand<MV>(rng, count);
    MV gp, op, ip;
    RunOnSmallStack([&] {
      Mvx::GA::AccumulateGeometricProduct(x, gp, y);
      Mvx::GA::AccumulateOuterProduct(x, op, y);
      Mvx::GA::InnerProduct(ip, x, y);
    });
    EXPECT_EQ(gp.GetEntries(), (PairCountProduct<Mvx::GA::CGeometricRule>(x, y).GetEntries()));
    EXPECT_EQ(op.GetEntries(), (PairCountProduct<Mvx::GA::COuterRule>(x, y).GetEntries()));
    EXPECT_EQ(ip.GetEntries(), (PairCountProduct<Mvx::GA::CInnerRule>(x, y).GetEntries()));
  }
}

/// M vec(X) = vec(A X), and with the operands swapped vec(X A).
TYPED_TEST(AlgebraDimension, ProductMatrixTimesColumnIsTheProduct) {
  using MV = MVOf<TypeParam>;
  std::mt19937 rng(TypeParam::kVectorSpaceDim + 100);
  const MV a = RandomOperand<MV>(rng, 12);
  const MV x = RandomOperand<MV>(rng, 12);
  for (const bool left_to_right : {true, false}) {
    const MV product = left_to_right ? PairCountProduct<Mvx::GA::CGeometricRule>(a, x)
                                     : PairCountProduct<Mvx::GA::CGeometricRule>(x, a);
    const auto columns = BladesOf(x);
    const auto rows = BladesOf(product);
    CMatrix<double> m;
    RunOnSmallStack([&] {
      Mvx::GA::EvalProductMatrix_GP(m, a, columns, rows, left_to_right, InvolutionKind::Identity,
                                    InvolutionKind::Identity);
    });
    CMatrix<double> x_column, product_column;
    Mvx::GA::ToMatrix(x_column, x, columns);
    Mvx::GA::ToMatrix(product_column, product, rows);
    ASSERT_EQ(m.GetRowCount(), rows.Size());
    EXPECT_EQ(Multiply(m, x_column).GetData(), product_column.GetData()) << left_to_right;
  }
}

/// A A^-1 = A^-1 A = 1 for an A on the scalar, the top basis vector and the
/// pseudoscalar (four blades in its closure; at D = 1 the last two are one).
TYPED_TEST(AlgebraDimension, InverseTimesOperandIsOne) {
  using MV = MVOf<TypeParam>;
  MV a;
  a.Set(0, 4.0);
  a.Set(BladeId{1} << (TypeParam::kVectorSpaceDim - 1), 1.0);
  a.AddCoefficient(TypeParam::kPseudoscalarId, 2.0);
  MV inverse;
  RunOnSmallStack([&] { inverse = Mvx::GA::Inverse(a); });
  for (const MV& product : {PairCountProduct<Mvx::GA::CGeometricRule>(a, inverse),
                            PairCountProduct<Mvx::GA::CGeometricRule>(inverse, a)}) {
    for (const auto& [k, v] : product) EXPECT_NEAR(v, k == 0 ? 1.0 : 0.0, 1e-15) << k;
    ASSERT_NE(product.Find(0), nullptr);
  }
}

}  // namespace
