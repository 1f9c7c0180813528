"""Coefficient columns: to_matrix, to_matrix_batch, from_matrix, from_matrix_batch."""

import numpy as np
import pytest

from helpers import is_float_module, make_mv, random_mv


def dtype(mvx):
    return np.float64 if is_float_module(mvx) else np.int64


def coeffs(mv):
    return mv.to_dict()


def test_to_matrix_rows_follow_ascending_distinct_ids(mvx):
    a = make_mv(mvx, {0: 2, 3: 5, 1: 7})
    col = mvx.to_matrix(a, [3, 0, 3])
    assert col.dtype == dtype(mvx)
    assert col.shape == (2, 1)
    assert col.tolist() == [[2], [5]]
    assert col.flags["C_CONTIGUOUS"]
    assert mvx.to_matrix(a, [2]).tolist() == [[0]]


def test_to_matrix_of_no_ids_is_zero_by_zero(mvx):
    assert mvx.to_matrix(make_mv(mvx, {1: 3}), []).shape == (0, 0)


def test_to_matrix_copies_stored_negligible_values(f64):
    a = make_mv(f64, {2: 1e-15, 4: 0.0})
    assert f64.to_matrix(a, [2, 4]).tolist() == [[1e-15], [0.0]]


def test_to_matrix_accepts_any_id_container(mvx):
    a = make_mv(mvx, {1: 1, 2: 2})
    for ids in ((1, 2), range(1, 3), {2, 1}):
        assert mvx.to_matrix(a, ids).tolist() == [[1], [2]]
    with pytest.raises(TypeError):
        mvx.to_matrix(a, "15")


def test_to_matrix_batch_layout(mvx):
    a = make_mv(mvx, {1: 3, 5: 4})
    b = make_mv(mvx, {5: -1, 2: 9})
    out = mvx.to_matrix_batch([a, b], [5, 1, 5])
    assert out.dtype == dtype(mvx)
    assert out.tolist() == [[3, 0], [4, -1], [0, 0]]
    assert mvx.to_matrix_batch([], [1, 2]).shape == (0, 0)
    assert mvx.to_matrix_batch([a], []).shape == (0, 0)


@pytest.mark.parametrize("ids_len", [1, 5, 12])
def test_columns_round_trip_random(mvx, ids_len):
    rng = np.random.default_rng(ids_len)
    ids = [int(i) for i in rng.choice(mvx.ALGEBRA_DIM, size=ids_len, replace=False)]
    mvs = [random_mv(mvx, rng) for _ in range(4)]
    batch = mvx.to_matrix_batch(mvs, ids)
    for k, mv in enumerate(mvs):
        expected = {b: v for b, v in coeffs(mv).items() if b in ids and v != 0}
        np.testing.assert_array_equal(batch[:, [k]], mvx.to_matrix(mv, ids))
        assert coeffs(mvx.from_matrix(mvx.to_matrix(mv, sorted(ids)), sorted(ids))) == expected
    assert [coeffs(m) for m in mvx.from_matrix_batch(batch, ids)] == [
        {b: v for b, v in coeffs(mv).items() if b in ids and v != 0} for mv in mvs
    ]


def test_from_matrix_maps_rows_to_ascending_ids_and_prunes(f64):
    mv = f64.from_matrix(np.array([[1.0], [0.0], [1e-13]]), [4, 2, 9])
    assert coeffs(mv) == {2: 1.0}


def test_from_matrix_reads_column_zero_only_and_follows_strides(mvx):
    arr = np.array([[1, 7, 8], [2, 9, 9]])
    assert coeffs(mvx.from_matrix(arr, [3, 1])) == {1: 1, 3: 2}
    strided = np.arange(12).reshape(3, 4)[:, ::2]  # not contiguous
    assert coeffs(mvx.from_matrix(strided, [0, 1, 2])) == {1: 4, 2: 8}


def test_from_matrix_errors(mvx):
    with pytest.raises(RuntimeError) as info:
        mvx.from_matrix(np.zeros((2, 1)), [1])
    assert str(info.value) == "from_matrix: array rows != len(blade_ids)"
    with pytest.raises(RuntimeError) as info:
        mvx.from_matrix_batch(np.zeros((2, 1)), [1])
    assert str(info.value) == "from_matrix_batch: array rows != len(blade_ids)"
    with pytest.raises(RuntimeError) as info:
        mvx.from_matrix(np.array([[1], [2]]), [1, 1])
    assert str(info.value) == (
        "ToMultivector, line 199: Incompatible blade mask\n"
        "ToMultivector, line 216: Error converting multivector to matrix"
    )
    for fn in (mvx.from_matrix, mvx.from_matrix_batch):
        with pytest.raises(ValueError) as info:
            fn(np.zeros(2), [1, 2])
        assert str(info.value) == "array has incorrect number of dimensions: 1; expected 2"
        with pytest.raises(ValueError):
            fn(np.zeros((1, 1, 1)), [1])


