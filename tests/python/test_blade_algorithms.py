"""Blade inverse, projection and rejection, factorization, join, meet and versor factorization."""

import math
from functools import reduce

import numpy as np
import pytest

from helpers import is_float_module, make_mv

TOL = 1e-9


def num(mvx, value):
    return float(value) if is_float_module(mvx) else int(value)


def mv(mvx, coeffs):
    return make_mv(mvx, {k: num(mvx, v) for k, v in coeffs.items()})


def assert_close(x, y, tol=TOL):
    dx, dy = x.to_dict(), y.to_dict()
    for k in dx.keys() | dy.keys():
        assert abs(dx.get(k, 0.0) - dy.get(k, 0.0)) <= tol, (k, dx, dy)


def assert_zero(x, tol=TOL):
    assert all(abs(v) <= tol for v in x.to_dict().values()), x.to_dict()


def norm(x):
    return math.sqrt(sum(v * v for v in x.to_dict().values()))


def random_vector(f64, rng):
    return make_mv(f64, {1 << j: float(rng.normal()) for j in range(f64.VECTOR_SPACE_DIM)})


def random_blade(f64, rng, grade):
    return reduce(f64.op, [random_vector(f64, rng) for _ in range(grade)])


def failure_lines(function, *args):
    """The lines of the RuntimeError that function(*args) raises."""
    with pytest.raises(RuntimeError) as excinfo:
        function(*args)
    return str(excinfo.value).split("\n")


# --- blade inverse and pseudo-inverse ---------------------------------------------------------

NOT_INVERTIBLE = {
    "blade_inverse": [
        "InverseBlade, line 70: Blade is not invertible: IP(A, reverse(A)) is zero",
        "InverseBlade, line 79: Error computing blade inverse",
    ],
    "blade_pseudo_inverse": [
        "PseudoInverseBlade, line 130: Blade is not pseudo-invertible: IP(A, conjugate(A)) is zero",
        "PseudoInverseBlade, line 139: Error computing blade pseudo-inverse",
    ],
}


@pytest.mark.parametrize("function", sorted(NOT_INVERTIBLE))
@pytest.mark.parametrize("coeffs", [{}, {0: 3}])
def test_empty_and_scalar_are_not_invertible(mvx, function, coeffs):
    assert failure_lines(getattr(mvx, function), mv(mvx, coeffs)) == NOT_INVERTIBLE[function]


@pytest.mark.parametrize(
    "a, expected",
    [
        ({1: 2e-6}, {1: 500000.0}),
        ({1: 2.0}, {1: 0.5}),
        ({3: 2.0}, {3: -0.5}),
        ({0: 3.0, 1: 4.0}, {0: 0.1875, 1: 0.25}),
    ],
)
@pytest.mark.parametrize("function", sorted(NOT_INVERTIBLE))
def test_inverse_values_float(f64, function, a, expected):
    assert getattr(f64, function)(make_mv(f64, a)).to_dict() == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize(
    "a, expected",
    [({3: -1}, {3: 1}), ({7: 1}, {7: -1}), ({1: 2}, {}), ({1: 1, 2: 1}, {})],
)
def test_inverse_values_int(i64, a, expected):
    assert i64.blade_inverse(make_mv(i64, a)).to_dict() == expected


def test_square_below_the_precision_is_not_invertible(f64):
    assert failure_lines(f64.blade_inverse, make_mv(f64, {1: 1e-6})) == NOT_INVERTIBLE["blade_inverse"]


def test_nan_coefficient_spreads(f64):
    result = f64.blade_inverse(make_mv(f64, {0: 1.0, 1: float("nan")})).to_dict()
    assert result.keys() == {0, 1} and all(math.isnan(v) for v in result.values())


