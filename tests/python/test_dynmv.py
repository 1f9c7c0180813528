"""The DynMV class: construction, coefficient access, dict exchange, pruning."""

import fractions
import random
import time

import numpy as np
import pytest

from helpers import is_float_module, make_mv


def test_new_instance_is_empty(mvx):
    mv = mvx.DynMV()
    assert mv.blade_count() == 0
    assert mv.to_dict() == {}
    zero = mv.get(0)
    assert zero == 0 and type(zero) is (float if is_float_module(mvx) else int)


@pytest.mark.parametrize("args", [(1,), ({1: 2.0},)])
def test_constructor_takes_no_arguments(mvx, args):
    with pytest.raises(TypeError):
        mvx.DynMV(*args)


def test_set_stores_zeros_and_overwrites(mvx):
    mv = mvx.DynMV()
    mv.set(5, 0)
    assert mv.blade_count() == 1 and mv.to_dict() == {5: 0}
    mv.prune()
    assert mv.blade_count() == 0
    mv.set(3, 1)
    mv.set(3, 2)
    assert mv.to_dict() == {3: 2}


def test_prune_bound_is_included(f64):
    mv = make_mv(f64, {1: 1e-12, 2: 2e-12, 3: -1e-12, 4: float("nan")})
    mv.prune()
    assert list(mv.to_dict()) == [2, 4]


def test_reset_keeps_the_precision(f64):
    mv = make_mv(f64, {1: 1.0})
    mv.reset()
    assert mv.blade_count() == 0
    mv.set(2, 1e-12)
    mv.prune()
    assert mv.blade_count() == 0


def test_from_dict_orders_keys_and_replaces_everything(mvx):
    mv = make_mv(mvx, {7: 1})
    mv.from_dict({3: 1, 1: 2})
    assert list(mv.to_dict().items()) == [(1, 2), (3, 1)]
    mv.from_dict({})
    assert mv.blade_count() == 0


def test_from_dict_keeps_the_first_of_equal_ids(mvx):
    mv = mvx.DynMV()
    # Fraction(5, 2) and 2 are different keys that both convert to blade 2.
    mv.from_dict({fractions.Fraction(5, 2): 1, 2: 3, 0: 4})
    assert list(mv.to_dict().items()) == [(0, 4), (2, 1)]


def test_failed_from_dict_leaves_the_instance_unchanged(mvx):
    mv = make_mv(mvx, {1: 1})
    with pytest.raises(TypeError):
        mv.from_dict({2: 1, -1: 1})
    with pytest.raises(TypeError):
        mv.from_dict([1, 2])
    assert mv.to_dict() == {1: 1}


@pytest.mark.parametrize(
    "call",
    [
        lambda mv: mv.set(-1, 1),
        lambda mv: mv.set(2**32, 1),
        lambda mv: mv.set(1, "x"),
        lambda mv: mv.get(2.5),
        lambda mv: mv.get(1.0),
        lambda mv: mv.get("1"),
    ],
)
def test_unconvertible_arguments_raise_type_error(mvx, call):
    mv = mvx.DynMV()
    with pytest.raises(TypeError):
        call(mv)
    assert mv.blade_count() == 0


def test_blade_id_conversions(mvx):
    mv = make_mv(mvx, {1: 4, 3: 5})
    assert mv.get(True) == 4
    assert mv.get(np.uint8(3)) == 5
    mv.set(2**32 - 1, 1)  # beyond the algebra, still stored
    assert mv.get(4294967295) == 1


def test_high_ids_are_stored(f64):
    mv = f64.DynMV()
    mv.set(100, 1.0)
    assert mv.to_dict() == {100: 1.0}


def test_float64_coefficient_conversion(f64):
    mv = f64.DynMV()
    mv.set(3, 2)
    assert mv.get(3) == 2.0 and type(mv.get(3)) is float
    with pytest.raises(TypeError):
        mv.set(3, "2")


def test_int64_coefficient_conversion(i64):
    mv = i64.DynMV()
    mv.set(1, 2**63 - 1)
    assert mv.get(1) == 9223372036854775807
    mv.set(2, -(2**63))
    assert mv.get(2) == -(2**63)
    for bad in (1.5, 2.0, 2**63, -(2**63) - 1):
        with pytest.raises(TypeError):
            mv.set(3, bad)


def test_to_dict_returns_a_new_dict(mvx):
    mv = make_mv(mvx, {1: 1})
    d = mv.to_dict()
    d[2] = 5
    assert mv.to_dict() == {1: 1}


def _fill_seconds(mvx, ids):
    """Seconds to set the ids, in the order given, on a new DynMV."""
    mv = mvx.DynMV()
    start = time.perf_counter()
    for k in ids:
        mv.set(k, 1)
    return time.perf_counter() - start


def test_set_out_of_order_is_not_quadratic(mvx):
    # Descending ids insert at the front each time. With a cost linear in
    # the stored entries per insertion, 40,000 of them take a hundred times
    # the ascending loop and more; the timing runs alternate, and the best of
    # three counts, so that the load of the machine affects both alike.
    ids = [mvx.ALGEBRA_DIM + i for i in range(40_000)]
    ascending, descending = [], []
    for _ in range(3):
        ascending.append(_fill_seconds(mvx, ids))
        descending.append(_fill_seconds(mvx, ids[::-1]))
    assert min(descending) < 20 * min(ascending)


@pytest.mark.parametrize("order", ["ascending", "descending", "random"])
def test_many_entries_in_any_order_read_back_as_a_dict(mvx, order):
    rng = random.Random(order)
    ids = [rng.randrange(4 * mvx.ALGEBRA_DIM + 20_000) for _ in range(12_000)]
    if order != "random":
        ids.sort(reverse=order == "descending")
    mv, expected = mvx.DynMV(), {}
    for step, k in enumerate(ids):
        value = step % 5
        mv.set(k, value)
        expected[k] = value
        if step % 4000 == 3999:
            mv.prune()
            expected = {k: v for k, v in expected.items() if v != 0}
    assert mv.blade_count() == len(expected)
    assert mv.to_dict() == dict(sorted(expected.items()))
    assert list(mv.to_dict()) == sorted(expected)
    assert all(mv.get(k) == v for k, v in expected.items())
    absent = [k for k in range(0, 4 * mvx.ALGEBRA_DIM + 20_000, 7) if k not in expected]
    assert all(mv.get(k) == 0 for k in absent)
    # A product over the entries equals the product over them read back in one piece.
    one = mvx.DynMV()
    one.from_dict(mv.to_dict())
    b = make_mv(mvx, {0: 1, 5: 2})
    assert mvx.gp(mv, b).to_dict() == mvx.gp(one, b).to_dict()
