"""Product tensors product_tensor_gp, _ip and _op."""

import numpy as np
import pytest

from helpers import is_float_module, make_mv

PRODUCTS = ("gp", "ip", "op")


def dtype(mvx):
    return np.float64 if is_float_module(mvx) else np.int64


def random_ids(mvx, rng, count):
    return sorted(int(b) for b in rng.choice(mvx.ALGEBRA_DIM, size=count, replace=False))


def involute(mvx, mv, name):
    return {"id": lambda x: x, "rev": mvx.rev, "conj": mvx.conj}[name](mv)


@pytest.mark.parametrize("seed", range(5))
@pytest.mark.parametrize("product", PRODUCTS)
def test_tensor_contracted_with_two_columns_is_the_product(mvx, product, seed):
    rng = np.random.default_rng(seed)
    a_ids, b_ids = random_ids(mvx, rng, 6), random_ids(mvx, rng, 7)
    reached = sorted({x ^ y for x in a_ids for y in b_ids})
    c_ids = sorted(set(reached[::2]) | set(random_ids(mvx, rng, 4)))
    cast = float if is_float_module(mvx) else int
    u = make_mv(mvx, {b: cast(rng.integers(-5, 6)) for b in a_ids})
    w = make_mv(mvx, {b: cast(rng.integers(-5, 6)) for b in b_ids})
    mul = getattr(mvx, product)
    u_col, w_col = mvx.to_matrix(u, a_ids)[:, 0], mvx.to_matrix(w, b_ids)[:, 0]
    build = getattr(mvx, f"product_tensor_{product}")
    for left_to_right, left_inv, right_inv, c_inv in (
        (True, "id", "id", "id"), (False, "id", "id", "id"), (True, "rev", "conj", "id"),
        (False, "conj", "id", "rev"), (True, "id", "rev", "conj"),
    ):
        o = build(a_ids, b_ids, c_ids, left_to_right, left_inv, right_inv, c_inv)
        assert o.dtype == dtype(mvx) and o.shape == (len(c_ids), len(a_ids), len(b_ids))
        lu, rw = involute(mvx, u, left_inv), involute(mvx, w, right_inv)
        expected = involute(mvx, mul(lu, rw) if left_to_right else mul(rw, lu), c_inv)
        np.testing.assert_array_equal(np.einsum("kij,i,j->k", o, u_col, w_col),
                                      mvx.to_matrix(expected, c_ids)[:, 0])
        # Each (i, j) reaches at most one k, with a unit entry.
        assert (np.abs(o).sum(axis=0) <= 1).all()


@pytest.mark.parametrize("call,expected", [
    (lambda m: m.product_tensor_gp([1], [2], [3]), 1),
    (lambda m: m.product_tensor_gp([1], [2], [3], False), -1),
    (lambda m: m.product_tensor_op([1], [1], [0]), 0),
    (lambda m: m.product_tensor_gp([1], [1], [0]), 1),
    (lambda m: m.product_tensor_ip([0], [1], [1]), 0),
    (lambda m: m.product_tensor_ip([1], [0], [1]), 0),
    (lambda m: m.product_tensor_gp([1], [2], [3], c_inv="rev"), -1),
    (lambda m: m.product_tensor_gp([3], [1], [2], left_inv="conj"), 1),
    (lambda m: m.product_tensor_gp([1], [2], [3], _product="op"), 1),
    (lambda m: m.product_tensor_gp([1], [1], [0], _product="op"), 0),
    (lambda m: m.product_tensor_op([1], [1], [0], _product="gp"), 1),
])
def test_single_entries(mvx, call, expected):
    o = call(mvx)
    assert o.shape == (1, 1, 1) and o.dtype == dtype(mvx)
    assert o[0, 0, 0] == expected


def test_repeated_and_unordered_ids_give_the_sorted_tensor(mvx):
    np.testing.assert_array_equal(
        mvx.product_tensor_gp([3, 1, 3], [2, 0, 2, 2], [3, 1, 2, 0]),
        mvx.product_tensor_gp([1, 3], [0, 2], [0, 1, 2, 3]),
    )


@pytest.mark.parametrize("ids", [([], [1], [1]), ([1], [], [1]), ([1], [1], []), ([], [], [])])
def test_an_empty_list_gives_a_zero_dimensional_array(mvx, ids):
    o = mvx.product_tensor_ip(*ids)
    assert o.shape == () and o.dtype == dtype(mvx)
    assert o[()] == 0


@pytest.mark.parametrize("kwargs,text", [
    ({"left_inv": "Rev"}, "Unknown involution: Rev"),
    ({"right_inv": "ID"}, "Unknown involution: ID"),
    ({"c_inv": "reverse"}, "Unknown involution: reverse"),
    ({"left_inv": ""}, "Unknown involution: "),
    ({"right_inv": "x", "c_inv": "y"}, "Unknown involution: x"),
    ({"c_inv": "bad", "_product": "bad"}, "Unknown involution: bad"),
    ({"_product": "GP"}, "Unknown product: GP"),
    ({"_product": "g"}, "Unknown product: g"),
    ({"_product": "gp "}, "Unknown product: gp "),
    # the whole name, control bytes escaped as \\xHH, everything else (a backslash too) as given
    ({"left_inv": "rev\x00x"}, "Unknown involution: rev\\x00x"),
    ({"right_inv": "\x00"}, "Unknown involution: \\x00"),
    ({"c_inv": "conj\n"}, "Unknown involution: conj\\x0a"),
    ({"left_inv": "\tid\x1f\x7f"}, "Unknown involution: \\x09id\\x1f\\x7f"),
    ({"left_inv": "r\u00e9v\\x00"}, "Unknown involution: r\u00e9v\\x00"),
    ({"left_inv": b"r\x00\xff"}, "Unknown involution: r\\x00\\xff"),
    ({"_product": "gp\x00"}, "Unknown product: gp\\x00"),
    ({"_product": "\x00op"}, "Unknown product: \\x00op"),
])
def test_strict_names(mvx, kwargs, text):
    with pytest.raises(RuntimeError) as info:
        mvx.product_tensor_gp([1], [2], [3], **kwargs)
    assert str(info.value) == text


def test_ids_beyond_the_algebra_are_refused(mvx):
    bad = mvx.ALGEBRA_DIM
    for ids in (([bad], [1], [1]), ([1], [bad], [1]), ([1], [1], [bad])):
        with pytest.raises(RuntimeError) as info:
            mvx.product_tensor_op(*ids)
        assert str(info.value) == f"Blade id {bad} is out of range: ALGEBRA_DIM is {bad}"
