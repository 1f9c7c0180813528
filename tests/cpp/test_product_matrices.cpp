#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "mvx/core/core.hpp"
#include "mvx/products/columns.hpp"
#include "mvx/products/involution_diagonals.hpp"
#include "mvx/products/product_matrices.hpp"
#include "tests/cpp/kernel_instances.hpp"

namespace {

using Mvx::GA::BladeId;
using Mvx::GA::CMatrix;
using Mvx::GA::Extent;
using Mvx::GA::InvolutionKind;
using Blade4 = Mvx::GA::CBlade<4, 0>;
using Blade10 = Mvx::GA::CBlade<10, 0>;
using MV4 = Mvx::GA::CDynamicMultivector<double, Blade4>;
using MV10 = Mvx::GA::CDynamicMultivector<std::int64_t, Blade10>;
using Mask4 = Mvx::GA::CBladeMask<Blade4>;
using Mask10 = Mvx::GA::CBladeMask<Blade10>;

/// M x for a one-column x, with wrapping integer sums.
template <class T>
CMatrix<T> Multiply(const CMatrix<T>& m, const CMatrix<T>& x) {
  CMatrix<T> y;
  y.SetSize(m.GetRowCount(), 1);
  y.Fill(T{0});
  for (Extent r = 0; r < m.GetRowCount(); ++r) {
    for (Extent c = 0; c < m.GetColumnCount(); ++c) {
      y(r, 0) = Mvx::FusedMultiplyAdd(m(r, c), x(c, 0), y(r, 0));
    }
  }
  return y;
}

TEST(Columns, ToMultivectorSetsMaskBladesAndKeepsTheRest) {
  MV4 mv;
  mv.Set(1, 5.0);
  mv.Set(8, 6.0);
  const Mask4 mask(std::vector<BladeId>{1, 2});
  CMatrix<double> column;
  column.SetSize(2, 1);
  column(0, 0) = 0.0;
  column(1, 0) = 7.0;
  Mvx::GA::ToMultivector(mv, column, mask);
  ASSERT_EQ(mv.GetBladeCount(), 3u);
  EXPECT_EQ(*mv.Find(1), 0.0);  // zeros are stored as they are
  EXPECT_EQ(*mv.Find(2), 7.0);
  EXPECT_EQ(*mv.Find(8), 6.0);

  CMatrix<double> back;
  Mvx::GA::ToMatrix(back, mv, Mask4(std::vector<BladeId>{8, 2, 4}));
  EXPECT_EQ(back.GetData(), (std::vector<double>{7.0, 0.0, 6.0}));
}

TEST(Columns, ToMultivectorRefusesAMaskOfAnotherSize) {
  MV4 mv;
  CMatrix<double> column;
  column.SetSize(3, 1);
  try {
    Mvx::GA::ToMultivector(mv, column, Mask4(std::vector<BladeId>{1, 2}));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "ToMultivector, line 199: Incompatible blade mask\n"
                 "ToMultivector, line 216: Error converting multivector to matrix");
  }
  EXPECT_TRUE(mv.IsEmpty());
}

/// The coefficient column of mv over the distinct ids, by a linear scan of
/// the stored entries for each id in ascending order.
template <class MV>
std::vector<typename MV::Coefficient> ReferenceColumn(const MV& mv, std::vector<BladeId> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<typename MV::Coefficient> column(ids.size(), typename MV::Coefficient{0});
  for (std::size_t row = 0; row < ids.size(); ++row) {
    for (const auto& [k, v] : mv) {
      if (k == ids[row]) column[row] = v;
    }
  }
  return column;
}