def test_inverse_times_blade_is_one(mvx):
    rng = np.random.default_rng(11)
    dim = mvx.VECTOR_SPACE_DIM
    for _ in range(20):
        if is_float_module(mvx):
            blade = random_blade(mvx, rng, int(rng.integers(1, dim + 1)))
        else:
            blade = mv(mvx, {int(rng.integers(1, mvx.ALGEBRA_DIM)): int(rng.choice([-1, 1]))})
        inverse = mvx.blade_inverse(blade)
        assert_close(mvx.gp(blade, inverse), mv(mvx, {0: 1}))
        assert_close(mvx.gp(inverse, blade), mv(mvx, {0: 1}))
        assert mvx.blade_pseudo_inverse(blade).to_dict() == inverse.to_dict()


# --- projection and rejection -------------------------------------------------------------

PROJECT_LINE = "Project, line 1012: Error computing blade projection"
GRADE_OF_N = "operator(), line 976: N_l must have components of only one grade"
GRADE_OF_A = "operator(), line 1002: A_k contains a component whose grade is not in [1, grade(N_l)]"


@pytest.mark.parametrize(
    "a, n, projection, rejection",
    [
        ({1: 1, 2: 1}, {1: 1}, {1: 1}, {2: 1}),
        ({1: 1, 4: 1}, {3: 1}, {1: 1}, {4: 1}),
        ({1: 1, 2: 2, 4: 3}, {3: -1}, {1: 1, 2: 2}, {4: 3}),
        ({1: 5}, {}, {}, {1: 5}),
    ],
)
def test_project_and_reject_cases(mvx, a, n, projection, rejection):
    a, n = mv(mvx, a), mv(mvx, n)
    assert mvx.blade_project(a, n).to_dict() == mv(mvx, projection).to_dict()
    assert mvx.blade_reject(a, n).to_dict() == mv(mvx, rejection).to_dict()


def test_negligible_blade_projects_to_nothing(f64):
    assert f64.blade_project(make_mv(f64, {0: 3.0, 1: 1.0}), make_mv(f64, {1: 1e-13})).to_dict() == {}


def test_list_functions_do_not_prune(f64):
    a = make_mv(f64, {1: 1.0, 2: 1.0})
    (rejected,) = f64.blade_reject_vec([a], make_mv(f64, {1: 1.0}))
    assert rejected.to_dict() == {1: 0.0, 2: 1.0}
    assert f64.blade_project_vec([], make_mv(f64, {1: 1.0})) == []


@pytest.mark.parametrize(
    "a, n, first_line",
    [({1: 1}, {1: 1, 3: 1}, GRADE_OF_N), ({3: 1}, {1: 1}, GRADE_OF_A), ({0: 3}, {1: 1}, GRADE_OF_A)],
)
def test_argument_checks(mvx, a, n, first_line):
    a, n = mv(mvx, a), mv(mvx, n)
    assert failure_lines(mvx.blade_project, a, n) == [first_line, PROJECT_LINE]
    reject_line = "Reject, line 1148: Error computing blade rejection"
    assert failure_lines(mvx.blade_reject, a, n) == [first_line, PROJECT_LINE, reject_line]


def test_list_failure_adds_its_line(mvx):
    e1, e12 = mv(mvx, {1: 1}), mv(mvx, {3: 1})
    lines = failure_lines(mvx.blade_project_vec, [e1, e12], e1)
    assert lines == [GRADE_OF_A, PROJECT_LINE, "Project, line 1046: Error computing blade projection"]
    lines = failure_lines(mvx.blade_reject_vec, [e12], e1)
    assert lines[-1] == "Reject, line 1180: Error computing blade rejection"


def test_blade_with_vanishing_square_fails_in_the_pseudo_inverse(f64):
    lines = failure_lines(f64.blade_project, make_mv(f64, {1: 1.0}), make_mv(f64, {1: 1e-7}))
    assert lines == NOT_INVERTIBLE["blade_pseudo_inverse"] + [
        "ProjectUnsafe, line 887: Error computing blade projection",
        PROJECT_LINE,
    ]


def test_int_projection_truncates(i64):
    assert i64.blade_project(make_mv(i64, {1: 1}), make_mv(i64, {1: 2})).to_dict() == {}


