"""gp_rev, gp_conj, ip_rev, ip_conj, op_rev and op_conj."""

import itertools

import numpy as np
import pytest

from helpers import make_mv, random_mv

# (function, plain product, involution)
FUNCTIONS = [
    ("gp_rev", "gp", "rev"),
    ("gp_conj", "gp", "conj"),
    ("ip_rev", "ip", "rev"),
    ("ip_conj", "ip", "conj"),
    ("op_rev", "op", "rev"),
    ("op_conj", "op", "conj"),
]
NAMES = [name for name, _, _ in FUNCTIONS]
FLAGS = list(itertools.product([False, True], repeat=2))


@pytest.mark.parametrize("fa, fb", FLAGS)
@pytest.mark.parametrize("name, product, involution", FUNCTIONS)
def test_equals_product_of_involuted_operands(mvx, name, product, involution, fa, fb):
    """P_J(a, fa, b, fb) = P(J(a) if fa else a, J(b) if fb else b)."""
    func, prod, inv = getattr(mvx, name), getattr(mvx, product), getattr(mvx, involution)
    rng = np.random.default_rng(7)
    nonempty = 0
    for _ in range(40):
        a, b = random_mv(mvx, rng), random_mv(mvx, rng)
        a_before, b_before = a.to_dict(), b.to_dict()
        result = func(a, fa, b, fb).to_dict()
        assert result == prod(inv(a) if fa else a, inv(b) if fb else b).to_dict()
        assert (a.to_dict(), b.to_dict()) == (a_before, b_before)
        nonempty += bool(result)
    assert nonempty > 0


def test_both_flags_on_basis_vectors(mvx):
    """rev(e1) rev(e2) = e1 e2: formed as e2 e1 = -e12, then reversed."""
    e1, e2 = make_mv(mvx, {1: 1}), make_mv(mvx, {2: 1})
    assert mvx.gp_rev(e1, True, e2, True).to_dict() == {3: 1}
    assert mvx.gp_conj(e1, True, e2, True).to_dict() == {3: 1}
    assert mvx.gp_rev(e2, True, e1, True).to_dict() == {3: -1}


@pytest.mark.parametrize(
    "fa, fb, expected",
    [(False, False, -4), (True, False, 4), (False, True, 4), (True, True, -4)],
)
def test_bivector_squared(mvx, fa, fb, expected):
    """e12 e12 = -1; reversing one factor flips the sign, reversing both does not."""
    a = make_mv(mvx, {3: 2})
    for name in ("gp_rev", "gp_conj"):
        assert getattr(mvx, name)(a, fa, a, fb).to_dict() == {0: expected}


@pytest.mark.parametrize("fa, fb", FLAGS)
@pytest.mark.parametrize("name", ["op_rev", "op_conj"])
def test_outer_square_of_vector_is_pruned(mvx, name, fa, fb):
    """v ^ v: the two terms on blade 3 cancel and the zero is pruned."""
    v = make_mv(mvx, {1: 3, 2: 5})
    assert getattr(mvx, name)(v, fa, v, fb).to_dict() == {}


@pytest.mark.parametrize("fa, fb", FLAGS)
@pytest.mark.parametrize("name", ["ip_rev", "ip_conj"])
def test_inner_product_with_scalar_is_empty(mvx, name, fa, fb):
    func = getattr(mvx, name)
    s, x = make_mv(mvx, {0: 3}), make_mv(mvx, {0: 2, 1: 1, 3: 4})
    assert func(s, fa, x, fb).to_dict() == {}
    assert func(x, fa, s, fb).to_dict() == {}


@pytest.mark.parametrize("fa, fb", FLAGS)
@pytest.mark.parametrize("name", NAMES)
def test_empty_operand_gives_empty_result(mvx, name, fa, fb):
    func = getattr(mvx, name)
    x = make_mv(mvx, {0: 1, 1: 2, 6: 3})
    assert func(mvx.DynMV(), fa, x, fb).to_dict() == {}
    assert func(x, fa, mvx.DynMV(), fb).to_dict() == {}


def high_blade(mvx):
    """A blade made of the two bits just above the algebra: grade 2, no low bits."""
    return 3 * mvx.ALGEBRA_DIM


@pytest.mark.parametrize("fa, fb", FLAGS)
@pytest.mark.parametrize("product, right_blade", [("gp", 1), ("ip", 1), ("op", 2)])
def test_conjugate_counts_only_low_bits(mvx, product, right_blade, fa, fb):
    """Blade h + 1 (h = two bits above the algebra) has reverse sign -1 and
    conjugate sign +1; the reverse instances negate when a is flagged, the
    conjugate ones never do."""
    h = high_blade(mvx)
    a, b = make_mv(mvx, {h + 1: 1}), make_mv(mvx, {right_blade: 1})
    (blade, value), = getattr(mvx, product)(a, b).to_dict().items()
    assert getattr(mvx, product + "_rev")(a, fa, b, fb).to_dict() == {blade: -value if fa else value}
    assert getattr(mvx, product + "_conj")(a, fa, b, fb).to_dict() == {blade: value}


