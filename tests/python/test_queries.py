"""scalar, magnitude_sq, magnitude, is_zero, is_scalar, grades, is_grade and sp."""

import math

import numpy as np
import pytest

from helpers import is_float_module, make_mv, random_mv

NAN = float("nan")


def coefficient_type(module):
    return float if is_float_module(module) else int


# --- scalar --------------------------------------------------------------------


@pytest.mark.parametrize(
    "coeffs, expected",
    [({}, 0), ({1: 5, 3: 2}, 0), ({0: 5, 3: 2}, 5), ({0: -7}, -7)],
)
def test_scalar(mvx, coeffs, expected):
    result = mvx.scalar(make_mv(mvx, coeffs))
    assert result == expected
    assert type(result) is coefficient_type(mvx)


def test_scalar_ignores_precision(f64):
    assert f64.scalar(make_mv(f64, {0: 1e-13, 1: 1.0})) == 1e-13


# --- magnitude_sq and magnitude -----------------------------------------------


@pytest.mark.parametrize(
    "coeffs, squares, root",
    [
        ({}, 0, 0.0),
        ({1: 3, 2: 4}, 25, 5.0),
        ({0: -3, 5: 4, 6: 0}, 25, 5.0),
        ({7: -12}, 144, 12.0),
    ],
)
def test_magnitude(mvx, coeffs, squares, root):
    a = make_mv(mvx, coeffs)
    assert mvx.magnitude_sq(a) == squares
    assert type(mvx.magnitude_sq(a)) is coefficient_type(mvx)
    assert mvx.magnitude(a) == root
    assert type(mvx.magnitude(a)) is float


def test_negligible_coefficients_count_in_magnitude(f64):
    a = make_mv(f64, {1: 1e-13})
    assert f64.magnitude_sq(a) == 1e-13 * 1e-13
    assert f64.magnitude(a) == 1e-13


def test_float64_magnitude_sq_fuses_each_term(f64):
    """2^-54 + 2^-54 + (1 + 2^-30)^2 = 1 + 2^-29 + 2^-53 + 2^-60 rounds up to
    1 + 2^-29 + 2^-52 only when the square is not rounded before the addition
    (rounded first, 1 + 2^-29 + 2^-53 is a tie that goes to 1 + 2^-29)."""
    a = make_mv(f64, {1: 2.0**-27, 2: 2.0**-27, 4: 1 + 2.0**-30})
    assert f64.magnitude_sq(a) == 1 + 2.0**-29 + 2.0**-52


@pytest.mark.parametrize(
    "coeffs, root",
    [({1: 1, 2: 1}, 1.0), ({1: 1, 2: 1, 3: 1}, 1.0), ({1: 2}, 2.0), ({1: 1, 2: 1, 4: 1, 8: 1, 16: 1}, 2.0)],
)
def test_int64_magnitude_truncates_the_root(i64, coeffs, root):
    assert i64.magnitude(make_mv(i64, coeffs)) == root


def test_int64_sum_of_squares_wraps(i64):
    a = make_mv(i64, {1: 2**32})  # 2^64 wraps to 0
    assert i64.magnitude_sq(a) == 0
    assert i64.magnitude(a) == 0.0
    b = make_mv(i64, {1: 2**31, 2: 2**31})  # 2^63 wraps to -2^63
    assert i64.magnitude_sq(b) == -(2**63)


@pytest.mark.parametrize("coeffs", [{1: 2**31, 2: 2**31}, {1: 3037000500}, {1: 1, 2: 3037000500}])
def test_int64_magnitude_of_negative_wrapped_sum_is_nan(i64, coeffs):
    """A wrapped sum of squares below 0 has no root: magnitude gives NaN."""
    a = make_mv(i64, coeffs)
    assert i64.magnitude_sq(a) < 0
    assert math.isnan(i64.magnitude(a))


# --- is_zero, is_scalar, is_grade, grades ---------------------------------------


# (coefficients, is_zero, is_scalar)
ZERO_SCALAR_CASES = [
    ({}, True, True),
    ({0: 0}, True, True),
    ({0: 5}, False, True),
    ({0: 5, 6: 0}, False, True),
    ({0: 5, 1: 1}, False, False),
    ({3: -1}, False, False),
]
FLOAT_ZERO_SCALAR_CASES = [
    ({0: 1e-12}, True, True),
    ({0: -1e-12, 1: 1e-12}, True, True),
    ({0: 2e-12}, False, True),
    ({0: 5.0, 1: 1e-13}, False, True),
    ({1: 2e-12}, False, False),
    ({0: NAN}, False, True),  # the scalar coefficient is not looked at
    ({1: NAN}, False, False),
]


def test_is_zero_and_is_scalar(mvx):
    cases = ZERO_SCALAR_CASES + (FLOAT_ZERO_SCALAR_CASES if is_float_module(mvx) else [])
    for coeffs, zero, scalar in cases:
        a = make_mv(mvx, coeffs)
        assert (mvx.is_zero(a), mvx.is_scalar(a)) == (zero, scalar), coeffs