/// Bit patterns, so that -0.0 and NaN compare as what they are.
template <class T>
std::vector<std::uint64_t> Bits(const std::vector<T>& values) {
  std::vector<std::uint64_t> bits;
  for (const T v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

struct ColumnCase {
  unsigned stored;  // entries below ALGEBRA_DIM
  unsigned beyond;  // entries at ALGEBRA_DIM and above
  unsigned mask;    // distinct mask ids (listed twice, shuffled)
};

/// Random multivector and mask of the case's sizes; stored values include
/// 0, -0.0 and NaN where T has them, on blades of the mask.
template <class MV>
void ExpectColumnsOfCases(const std::vector<ColumnCase>& cases) {
  using T = typename MV::Coefficient;
  constexpr BladeId kDim = MV::Blade::kAlgebraDim;
  std::mt19937 rng(11);
  std::vector<BladeId> all(kDim);
  for (BladeId id = 0; id < kDim; ++id) all[id] = id;
  const std::vector<T> specials =
      std::is_floating_point_v<T>
          ? std::vector<T>{T(0.0), T(-0.0), std::numeric_limits<T>::quiet_NaN(), T(1e-300)}
          : std::vector<T>{T{0}, std::numeric_limits<T>::min(), T{-1}};
  for (const ColumnCase& c : cases) {
    MV mv;
    std::shuffle(all.begin(), all.end(), rng);
    for (unsigned i = 0; i < c.stored; ++i) {
      mv.Set(all[i],
             i < specials.size() ? specials[i] : static_cast<T>(static_cast<int>(rng() % 2001) - 1000));
    }
    for (unsigned i = 0; i < c.beyond; ++i) mv.Set(i + 1 == c.beyond ? 0xFFFFFFFFu : kDim + 3 * i, T{7});
    // The mask holds the blades of the special values and random others.
    const std::size_t specials_in_mask = std::min<std::size_t>({specials.size(), c.stored, c.mask});
    std::shuffle(all.begin() + static_cast<std::ptrdiff_t>(specials_in_mask), all.end(), rng);
    std::vector<BladeId> ids(all.begin(), all.begin() + c.mask);
    ids.insert(ids.end(), all.begin(), all.begin() + c.mask);
    std::shuffle(ids.begin(), ids.end(), rng);
    CMatrix<T> column;
    column.SetSize(3, 4);
    column.Fill(T{9});  // ToMatrix discards what the matrix held
    Mvx::GA::ToMatrix(column, mv, Mvx::GA::CBladeMask<typename MV::Blade>(ids));
    EXPECT_EQ(column.GetRowCount(), c.mask);
    EXPECT_EQ(Bits(column.GetData()), Bits(ReferenceColumn(mv, ids)))
        << "stored " << c.stored << ", beyond " << c.beyond << ", mask " << c.mask;
  }
}

/// Sparse and dense multivectors over small and large masks, with ids
/// beyond the algebra stored after the rest.
TEST(Columns, ToMatrixHoldsTheStoredCoefficientOfEveryMaskBlade) {
  ExpectColumnsOfCases<MV10>({{0, 0, 5},
                              {8, 0, 1024},
                              {1024, 0, 1024},
                              {1024, 0, 1},
                              {1024, 0, 3},
                              {1024, 0, 64},
                              {200, 0, 12},
                              {200, 0, 64},
                              {1024, 0, 200},
                              {30, 40, 1024},
                              {30, 5000, 64},
                              {300, 5000, 100},
                              {0, 300, 2}});
  ExpectColumnsOfCases<MV4>(
      {{16, 0, 16}, {16, 0, 1}, {4, 0, 16}, {16, 40, 2}, {6, 100, 16}, {6, 100, 3}, {8, 200, 8}, {0, 20, 3}});
}

/// The inverse's use: masked GP matrix of A over A's blade set times the
/// column of X is the column of A X, for random integer multivectors.
TEST(ProductMatrix, MaskedGeometricMatrixTimesColumnIsTheProduct) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<BladeId> blade(0, 1023);
  std::uniform_int_distribution<std::int64_t> value(-4, 4);
  for (int trial = 0; trial < 20; ++trial) {
    MV10 a, x;
    std::vector<BladeId> a_ids, x_ids;
    for (int k = 0; k < 6; ++k) {
      a_ids.push_back(blade(rng));
      a.Set(a_ids.back(), value(rng));
      x_ids.push_back(blade(rng));
      x.Set(x_ids.back(), value(rng));
    }
    MV10 ax;
    Mvx::GA::AccumulateGeometricProduct(a, ax, x);
    std::vector<BladeId> row_ids;
    for (const auto& [k, v] : ax) row_ids.push_back(k);
    const Mask10 a_mask(a_ids), col_mask(x_ids), row_mask(row_ids);
    CMatrix<std::int64_t> m, x_col, ax_col;
    Mvx::GA::EvalProductMatrix_GP(m, a, a_mask, col_mask, row_mask, true, InvolutionKind::Identity,
                                  InvolutionKind::Identity);
    Mvx::GA::ToMatrix(x_col, x, col_mask);
    Mvx::GA::ToMatrix(ax_col, ax, row_mask);
    EXPECT_EQ(Multiply(m, x_col).GetData(), ax_col.GetData());
    CMatrix<std::int64_t> plain;
    Mvx::GA::EvalProductMatrix_GP(plain, a, col_mask, row_mask, true, InvolutionKind::Identity,
                                  InvolutionKind::Identity);
    EXPECT_EQ(plain.GetData(), m.GetData());
  }
}

TEST(ProductMatrix, EntryPointsDiscardWhatTheMatrixHeld) {
  MV4 a;
  a.Set(1, 2.0);
  CMatrix<double> m;
  m.SetSize(3, 3);
  m.Fill(9.0);
  const Mask4 cols(std::vector<BladeId>{2}), rows(std::vector<BladeId>{3, 0});
  Mvx::GA::EvalProductMatrix_OP(m, a, cols, rows, true, InvolutionKind::Identity, InvolutionKind::Identity);
  EXPECT_EQ(m.GetData(), (std::vector<double>{0.0, 2.0}));
  m.Fill(9.0);
  Mvx::GA::EvalProductMatrix_IP(m, a, Mask4(std::vector<BladeId>{1}), cols, rows, true,
                                InvolutionKind::Identity, InvolutionKind::Identity);
  EXPECT_EQ(m.GetData(), (std::vector<double>{0.0, 0.0}));
}

/// The overloads address elements through the matrix's layout: a
/// column-major matrix, or one that held values, ends with the same
/// elements as a new row-major one.
TEST(ProductMatrix, EveryOverloadFollowsTheMatrixLayout) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(-1, 1);
  std::vector<MV4> mvs(5);
  for (MV4& mv : mvs) {
    for (BladeId b = 0; b < 16; ++b) mv.Set(b, value(rng));
  }
  const Mask4 a_mask(std::vector<BladeId>{0, 3, 5, 6, 9, 12, 15});
  const Mask4 cols(std::vector<BladeId>{0, 1, 2, 4, 7, 8, 11, 13, 14});
  const Mask4 rows(std::vector<BladeId>{0, 1, 3, 6, 7, 10, 12, 13, 15});
  const auto elements = [](const CMatrix<double>& m) {
    std::vector<double> values;
    for (Extent r = 0; r < m.GetRowCount(); ++r) {
      for (Extent c = 0; c < m.GetColumnCount(); ++c) values.push_back(m(r, c));
    }
    return values;
  };
  const auto used = [](CMatrix<double> m) {
    m.SetSize(7, 5);
    m.Fill(9.0);
    return m;
  };
  using Build = void (*)(CMatrix<double>&, const std::vector<MV4>&, const Mask4&, const Mask4&, const Mask4&);
  const std::vector<Build> builds{
      [](CMatrix<double>& m, const std::vector<MV4>& v, const Mask4&, const Mask4& c, const Mask4& r) {
        Mvx::GA::EvalProductMatrix_GP(m, v[0], c, r, false, InvolutionKind::Reverse,
                                      InvolutionKind::Conjugate);
      },
      [](CMatrix<double>& m, const std::vector<MV4>& v, const Mask4& a, const Mask4& c, const Mask4& r) {
        Mvx::GA::EvalProductMatrix_IP(m, v[0], a, c, r, true, InvolutionKind::Conjugate,
                                      InvolutionKind::Reverse);
      },
      [](CMatrix<double>& m, const std::vector<MV4>& v, const Mask4&, const Mask4& c, const Mask4& r) {
        Mvx::GA::EvalProductMatrixArray_GP(m, v, c, r, true);
      },
      [](CMatrix<double>& m, const std::vector<MV4>& v, const Mask4&, const Mask4& c, const Mask4& r) {
        Mvx::GA::EvalProductMatrixArray_OP(m, v, c, r, false);
      },
  };
  for (const Build build : builds) {
    CMatrix<double> fresh;
    build(fresh, mvs, a_mask, cols, rows);
    ASSERT_GT(fresh.GetElementCount(), 0u);
    for (CMatrix<double> other : {CMatrix<double>::MakeColumnMajor(), used(CMatrix<double>()),
                                  used(CMatrix<double>::MakeColumnMajor())}) {
      build(other, mvs, a_mask, cols, rows);
      EXPECT_EQ(other.GetRowCount(), fresh.GetRowCount());
      EXPECT_EQ(elements(other), elements(fresh));
    }
  }
}