@pytest.mark.parametrize("fa, fb", FLAGS)
def test_term_at_precision_is_dropped(f64, fa, fb):
    """1e-6 * 1e-6 = 1e-12 equals the precision and is dropped; 4e-12 is kept."""
    small = make_mv(f64, {1: 1e-6})
    assert f64.gp_rev(small, fa, small, fb).to_dict() == {}
    larger = make_mv(f64, {1: 2e-6})
    assert f64.gp_rev(larger, fa, larger, fb).to_dict() == {0: 2e-6 * 2e-6}


@pytest.mark.parametrize("fa, fb", FLAGS)
@pytest.mark.parametrize(
    "x, y, expected",
    [
        (2**62, 4, {}),  # 2^64 wraps to 0: the term is dropped
        (2**62, 3, {0: -(2**62)}),  # 3 * 2^62 wraps to -2^62
        (-(2**63), -1, {0: -(2**63)}),
    ],
)
def test_int64_products_wrap(i64, x, y, expected, fa, fb):
    a, b = make_mv(i64, {1: x}), make_mv(i64, {1: y})
    for name in ("gp_rev", "gp_conj", "ip_rev", "ip_conj"):
        assert getattr(i64, name)(a, fa, b, fb).to_dict() == expected


# --- float64 summation order ------------------------------------------------


def reordering_sign(module, left, right):
    low = module.ALGEBRA_DIM - 1
    swaps = sum(bin(((left & low) >> i) & right & low).count("1") for i in range(1, module.VECTOR_SPACE_DIM))
    return -1 if swaps % 2 else 1


def involution_sign(module, involution, blade):
    bits = blade if involution == "rev" else blade & (module.ALGEBRA_DIM - 1)
    return -1 if bin(bits).count("1") & 2 else 1


PAIR_RULES = {
    "gp": lambda l, r: True,
    "op": lambda l, r: l & r == 0,
    "ip": lambda l, r: l != 0 and r != 0 and (l & r) in (l, r),
}


def summed_in_table_order(module, product, involution, a, fa, b, fb):
    """The product summed term by term in the loop order that fixes rounding:
    a outer unless b is flagged; with both flags b a, then J of the sum."""
    a_entries, b_entries = sorted(a.to_dict().items()), sorted(b.to_dict().items())
    if fb:
        outer, inner = b_entries, a_entries
    else:
        outer, inner = a_entries, b_entries
    outer_is_left = fa or not fb
    signed_outer = fa != fb
    precision = 1e-12
    sums = {}
    for ko, xo in outer:
        so = involution_sign(module, involution, ko) if signed_outer else 1
        for ki, xi in inner:
            left, right = (ko, ki) if outer_is_left else (ki, ko)
            if not PAIR_RULES[product](left, right):
                continue
            term = reordering_sign(module, left, right) * so * (xo * xi)
            if -precision <= term <= precision:
                continue
            sums[left ^ right] = sums[left ^ right] + term if left ^ right in sums else term
    if fa and fb:
        sums = {k: involution_sign(module, involution, k) * v for k, v in sums.items()}
    return {k: v for k, v in sums.items() if not -precision <= v <= precision}


def random_real_mv(module, rng):
    count = int(rng.integers(1, module.ALGEBRA_DIM + 1))
    blades = rng.choice(module.ALGEBRA_DIM, size=count, replace=False)
    values = rng.normal(size=count) * 10.0 ** rng.integers(-7, 3, size=count)
    return make_mv(module, {int(k): float(v) for k, v in zip(blades, values)})


@pytest.mark.parametrize("fa, fb", FLAGS)
@pytest.mark.parametrize("name, product, involution", FUNCTIONS)
def test_float64_rounding_follows_loop_order(f64, name, product, involution, fa, fb):
    rng = np.random.default_rng(11)
    func = getattr(f64, name)
    for _ in range(30):
        a, b = random_real_mv(f64, rng), random_real_mv(f64, rng)
        assert func(a, fa, b, fb).to_dict() == summed_in_table_order(f64, product, involution, a, fa, b, fb)


def test_float64_both_flags_sum_in_reversed_order(f64):
    """With both flags the terms reach a blade in the reverse of the order of
    gp(rev(a), rev(b)): there blade 3 gets 1 + 1e16 - 1e16 = 0, here -1e16 + 1e16 + 1 = 1."""
    a = make_mv(f64, {0: 1.0, 1: 1e16, 3: -1.0})
    b = make_mv(f64, {0: -1e16, 2: 1.0, 3: -1.0})
    assert f64.gp(f64.rev(a), f64.rev(b)).get(3) == 0.0
    assert f64.gp_rev(a, True, b, True).get(3) == 1.0


# --- arguments ---------------------------------------------------------------


def test_flags_convert_by_truth_value(mvx):
    """None counts as False; a number gives its truth value; a str is refused."""
    a, b = make_mv(mvx, {3: 2}), make_mv(mvx, {3: 1, 1: 1})
    assert mvx.gp_rev(a, None, b, 1).to_dict() == mvx.gp_rev(a, False, b, True).to_dict()
    assert mvx.gp_rev(a, 0.5, b, 0).to_dict() == mvx.gp_rev(a, True, b, False).to_dict()
    with pytest.raises(TypeError):
        mvx.gp_rev(a, "yes", b, False)

