"""The DynMV class: construction, coefficient access, dict exchange, pruning."""

import collections
import fractions
import operator
import random
import time
import types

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


class Id:
    """Blade id `blade` through `__index__`; equal to nothing but itself, so that a dict holds many."""

    def __init__(self, blade):
        self.blade = blade

    def __index__(self):
        return self.blade


class Five(int):
    """An int equal to 5, and so one key with 5 in a dict."""


class ItemsGiven(collections.abc.Mapping):
    """A mapping whose items() yields exactly the pairs given, repeated keys included."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def __getitem__(self, key):
        return next(value for k, value in self.pairs if k == key)

    def __iter__(self):
        return (key for key, _ in self.pairs)

    def __len__(self):
        return len(self.pairs)

    def items(self):
        return list(self.pairs)


# A mapping whose keys give one blade id more than once, and its entries: the first item of each id
# in the mapping's order.
FIRST_OF_EQUAL_IDS = {
    # Fraction(5, 2) and 2 are different keys that both convert to blade 2.
    "dict, fraction then int": ({fractions.Fraction(5, 2): 1, 2: 3, 0: 4}, [(0, 4), (2, 1)]),
    "dict, int then __index__": ({5: 1, Id(5): 2}, [(5, 1)]),
    "dict, __index__ then int": ({Id(5): 1, 5: 2, 3: 7}, [(3, 7), (5, 1)]),
    "items, one key twice": (ItemsGiven((5, 1), (5, 2)), [(5, 1)]),
    "items, two keys twice, interleaved": (ItemsGiven((5, 1), (3, 7), (5, 2), (3, 8)), [(3, 7), (5, 1)]),
    "items, int subclass then int": (ItemsGiven((Five(5), 1), (5, 2)), [(5, 1)]),
    "items, __index__ then int twice": (ItemsGiven((Id(5), 1), (5, 2), (5, 3)), [(5, 1)]),
    "items, int twice then __index__": (ItemsGiven((5, 1), (5, 2), (Id(5), 3)), [(5, 1)]),
}


@pytest.mark.parametrize("coeffs,expected", FIRST_OF_EQUAL_IDS.values(), ids=FIRST_OF_EQUAL_IDS)
def test_from_dict_keeps_the_first_of_equal_ids(mvx, coeffs, expected):
    mv = make_mv(mvx, {7: 1})
    mv.from_dict(coeffs)
    assert list(mv.to_dict().items()) == expected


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



# --- from_dict of many entries: ascending order, the first of equal ids ------


def shuffled_with_repeats(rng, count, draw):
    """`count` ids from `draw()` with about a third of them twice, shuffled."""
    ids = [draw() for _ in range(count)]
    ids += [i for i in ids if rng.random() < 1 / 3]
    rng.shuffle(ids)
    return ids


# The ids of the items in mapping order, for a random generator: sizes on both sides of 64, every
# byte of the id varying or only some, repeats, orders shuffled, ascending and descending.
ID_ORDERS = {
    "few": lambda rng: shuffled_with_repeats(rng, 40, lambda: rng.randrange(60)),
    "63": lambda rng: rng.sample(range(1000), 63),
    "64": lambda rng: rng.sample(range(1000), 64),
    "many beyond the algebra": lambda rng: shuffled_with_repeats(rng, 3000, lambda: 1024 + rng.randrange(150000)),
    "every byte varies": lambda rng: shuffled_with_repeats(
        rng, 3000, lambda: rng.choice([0, 2**32 - 1, rng.getrandbits(32)])),
    "low byte only": lambda rng: shuffled_with_repeats(rng, 1000, lambda: rng.randrange(256)),
    "high byte only": lambda rng: shuffled_with_repeats(rng, 1000, lambda: rng.randrange(256) << 24),
    "mostly below the algebra": lambda rng: shuffled_with_repeats(
        rng, 2000, lambda: rng.randrange(1024) if rng.random() < 0.7 else rng.getrandbits(32)),
    "ascending": lambda rng: sorted(shuffled_with_repeats(rng, 2000, lambda: rng.randrange(1500))),
    "ascending after its largest": lambda rng: [10**6] + sorted(rng.sample(range(10**6), 2000)),
    "descending": lambda rng: sorted(shuffled_with_repeats(rng, 2000, lambda: rng.randrange(10**6)), reverse=True),
}

MAPPING_KINDS = {"dict": dict, "mapping proxy": types.MappingProxyType}


@pytest.mark.parametrize("kind", MAPPING_KINDS)
@pytest.mark.parametrize("order", ID_ORDERS)
def test_from_dict_of_many_keeps_the_first_of_equal_ids_in_ascending_order(mvx, order, kind):
    rng = random.Random(f"{order}-{kind}")
    ids = ID_ORDERS[order](rng)
    # One occurrence of some ids is the plain int (a dict holds one int per id), all others an Id;
    # every item has a value of its own.
    plain = {blade: rng.randrange(3) for blade in set(ids)}
    seen = collections.Counter()
    items = []
    for position, blade in enumerate(ids):
        items.append((blade if plain[blade] == seen[blade] else Id(blade),
                      float(position) if is_float_module(mvx) else position - 5000))
        seen[blade] += 1
    first = {}
    for key, value in items:
        first.setdefault(operator.index(key), value)
    mv = make_mv(mvx, {7: 1})
    mv.from_dict(MAPPING_KINDS[kind](dict(items)))
    expected = sorted(first.items())
    assert list(mv.to_dict().items()) == expected
    # Lookups find every entry only when the entries are stored ascending, each id once.
    assert mv.blade_count() == len(expected)
    assert [(blade, mv.get(blade)) for blade, _ in expected] == expected


@pytest.mark.parametrize("refused", [{-1: 1}, {5: "x"}], ids=["key", "value"])
def test_from_dict_of_many_refused_at_its_last_item_changes_nothing(mvx, refused):
    rng = random.Random(5)
    coeffs = {1024 + k: 1 for k in rng.sample(range(10**6), 3000)} | refused
    mv = make_mv(mvx, {3: 2})
    with pytest.raises(TypeError):
        mv.from_dict(coeffs)
    assert mv.to_dict() == {3: 2}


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
