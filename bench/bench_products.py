"""Cost of the products on varied inputs, as ratios to the call floor.

Each case times a loop over a list of distinct random operands (fixed seed), passing over the
list again and again; beside it the same loop over one operand pair repeated, which lets the CPU
learn the branches of that one pair. The floor is the same loop over gp of two empty DynMV,
measured at the start and at the end of the run; the lower of the two divides every figure.
A figure is the median over the passes of the time per call (or per column, multivector or id
where the case says so). NumPy's BLAS runs on one thread unless OPENBLAS_NUM_THREADS is set, so
that the matmul figure does not follow the load of the machine's other cores.

    .venv/bin/python bench/bench_products.py
"""

import os
import statistics
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402 (after the thread count)

import mvx_dim4_sig0_float64 as f64
import mvx_dim10_sig0_int64 as i64

SEED = 2026
PAIRS = 2000  # distinct operand pairs of the small cases
COLUMNS = 10_000  # columns of the matmul, multivectors of the stacked matrix
BEYOND = (20_000, 80_000)  # ids beyond the algebra in the last case
ALL16 = list(range(16))


def pass_ns(fn, items):
    """Nanoseconds of one pass of fn over the argument tuples, per item."""
    start = time.perf_counter_ns()
    for args in items:
        fn(*args)
    return (time.perf_counter_ns() - start) / len(items)


def median_ns(fn, items, budget=0.4, max_passes=101):
    """Median per-item time over passes, until the budget in seconds is spent (one pass at least)."""
    passes = []
    deadline = time.perf_counter() + budget
    while not passes or (len(passes) < max_passes and time.perf_counter() < deadline):
        passes.append(pass_ns(fn, items))
    return statistics.median(passes)


def filled(module, coeffs):
    mv = module.DynMV()
    mv.from_dict(coeffs)
    return mv


def random_mvs(rng, module, count, blades):
    """count multivectors on the given blades (a list, or an int: that many random blades)."""
    result = []
    for _ in range(count):
        ids = rng.choice(module.ALGEBRA_DIM, blades, replace=False) if isinstance(blades, int) else blades
        if module is f64:
            values = rng.uniform(-1.0, 1.0, len(ids)).tolist()
        else:
            values = rng.integers(-100, 101, len(ids)).tolist()
        result.append(filled(module, {int(k): v for k, v in zip(ids, values)}))
    return result


def pairs(rng, module, count, blades):
    return list(zip(random_mvs(rng, module, count, blades), random_mvs(rng, module, count, blades)))


def rotors(rng, count):
    """Products of two random unit vectors."""
    def unit_vector():
        v = rng.normal(size=4)
        return filled(f64, {1 << i: float(x) for i, x in enumerate(v / np.linalg.norm(v))})
    return [f64.gp(unit_vector(), unit_vector()) for _ in range(count)]


def beyond_operands(rng, n, count):
    """count multivectors of n distinct random ids at or above ALGEBRA_DIM, and 1 + e31."""
    bivector = filled(f64, {0: 1.0, 0b101: 1.0})
    result = []
    for _ in range(count):
        ids = f64.ALGEBRA_DIM + rng.choice(50 * n, n, replace=False)
        values = rng.uniform(-1.0, 1.0, n).tolist()
        result.append((filled(f64, {int(k): v for k, v in zip(ids, values)}), bivector))
    return result


def ratio(value):
    return f"{value:.2f}x" if value < 10 else f"{value:.1f}x"


def matmul_columns(a, columns):
    return f64.product_matrix_gp(a, ALL16, ALL16) @ columns


def cases(rng):
    """(name, unit, function, distinct argument tuples, repeated ones, items per call, target or None).

    The repeated tuples are the first distinct one over and over, unless given."""
    vectors = [1, 2, 4, 8]
    yield from (
        (f"vector {name} (float64, grade 1)", "call", fn, pairs(rng, f64, PAIRS, vectors), None, 1, None)
        for name, fn in (("gp", f64.gp), ("op", f64.op), ("ip", f64.ip))
    )
    dense = pairs(rng, f64, PAIRS, ALL16)
    yield "dense 4-D gp (16 x 16 blades)", "call", f64.gp, dense, None, 1, 4
    yield "dense 4-D op", "call", f64.op, dense, None, 1, None
    yield "dense 4-D ip", "call", f64.ip, dense, None, 1, None
    vp_items = list(zip(rotors(rng, PAIRS), random_mvs(rng, f64, PAIRS, vectors)))
    yield "vp of a rotor on a vector", "call", f64.vp, vp_items, None, 1, None
    yield "dense 4-D inv", "call", f64.inv, [(a,) for a, _ in dense], None, 1, 15
    yield "10-D int64 gp, 32 x 32 random blades", "call", i64.gp, pairs(rng, i64, PAIRS, 32), None, 1, 30
    columns = [np.ascontiguousarray(f64.to_matrix_batch(random_mvs(rng, f64, COLUMNS, ALL16), ALL16))
               for _ in range(4)]
    matmul_items = list(zip(random_mvs(rng, f64, 4, ALL16), columns))
    yield ("product_matrix_gp + matmul, 10,000 columns", "column", matmul_columns, matmul_items, None,
           COLUMNS, None)
    # Repeated: one multivector 10,000 times in the list.
    stacks = [(random_mvs(rng, f64, COLUMNS, ALL16), ALL16, ALL16) for _ in range(3)]
    one = [([stacks[0][0][0]] * COLUMNS, ALL16, ALL16)] * len(stacks)
    yield ("product_matrix_array_gp, 10,000 dense", "mv", f64.product_matrix_array_gp, stacks, one,
           COLUMNS, 3)
    for n in BEYOND:
        yield (f"gp of {n:,} ids beyond the algebra, 1 + e31", "id", f64.gp, beyond_operands(rng, n, 2),
               None, n, None)


def main():
    rng = np.random.default_rng(SEED)
    empties = [(f64.DynMV(), f64.DynMV()) for _ in range(PAIRS)]
    floor_start = median_ns(f64.gp, empties)

    rows = []
    for name, unit, fn, items, repeated, per_call, target in cases(rng):
        repeated = repeated or [items[0]] * len(items)
        rows.append((name, unit, median_ns(fn, items) / per_call, median_ns(fn, repeated) / per_call, target))
    floor_end = median_ns(f64.gp, empties)
    floor = min(floor_start, floor_end)

    (_, _, small_varied, small_repeated, _), (_, _, large_varied, large_repeated, _) = rows[-2:]
    growth = BEYOND[1] / BEYOND[0]  # per-id figures: the total grows by this factor times their ratio
    growth_row = (f"growth {BEYOND[0]:,} -> {BEYOND[1]:,} ids (x{growth:g} ids)", "total",
                  growth * large_varied / small_varied, growth * large_repeated / small_repeated, 5)

    print(f"call floor: gp of two empty DynMV, {floor:.0f} ns ({floor_start:.0f} ns at the start, "
          f"{floor_end:.0f} ns at the end)")
    print(f"{'case':46s} {'per':>6s} {'varied':>9s} {'(ns)':>11s} {'repeated':>9s} {'target':>8s}")
    for name, unit, varied, repeated, target in rows:
        line = (f"{name:46s} {unit:>6s} {ratio(varied / floor):>9s} {varied:11.0f} "
                f"{ratio(repeated / floor):>9s} {'<= %gx' % target if target else '':>8s}")
        print(line.rstrip())
    name, unit, varied, repeated, target = growth_row
    print(f"{name:46s} {unit:>6s} {ratio(varied):>9s} {'':11s} {ratio(repeated):>9s} {'<= %gx' % target:>8s}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
