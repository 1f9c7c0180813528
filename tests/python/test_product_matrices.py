"""Product matrices (plain, masked, stacked) and the involution diagonals."""

import os
import subprocess
import sys

import numpy as np
import pytest

from helpers import UNDER_ASAN, is_float_module, make_mv, random_mv

PRODUCTS = ("gp", "ip", "op")
INVOLUTIONS = ("id", "rev", "conj")


def dtype(mvx):
    return np.float64 if is_float_module(mvx) else np.int64


def involute(mvx, mv, name):
    return {"id": lambda x: x, "rev": mvx.rev, "conj": mvx.conj}[name](mv)


def restrict(mvx, mv, ids):
    return make_mv(mvx, {b: v for b, v in mv.to_dict().items() if b in ids})


def random_ids(mvx, rng, count):
    return sorted(int(b) for b in rng.choice(mvx.ALGEBRA_DIM, size=count, replace=False))


def product_case(mvx, seed):
    """Random A, X over a column set, and a row set holding part of A X's blades."""
    rng = np.random.default_rng(seed)
    cols = random_ids(mvx, rng, int(rng.integers(1, 9)))
    a = random_mv(mvx, rng, count=int(rng.integers(1, 7)))
    x = restrict(mvx, random_mv(mvx, rng, count=min(12, mvx.ALGEBRA_DIM)), cols)
    for b in cols[::2]:
        x.set(b, 3)
    reached = sorted({ka ^ kx for ka in a.to_dict() for kx in cols})
    rows = sorted(set(random_ids(mvx, rng, 4)) | set(reached[::2]) | set(reached[-3:]))
    return rng, a, x, cols, rows


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("product", PRODUCTS)
def test_product_matrix_maps_columns_to_the_product(mvx, product, seed):
    rng, a, x, cols, rows = product_case(mvx, seed)
    build = getattr(mvx, f"product_matrix_{product}")
    mul = getattr(mvx, product)
    x_col = mvx.to_matrix(x, cols)
    for left_to_right in (True, False):
        for left_inv in INVOLUTIONS:
            for right_inv in INVOLUTIONS:
                m = build(a, cols, rows, left_to_right, left_inv, right_inv)
                assert m.dtype == dtype(mvx) and m.shape == (len(rows), len(cols))
                la, rx = involute(mvx, a, left_inv), involute(mvx, x, right_inv)
                expected = mul(la, rx) if left_to_right else mul(rx, la)
                np.testing.assert_array_equal(m @ x_col, mvx.to_matrix(expected, rows))


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("product", PRODUCTS)
def test_masked_matrix_uses_only_the_listed_blades_of_a(mvx, product, seed):
    rng, a, x, cols, rows = product_case(mvx, seed)
    a_ids = sorted(set(list(a.to_dict())[::2]) | set(random_ids(mvx, rng, 3)))
    build = getattr(mvx, f"product_matrix_{product}_masked")
    mul = getattr(mvx, product)
    a_part = restrict(mvx, a, a_ids)
    x_col = mvx.to_matrix(x, cols)
    for left_to_right, left_inv, right_inv in ((True, "id", "id"), (False, "rev", "id"), (True, "conj", "rev")):
        m = build(a, a_ids, cols, rows, left_to_right, left_inv, right_inv)
        la, rx = involute(mvx, a_part, left_inv), involute(mvx, x, right_inv)
        expected = mul(la, rx) if left_to_right else mul(rx, la)
        np.testing.assert_array_equal(m @ x_col, mvx.to_matrix(expected, rows))
    # Over A's own blades the masked matrix is the plain one.
    np.testing.assert_array_equal(
        build(a, list(a.to_dict()), cols, rows), getattr(mvx, f"product_matrix_{product}")(a, cols, rows)
    )


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("product", PRODUCTS)
def test_stacked_matrix_stacks_the_products_of_each_multivector(mvx, product, seed):
    rng, a0, x, cols, rows = product_case(mvx, seed)
    blades = list(a0.to_dict())
    later = []
    for _ in range(2):
        mv = make_mv(mvx, {b: int(rng.integers(-5, 6)) for b in blades})
        mv.set(int(rng.integers(mvx.ALGEBRA_DIM)), 7)  # extra blades play no part
        later.append(mv)
    mvs = [a0] + later
    build = getattr(mvx, f"product_matrix_array_{product}")
    mul = getattr(mvx, product)
    x_col = mvx.to_matrix(x, cols)
    for left_to_right in (True, False):
        m = build(mvs, cols, rows, left_to_right)
        assert m.shape == (len(mvs) * len(rows), len(cols))
        parts = [restrict(mvx, mv, blades) for mv in mvs]
        expected = [mvx.to_matrix(mul(p, x) if left_to_right else mul(x, p), rows) for p in parts]
        np.testing.assert_array_equal(m @ x_col, np.vstack(expected))
    np.testing.assert_array_equal(build([a0], cols, rows), getattr(mvx, f"product_matrix_{product}")(a0, cols, rows))


