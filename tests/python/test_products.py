"""gp, op and ip: basis-blade rules, cancellation, precision and the algebra's laws."""

import numpy as np
import pytest

from helpers import is_float_module, make_mv, random_mv

E1, E2, E12 = 1, 2, 3


@pytest.mark.parametrize(
    "product, a, b, expected",
    [
        ("gp", {E1: 1}, {E2: 1}, {E12: 1}),
        ("gp", {E2: 1}, {E1: 1}, {E12: -1}),
        ("gp", {E1: 1}, {E1: 1}, {0: 1}),
        ("gp", {E12: 1}, {E12: 1}, {0: -1}),
        ("gp", {E1: 1, E2: 1}, {E1: 1, E2: -1}, {E12: -2}),
        ("op", {E1: 1}, {E1: 1}, {}),
        ("op", {E1: 1}, {E2: 1}, {E12: 1}),
        ("op", {E2: 1}, {E1: 1}, {E12: -1}),
        ("op", {0: 2}, {E1: 3}, {E1: 6}),
        ("ip", {E1: 1}, {E1: 1}, {0: 1}),
        ("ip", {E1: 1}, {E12: 1}, {E2: 1}),
        ("ip", {E12: 1}, {E1: 1}, {E2: -1}),
        ("ip", {E1: 1}, {E2: 1}, {}),
        ("ip", {0: 5}, {E1: 1, 0: 2, E12: 3}, {}),
        ("gp", {}, {E1: 1}, {}),
        ("op", {E1: 1}, {}, {}),
        ("ip", {}, {}, {}),
    ],
)
def test_basis_blade_products(mvx, product, a, b, expected):
    result = getattr(mvx, product)(make_mv(mvx, a), make_mv(mvx, b))
    assert result.to_dict() == expected


def test_anticommuting_basis_vectors(mvx):
    for i in range(mvx.VECTOR_SPACE_DIM):
        for j in range(mvx.VECTOR_SPACE_DIM):
            ei, ej = make_mv(mvx, {1 << i: 1}), make_mv(mvx, {1 << j: 1})
            if i == j:
                assert mvx.gp(ei, ej).to_dict() == {0: 1}
            else:
                assert mvx.gp(ei, ej).to_dict() == {k: -v for k, v in mvx.gp(ej, ei).to_dict().items()}


@pytest.mark.parametrize(
    "value, kept",
    [(1e-6, False), (-1e-6, False), (1.5e-6, True)],
)
def test_terms_at_the_precision_are_dropped(f64, value, kept):
    # 1e-6 * 1e-6 is 1e-12 (up to rounding: at most the precision); 1.5e-6 squared is 2.25e-12.
    mv = make_mv(f64, {E1: value})
    result = f64.gp(mv, mv)
    assert (result.blade_count() == 1) == kept


def test_results_hold_no_zeros_and_ascend(mvx):
    rng = np.random.default_rng(11)
    for _ in range(20):
        a, b = random_mv(mvx, rng), random_mv(mvx, rng)
        for product in (mvx.gp, mvx.op, mvx.ip):
            d = product(a, b).to_dict()
            assert all(v != 0 for v in d.values())
            assert list(d) == sorted(d)


def test_operands_are_not_changed(mvx):
    a = make_mv(mvx, {0: 1, E1: 0, E12: 2})
    b = make_mv(mvx, {E1: 3, E2: 0})
    for product in (mvx.gp, mvx.op, mvx.ip):
        product(a, b)
    assert a.to_dict() == {0: 1, E1: 0, E12: 2} and b.to_dict() == {E1: 3, E2: 0}


def dense_gp(module, a, b):
    """Reference geometric product over dicts with the sign counted pair by pair
    (over the D lowest bits of each id; the result blade is the XOR of the whole ids)."""
    dim = module.VECTOR_SPACE_DIM
    low = (1 << dim) - 1
    out = {}
    for l, x in a.items():
        for r, y in b.items():
            swaps = sum(bin(((l & low) >> i) & r & low).count("1") for i in range(1, dim))
            out[l ^ r] = out.get(l ^ r, 0) + (-1) ** swaps * x * y
    return {k: v for k, v in sorted(out.items()) if v != 0}


