"""add, sub, neg, scale, rev, conj, grade_proj and vp."""

import math

import numpy as np
import pytest

from helpers import is_float_module, make_mv, random_mv

INT64_MIN = -(2**63)


def test_add_and_sub(mvx):
    a = make_mv(mvx, {0: 1, 1: 2, 5: 3})
    b = make_mv(mvx, {1: -2, 6: 4})
    assert mvx.add(a, b).to_dict() == {0: 1, 5: 3, 6: 4}
    assert mvx.sub(a, b).to_dict() == {0: 1, 1: 4, 5: 3, 6: -4}
    assert mvx.sub(a, a).to_dict() == {}
    assert mvx.add(a, a).to_dict() == {0: 2, 1: 4, 5: 6}


def test_add_drops_what_is_negligible(f64):
    a = make_mv(f64, {1: 1.0, 2: 0.0, 3: 1e-13})
    assert f64.add(a, make_mv(f64, {4: 1e-13})).to_dict() == {1: 1.0}
    assert f64.add(a, make_mv(f64, {1: 1e-13})).to_dict() == {1: 1.0}
    assert f64.sub(a, make_mv(f64, {1: 1e-13})).to_dict() == {1: 1.0}
    assert f64.add(a, f64.DynMV()).to_dict() == {1: 1.0}


def test_neg_keeps_every_entry(mvx):
    a = make_mv(mvx, {0: 0, 3: 2, 9: -1})
    result = mvx.neg(a)
    assert result.to_dict() == {0: 0, 3: -2, 9: 1}
    assert result.blade_count() == a.blade_count()
    if is_float_module(mvx):
        assert math.copysign(1.0, result.get(0)) == -1.0


@pytest.mark.parametrize("s, expected", [(2, {1: 4, 2: -6}), (0, {}), (-1, {1: -2, 2: 3})])
def test_scale(mvx, s, expected):
    assert mvx.scale(make_mv(mvx, {1: 2, 2: -3}), s).to_dict() == expected


def test_scale_prunes_at_the_default_precision(f64):
    assert f64.scale(make_mv(f64, {1: 1.0}), 1e-13).to_dict() == {}


def test_int64_wrapping(i64):
    assert i64.scale(make_mv(i64, {1: 2**62}), 2).to_dict() == {1: INT64_MIN}
    assert i64.neg(make_mv(i64, {1: INT64_MIN})).to_dict() == {1: INT64_MIN}
    top = make_mv(i64, {1: 2**63 - 1})
    assert i64.add(top, make_mv(i64, {1: 1})).to_dict() == {1: INT64_MIN}
    assert i64.sub(make_mv(i64, {1: INT64_MIN}), make_mv(i64, {1: 1})).to_dict() == {1: 2**63 - 1}
    assert i64.sub(i64.DynMV(), make_mv(i64, {2: INT64_MIN})).to_dict() == {2: INT64_MIN}
    with pytest.raises(TypeError):
        i64.scale(top, 2.0)


def test_reverse_and_conjugate_signs_by_grade(mvx):
    a = make_mv(mvx, {0: 1, 1: 1, 3: 1, 7: 1, 15: 1})
    assert mvx.rev(a).to_dict() == {0: 1, 1: 1, 3: -1, 7: -1, 15: 1}
    assert mvx.conj(a).to_dict() == mvx.rev(a).to_dict()


def test_reverse_is_an_involution(mvx):
    rng = np.random.default_rng(8)
    for _ in range(10):
        a = random_mv(mvx, rng)
        a.prune()
        assert mvx.rev(mvx.rev(a)).to_dict() == a.to_dict()


def test_involutions_of_high_ids(f64):
    a = make_mv(f64, {16: 1.0, 48: 1.0})
    assert f64.rev(a).to_dict() == {16: 1.0, 48: -1.0}
    assert f64.conj(a).to_dict() == {16: 1.0, 48: 1.0}


def test_grade_projection(mvx):
    a = make_mv(mvx, {0: 4, 1: 1, 2: 2, 3: 3, 7: 5})
    assert mvx.grade_proj(a, 0).to_dict() == {0: 4}
    assert mvx.grade_proj(a, 1).to_dict() == {1: 1, 2: 2}
    assert mvx.grade_proj(a, mvx.VECTOR_SPACE_DIM + 1).to_dict() == {}
    assert mvx.grade_proj(a, 2**31 + 1).to_dict() == {}
    for bad in (2.0, -1, 2**32):
        with pytest.raises(TypeError):
            mvx.grade_proj(a, bad)


def test_grade_parts_sum_to_the_whole(mvx):
    rng = np.random.default_rng(9)
    a = random_mv(mvx, rng, count=12)
    a.prune()
    total = mvx.DynMV()
    for k in range(mvx.VECTOR_SPACE_DIM + 1):
        total = mvx.add(total, mvx.grade_proj(a, k))
    assert total.to_dict() == a.to_dict()


def test_versor_product_of_basis_vectors(mvx):
    e1, e2 = make_mv(mvx, {1: 1}), make_mv(mvx, {2: 1})
    assert mvx.vp(e1, e2).to_dict() == {2: -1}
    assert mvx.vp(e1, e1).to_dict() == {1: 1}
    assert mvx.vp(mvx.DynMV(), e1).to_dict() == {}
    assert mvx.vp(e1, mvx.DynMV()).to_dict() == {}


def test_versor_product_stages_drop_small_terms(f64):
    assert f64.vp(make_mv(f64, {1: 1e-7}), make_mv(f64, {2: 1.0})).to_dict() == {}


def test_rotor_turns_a_vector(f64):
    half = math.pi / 6
    rotor = make_mv(f64, {0: math.cos(half), 3: -math.sin(half)})
    turned = f64.vp(rotor, make_mv(f64, {1: 1.0})).to_dict()
    assert turned.keys() == {1, 2}
    assert turned[1] == pytest.approx(math.cos(2 * half))
    assert turned[2] == pytest.approx(math.sin(2 * half))


def test_versor_product_equals_the_sandwich(mvx):
    rng = np.random.default_rng(10)
    for _ in range(10):
        v, x = random_mv(mvx, rng, count=4), random_mv(mvx, rng)
        sandwich = mvx.gp(mvx.gp(v, x), mvx.rev(v)).to_dict()
        assert mvx.vp(v, x).to_dict() == sandwich


def test_functions_never_change_their_operands(mvx):
    a = make_mv(mvx, {0: 1, 3: 0, 5: 2})
    b = make_mv(mvx, {3: 1, 6: 1})
    for fn in (mvx.add, mvx.sub, mvx.vp):
        fn(a, b)
    for fn in (mvx.neg, mvx.rev, mvx.conj):
        fn(a)
    mvx.scale(a, 3), mvx.grade_proj(a, 2)
    assert a.to_dict() == {0: 1, 3: 0, 5: 2} and b.to_dict() == {3: 1, 6: 1}