/// The stacked matrix written into storage of its own (as NumPy's) sets
/// every element, whatever the storage held, and leaves the padding of
/// longer rows alone.
TEST(ProductMatrix, StackedMatrixIntoOtherStorageWritesEveryElement) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> value(-1, 1);
  std::vector<MV4> mvs(4);
  for (MV4& mv : mvs) {
    for (const BladeId b : {0u, 3u, 5u, 6u, 9u, 14u}) mv.Set(b, value(rng));
  }
  const Mask4 cols(std::vector<BladeId>{0, 1, 2, 4, 7, 8}), rows(std::vector<BladeId>{1, 3, 6, 7, 13});
  CMatrix<double> expected;
  Mvx::GA::EvalProductMatrixArray_IP(expected, mvs, cols, rows, false);
  const Extent row_count = expected.GetRowCount(), column_count = expected.GetColumnCount();
  for (const Extent row_step : {column_count, column_count + 3}) {
    std::vector<double> storage(row_count * row_step, 9.0);
    const Mvx::GA::CMatrixElements<double> elements(storage.data(), row_step, 1);
    Mvx::GA::EvalProductMatrixArray_IP(elements, mvs, cols, rows, false);
    for (Extent r = 0; r < row_count; ++r) {
      for (Extent c = 0; c < row_step; ++c) {
        EXPECT_EQ(storage[r * row_step + c], c < column_count ? expected(r, c) : 9.0) << r << ", " << c;
      }
    }
  }
}