def test_gp_agrees_with_a_reference_product(mvx):
    rng = np.random.default_rng(5)
    for _ in range(25):
        a, b = random_mv(mvx, rng), random_mv(mvx, rng)
        assert mvx.gp(a, b).to_dict() == dense_gp(mvx, a.to_dict(), b.to_dict())


def test_gp_is_associative(mvx):
    rng = np.random.default_rng(1)
    for _ in range(25):
        a, b, c = (random_mv(mvx, rng) for _ in range(3))
        left = mvx.gp(mvx.gp(a, b), c).to_dict()
        right = mvx.gp(a, mvx.gp(b, c)).to_dict()
        if is_float_module(mvx):
            assert left.keys() == right.keys()
            assert all(abs(left[k] - right[k]) <= 1e-9 * max(1.0, abs(left[k])) for k in left)
        else:
            assert left == right


def test_op_is_associative_and_gp_distributes(mvx):
    rng = np.random.default_rng(2)
    for _ in range(20):
        a, b, c = (random_mv(mvx, rng) for _ in range(3))
        assert mvx.op(mvx.op(a, b), c).to_dict() == mvx.op(a, mvx.op(b, c)).to_dict()
        assert mvx.gp(a, mvx.add(b, c)).to_dict() == mvx.add(mvx.gp(a, b), mvx.gp(a, c)).to_dict()


def test_vectors_split_into_inner_and_outer_parts(mvx):
    rng = np.random.default_rng(3)
    for _ in range(20):
        u = make_mv(mvx, {1 << i: int(v) for i, v in enumerate(rng.integers(-4, 5, mvx.VECTOR_SPACE_DIM))})
        w = make_mv(mvx, {1 << i: int(v) for i, v in enumerate(rng.integers(-4, 5, mvx.VECTOR_SPACE_DIM))})
        u.prune(), w.prune()
        assert mvx.gp(u, w).to_dict() == mvx.add(mvx.ip(u, w), mvx.op(u, w)).to_dict()


def test_reverse_of_a_product(mvx):
    rng = np.random.default_rng(4)
    for _ in range(25):
        a, b = random_mv(mvx, rng), random_mv(mvx, rng)
        assert mvx.rev(mvx.gp(a, b)).to_dict() == mvx.gp(mvx.rev(b), mvx.rev(a)).to_dict()


def test_int64_products_wrap(i64):
    big = make_mv(i64, {0: 2**62})
    assert i64.gp(big, make_mv(i64, {1: 4})).to_dict() == {}  # 2^64 wraps to 0 and is dropped
    assert i64.gp(big, make_mv(i64, {1: 2})).to_dict() == {1: -(2**63)}


def test_high_ids_take_part_by_their_low_bits(f64):
    # Blade 17 = e1 plus bit 4 beyond the algebra: the sign uses the low bits,
    # the result blade is the XOR of the whole ids.
    a, b = make_mv(f64, {2: 1.0}), make_mv(f64, {17: 1.0})
    assert f64.gp(a, b).to_dict() == {19: -1.0}
    assert f64.gp(b, a).to_dict() == {19: 1.0}


@pytest.mark.parametrize(
    "module_name, a, b",
    [
        # 65,600 result entries: 65,536 of a block times the low blades, 63 from
        # 65536 times the other blocks, and the scalar from 65536 times itself.
        ("i64", {1024 * i: 1 for i in range(1, 65)}, {**{k: 1 for k in range(1024)}, 65536: 1}),
        # 69,692 entries, some of them sums of two terms; 65600 times itself is the scalar 1.
        ("f64", {16 * i: 1.0 for i in range(1, 4101)}, {**{k: 1.0 for k in range(16)}, 65600: 1.0}),
    ],
)
def test_products_with_more_than_65535_entries_keep_every_term(request, module_name, a, b):
    module = request.getfixturevalue(module_name)
    result = module.gp(make_mv(module, a), make_mv(module, b))
    d = result.to_dict()
    expected = dense_gp(module, a, b)
    assert result.blade_count() == len(d) == len(expected) > 65535
    assert d == expected
    assert d[0] == 1


@pytest.mark.parametrize("product", ["gp", "op", "ip"])
def test_wrong_kinds_and_counts(mvx, product):
    fn, a = getattr(mvx, product), mvx.DynMV()
    with pytest.raises(TypeError):
        fn(a, 1)
    with pytest.raises(TypeError):
        fn(a)
