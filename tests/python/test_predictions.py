"""Blade-set predictions: forward and inverse predictions, fixed points and blade_mask."""

import math

import numpy as np
import pytest

from helpers import make_mv, random_mv

KINDS = ("gp", "ip", "op")


def mv_of_ids(module, ids):
    return make_mv(module, {b: 1 for b in ids})


@pytest.mark.parametrize(
    "function, a_ids, col_ids, complete, expected",
    [
        ("product_blade_mask_gp_a", [0, 1], [2], False, [2, 3]),
        ("product_blade_mask_gp_a", [0, 1], [2], True, [2, 3]),
        ("product_blade_mask_gp_a", [1, 2], [0], False, [1, 2]),
        ("product_blade_mask_gp_a", [1, 2], [0], True, [0, 1, 2, 3]),
        ("product_blade_mask_op_a", [1, 2], [0], False, [1, 2]),
        ("product_blade_mask_op_a", [1, 2], [0], True, [1, 2, 3]),
        ("product_blade_mask_ip_a", [1], [3], False, [2]),
        ("product_blade_mask_ip_a", [1], [3], True, [2]),
        ("product_blade_mask_ip_a", [3], [1, 2], False, [1, 2]),
        ("product_blade_mask_ip_a", [0], [0, 1, 3], True, []),
        ("product_blade_mask_gp_a", [1, 2], [2, 2, 1], False, [0, 3]),
        ("product_blade_mask_gp_a", [], [1, 2], True, []),
        ("product_blade_mask_op_a", [1, 2], [], True, []),
    ],
)
def test_predictions_from_ids(mvx, function, a_ids, col_ids, complete, expected):
    predict = getattr(mvx, function)
    assert predict(a_ids, col_ids, complete=complete) == expected
    assert predict(a_ids, col_ids, False, complete) == expected


@pytest.mark.parametrize(
    "kind, a, col_ids, complete, expected",
    [
        ("gp", {1: 1}, [0], False, [1]),
        ("gp", {1: 1}, [0], True, [0, 1]),
        ("op", {1: 1}, [0], True, [1]),
        ("ip", {1: 1}, [0], False, []),
        ("ip", {1: 1}, [0], True, []),
        ("gp", {2: 0}, [1], False, [3]),  # a stored zero is a left factor
        ("gp", {1: 1, 2: 1}, [1, 2], True, [0, 1, 2, 3]),
        ("gp", {0: 1, 3: 2}, [0, 3], True, [0, 3]),
        ("op", {}, [1, 2], True, []),
    ],
)
def test_predictions_from_multivector(mvx, kind, a, col_ids, complete, expected):
    predict = getattr(mvx, "product_blade_mask_" + kind)
    operand = make_mv(mvx, a)
    assert predict(operand, col_ids, complete=complete) == expected
    assert predict(operand, col_ids, left_to_right=False, complete=complete) == expected


@pytest.mark.parametrize(
    "kind, a_ids, c_ids, expected",
    [
        ("gp", [1, 2], [3], [1, 2]),
        ("op", [1], [3], [2]),
        ("op", [3], [3, 7], [0, 4]),
        ("ip", [1], [0], [1]),
        ("ip", [1], [2], [3]),
        ("ip", [0], [0, 1], []),
        ("gp", [], [3], []),
        ("gp", [1], [], []),
    ],
)
def test_inverse_predictions(mvx, kind, a_ids, c_ids, expected):
    predict = getattr(mvx, "product_blade_mask_inv_" + kind)
    assert predict(a_ids, c_ids) == expected
    assert predict(a_ids, c_ids, left_to_right=False) == expected


def _blades(mv):
    return set(mv.to_dict())


def _random_ids(module, rng, most):
    count = int(rng.integers(0, most + 1))
    return sorted(int(b) for b in rng.choice(module.ALGEBRA_DIM, size=count, replace=False))


@pytest.mark.parametrize("kind", KINDS)
def test_forward_predictions_contain_every_blade_of_the_product(mvx, kind):
    rng = np.random.default_rng(7)
    product = getattr(mvx, kind)
    for _ in range(40):
        a = random_mv(mvx, rng)
        col_ids = _random_ids(mvx, rng, 8)
        x = make_mv(mvx, {b: int(rng.integers(1, 6)) for b in col_ids})
        one_pass = set(getattr(mvx, "product_blade_mask_" + kind)(a, col_ids))
        by_ids = set(getattr(mvx, "product_blade_mask_%s_a" % kind)(list(a.to_dict()), col_ids))
        assert one_pass == by_ids
        assert _blades(product(a, x)) <= one_pass
        assert _blades(product(x, a)) <= one_pass

        closed = set(getattr(mvx, "product_blade_mask_" + kind)(a, col_ids, complete=True))
        assert one_pass <= closed
        # Closed: the product of A with anything on the closure stays inside it.
        on_closure = make_mv(mvx, {b: int(rng.integers(1, 6)) for b in closed})
        assert _blades(product(a, on_closure)) <= closed


