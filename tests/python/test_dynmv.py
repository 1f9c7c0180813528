"""The DynMV class: construction, coefficient access, dict exchange, pruning."""

import fractions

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