/// The per-entry rule and the plain, masked and stacked matrices of one product.
template <class T, class Blade>
struct CProductMatrixForms {
  using MV = Mvx::GA::CDynamicMultivector<T, Blade>;
  using Mask = Mvx::GA::CBladeMask<Blade>;
  const char* name;
  void (*entry)(CMatrix<T>&, const Mask&, BladeId, T, BladeId, Extent, bool, InvolutionKind);
  void (*plain)(CMatrix<T>&, const MV&, const Mask&, const Mask&, bool, InvolutionKind, InvolutionKind);
  void (*masked)(CMatrix<T>&, const MV&, const Mask&, const Mask&, const Mask&, bool, InvolutionKind,
                 InvolutionKind);
  void (*stacked)(CMatrix<T>&, const std::vector<MV>&, const Mask&, const Mask&, bool);
};

template <class T, class Blade>
std::vector<CProductMatrixForms<T, Blade>> ProductMatrixForms() {
  namespace GA = Mvx::GA;
  return {
      {"gp", &GA::EvalProductMatrixEntry_GP<T, Blade>, &GA::EvalProductMatrix_GP<T, Blade>,
       &GA::EvalProductMatrix_GP<T, Blade>, &GA::EvalProductMatrixArray_GP<CMatrix<T>&, T, Blade>},
      {"ip", &GA::EvalProductMatrixEntry_IP<T, Blade>, &GA::EvalProductMatrix_IP<T, Blade>,
       &GA::EvalProductMatrix_IP<T, Blade>, &GA::EvalProductMatrixArray_IP<CMatrix<T>&, T, Blade>},
      {"op", &GA::EvalProductMatrixEntry_OP<T, Blade>, &GA::EvalProductMatrix_OP<T, Blade>,
       &GA::EvalProductMatrix_OP<T, Blade>, &GA::EvalProductMatrixArray_OP<CMatrix<T>&, T, Blade>},
  };
}