def test_list_arguments_refuse_elements_that_are_not_multivectors(mvx):
    a, n = mv(mvx, {1: 1}), mv(mvx, {1: 1})
    for function in (mvx.blade_project_vec, mvx.blade_reject_vec):
        with pytest.raises(TypeError):
            function([a, 1], n)


def test_projection_is_idempotent_and_completes_the_rejection(mvx):
    rng = np.random.default_rng(12)
    dim = mvx.VECTOR_SPACE_DIM
    for _ in range(20):
        if is_float_module(mvx):
            grade = int(rng.integers(1, dim + 1))
            n = random_blade(mvx, rng, grade)
            a = reduce(mvx.add, [random_blade(mvx, rng, g) for g in range(1, grade + 1)])
        else:
            blade = int(rng.integers(1, mvx.ALGEBRA_DIM))
            n = mv(mvx, {blade: int(rng.choice([-1, 1]))})
            grade = bin(blade).count("1")
            ids = [k for k in rng.choice(mvx.ALGEBRA_DIM, 30, replace=False) if 0 < bin(k).count("1") <= grade]
            a = mv(mvx, {int(k): int(rng.integers(-9, 10)) for k in ids})
        projection = mvx.blade_project(a, n)
        rejection = mvx.blade_reject(a, n)
        assert_close(mvx.blade_project(projection, n), projection)
        assert_close(mvx.add(projection, rejection), a)
        [projection_vec] = mvx.blade_project_vec([a], n)
        [rejection_vec] = mvx.blade_reject_vec([a], n)
        projection_vec.prune()
        rejection_vec.prune()
        assert projection_vec.to_dict() == projection.to_dict()
        assert rejection_vec.to_dict() == rejection.to_dict()


# --- blade factorization -------------------------------------------------------------------

FACTORIZE_LINE = "FactorizeBlade, line 481: Error factorizing blade"
GRADE_ERROR = "FactorizeBlade, line 208: Blade must have grade >= 1"
MIXED_ERROR = "operator(), line 200: All non-zero components of the blade must be of the same grade"


@pytest.mark.parametrize("a, first_line", [({}, GRADE_ERROR), ({0: 2}, GRADE_ERROR), ({0: 1, 1: 1}, MIXED_ERROR)])
def test_factorize_refuses_non_blades(mvx, a, first_line):
    assert failure_lines(mvx.blade_factorize, mv(mvx, a)) == [first_line, FACTORIZE_LINE]


def r2(x):
    return x / math.sqrt(2)


def r15(x):
    return x / math.sqrt(1.5)


@pytest.mark.parametrize(
    "a, factors",
    [
        ({3: 1.0}, [{2: 1.0}, {1: -1.0}]),
        ({3: 3.0}, [{2: 1.0}, {1: -1.0}]),
        ({1: 3.0, 2: 4.0}, [{1: 0.6, 2: 0.8}]),
        ({0: 1e-13, 1: 1.0}, [{0: 1e-13, 1: 1.0}]),
        ({3: 1e-6}, [{1: 1.0}, {2: 1.0}]),
        ({3: 1.0, 5: 1.0, 6: 1.0}, [{2: r2(1), 4: r2(1)}, {1: r15(-1), 2: r15(-0.5), 4: r15(0.5)}]),
        # no contraction above the precision: the null vector e1 + e2 of x ^ A gives the first factor
        ({5: 0.7e-6, 6: 0.7e-6}, [{1: r2(1), 2: r2(1)}, {4: 1.0}]),
    ],
)
def test_factorize_float_cases(f64, a, factors):
    result = f64.blade_factorize(make_mv(f64, a))
    assert [f.to_dict() for f in result] == [pytest.approx(f, rel=1e-15, abs=1e-30) for f in factors]