@pytest.mark.parametrize("product", PRODUCTS)
def test_stacked_matrix_of_many_dense_multivectors(mvx, product):
    # Many blocks over a dense blade set: every block times a column is that
    # multivector's product with the column's multivector.
    rng = np.random.default_rng(41)
    ids = list(range(min(mvx.ALGEBRA_DIM, 16)))
    rows = sorted(int(b) for b in rng.choice(ids, size=11, replace=False))
    mvs = [make_mv(mvx, {b: int(rng.integers(-9, 10)) or 1 for b in ids}) for _ in range(300)]
    xs = [random_mv(mvx, rng, count=6) for _ in range(3)]
    xs = [restrict(mvx, x, ids) for x in xs]
    mul = getattr(mvx, product)
    for left_to_right in (True, False):
        m = getattr(mvx, f"product_matrix_array_{product}")(mvs, ids, rows, left_to_right)
        assert m.shape == (len(mvs) * len(rows), len(ids))
        columns = np.hstack([mvx.to_matrix(x, ids) for x in xs])
        products = [[mul(a, x) if left_to_right else mul(x, a) for x in xs] for a in mvs]
        expected = np.vstack([np.hstack([mvx.to_matrix(p, rows) for p in row]) for row in products])
        np.testing.assert_array_equal(m @ columns, expected)


# A = 2 e1 + 3 e12, columns [1, 2], rows [0, 1, 2, 3].
A_ROWS = [0, 1, 2, 3]
WORKED = [
    ("gp", {}, [[2, 0], [0, 3], [-3, 0], [0, 2]]),
    ("gp", {"left_to_right": False}, [[2, 0], [0, -3], [3, 0], [0, -2]]),
    ("gp", {"left_inv": "rev"}, [[2, 0], [0, -3], [3, 0], [0, 2]]),
    ("gp", {"left_inv": "conj"}, [[2, 0], [0, -3], [3, 0], [0, 2]]),
    ("gp", {"right_inv": "rev"}, [[2, 0], [0, 3], [-3, 0], [0, 2]]),
    ("gp", {"left_inv": "reverse"}, [[2, 0], [0, 3], [-3, 0], [0, 2]]),
    ("gp", {"left_inv": "REV"}, [[2, 0], [0, 3], [-3, 0], [0, 2]]),
    ("gp", {"left_inv": ""}, [[2, 0], [0, 3], [-3, 0], [0, 2]]),
    ("gp", {"left_inv": b"rev"}, [[2, 0], [0, -3], [3, 0], [0, 2]]),
    ("ip", {}, [[2, 0], [0, 3], [-3, 0], [0, 0]]),
    ("op", {}, [[0, 0], [0, 0], [0, 0], [0, 2]]),
]


@pytest.mark.parametrize("product,kwargs,expected", WORKED)
def test_worked_product_matrices(mvx, product, kwargs, expected):
    a = make_mv(mvx, {1: 2, 3: 3})
    m = getattr(mvx, f"product_matrix_{product}")(a, [1, 2], A_ROWS, **kwargs)
    assert m.dtype == dtype(mvx) and m.flags["C_CONTIGUOUS"]
    assert m.tolist() == expected
    # Repeated and unordered ids change nothing.
    assert getattr(mvx, f"product_matrix_{product}")(a, [2, 1, 2], [3, 1, 0, 2, 0], **kwargs).tolist() == expected