/// The matrix the per-entry rule fills for the A blades `a_blades`, each
/// valued as `values` stores it (0 where it stores none) with the left
/// involution applied, over every column blade in ascending order.
template <class T, class Blade, class Entry>
CMatrix<T> EntryRuleMatrix(Entry entry, const Mvx::GA::CDynamicMultivector<T, Blade>& values,
                           const Mvx::GA::CBladeMask<Blade>& a_blades, const Mvx::GA::CBladeMask<Blade>& cols,
                           const Mvx::GA::CBladeMask<Blade>& rows, bool left_to_right,
                           InvolutionKind left_inv, InvolutionKind right_inv) {
  CMatrix<T> m;
  m.SetSize(rows.Size(), cols.Size());
  m.Fill(T{0});
  for (const BladeId a : a_blades) {
    const T* stored = values.Find(a);
    const T v =
        Mvx::ApplySign(Mvx::GA::InvolutionSign<Blade>(left_inv, a), stored != nullptr ? *stored : T{0});
    Extent j = 0;
    for (const BladeId x : cols) entry(m, rows, a, v, x, j++, left_to_right, right_inv);
  }
  return m;
}

/// The elements of a matrix in row order, as bits (a -0.0 differs from 0.0).
template <class T>
std::vector<std::uint64_t> ElementBits(const CMatrix<T>& m) {
  std::vector<std::uint64_t> bits;
  for (Extent r = 0; r < m.GetRowCount(); ++r) {
    for (Extent c = 0; c < m.GetColumnCount(); ++c) bits.push_back(std::bit_cast<std::uint64_t>(m(r, c)));
  }
  return bits;
}

/// Every matrix overload of every product, in both operand orders and with
/// every pair of involution names, against the per-entry rule: the plain
/// overload over A's stored blades, the masked one over `a_mask`, and the
/// stacked one (no involutions) over A's stored blades with the values of A
/// and of `other`, which stores each of them.
template <class MV>
void ExpectMatricesFollowTheEntryRule(const MV& a, const MV& other, const std::vector<BladeId>& a_ids,
                                      const std::vector<BladeId>& col_ids,
                                      const std::vector<BladeId>& row_ids) {
  using T = typename MV::Coefficient;
  using Blade = typename MV::Blade;
  using Mask = Mvx::GA::CBladeMask<Blade>;
  std::vector<BladeId> stored;
  for (const auto& entry : a) stored.push_back(entry.first);
  const Mask a_blades(stored), a_mask(a_ids), cols(col_ids), rows(row_ids);
  ASSERT_GT(cols.Size() * rows.Size(), 0u);
  for (const auto& form : ProductMatrixForms<T, Blade>()) {
    for (const bool left_to_right : {true, false}) {
      for (const char* left_name : {"id", "rev", "conj"}) {
        for (const char* right_name : {"id", "rev", "conj"}) {
          SCOPED_TRACE(testing::Message() << form.name << ", left_to_right " << left_to_right << ", "
                                          << left_name << ", " << right_name);
          const InvolutionKind left = Mvx::GA::ParseInvolutionLenient(left_name);
          const InvolutionKind right = Mvx::GA::ParseInvolutionLenient(right_name);
          CMatrix<T> plain, masked;
          form.plain(plain, a, cols, rows, left_to_right, left, right);
          EXPECT_EQ(ElementBits(plain), ElementBits(EntryRuleMatrix(form.entry, a, a_blades, cols, rows,
                                                                    left_to_right, left, right)));
          form.masked(masked, a, a_mask, cols, rows, left_to_right, left, right);
          EXPECT_EQ(ElementBits(masked), ElementBits(EntryRuleMatrix(form.entry, a, a_mask, cols, rows,
                                                                     left_to_right, left, right)));
        }
      }
      CMatrix<T> stacked;
      form.stacked(stacked, {a, other}, cols, rows, left_to_right);
      std::vector<std::uint64_t> expected;
      for (const MV* values : {&a, &other}) {
        const auto block =
            ElementBits(EntryRuleMatrix(form.entry, *values, a_blades, cols, rows, left_to_right,
                                        InvolutionKind::Identity, InvolutionKind::Identity));
        expected.insert(expected.end(), block.begin(), block.end());
      }
      EXPECT_EQ(ElementBits(stacked), expected) << form.name << ", left_to_right " << left_to_right;
    }
  }
}

