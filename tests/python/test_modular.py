"""Modular arithmetic of the integer module: reduce, gp_mod, op_mod, ip_mod."""

import numpy as np
import pytest

from helpers import make_mv, random_mv

INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1


def half_space(x, m):
    """The member of x's class modulo m in -floor((m - 1) / 2) .. floor(m / 2); m = 0: x."""
    if m == 0:
        return x
    r = x % m
    return r - m if r > m // 2 else r


def wrap64(x):
    """x as a two's-complement 64-bit value."""
    return (x + 2**63) % 2**64 - 2**63


def reordering_sign(l, r):
    swaps = sum(bin((l >> i) & r).count("1") for i in range(1, 10))
    return -1 if swaps % 2 else 1


def in_range(value, m):
    return -((m - 1) // 2) <= value <= m // 2


@pytest.mark.parametrize(
    "coeffs, mod, expected",
    [
        ({0: 6, 3: -2, 5: 8}, 4, {0: 2, 3: 2}),
        ({0: 7, 1: 8, 2: -3, 3: -8}, 5, {0: 2, 1: -2, 2: 2, 3: 2}),
        ({0: 2, 1: -2, 2: 3, 3: -3}, 4, {0: 2, 1: 2, 2: -1, 3: 1}),
        ({0: 9, 1: -4, 2: 1}, 1, {}),
        ({0: 5, 1: -5, 2: 4}, 2, {0: 1, 1: 1}),
        ({0: 0, 1: -7, 2: INT64_MIN}, 0, {1: -7, 2: INT64_MIN}),
        ({}, 7, {}),
    ],
)
def test_reduce_table(i64, coeffs, mod, expected):
    a = make_mv(i64, coeffs)
    assert i64.reduce(a, mod).to_dict() == expected
    assert a.to_dict() == coeffs


def test_reduce_agrees_with_plain_reduction_for_random_values(i64):
    rng = np.random.default_rng(21)
    for _ in range(200):
        coeffs = {int(b): int(rng.integers(INT64_MIN, INT64_MAX, endpoint=True))
                  for b in rng.choice(1024, size=20, replace=False)}
        mod = int(rng.integers(1, 2**32))
        expected = {k: half_space(v, mod) for k, v in coeffs.items() if half_space(v, mod) != 0}
        result = i64.reduce(make_mv(i64, coeffs), mod).to_dict()
        assert result == expected
        assert all(in_range(v, mod) for v in result.values())


@pytest.mark.parametrize("mod", [1, 2, 3, 4, 97, 2**31 - 1, 2**31, 2**32 - 2, 2**32 - 1])
def test_reduce_at_the_ends_of_the_int64_range(i64, mod):
    # Within about mod of either end the centred sum of the reducer leaves 64 bits.
    near = [j for j in range(min(3 * mod, 300))] + [mod // 2 + d for d in (-1, 0, 1)]
    ends = [v for j in near for v in (INT64_MIN + j, INT64_MAX - j) if INT64_MIN <= v <= INT64_MAX]
    # Ids below and beyond the algebra alike.
    coeffs = {(2**32 - 1 - n) if n % 2 else n: v for n, v in enumerate(ends)}
    expected = {k: half_space(v, mod) for k, v in coeffs.items() if half_space(v, mod) != 0}
    assert i64.reduce(make_mv(i64, coeffs), mod).to_dict() == expected


@pytest.mark.parametrize(
    "a, b, mod, expected",
    [
        ({1: 2}, {1: 3}, 5, {0: 1}),
        ({1: 2}, {1: 3}, 3, {}),
        ({1: 1}, {2: 1}, 7, {3: 1}),
        ({2: 1}, {1: 1}, 7, {3: -1}),
        ({1: 1, 2: 1}, {1: 2, 2: 3}, 5, {3: 1}),
        ({1: 1, 2: 1}, {1: 2, 2: 3}, 0, {0: 5, 3: 1}),
        ({}, {1: 3}, 5, {}),
        ({1: 3}, {}, 5, {}),
        ({0: 3}, {0: INT64_MAX}, 7, {0: half_space(wrap64(3 * INT64_MAX), 7)}),
    ],
)
def test_gp_mod_table(i64, a, b, mod, expected):
    assert i64.gp_mod(make_mv(i64, a), make_mv(i64, b), mod).to_dict() == expected


def test_gp_mod_is_the_reduced_product(i64):
    rng = np.random.default_rng(8)
    for trial in range(40):
        a = random_mv(i64, rng, count=30, lo=-10**6, hi=10**6)
        b = random_mv(i64, rng, count=30, lo=-10**6, hi=10**6)
        mod = int(rng.integers(1, 2**32)) if trial % 4 else trial % 11 + 1
        plain = {}
        for i, x in a.to_dict().items():
            for j, y in b.to_dict().items():
                plain[i ^ j] = plain.get(i ^ j, 0) + reordering_sign(i, j) * x * y
        expected = {k: half_space(v, mod) for k, v in sorted(plain.items()) if half_space(v, mod) != 0}
        result = i64.gp_mod(a, b, mod).to_dict()
        assert result == expected
        assert list(result) == sorted(result)
        assert result == i64.reduce(i64.gp(a, b), mod).to_dict()


def test_gp_mod_of_the_most_negative_value_and_its_inverse(i64):
    """-INT64_MIN has no int64 form; its residue must still be that of 2^63."""
    a = make_mv(i64, {3: INT64_MIN})
    a_inverse = i64.inv(a, 3)
    assert a_inverse.to_dict() == {3: -1}
    assert i64.gp_mod(a, a_inverse, 3).to_dict() == {0: 1}
    assert i64.gp_mod(a_inverse, a, 3).to_dict() == {0: 1}


@pytest.mark.parametrize("mod", [2, 3, 4, 6, 7, 2**31, 2**32 - 2, 2**32 - 1])
def test_gp_mod_of_extreme_left_coefficients(i64, mod):
    """Left values at the ends of the int64 range and at the ends of the half-space range, both signs of the
    reordering; right values below 2^31, so every product fits in 64 bits."""
    rng = np.random.default_rng(mod % 1009)
    extremes = [INT64_MIN, INT64_MIN + 1, INT64_MAX, mod // 2, -(mod // 2), mod, -mod]
    for _ in range(20):
        a = {int(b): extremes[int(rng.integers(len(extremes)))] for b in rng.choice(1024, size=6, replace=False)}
        b = random_mv(i64, rng, count=6, lo=-(2**31) + 1, hi=2**31 - 1)
        expected = {k: half_space(v, mod) for k, v in sorted(exact_gp(a, b.to_dict()).items())
                    if half_space(v, mod) != 0}
        assert i64.gp_mod(make_mv(i64, a), b, mod).to_dict() == expected


def test_gp_mod_with_modulus_zero_is_the_plain_product(i64):
    rng = np.random.default_rng(2)
    for _ in range(10):
        a, b = random_mv(i64, rng, count=12), random_mv(i64, rng, count=12)
        assert i64.gp_mod(a, b, 0).to_dict() == i64.gp(a, b).to_dict()


def wrapped_gp_mod(a, b, m):
    """The documented arithmetic: the reduced signed left factor times the unreduced right one as a wrapping
    64-bit product, the exact sum of those products per blade reduced; zeros left out."""
    sums = {}
    for i, x in a.items():
        for j, y in b.items():
            left = half_space(reordering_sign(i, j) * half_space(x, m), m)
            sums[i ^ j] = sums.get(i ^ j, 0) + wrap64(left * y)
    result = {k: half_space(v, m) if m else wrap64(v) for k, v in sorted(sums.items())}
    return {k: v for k, v in result.items() if v != 0}


@pytest.mark.parametrize("mod", [0, 1, 2, 97, 2**31, 2**32 - 1])
@pytest.mark.parametrize("right", ["31-bit", "32-bit", "64-bit"])
def test_gp_mod_sums_products_exactly_also_where_they_wrap(i64, mod, right):
    """With 31- and 32-bit right values no product wraps, but the ten on blade 0 pass the int64 range;
    64-bit right values make the products themselves wrap. Operands of few and of many pairs."""
    rng = np.random.default_rng(mod % 1000 + len(right))
    bound = {"31-bit": 2**31, "32-bit": 2**32, "64-bit": 2**63}[right]
    for count in (2, 40):
        for _ in range(5):
            a = {int(k): half_space(int(v), mod) if mod else int(v)
                 for k, v in zip(rng.choice(1024, count, replace=False),
                                 rng.integers(INT64_MIN, INT64_MAX, count, endpoint=True))}
            a.update({1 << i: mod // 2 for i in range(10)})  # the largest left factor on every vector
            b = {int(k): int(v) for k, v in zip(rng.choice(1024, count, replace=False),
                                                rng.integers(-bound, bound, count))}
            b.update({1 << i: bound - 1 for i in range(10)})
            assert i64.gp_mod(make_mv(i64, a), make_mv(i64, b), mod).to_dict() == wrapped_gp_mod(a, b, mod)


def test_gp_mod_of_many_ids_beyond_the_algebra_is_the_reduced_product(i64):
    """More entries than any 16-bit position holds, reached out of order by the second left blade."""
    n = 70_000
    a = i64.DynMV()
    a.from_dict({2**20 + 2 * k: k % 13 - 6 for k in range(n)})
    one_plus_e1 = make_mv(i64, {0: 1, 1: 1})
    for left, right in ((one_plus_e1, a), (a, one_plus_e1)):
        result = i64.gp_mod(left, right, 7)
        assert result.to_dict() == i64.reduce(i64.gp(left, right), 7).to_dict()
        assert result.blade_count() == 2 * sum(1 for k in range(n) if (k % 13 - 6) % 7)


@pytest.mark.parametrize("name, plain", [("op_mod", "op"), ("ip_mod", "ip")])
@pytest.mark.parametrize("mod", [0, 1, 7, 2**32 - 1])
def test_op_mod_and_ip_mod_leave_the_result_unreduced(i64, name, plain, mod):
    rng = np.random.default_rng(mod)
    for _ in range(10):
        a = random_mv(i64, rng, count=12, lo=-50, hi=50)
        b = random_mv(i64, rng, count=12, lo=-50, hi=50)
        assert getattr(i64, name)(a, b, mod).to_dict() == getattr(i64, plain)(a, b).to_dict()
    a = make_mv(i64, {1: 5, 2: 4})
    b = make_mv(i64, {2: 6, 3: 9})
    assert i64.op_mod(a, b, 7).to_dict() == {3: 30}
    assert i64.ip_mod(a, b, 7).to_dict() == {0: 24, 1: -36, 2: 45}


@pytest.mark.parametrize("name", ["gp_mod", "op_mod", "ip_mod"])
def test_products_mod_refuse_moduli_that_are_not_unsigned_32_bit(i64, name):
    a = make_mv(i64, {1: 1})
    function = getattr(i64, name)
    for mod in (-1, 2**32, 5.0):
        with pytest.raises(TypeError):
            function(a, a, mod)


def test_reduce_refuses_moduli_that_are_not_unsigned_32_bit(i64):
    for mod in (-1, 2**32, 5.0):
        with pytest.raises(TypeError):
            i64.reduce(make_mv(i64, {0: 1}), mod)


# --- inv(a, mod) and solve_mod -------------------------------------------------

PRIMES = [2, 3, 5, 7, 11, 65537, 1000003, 2147483647]
COMPOSITES = [4, 6, 10, 12, 15, 36, 1001, 2**20, 2147483646]


def exact_gp(a, b):
    """Geometric product of {blade: value} dicts in exact integers."""
    result = {}
    for i, x in a.items():
        for j, y in b.items():
            result[i ^ j] = result.get(i ^ j, 0) + reordering_sign(i, j) * x * y
    return result


def xor_closure(blades):
    closure = {0}
    for b in blades:
        closure |= {c ^ b for c in closure}
    return sorted(closure)


def not_invertible(mod):
    return "^" + f"Multivector is not invertible modulo {mod}" + "$"


@pytest.mark.parametrize(
    "coeffs, mod, expected",
    [
        ({0: 2}, 7, {0: -3}),
        ({0: 8}, 7, {0: 1}),
        ({0: 2 + 7 * 10**17}, 7, {0: -3}),
        ({1: 1}, 5, {1: 1}),
        ({0: 1, 3: 2}, 7, {0: 3, 3: 1}),  # (1 + 2 e12)^-1 = (1 - 2 e12) / 5, 5^-1 = 3 (mod 7)
        ({0: 3, 1: -4}, 1, {}),
        ({0: -1}, 0, {0: -1}),
        ({1: 1, 2: 0}, 0, {1: 1}),
    ],
)
def test_inv_mod_table(i64, coeffs, mod, expected):
    a = make_mv(i64, coeffs)
    assert i64.inv(a, mod).to_dict() == expected
    assert a.to_dict() == coeffs


@pytest.mark.parametrize(
    "coeffs, mod",
    [
        ({1: 3}, 6),  # 3 has no inverse modulo 6
        ({0: 1, 1: 1}, 5),  # 1 + e1 is a null element
        ({}, 7),
        ({0: 0, 5: 0}, 7),
        ({0: 2}, 4),
        ({0: 7, 3: 14}, 7),  # every coefficient reduces to 0
        ({0: 2}, 0),  # without reduction only 1 and -1 are invertible
        ({0: 3, 1: 1}, 2**32 - 1),  # 3^2 - 1 = 8 is a unit, but the pivot 3 is not
    ],
)
def test_inv_mod_refuses_non_invertible(i64, coeffs, mod):
    with pytest.raises(RuntimeError, match=not_invertible(mod)):
        i64.inv(make_mv(i64, coeffs), mod)


def test_inv_mod_wraps_failures_of_the_solve(i64):
    a = make_mv(i64, {0: 1, 4294967295: 2})
    with pytest.raises(RuntimeError) as error:
        i64.inv(a, 7)
    assert str(error.value).endswith("\nInverse, line 149: Error in multivector inverse calculation.")


def test_inv_mod_needs_an_unsigned_32_bit_modulus(i64):
    a = make_mv(i64, {0: 2})
    with pytest.raises(TypeError):
        i64.inv(a)
    with pytest.raises(TypeError):
        i64.inv(a, -1)


@pytest.mark.parametrize("mod", PRIMES + COMPOSITES)
def test_inv_mod_is_a_two_sided_inverse(i64, mod):
    rng = np.random.default_rng(mod % 1000)
    inverted = 0
    for _ in range(25):
        a = random_mv(i64, rng, count=int(rng.integers(1, 5)), lo=-2**40, hi=2**40)
        try:
            x = i64.inv(a, mod)
        except RuntimeError as error:
            assert str(error) == f"Multivector is not invertible modulo {mod}"
            continue
        reduced = i64.reduce(a, mod)
        if reduced.blade_count() == 0:
            assert x.blade_count() == 0  # nothing left to invert
            continue
        inverted += 1
        assert all(in_range(v, mod) for v in x.to_dict().values())
        assert i64.gp_mod(a, x, mod).to_dict() == {0: 1}
        # The right operand of gp_mod is not reduced: pass a reduced so the products fit in 64 bits.
        assert i64.gp_mod(x, reduced, mod).to_dict() == {0: 1}
    if mod in PRIMES and mod > 11:
        assert inverted >= 20


@pytest.mark.parametrize(
    "wa, wy, col_ids, row_ids, mod, expected",
    [
        ({0: 3}, {0: 1}, [0], [0], 7, {0: -2}),
        ({1: 1}, {2: 1}, [3], [2], 2, {3: 1}),
        ({1: 1}, {2: 1}, [3], [2], 2**32 - 1, {3: 1}),
        ({0: 1, 1: 2}, {0: 1}, [0, 1], [0, 1], 5, {0: -2, 1: -1}),  # [1 2; 2 1] x = [1; 0]
        ({0: 1}, {0: 5, 3: 4}, [3, 0, 3], [0, 3], 0, {0: 5, 3: 4}),
        ({0: 10}, {0: 1}, [0], [0], 2147483647, {0: -644245094}),
        ({0: 2**31 - 1 + 10}, {0: 2**31 - 1 + 1}, [0], [0], 2147483647, {0: -644245094}),  # unreduced
        ({}, {}, [], [], 7, {}),
    ],
)
def test_solve_mod_table(i64, wa, wy, col_ids, row_ids, mod, expected):
    a, y = make_mv(i64, wa), make_mv(i64, wy)
    assert i64.solve_mod(a, y, col_ids, row_ids, mod).to_dict() == expected
    assert (a.to_dict(), y.to_dict()) == (wa, wy)


@pytest.mark.parametrize(
    "wa, wy, col_ids, row_ids, mod, text",
    [
        ({0: 5}, {0: 1}, [0, 1], [0], 7, "TriangularBackSub, line 258: Column dimension higher than row dimension."),
        ({}, {0: 1}, [0, 1], [0], 7, "solve_mod: system has no unique solution"),
        ({0: 1, 1: 1}, {0: 2, 1: 3}, [0], [0, 1], 7, "solve_mod: system has no unique solution"),
        ({0: 1, 1: 1}, {0: 2, 1: 2}, [0], [0, 1], 7,
         "ToMultivector, line 199: Incompatible blade mask\n"
         "ToMultivector, line 216: Error converting multivector to matrix"),
        ({}, {}, [], [0], 7, "GaussElimination, line 93: Row dimensions of the two matrices given differ."),
        ({0: 2, 3: 4}, {0: 1}, [0, 3], [0, 3], 4, "solve_mod: system has no unique solution"),
        ({0: 5}, {0: 1}, [0], [0], 5, "solve_mod: back-substitution failed"),
        ({0: 2}, {0: 1}, [0], [0], 0, "solve_mod: back-substitution failed"),
        ({0: 1}, {0: 1}, [0], [0], 1, "solve_mod: back-substitution failed"),
    ],
)
def test_solve_mod_failures(i64, wa, wy, col_ids, row_ids, mod, text):
    with pytest.raises(RuntimeError) as error:
        i64.solve_mod(make_mv(i64, wa), make_mv(i64, wy), col_ids, row_ids, mod)
    assert str(error.value) == text


def test_solve_mod_refuses_moduli_that_are_not_unsigned_32_bit(i64):
    a = make_mv(i64, {0: 3})
    for mod in (-1, 2**32, 7.0):
        with pytest.raises(TypeError):
            i64.solve_mod(a, a, [0], [0], mod)


@pytest.mark.parametrize("mod", PRIMES[3:] + COMPOSITES[3:])
def test_solve_mod_recovers_a_random_solution(i64, mod):
    rng = np.random.default_rng(mod % 997)
    solved = 0
    for trial in range(20):
        # Raw coefficients up to 2^31 - 1 in magnitude, the largest the solve takes exactly.
        wa = {int(b): int(rng.integers(-(2**31) + 1, 2**31)) for b in rng.choice(1024, size=3, replace=False)}
        blades = xor_closure(wa)
        x = {b: half_space(int(rng.integers(-(2**40), 2**40)), mod) for b in blades}
        x = {b: v for b, v in x.items() if v != 0}
        wy = {k: half_space(v, mod) for k, v in exact_gp(wa, x).items() if half_space(v, mod) != 0}
        columns = list(rng.permutation(blades)) + blades[:2]  # any order, duplicates collapse
        try:
            result = i64.solve_mod(make_mv(i64, wa), make_mv(i64, wy), columns, blades, mod)
        except RuntimeError as error:
            assert str(error) in ("solve_mod: system has no unique solution", "solve_mod: back-substitution failed")
            continue
        solved += 1
        assert result.to_dict() == x
    if mod in PRIMES and mod > 11:
        assert solved >= 18