@pytest.mark.parametrize(
    "a, factors",
    [
        ({1: 3, 2: 4}, [{1: 0, 2: 0}]),
        ({3: 1, 5: 1, 6: 1}, [{2: 1, 4: 1}, {1: -1, 2: 0, 4: 0}]),
        ({3: 1}, [{2: 1}, {1: -1}]),
    ],
)
def test_factorize_int_cases(i64, a, factors):
    assert [f.to_dict() for f in i64.blade_factorize(make_mv(i64, a))] == factors


@pytest.mark.parametrize(
    "function, outer_lines",
    [("blade_factorize", []), ("blade_factorize_versor", ["FactorizeVersor, line 806: Error factorizing versor"])],
)
def test_factorize_without_a_null_vector_fails(f64, function, outer_lines):
    """1e-6 (e12 + e34): no contraction is above the precision and the fallback matrix has full rank."""
    assert failure_lines(getattr(f64, function), make_mv(f64, {3: 1e-6, 12: 1e-6})) == [
        "FactorizeBlade, line 413: Cannot factorize blade: no factor vector found",
        FACTORIZE_LINE,
    ] + outer_lines


ZERO_NORM = "Cannot normalize: truncated integer norm is zero"


@pytest.mark.parametrize(
    "function, a, lines",
    [
        # 3037000500^2 exceeds the int64 range: the wrapped sum has no root, the factor no norm
        ("blade_factorize", {3: 3037000500}, [f"FactorizeBlade, line 458: {ZERO_NORM}", FACTORIZE_LINE]),
        # the single factor of e1 + e2 + e3 + e4 is (e1 + e2 + e3 + e4) / 2, all zeros
        ("blade_factorize_versor", {1: 1, 2: 1, 4: 1, 8: 1},
         [f"FactorizeVersor, line 781: {ZERO_NORM}", "FactorizeVersor, line 806: Error factorizing versor"]),
    ],
)
def test_integer_normalization_never_divides_by_zero(i64, function, a, lines):
    assert failure_lines(getattr(i64, function), make_mv(i64, a)) == lines


def test_factors_of_random_blades(f64):
    rng = np.random.default_rng(13)
    for _ in range(40):
        grade = int(rng.integers(1, f64.VECTOR_SPACE_DIM + 1))
        blade = random_blade(f64, rng, grade)
        factors = f64.blade_factorize(blade)
        assert len(factors) == grade
        for f in factors:
            assert all(bin(k).count("1") == 1 for k in f.to_dict())
            assert norm(f) == pytest.approx(1.0, abs=TOL)
            assert_zero(f64.op(f, blade))
        product = reduce(f64.op, factors)
        # product = blade / s with s > 0
        s = norm(blade) / norm(product)
        assert_close(f64.scale(product, s), blade, TOL * max(1.0, s))
        assert all(blade.get(k) / v > 0 for k, v in product.to_dict().items() if abs(v) > 1e-6)


# --- join and meet ------------------------------------------------------------------------

H = 0.7071067811865475
JOIN_LINE = "Join, line 624: Error computing blade join"


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ({1: 1.0}, {2: 1.0}, {3: 1.0}),
        ({1: 1.0}, {6: 1.0}, {7: 1.0}),
        ({1: 1.0}, {1: 1.0}, {1: 1.0}),
        ({3: 1.0}, {1: 1.0}, {3: 1.0}),
        ({1: 1.0}, {3: 1.0}, {3: 1.0}),
        ({1: 1.0, 2: 1.0}, {4: 1.0}, {5: H, 6: H}),
        ({0: 2.0}, {1: 1.0}, {1: 1.0}),
        ({1: 1.0}, {0: 3.0}, {1: 1.0}),
        ({1: 3.0}, {}, {1: 1.0}),
    ],
)
def test_join_cases(f64, a, b, expected):
    assert f64.join(make_mv(f64, a), make_mv(f64, b)).to_dict() == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ({3: 1.0}, {6: 1.0}, {2: -1.0}),
        ({3: 1.0}, {5: 1.0}, {1: 1.0}),
        ({3: 1.0}, {3: 1.0}, {3: 1.0}),
        ({7: 1.0}, {14: 1.0}, {6: -1.0}),
        ({3: 1.0}, {12: 1.0}, {0: 1.0}),
    ],
)
def test_meet_cases(f64, a, b, expected):
    assert f64.meet(make_mv(f64, a), make_mv(f64, b)).to_dict() == pytest.approx(expected, rel=1e-15)


