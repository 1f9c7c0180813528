"""The general inverse inv(a), and the int64 module's inv(a, mod) where it shares its faults."""

import numpy as np
import pytest

from helpers import make_mv

NOT_INVERTIBLE = "Multivector is not invertible"


def assert_is_one(mv):
    values = mv.to_dict()
    assert values.get(0, 0.0) == pytest.approx(1.0, abs=1e-9)
    assert all(abs(v) <= 1e-9 for b, v in values.items() if b != 0)


def assert_two_sided_inverse(module, a):
    inverse = module.inv(a)
    assert_is_one(module.gp(a, inverse))
    assert_is_one(module.gp(inverse, a))
    assert all(abs(v) > 1e-12 for v in inverse.to_dict().values())
    return inverse


def random_vector(module, rng):
    return make_mv(module, {1 << i: float(rng.uniform(-2, 2)) for i in range(module.VECTOR_SPACE_DIM)})


@pytest.mark.parametrize(
    "a, expected",
    [
        ({0: 2.0}, {0: 0.5}),
        ({0: -4.0}, {0: -0.25}),
        ({1: 2.0}, {1: 0.5}),
        ({1: 1.0}, {1: 1.0}),
        ({3: 1.0}, {3: -1.0}),
        ({15: 1.0}, {15: 1.0}),
        ({0: 1.0, 3: 2.0}, {0: 0.2, 3: -0.4}),
        ({0: 2.0, 1: 1e-13}, {0: 0.5}),  # the negligible e1 takes part, its trace is pruned
        ({0: 5e11}, {0: 2e-12}),  # just above the result precision
        ({1: 3.0, 2: 4.0}, {1: 0.12, 2: 0.16}),
    ],
)
def test_inverse_of_simple_elements(f64, a, expected):
    inverse = assert_two_sided_inverse(f64, make_mv(f64, a))
    values = inverse.to_dict()
    assert sorted(values) == sorted(expected)
    for blade, value in expected.items():
        assert values[blade] == pytest.approx(value, rel=1e-12)


@pytest.mark.parametrize(
    "a",
    [
        {0: 1.0, 1: 1.0},  # null: (1 + e1)(1 - e1) = 0
        {1: 1.0, 3: 1.0},  # e1 + e12 = e1 (1 + e2)
        {0: 1.0, 1: 1.0, 2: 0.0},
        {},
        {1: 1e-12, 6: -1e-12, 9: 0.0},
        {0: float("nan")},
    ],
)
def test_not_invertible(f64, a):
    with pytest.raises(RuntimeError) as info:
        f64.inv(make_mv(f64, a))
    assert str(info.value) == NOT_INVERTIBLE


NEGLIGIBLE_INVERSE = (
    "Inverse, line 163: Every coefficient of the inverse is negligible at the result precision."
)


@pytest.mark.parametrize(
    "a",
    [
        {1: 1e13},  # 1e-13 e1
        {0: 1e12},  # 1e-12, the precision itself, is negligible
        {0: -4e12, 3: 3e12},  # (-1.6 - 1.2 e12) 1e-13
        {15: 2e12, 0: 1e-13},  # 5e-13 I, beside a stored negligible scalar
    ],
)
def test_inverse_below_the_result_precision_is_refused(f64, a):
    with pytest.raises(RuntimeError) as info:
        f64.inv(make_mv(f64, a))
    assert str(info.value) == NEGLIGIBLE_INVERSE


@pytest.mark.parametrize(
    "coeffs, mod",
    [
        ({0: 7, 1: 14}, 7),
        ({0: 2}, 2),
        ({0: 7, 3: -14, 5: 0}, 7),
        ({5: -(2**63)}, 2),
        ({1: 3 * (2**32 - 1), 6: 2**32 - 1}, 2**32 - 1),
    ],
)
def test_inverse_of_a_multivector_that_is_zero_modulo_m_is_refused(i64, coeffs, mod):
    a = make_mv(i64, coeffs)
    assert i64.reduce(a, mod).blade_count() == 0
    with pytest.raises(RuntimeError) as info:
        i64.inv(a, mod)
    assert str(info.value) == f"Multivector is not invertible modulo {mod}"
    assert a.to_dict() == coeffs


def test_inverse_modulo_m_is_refused_only_where_the_operand_vanishes(i64):
    a = make_mv(i64, {0: 7, 1: 14})  # 2 - e1 modulo 5, whose norm 3 is a unit
    x = i64.inv(a, 5)
    assert i64.gp_mod(a, x, 5).to_dict() == {0: 1}
    assert i64.inv(a, 1).to_dict() == {}  # modulo 1 every value is 0 = 1