@pytest.mark.parametrize(
    "coeffs, grades, true_grades",
    [
        ({}, [], "all"),
        ({0: 1, 3: 2, 5: 5, 7: 1e-13}, [0, 2], []),
        ({1: 1, 2: 2, 3: 1e-13}, [1], [1]),
        ({6: 1, 3: 0.0}, [2], [2]),
        ({48: 1}, [2], [2]),  # grade counts every bit of the id
        ({2**32 - 1: 1}, [32], [32]),
        ({0: NAN, 15: 2}, [0, 4], []),
    ],
)
def test_grades_and_is_grade(f64, coeffs, grades, true_grades):
    a = make_mv(f64, coeffs)
    assert f64.grades(a) == grades
    for grade in list(range(34)) + [2**31, 2**32 - 1]:
        assert f64.is_grade(a, grade) is (true_grades == "all" or grade in true_grades)


def test_int64_only_exact_zero_is_negligible(i64):
    a = make_mv(i64, {0: 1, 3: 2, 5: 5, 7: 0, 1023: 1})
    assert i64.grades(a) == [0, 2, 10]
    assert not i64.is_grade(make_mv(i64, {1: 1, 3: 1}), 1)
    assert i64.is_grade(make_mv(i64, {1: 1, 3: 0}), 1)


@pytest.mark.parametrize("grade", [-1, 2**32, 1.0, "1"])
def test_is_grade_refuses_bad_grades(mvx, grade):
    with pytest.raises(TypeError):
        mvx.is_grade(mvx.DynMV(), grade)


def with_negligible_entries(module, a, rng):
    """a with a few coefficients added that are negligible at its precision."""
    coeffs = a.to_dict()
    small = 1e-13 if is_float_module(module) else 0
    for blade in rng.choice(module.ALGEBRA_DIM, size=3, replace=False):
        coeffs.setdefault(int(blade), small)
    return make_mv(module, coeffs)


def test_grade_queries_agree_with_grade_proj(mvx):
    rng = np.random.default_rng(3)
    dim = mvx.VECTOR_SPACE_DIM
    for _ in range(60):
        a = with_negligible_entries(mvx, random_mv(mvx, rng, count=int(rng.integers(0, 6))), rng)
        present = [g for g in range(dim + 1) if mvx.grade_proj(a, g).blade_count() > 0]
        assert mvx.grades(a) == present
        for g in range(dim + 1):
            assert mvx.is_grade(a, g) is (set(present) <= {g})
        assert mvx.is_zero(a) is (present == [])
        assert mvx.is_scalar(a) is (set(present) <= {0})


# --- sp --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ({3: 2}, {3: 3}, -6),
        ({1: 1}, {2: 1}, 0),
        ({1: 3, 2: 4}, {1: 3, 2: 4}, 25),
        ({}, {0: 1}, 0),
        ({0: 2, 7: 1, 15: 3}, {0: 5, 7: 2, 15: 1}, 10 - 2 + 3),
        ({1: 2, 5: 1}, {0: 9, 5: 4, 6: 8}, -4),
    ],
)
def test_sp(mvx, a, b, expected):
    result = mvx.sp(make_mv(mvx, a), make_mv(mvx, b))
    assert result == expected
    assert type(result) is coefficient_type(mvx)


def test_sp_uses_the_conjugate_sign(mvx):
    """Two bits above the algebra: reverse sign -1, conjugate sign +1."""
    h = make_mv(mvx, {3 * mvx.ALGEBRA_DIM: 2})
    assert mvx.sp(h, h) == 4


def test_float64_sp(f64):
    tiny = make_mv(f64, {1: 1e-7})
    assert f64.sp(tiny, tiny) == 1e-7 * 1e-7  # no precision test
    assert math.isnan(f64.sp(make_mv(f64, {2: NAN}), make_mv(f64, {2: 1.0})))
    assert f64.sp(make_mv(f64, {2: NAN, 1: 1.0}), make_mv(f64, {1: 1.0})) == 1.0


@pytest.mark.parametrize("blades, sign", [((1, 2, 4), 1), ((3, 5, 6), -1)])
def test_float64_sp_fuses_each_term(f64, blades, sign):
    """As for magnitude_sq: only fused steps round the last sum up."""
    values = [2.0**-27, 2.0**-27, 1 + 2.0**-30]
    a = make_mv(f64, dict(zip(blades, values)))
    assert f64.sp(a, a) == sign * (1 + 2.0**-29 + 2.0**-52)


@pytest.mark.parametrize("x, y, expected", [(2**32, 2**32, 0), (2**62, 3, -(2**62)), (-(2**63), -1, -(2**63))])
def test_int64_sp_wraps(i64, x, y, expected):
    assert i64.sp(make_mv(i64, {1: x}), make_mv(i64, {1: y})) == expected


def test_sp_and_magnitude_sq_agree_with_products(mvx):
    """sp(a, b) = <a b>_0 and magnitude_sq(a) = sp(a, rev(a))."""
    rng = np.random.default_rng(5)
    for _ in range(60):
        a, b = random_mv(mvx, rng), random_mv(mvx, rng)
        assert mvx.sp(a, b) == mvx.scalar(mvx.gp(a, b))
        assert mvx.magnitude_sq(a) == mvx.sp(a, mvx.rev(a))


def test_sp_over_shared_blades(mvx):
    """Operands sharing many blades, each also with blades of its own."""
    rng = np.random.default_rng(9)
    for _ in range(20):
        blades = [int(k) for k in rng.choice(min(mvx.ALGEBRA_DIM, 64), size=10, replace=False)]
        a = make_mv(mvx, {k: int(rng.integers(-9, 10)) for k in blades})
        b = make_mv(mvx, {k: int(rng.integers(-9, 10)) for k in blades[3:] + [k + 64 for k in blades[:3]]})
        assert mvx.sp(a, b) == mvx.scalar(mvx.gp(a, b))
