"""complement, dual, ldual and project_to."""

import numpy as np
import pytest

from helpers import is_float_module, make_mv, random_mv


def num(mvx, value):
    return float(value) if is_float_module(mvx) else int(value)


def pseudoscalar(mvx, value=1):
    return make_mv(mvx, {mvx.PSEUDOSCALAR_ID: num(mvx, value)})


# (module, function, blade, expected {blade: value}) for a unit coefficient
SIGN_CASES = [
    ("mvx_dim4_sig0_float64", "complement", 5, {10: 1}),
    ("mvx_dim4_sig0_float64", "dual", 0, {15: 1}),
    ("mvx_dim4_sig0_float64", "dual", 1, {14: 1}),
    ("mvx_dim4_sig0_float64", "dual", 2, {13: -1}),
    ("mvx_dim4_sig0_float64", "dual", 10, {5: 1}),
    ("mvx_dim4_sig0_float64", "ldual", 1, {14: -1}),
    ("mvx_dim4_sig0_float64", "ldual", 2, {13: 1}),
    ("mvx_dim4_sig0_float64", "ldual", 5, {10: 1}),
    ("mvx_dim10_sig0_int64", "dual", 0, {1023: -1}),
    ("mvx_dim10_sig0_int64", "dual", 2, {1021: 1}),
    ("mvx_dim10_sig0_int64", "ldual", 0, {1023: 1}),
    ("mvx_dim10_sig0_int64", "complement", 1023, {0: 1}),
]


@pytest.mark.parametrize("module_name, function, blade, expected", SIGN_CASES)
def test_single_blade_signs(f64, i64, module_name, function, blade, expected):
    mvx = f64 if module_name == f64.__name__ else i64
    result = getattr(mvx, function)(make_mv(mvx, {blade: num(mvx, 1)}))
    assert result.to_dict() == {k: num(mvx, v) for k, v in expected.items()}


def test_complement_keeps_values(f64):
    assert f64.complement(make_mv(f64, {0: 2.0})).to_dict() == {15: 2.0}
    assert f64.complement(make_mv(f64, {5: 3.0})).to_dict() == {10: 3.0}


def test_dual_and_ldual_are_products_with_the_pseudoscalar(mvx):
    """dual(a) = a I^-1 with I^-1 = (I I) I, ldual(a) = I a."""
    rng = np.random.default_rng(7)
    i = pseudoscalar(mvx)
    ii = mvx.gp(i, i).get(0)
    i_inverse = mvx.scale(i, ii)
    for _ in range(20):
        a = random_mv(mvx, rng)
        a.prune()
        assert mvx.dual(a).to_dict() == mvx.gp(a, i_inverse).to_dict()
        assert mvx.ldual(a).to_dict() == mvx.gp(i, a).to_dict()


def test_applied_twice(mvx):
    """dual twice gives a for D = 4 and -a for D = 10; complement twice gives a."""
    rng = np.random.default_rng(8)
    sign = 1 if mvx.VECTOR_SPACE_DIM == 4 else -1
    for _ in range(20):
        a = random_mv(mvx, rng)
        a.prune()
        assert mvx.dual(mvx.dual(a)).to_dict() == {k: sign * v for k, v in a.to_dict().items()}
        assert mvx.complement(mvx.complement(a)).to_dict() == a.to_dict()


@pytest.mark.parametrize("function", ["complement", "dual", "ldual"])
def test_negligible_coefficients_are_erased(f64, function):
    a = make_mv(f64, {1: 1e-12, 2: -1e-12, 3: 0.0, 4: 2e-12})
    assert getattr(f64, function)(a).to_dict().keys() == {11}


def test_ids_beyond_the_algebra_keep_their_high_bits(f64):
    a = make_mv(f64, {1: 1.0, 17: 2.0})
    assert f64.complement(a).to_dict() == {14: 1.0, 30: 2.0}


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ({1: 5, 2: 6}, {1: 7, 3: 8}, {1: 7}),
        ({1: 5, 2: 6}, {}, {}),
        ({1: 5, 2: 6}, {1: 0, 2: 9}, {2: 9}),
        ({}, {1: 7}, {}),
    ],
)
def test_project_to(mvx, a, b, expected):
    a = make_mv(mvx, {k: num(mvx, v) for k, v in a.items()})
    b = make_mv(mvx, {k: num(mvx, v) for k, v in b.items()})
    assert mvx.project_to(a, b).to_dict() == {k: num(mvx, v) for k, v in expected.items()}


def test_project_to_itself_drops_negligible_coefficients(f64):
    a = make_mv(f64, {1: 1.0, 2: 1e-13, 4: -3.0})
    assert f64.project_to(a, a).to_dict() == {1: 1.0, 4: -3.0}