@pytest.mark.parametrize("kind", KINDS)
def test_inverse_predictions_are_the_blades_carried_into_c(mvx, kind):
    # Each term of A o x lands on its own blade, so nothing cancels: x is
    # predicted exactly when the real product reaches C.
    rng = np.random.default_rng(11)
    product = getattr(mvx, kind)
    predict = getattr(mvx, "product_blade_mask_inv_" + kind)
    for _ in range(10):
        a_ids = _random_ids(mvx, rng, 6)
        c_ids = _random_ids(mvx, rng, 6)
        a = make_mv(mvx, {b: int(rng.integers(1, 6)) for b in a_ids})
        expected = [x for x in range(mvx.ALGEBRA_DIM) if _blades(product(a, mv_of_ids(mvx, [x]))) & set(c_ids)]
        assert predict(a_ids, c_ids) == expected


def test_fixed_point_of_the_geometric_product_is_the_xor_span(mvx):
    rng = np.random.default_rng(3)
    for _ in range(10):
        ids = _random_ids(mvx, rng, 5) or [5]
        span = {0}
        for b in ids:
            span |= {s ^ b for s in span}
        a = mv_of_ids(mvx, ids)
        assert mvx.product_blade_mask_gp(a, ids[:1], complete=True) == sorted(span)


def test_blade_mask_float_values(f64):
    a = make_mv(f64, {5: 1.0, 2: 0.0, 9: 1e-13})
    assert f64.blade_mask(a) == [5]
    assert f64.blade_mask(a, False) == [2, 5, 9]
    a.set(4, math.nan)
    assert f64.blade_mask(a) == [4, 5]
    assert f64.blade_mask(a, only_nonzero=False) == [2, 4, 5, 9]


def test_blade_mask_integer_values(i64):
    a = make_mv(i64, {7: 1, 3: -1, 1000: 0})
    assert i64.blade_mask(a) == [3, 7]
    assert i64.blade_mask(a, False) == [3, 7, 1000]


def test_blade_mask_of_empty_multivector(mvx):
    assert mvx.blade_mask(mvx.DynMV()) == []
    assert mvx.blade_mask(mvx.DynMV(), False) == []


@pytest.mark.parametrize(
    "call",
    [
        lambda m, big: m.product_blade_mask_gp_a([big], [0]),
        lambda m, big: m.product_blade_mask_ip_a([1], [big]),
        lambda m, big: m.product_blade_mask_op_a([], [big], complete=True),
        lambda m, big: m.product_blade_mask_inv_gp([big], [0]),
        lambda m, big: m.product_blade_mask_inv_op([1], [big]),
        lambda m, big: m.product_blade_mask_gp(m.DynMV(), [big]),
        lambda m, big: m.product_blade_mask_gp(make_mv(m, {big: 1}), []),
        lambda m, big: m.product_blade_mask_op(make_mv(m, {1: 1, big: 1}), [0]),
        lambda m, big: m.blade_mask(make_mv(m, {big: 1})),
        lambda m, big: m.blade_mask(make_mv(m, {big: 0}), True),
    ],
)
@pytest.mark.parametrize("offset", [0, 1, 2**32 - 1])
def test_ids_beyond_the_algebra_are_refused(mvx, call, offset):
    big = min(mvx.ALGEBRA_DIM + offset, 2**32 - 1)
    with pytest.raises(RuntimeError, match="out of range"):
        call(mvx, big)


def test_arguments(mvx):
    a = mv_of_ids(mvx, [1])
    assert mvx.product_blade_mask_gp(a, col_ids=[0], complete=True) == [0, 1]
    assert mvx.product_blade_mask_gp(a, (0,), None, 1) == [0, 1]
    with pytest.raises(TypeError):
        mvx.product_blade_mask_gp(a, [1.0])
    with pytest.raises(TypeError):
        mvx.product_blade_mask_gp_a([1], [0], complete="yes")


def test_operand_is_not_changed(mvx):
    a = make_mv(mvx, {1: 2, 2: 0})
    before = a.to_dict()
    mvx.product_blade_mask_gp(a, [1, 2], complete=True)
    mvx.blade_mask(a, False)
    assert a.to_dict() == before