def test_join_and_meet_of_empty_operands(mvx):
    empty = mvx.DynMV()
    join_lines = ["Join, line 554: Join result has zero magnitude", JOIN_LINE]
    assert failure_lines(mvx.join, empty, empty) == join_lines
    assert failure_lines(mvx.meet, empty, empty) == join_lines + ["Meet, line 682: Error computing blade meet"]


def test_join_of_mixed_grades_reports_the_factorization(mvx):
    lines = failure_lines(mvx.join, mv(mvx, {7: 1}), mv(mvx, {1: 1, 3: 1}))
    assert lines == [MIXED_ERROR, FACTORIZE_LINE, JOIN_LINE]


def test_int_join_and_meet_truncate(i64):
    a, empty = make_mv(i64, {1: 1, 2: 1, 4: 1, 8: 1}), i64.DynMV()
    assert i64.join(a, empty).to_dict() == {}
    assert failure_lines(i64.meet, a, empty)[-2:] == [
        "Meet, line 675: Meet result has zero magnitude",
        "Meet, line 682: Error computing blade meet",
    ]
    assert i64.join(make_mv(i64, {1: 1}), make_mv(i64, {6: -1})).to_dict() == {7: -1}
    assert i64.meet(make_mv(i64, {3: 1}), make_mv(i64, {6: 1})).to_dict() in ({2: 1}, {2: -1})


def test_join_contains_both_and_meet_lies_in_both(f64):
    rng = np.random.default_rng(14)
    for _ in range(30):
        # two planes sharing a line: join is a 3-space, and two 3-spaces of R^4 meet in a plane
        shared = random_vector(f64, rng)
        a = f64.op(shared, random_vector(f64, rng))
        b = f64.op(shared, random_vector(f64, rng))
        join = f64.join(a, b)
        assert norm(join) == pytest.approx(1.0, abs=TOL)
        assert len(f64.blade_factorize(join)) == 3
        for f in f64.blade_factorize(a) + f64.blade_factorize(b):
            assert_zero(f64.op(join, f))
        a3, b3 = random_blade(f64, rng, 3), random_blade(f64, rng, 3)
        meet = f64.meet(a3, b3)
        assert norm(meet) == pytest.approx(1.0, abs=TOL)
        factors = f64.blade_factorize(meet)
        assert len(factors) == 2
        for f in factors:
            assert_zero(f64.op(f, a3))
            assert_zero(f64.op(f, b3))
        assert_zero(f64.op(f64.meet(a, b), shared))


def test_results_are_pruned(f64):
    a = make_mv(f64, {1: 1.0, 2: 1e-13})
    assert f64.join(a, make_mv(f64, {4: 1.0})).to_dict().keys() == {5}
    assert 0.0 not in f64.meet(make_mv(f64, {3: 1.0}), make_mv(f64, {6: 1.0})).to_dict().values()


# --- versor factorization -----------------------------------------------------------------

VERSOR_LINE = "FactorizeVersor, line 806: Error factorizing versor"


@pytest.mark.parametrize(
    "a, scale, factors",
    [
        ({1: 1.0, 2: 1.0}, 1.4142135623730951, [{1: 0.7071067811865476, 2: 0.7071067811865476}]),
        ({3: 1.0}, 1.0, [{2: 1.0}, {1: 1.0}]),
        ({0: 2.0, 3: 1.0}, 2.23606797749979, [{2: 1.0}, {1: 0.447213595499958, 2: 0.894427190999916}]),
        ({0: 3.0}, 3.0, []),
        ({}, 1.0, []),
        ({1: 1e-13}, 1.0, []),
    ],
)
def test_factorize_versor_float_cases(f64, a, scale, factors):
    s, result = f64.blade_factorize_versor(make_mv(f64, a))
    assert s.to_dict() == pytest.approx({0: scale}, rel=1e-15)
    assert [f.to_dict() for f in result] == [pytest.approx(f, rel=1e-15) for f in factors]