/// Random blades of the algebra at the given density.
template <class Blade>
std::vector<BladeId> RandomBlades(std::mt19937& rng, double density) {
  std::bernoulli_distribution take(density);
  std::vector<BladeId> ids;
  for (BladeId b = 0; b < Blade::kAlgebraDim; ++b) {
    if (take(rng)) ids.push_back(b);
  }
  return ids;
}

TEST(ProductMatrix, EveryOverloadFollowsThePerEntryRule) {
  std::mt19937 rng(9);
  {
    // Stored zeros and blades of the A mask that A lacks give -0.0 where negated.
    std::uniform_int_distribution<int> value(-3, 3);
    MV4 a, other;
    for (const BladeId b : RandomBlades<Blade4>(rng, 0.6)) {
      a.Set(b, value(rng));
      other.Set(b, value(rng) + 0.5);
    }
    a.Set(5, 0.0);
    other.Set(5, -1.5);
    other.Set(6, 7.0);  // not stored in A: the stacked matrix ignores it
    a.Erase(6);
    ExpectMatricesFollowTheEntryRule(a, other, RandomBlades<Blade4>(rng, 0.6), RandomBlades<Blade4>(rng, 0.7),
                                     RandomBlades<Blade4>(rng, 0.7));
  }
  {
    // Two's-complement negation leaves the most negative value as it is.
    std::uniform_int_distribution<std::int64_t> value(-1000, 1000);
    MV10 a, other;
    for (const BladeId b : RandomBlades<Blade10>(rng, 0.03)) {
      a.Set(b, value(rng));
      other.Set(b, value(rng));
    }
    a.Set(7, std::numeric_limits<std::int64_t>::min());
    other.Set(7, 1);
    ExpectMatricesFollowTheEntryRule(a, other, RandomBlades<Blade10>(rng, 0.05),
                                     RandomBlades<Blade10>(rng, 0.1), RandomBlades<Blade10>(rng, 0.3));
  }
}

TEST(ProductMatrix, LenientInvolutionNames) {
  using Mvx::GA::ParseInvolutionLenient;
  EXPECT_EQ(ParseInvolutionLenient("rev"), InvolutionKind::Reverse);
  EXPECT_EQ(ParseInvolutionLenient("conj"), InvolutionKind::Conjugate);
  for (const char* name : {"id", "", "Rev", "reverse", " rev", "conj ", "conjugate"}) {
    EXPECT_EQ(ParseInvolutionLenient(name), InvolutionKind::Identity) << name;
  }
}

TEST(InvolutionDiagonal, SignsOfTheFloatAlgebra) {
  std::vector<BladeId> all(16);
  for (BladeId b = 0; b < 16; ++b) all[b] = b;
  CMatrix<double> rev, conj;
  Mvx::GA::EvalProductMatrix_Reverse(rev, Mask4(all));
  Mvx::GA::EvalProductMatrix_Conjugate(conj, Mask4(all));
  const std::vector<double> expected{1, 1, 1, -1, 1, -1, -1, -1, 1, -1, -1, -1, -1, -1, -1, 1};
  for (Extent i = 0; i < 16; ++i) {
    EXPECT_EQ(rev(i, i), expected[i]);
    EXPECT_EQ(conj(i, i), expected[i]);
    for (Extent j = 0; j < 16; ++j) {
      if (i != j) {
        EXPECT_EQ(rev(i, j), 0.0);
      }
    }
  }
}

}  // namespace
