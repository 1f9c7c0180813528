"""Cost of the products on varied inputs, as ratios to the call floor.

Each case times a loop over a list of distinct random operands (fixed seed), passing over the
list again and again; beside it the same loop over one operand pair repeated, which lets the CPU
learn the branches of that one pair. The floor is the same loop over gp of two empty DynMV,
measured at the start and at the end of the run; the lower of the two divides every figure.
A figure is the median over the passes of the time per call (or per column, multivector or id
where the case says so). A modular product is also timed beside its plain sibling on the same
operands (gp_mod against gp), their passes alternating, and the "vs gp" column gives the ratio
of the two. NumPy's BLAS runs on one thread unless OPENBLAS_NUM_THREADS is set, so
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
BEYOND = (20_000, 80_000)  # ids beyond the algebra in the last cases
MODULUS = 97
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


def paired_median_ns(first, second, budget=0.8, max_passes=101):
    """Median per-item times of two (function, items) cases whose passes alternate, so that both
    see the same state of the machine."""
    passes = ([], [])
    deadline = time.perf_counter() + budget
    while not passes[0] or (len(passes[0]) < max_passes and time.perf_counter() < deadline):
        for case, times in zip((first, second), passes):
            times.append(pass_ns(*case))
    return statistics.median(passes[0]), statistics.median(passes[1])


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


def beyond_operands(rng, module, n, count):
    """count multivectors of n distinct random ids at or above ALGEBRA_DIM, and 1 + e31."""
    one = 1.0 if module is f64 else 1
    bivector = filled(module, {0: one, 0b101: one})
    result = []
    for _ in range(count):
        ids = module.ALGEBRA_DIM + rng.choice(50 * n, n, replace=False)
        if module is f64:
            values = rng.uniform(-1.0, 1.0, n).tolist()
        else:
            values = rng.integers(-100, 101, n).tolist()
        result.append((filled(module, {int(k): v for k, v in zip(ids, values)}), bivector))
    return result


def with_modulus(items):
    return [(a, b, MODULUS) for a, b in items]


def ratio(value):
    return f"{value:.2f}x" if value < 10 else f"{value:.1f}x"


def matmul_columns(a, columns):
    return f64.product_matrix_gp(a, ALL16, ALL16) @ columns


def cases(rng):
    """(name, unit, function, distinct argument tuples, repeated ones, items per call, target or None,
    sibling or None).

    The repeated tuples are the first distinct one over and over, unless given. A sibling is a
    function and its argument tuples, on the same operands, to be timed beside the case; the
    target then bounds the ratio to it."""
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
    small_int = pairs(rng, i64, PAIRS, 32)
    yield "10-D int64 gp, 32 x 32 random blades", "call", i64.gp, small_int, None, 1, 30
    yield (f"10-D int64 gp_mod {MODULUS}, 32 x 32", "call", i64.gp_mod, with_modulus(small_int), None, 1, 2,
           (i64.gp, small_int))
    large_int = pairs(rng, i64, 12, 1024)
    yield (f"10-D int64 gp_mod {MODULUS}, 1024 x 1024", "call", i64.gp_mod, with_modulus(large_int), None, 1,
           2, (i64.gp, large_int))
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
        yield (f"gp of {n:,} ids beyond the algebra, 1 + e31", "id", f64.gp, beyond_operands(rng, f64, n, 2),
               None, n, None)
    # 1 + e31 on the left: its second blade meets the ids again, below the ones already summed.
    for n in BEYOND:
        beyond = [(b, a) for a, b in beyond_operands(rng, i64, n, 2)]
        yield (f"int64 gp_mod of 1 + e31 and {n:,} ids beyond", "id", i64.gp_mod, with_modulus(beyond), None,
               n, 2, (i64.gp, beyond))


def main():
    rng = np.random.default_rng(SEED)
    empties = [(f64.DynMV(), f64.DynMV()) for _ in range(PAIRS)]
    floor_start = median_ns(f64.gp, empties)

    rows = []
    for name, unit, fn, items, repeated, per_call, target, *sibling in cases(rng):
        repeated = repeated or [items[0]] * len(items)
        if sibling:
            varied, plain = paired_median_ns((fn, items), sibling[0])
            varied, versus = varied / per_call, varied / plain
        else:
            varied, versus = median_ns(fn, items) / per_call, None
        rows.append((name, unit, varied, median_ns(fn, repeated) / per_call, target, versus))
    floor_end = median_ns(f64.gp, empties)
    floor = min(floor_start, floor_end)

    growth = BEYOND[1] / BEYOND[0]  # per-id figures: the total grows by this factor times their ratio
    growth_rows = []
    for small, large in ((rows[-4], rows[-3]), (rows[-2], rows[-1])):
        label = f"growth {BEYOND[0]:,} -> {BEYOND[1]:,} ids (x{growth:g} ids)"
        if "gp_mod" in small[0]:
            label = "gp_mod " + label
        growth_rows.append((label, "total", growth * large[2] / small[2], growth * large[3] / small[3], 5))

    print(f"call floor: gp of two empty DynMV, {floor:.0f} ns ({floor_start:.0f} ns at the start, "
          f"{floor_end:.0f} ns at the end)")
    print(f"{'case':46s} {'per':>6s} {'varied':>9s} {'(ns)':>11s} {'repeated':>9s} {'vs gp':>7s} {'target':>12s}")
    for name, unit, varied, repeated, target, versus in rows:
        bound = ("" if not target else f"vs gp <= {target:g}x" if versus else f"<= {target:g}x")
        line = (f"{name:46s} {unit:>6s} {ratio(varied / floor):>9s} {varied:11.0f} "
                f"{ratio(repeated / floor):>9s} {ratio(versus) if versus else '':>7s} {bound:>12s}")
        print(line.rstrip())
    for name, unit, varied, repeated, target in growth_rows:
        print(f"{name:46s} {unit:>6s} {ratio(varied):>9s} {'':11s} {ratio(repeated):>9s} {'':7s} "
              f"{'<= %gx' % target:>12s}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