def test_from_matrix_of_rows_without_columns_fails_cleanly(mvx):
    with pytest.raises(RuntimeError, match="no columns"):
        mvx.from_matrix(np.zeros((2, 0)), [1, 2])
    assert coeffs(mvx.from_matrix(np.zeros((0, 0)), [])) == {}


def test_from_matrix_batch_edge_shapes_and_duplicates(mvx):
    assert mvx.from_matrix_batch(np.zeros((2, 0)), [1, 2]) == []
    empties = mvx.from_matrix_batch(np.zeros((0, 3)), [])
    assert [coeffs(m) for m in empties] == [{}, {}, {}]
    # Duplicate ids: only the first mask-size rows are read.
    out = mvx.from_matrix_batch(np.array([[4], [6]]), [1, 1])
    assert [coeffs(m) for m in out] == [{1: 4}]


def test_from_matrix_batch_keeps_everything_but_exact_zeros(f64):
    out = f64.from_matrix_batch(np.array([[1e-15], [-0.0], [np.nan]]), [1, 2, 3])
    d = coeffs(out[0])
    assert list(d) == [1, 3]
    assert d[1] == 1e-15 and np.isnan(d[3])


def test_int64_module_casts_float_input(i64):
    mv = i64.from_matrix(np.array([[2.7], [-1.9]]), [0, 1])
    assert coeffs(mv) == {0: 2, 1: -1}
    assert i64.to_matrix(mv, [0, 1]).dtype == np.int64


@pytest.mark.parametrize("call", [
    lambda m, bad: m.to_matrix(m.DynMV(), [1, bad]),
    lambda m, bad: m.to_matrix_batch([m.DynMV()], [bad]),
    lambda m, bad: m.from_matrix(np.zeros((1, 1)), [bad]),
    lambda m, bad: m.from_matrix_batch(np.zeros((1, 1)), [bad]),
])
def test_ids_beyond_the_algebra_are_refused(mvx, call):
    bad = mvx.ALGEBRA_DIM
    with pytest.raises(RuntimeError) as info:
        call(mvx, bad)
    assert str(info.value) == f"Blade id {bad} is out of range: ALGEBRA_DIM is {mvx.ALGEBRA_DIM}"


def test_to_matrix_does_not_see_stored_ids_beyond_the_algebra(mvx):
    a = make_mv(mvx, {1: 3, mvx.ALGEBRA_DIM + 1: 5, 4294967295: 7})
    assert mvx.to_matrix(a, [0, 1]).tolist() == [[0], [3]]


def reference_batch(mvs, ids, dtype_):
    """to_matrix_batch from the stored entries: row j of column i holds mv i's entry for the j-th
    smallest distinct id, 0 without one; rows past the distinct ids stay 0."""
    rows = sorted(set(ids))
    out = np.zeros((len(ids), len(mvs)), dtype=dtype_)
    for i, mv in enumerate(mvs):
        stored = mv.to_dict()
        for j, blade in enumerate(rows):
            if blade in stored:
                out[j, i] = stored[blade]
    return out


@pytest.mark.parametrize("stored, beyond, mask", [
    (1.0, 0, 1.0),      # dense multivectors, every id
    (1.0, 0, 2),        # dense multivectors, a few ids
    (0.05, 0, 1.0),     # sparse multivectors, every id
    (0.5, 3, 0.5),      # ids beyond the algebra after the others
    (0.5, 400, 3),      # more ids beyond the algebra than the mask has blades
    (0.0, 50, 1.0),     # only ids beyond the algebra
])
def test_to_matrix_batch_matches_the_stored_entries(mvx, stored, beyond, mask):
    dim = mvx.ALGEBRA_DIM
    rng = np.random.default_rng(dim + beyond)
    special = [0.0, -0.0, np.nan] if is_float_module(mvx) else [0, -2**63, 2**63 - 1]
    mvs = []
    for _ in range(5):
        blades = rng.permutation(dim)[:round(stored * dim)].tolist()
        values = special + rng.integers(-9, 10, len(blades)).tolist()
        coeffs = dict(zip(blades, values))
        coeffs.update({dim + 7 * k: values[0] for k in range(beyond)})
        if beyond:
            coeffs[4294967295] = values[1]
        mvs.append(make_mv(mvx, coeffs))
    distinct = rng.permutation(dim)[:mask if isinstance(mask, int) else round(mask * dim)].tolist()
    ids = rng.permutation(distinct + distinct[:3]).tolist()
    out = mvx.to_matrix_batch(mvs, ids)
    expected = reference_batch(mvs, ids, dtype(mvx))
    assert out.shape == expected.shape and out.dtype == expected.dtype
    assert out.view(np.uint64).tolist() == expected.view(np.uint64).tolist()  # bits: -0.0, NaN
    for i, mv in enumerate(mvs):
        assert mvx.to_matrix(mv, ids).view(np.uint64).tolist() == out[:len(distinct), [i]].view(np.uint64).tolist()