@pytest.mark.parametrize("a_ids,expected", [
    ([1, 3], [[2, 0], [0, 3], [-3, 0], [0, 2]]),
    ([1], [[2, 0], [0, 0], [0, 0], [0, 2]]),
    ([0, 1], [[2, 0], [0, 0], [0, 0], [0, 2]]),
    ([], [[0, 0], [0, 0], [0, 0], [0, 0]]),
])
def test_worked_masked_matrices(mvx, a_ids, expected):
    a = make_mv(mvx, {1: 2, 3: 3})
    assert mvx.product_matrix_gp_masked(a, a_ids, [1, 2], A_ROWS).tolist() == expected


def test_right_involution_signs_the_columns(mvx):
    a = make_mv(mvx, {1: 2})
    assert mvx.product_matrix_gp(a, [3], [2]).tolist() == [[2]]
    assert mvx.product_matrix_gp(a, [3], [2], right_inv="rev").tolist() == [[-2]]
    assert mvx.product_matrix_gp_masked(make_mv(mvx, {3: 4}), [3], [1], [2], left_inv="rev").tolist() == [[4]]


@pytest.mark.parametrize("call", [
    lambda m, a: m.product_matrix_gp(a, [], [1, 2]),
    lambda m, a: m.product_matrix_op(a, [1, 2], []),
    lambda m, a: m.product_matrix_ip_masked(a, [1], [], [1]),
    lambda m, a: m.product_matrix_array_gp([a], [], [1]),
    lambda m, a: m.product_matrix_array_op([a], [1], []),
])
def test_empty_columns_or_rows_give_zero_by_zero(mvx, call):
    assert call(mvx, make_mv(mvx, {1: 2, 3: 3})).shape == (0, 0)


def test_empty_a_gives_zeros_of_full_shape(mvx):
    assert mvx.product_matrix_gp(mvx.DynMV(), [1, 2], [0, 3]).tolist() == [[0, 0], [0, 0]]


def test_stored_zero_takes_part_with_its_sign(f64):
    # e2 e1 = -e12: the stored 0 at blade 2 gives -0.0, as does an unstored masked blade.
    m = f64.product_matrix_gp(make_mv(f64, {2: 0.0}), [1], [3])
    assert m[0, 0] == 0 and np.signbit(m[0, 0])
    m = f64.product_matrix_gp_masked(f64.DynMV(), [2], [1], [3])
    assert np.signbit(m[0, 0])


def test_inner_product_ignores_scalars(mvx):
    a = make_mv(mvx, {0: 5, 1: 2})
    m = mvx.product_matrix_ip(a, [0, 1, 3], [0, 1, 2, 3])
    assert m[:, 0].tolist() == [0, 0, 0, 0]
    assert m.tolist() == [[0, 2, 0], [0, 0, 0], [0, 0, 2], [0, 0, 0]]


WORKED_STACKED = [
    ("gp", True, [[2], [5]]), ("op", True, [[2], [5]]), ("ip", True, [[0], [0]]),
    ("gp", False, [[-2], [-5]]), ("op", False, [[-2], [-5]]),
]


@pytest.mark.parametrize("product,left_to_right,expected", WORKED_STACKED)
def test_worked_stacked_matrices(mvx, product, left_to_right, expected):
    mvs = [make_mv(mvx, {1: 2}), make_mv(mvx, {1: 5})]
    build = getattr(mvx, f"product_matrix_array_{product}")
    assert build(mvs, [2], [3], left_to_right).tolist() == expected


def stacked_error(last, method, line, message):
    return (
        f"{last}\n_EvalProductMatrix, line 342: Error evaluating product matrix\n"
        f"{method}, line {line}: {message}"
    )


# The outer wrapping level of each stacked matrix: (product, method, line, message).
STACKED_LEVELS = [
    ("gp", "EvalProductMatrixArray_GP", 661, "Error evaluating product matrix from geometric product"),
    ("ip", "EvalProductMatrixArray_IP", 781, "Error evaluating product matrix from inner product"),
    ("op", "EvalProductMatrixArray_OP", 900, "Error evaluating product matrix from outer product"),
]