def test_factorize_versor_int(i64):
    s, factors = i64.blade_factorize_versor(make_mv(i64, {1: 1, 2: 1}))
    assert s.to_dict() == {0: 2} and [f.to_dict() for f in factors] == [{1: 1, 2: 1}]
    s, factors = i64.blade_factorize_versor(make_mv(i64, {3: 1}))
    assert s.to_dict() == {0: 1} and [f.to_dict() for f in factors] == [{2: 1}, {1: 1}]


NOT_CONVERGED = "FactorizeVersor, line 757: Versor factorization did not converge: the passes do not reach a scalar"


def test_non_versor_that_cycles_is_refused(mvx):
    """e1 + e23 comes back to itself after two passes."""
    assert failure_lines(mvx.blade_factorize_versor, mv(mvx, {1: 1, 6: 1})) == [NOT_CONVERGED, VERSOR_LINE]


@pytest.mark.parametrize("scale", [1e-3, 1e3, 1e200])
def test_scaled_non_versor_is_refused(f64, scale):
    """Normalizing e1 + e23 does not help; at 1e200 the norm overflows and nothing is retried."""
    a = make_mv(f64, {1: scale, 6: scale})
    assert failure_lines(f64.blade_factorize_versor, a) == [NOT_CONVERGED, VERSOR_LINE]


def assert_rebuilds_the_versor(f64, versor):
    """V = s u_k ... u_1 with unit vectors u_i, and s^2 = <V ~V>_0."""
    scale, factors = f64.blade_factorize_versor(versor)
    assert list(scale.to_dict()) == [0]
    for f in factors:
        assert all(bin(k).count("1") == 1 for k in f.to_dict())
        assert norm(f) == pytest.approx(1.0, abs=TOL)
    rebuilt = reduce(f64.gp, reversed(factors), scale)
    assert_close(rebuilt, versor, TOL * norm(versor))
    s = scale.to_dict()[0]
    assert s * s == pytest.approx(f64.gp(versor, f64.rev(versor)).to_dict()[0], rel=1e-12)
    return factors


def test_large_versor_is_factorized(f64):
    """Rounding residues of this product lie above the precision; the product divided by its norm factorizes."""
    a = make_mv(f64, {1: 17.5, 2: 52.3, 4: -50.6, 8: -27.9})
    b = make_mv(f64, {1: -16.2, 2: 17.8, 4: 43.7, 8: -48.3})
    assert len(assert_rebuilds_the_versor(f64, f64.gp(a, b))) == 2


@pytest.mark.parametrize("count", [2, 3, 4])
def test_products_of_vectors_up_to_a_hundred_are_factorized(f64, count):
    rng = np.random.default_rng(16 + count)
    for _ in range(150):
        vectors = [make_mv(f64, {1 << j: round(float(rng.uniform(-100, 100)), 1) for j in range(4)})
                   for _ in range(count)]
        assert_rebuilds_the_versor(f64, reduce(f64.gp, vectors))


def test_versor_is_scale_times_factors_in_reverse_order(f64):
    rng = np.random.default_rng(15)
    for _ in range(40):
        count = int(rng.integers(1, f64.VECTOR_SPACE_DIM + 1))
        versor = reduce(f64.gp, [random_vector(f64, rng) for _ in range(count)])
        scale, factors = f64.blade_factorize_versor(versor)
        assert list(scale.to_dict()) == [0]
        assert len(factors) == count
        for f in factors:
            assert norm(f) == pytest.approx(1.0, abs=TOL)
        rebuilt = reduce(f64.gp, reversed(factors), scale)
        assert_close(rebuilt, versor, TOL * max(1.0, norm(versor)))