def gp_fixed_point(a_ids, start):
    """The blade set of the inverses by its definition: passes of a ^ s for every a and s, the
    accumulated set the next input, until a pass adds nothing."""
    accumulated, source = set(), set(start)
    while True:
        before = set(accumulated)
        accumulated |= {a ^ s for a in a_ids for s in source}
        source = accumulated
        if accumulated == before:
            return sorted(accumulated)


@pytest.mark.parametrize("seed", range(6))
def test_blade_set_of_the_inverse_is_the_fixed_point_of_the_product_passes(mvx, seed):
    # Start sets inside the left factors (as the inverses give them) and anywhere else.
    rng = np.random.default_rng(seed)
    for trial in range(30):
        a_ids = [int(b) for b in rng.choice(mvx.ALGEBRA_DIM, size=int(rng.integers(0, 7)), replace=False)]
        if trial % 2 and a_ids:
            start = a_ids[: int(rng.integers(1, len(a_ids) + 1))]
        else:
            start = [int(b) for b in rng.integers(0, mvx.ALGEBRA_DIM, size=int(rng.integers(0, 4)))]
        expected = gp_fixed_point(a_ids, start)
        a = make_mv(mvx, {b: 1 for b in a_ids})
        assert mvx.product_blade_mask_gp(a, start, complete=True) == expected
        assert mvx.product_blade_mask_gp_a(a_ids, start, complete=True) == expected


def test_random_multivectors(f64):
    rng = np.random.default_rng(5)
    inverted = 0
    for _ in range(200):
        count = int(rng.integers(1, f64.ALGEBRA_DIM + 1))
        blades = rng.choice(f64.ALGEBRA_DIM, size=count, replace=False)
        a = make_mv(f64, {int(b): float(rng.uniform(-1, 1)) for b in blades})
        try:
            assert_two_sided_inverse(f64, a)
        except RuntimeError as error:
            assert str(error) == NOT_INVERTIBLE
            continue
        inverted += 1
    assert inverted > 150


@pytest.mark.parametrize("grade", [1, 2, 3, 4])
def test_random_blades(f64, grade):
    rng = np.random.default_rng(grade)
    for _ in range(20):
        blade = random_vector(f64, rng)
        for _ in range(grade - 1):
            blade = f64.op(blade, random_vector(f64, rng))
        inverse = assert_two_sided_inverse(f64, blade)
        # The inverse of a blade is a blade of the same grade.
        assert {bin(b).count("1") for b in inverse.to_dict()} == {grade}


@pytest.mark.parametrize("factors", [1, 2, 3, 4, 5])
def test_random_versors(f64, factors):
    rng = np.random.default_rng(10 + factors)
    for _ in range(20):
        versor = random_vector(f64, rng)
        for _ in range(factors - 1):
            versor = f64.gp(versor, random_vector(f64, rng))
        inverse = assert_two_sided_inverse(f64, versor)
        # V^-1 = rev(V) / (V rev(V)), the denominator a scalar.
        norm = f64.gp(versor, f64.rev(versor)).to_dict()[0]
        expected = f64.rev(versor).to_dict()
        assert sorted(inverse.to_dict()) == sorted(expected)
        for blade, value in expected.items():
            assert inverse.to_dict()[blade] * norm == pytest.approx(value, rel=1e-9, abs=1e-9)


def test_scalar_plus_bivector(f64):
    rng = np.random.default_rng(2)
    bivectors = [3, 5, 6, 9, 10, 12]
    for _ in range(30):
        coeffs = {0: float(rng.uniform(-2, 2))}
        for b in rng.choice(bivectors, size=int(rng.integers(1, 7)), replace=False):
            coeffs[int(b)] = float(rng.uniform(-2, 2))
        assert_two_sided_inverse(f64, make_mv(f64, coeffs))


def test_operand_is_not_changed(f64):
    a = make_mv(f64, {0: 1.0, 3: 2.0, 5: 1e-13})
    before = a.to_dict()
    f64.inv(a)
    assert a.to_dict() == before


def test_ids_beyond_the_algebra_are_refused(f64):
    a = make_mv(f64, {0: 1.0, 16: 2.0})
    with pytest.raises(RuntimeError, match="out of range") as info:
        f64.inv(a)
    assert str(info.value).endswith("\nInverse, line 149: Error in multivector inverse calculation.")


def test_a_number_is_no_operand(f64):
    with pytest.raises(TypeError):
        f64.inv(2.0)