@pytest.mark.parametrize("product,method,line,message", STACKED_LEVELS)
def test_stacked_failures_read_three_lines(mvx, product, method, line, message):
    build = getattr(mvx, f"product_matrix_array_{product}")
    for cols, rows in (([1], [1]), ([], [])):
        with pytest.raises(RuntimeError) as info:
            build([], cols, rows)
        assert str(info.value) == stacked_error(
            "_EvalProductMatrix, line 331: List of multivectors is empty", method, line, message)
    mvs = [make_mv(mvx, {1: 2}), make_mv(mvx, {2: 5})]
    if product == "ip":
        assert build(mvs, [2], [3]).tolist() == [[0], [0]]  # no entry, nothing read
    else:
        with pytest.raises(RuntimeError) as info:
            build(mvs, [2], [3])
        assert str(info.value) == stacked_error("GetValue, line 266: Invalid blade index", method, line, message)


WITHOUT_ROOM_SCRIPT = r"""
import importlib, resource, sys

path, name = sys.argv[1:]
sys.path.insert(0, path)
module = importlib.import_module(name)

a = module.DynMV()
a.set(1, 1)
ids = list(range(module.ALGEBRA_DIM))
mvs = [a] * ((512 << 20) // (len(ids) ** 2 * 8))  # n blocks of |ids| by |ids|: 512 MiB of coefficients
# What a process does once (NumPy, the first C++ exception) is done before the limit.
module.product_matrix_array_gp([a], [1], [1])
try:
    module.product_matrix_array_gp([], [1], [1])
except RuntimeError:
    pass
with open("/proc/self/statm") as statm:
    limit = int(statm.read().split()[0]) * resource.getpagesize() + (64 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
for product in ("gp", "ip", "op"):
    try:
        getattr(module, "product_matrix_array_" + product)(mvs, ids, ids)
    except RuntimeError as error:
        print(repr(str(error)))
"""


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer ends the process where an allocation fails")
def test_stacked_matrix_without_room_for_the_array(mvx):
    # The address space left has room for the arguments, not for the array:
    # NumPy raises MemoryError at once, and the matrix that takes its place
    # cannot be sized either, inside both wrapping levels.
    path = os.path.dirname(mvx.__file__)
    run = subprocess.run([sys.executable, "-c", WITHOUT_ROOM_SCRIPT, path, mvx.__name__],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    origin = "std::bad_alloc\nSetSize, line 148: Error resizing matrix"
    assert run.stdout.splitlines() == [repr(stacked_error(origin, *level[1:])) for level in STACKED_LEVELS]


def test_stacked_reads_later_blades_only_where_they_produce_an_entry(mvx):
    mvs = [make_mv(mvx, {1: 2, 4: 0}), make_mv(mvx, {1: 5})]
    assert mvx.product_matrix_array_gp(mvs, [2], [3]).tolist() == [[2], [5]]
    with pytest.raises(RuntimeError, match="Invalid blade index"):
        mvx.product_matrix_array_gp(mvs, [2], [3, 6])


def test_stored_blades_beyond_the_algebra_are_refused_inside_the_levels(mvx):
    a = make_mv(mvx, {mvx.ALGEBRA_DIM + 1: 1})
    bad = f"Blade id {mvx.ALGEBRA_DIM + 1} is out of range: ALGEBRA_DIM is {mvx.ALGEBRA_DIM}"
    for name, tail in (
        ("product_matrix_gp", "EvalProductMatrix_GP, line 622: Error evaluating product matrix geometric product"),
        ("product_matrix_ip", "EvalProductMatrix_IP, line 743: Error evaluating product matrix from inner product"),
        ("product_matrix_op", "EvalProductMatrix_OP, line 862: Error evaluating product matrix from outer product"),
    ):
        with pytest.raises(RuntimeError) as info:
            getattr(mvx, name)(a, [1, 2], [1])
        assert str(info.value) == f"{bad}\n_EvalProductMatrix, line 275: Error evaluating product matrix\n{tail}"
    with pytest.raises(RuntimeError) as info:
        mvx.product_matrix_array_gp([a], [1], [1])
    assert str(info.value).startswith(bad + "\n")
    # In the stacked matrix a missing blade is reported when its entry comes
    # first (column by column, blade by blade), the blade beyond otherwise.
    big = mvx.ALGEBRA_DIM + 1
    mvs = [make_mv(mvx, {1: 2, big: 1}), make_mv(mvx, {big: 1})]
    for rows, origin in (([3], "GetValue, line 266: Invalid blade index"), ([0], bad)):
        with pytest.raises(RuntimeError) as info:
            mvx.product_matrix_array_gp(mvs, [2], rows)
        assert str(info.value).split("\n")[0] == origin


def several_runs(mvx, coeffs):
    """The multivector of coeffs filled by set() in shuffled order, with 3000
    ids beyond the algebra after it, so that it is kept in several runs."""
    items = list(coeffs.items()) + [(mvx.ALGEBRA_DIM + 7 * i, 1) for i in range(3000)]
    np.random.default_rng(5).shuffle(items)
    mv = mvx.DynMV()
    for k, v in items:
        mv.set(int(k), v)
    return mv


@pytest.mark.parametrize("seed", range(3))
def test_masked_and_stacked_matrices_of_a_multivector_in_several_runs(mvx, seed):
    rng = np.random.default_rng(seed)
    ids = random_ids(mvx, rng, 12)
    coeffs = {b: int(rng.integers(1, 9)) for b in ids[::2]}
    a, b = several_runs(mvx, coeffs), several_runs(mvx, {k: v + 1 for k, v in coeffs.items()})
    plain_a, plain_b = make_mv(mvx, coeffs), make_mv(mvx, {k: v + 1 for k, v in coeffs.items()})
    rows = sorted({x ^ y for x in ids for y in ids})
    assert np.array_equal(mvx.product_matrix_gp_masked(a, ids, ids, rows),
                          mvx.product_matrix_gp_masked(plain_a, ids, ids, rows))
    assert np.array_equal(mvx.product_matrix_array_gp([plain_a, b], ids, rows),
                          mvx.product_matrix_array_gp([plain_a, plain_b], ids, rows))
    with pytest.raises(RuntimeError, match=f"Blade id {mvx.ALGEBRA_DIM} is out of range"):
        mvx.product_matrix_gp(a, ids, rows)


@pytest.mark.parametrize("call", [
    lambda m, b: m.product_matrix_gp(m.DynMV(), [b], [1]),
    lambda m, b: m.product_matrix_ip(m.DynMV(), [1], [b]),
    lambda m, b: m.product_matrix_op_masked(m.DynMV(), [b], [1], [1]),
    lambda m, b: m.product_matrix_array_gp([m.DynMV()], [1], [b]),
    lambda m, b: m.product_matrix_rev([1, b]),
    lambda m, b: m.product_matrix_conj([b]),
])
def test_listed_ids_beyond_the_algebra_are_refused(mvx, call):
    for bad in (mvx.ALGEBRA_DIM, 4294967295):
        with pytest.raises(RuntimeError) as info:
            call(mvx, bad)
        assert str(info.value) == f"Blade id {bad} is out of range: ALGEBRA_DIM is {mvx.ALGEBRA_DIM}"


@pytest.mark.parametrize("ids,expected", [([], None), ([3, 0, 3, 1], [1, 1, -1]), ([15, 7, 6], [-1, -1, 1])])
@pytest.mark.parametrize("name", ["product_matrix_rev", "product_matrix_conj"])
def test_involution_diagonals(mvx, name, ids, expected):
    m = getattr(mvx, name)(ids)
    assert m.dtype == dtype(mvx)
    if expected is None:
        assert m.shape == (0, 0)
    else:
        assert m.tolist() == np.diag(expected).tolist()


def test_diagonals_act_as_the_involution(mvx):
    rng = np.random.default_rng(3)
    ids = random_ids(mvx, rng, 16)
    x = restrict(mvx, random_mv(mvx, rng, count=16), ids)
    for name, inv in (("product_matrix_rev", mvx.rev), ("product_matrix_conj", mvx.conj)):
        np.testing.assert_array_equal(getattr(mvx, name)(ids) @ mvx.to_matrix(x, ids), mvx.to_matrix(inv(x), ids))


def test_int64_diagonal_signs_of_high_grades(i64):
    assert i64.product_matrix_rev([511, 1023]).tolist() == [[1, 0], [0, -1]]
    assert i64.product_matrix_conj([511, 1023]).tolist() == [[1, 0], [0, -1]]


def test_int64_negation_wraps(i64):
    # e2 e1 = -e12: the most negative value negates to itself.
    low = -(2**63)
    assert i64.product_matrix_gp(make_mv(i64, {2: low}), [1], [3]).tolist() == [[low]]
    assert i64.product_matrix_array_gp([make_mv(i64, {2: low})], [1], [3]).tolist() == [[low]]
