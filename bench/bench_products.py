"""Cost of the products on varied inputs, as ratios to the call floor.

Each case times a loop over a list of distinct random operands (fixed seed), passing over the
list again and again; beside it the same loop over one operand pair repeated, which lets the CPU
learn the branches of that one pair. The floor is the same loop over gp of two empty DynMV,
measured at the start (after a second of discarded calls) and at the end of the run; the lower
of the two divides every figure.
A figure is the median over the passes of the time per call (or per column, multivector or id
where the case says so). Some cases are also timed beside a sibling on the same operands (gp_mod
against gp, reduce against neg, the modular inv against the float64 inv, ...), their passes
alternating, and the "vs" column gives the ratio of the two; the target column names the
sibling. The cases that fill a DynMV (set, from_dict) start each pass on a new one, made before
the pass is timed, and take one operand set per pass in turn; their "repeated" figure is left
out. A pass that outlasts a case's time budget is its only one. The growth rows compare the
per-id figures of two cases of one kind. A row whose figure lies above its target (the ratio to
the sibling where there is one, else to the floor) ends in "missed". The last line counts the
minor page faults of a loop of large products in a fresh process. NumPy's BLAS runs on one
thread unless OPENBLAS_NUM_THREADS is set, so that the matmul figure does not follow the load
of the machine's other cores.

    .venv/bin/python bench/bench_products.py
"""

import collections
import itertools
import os
import statistics
import subprocess
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402 (after the thread count)

import mvx_dim4_sig0_float64 as f64
import mvx_dim10_sig0_int64 as i64

SEED = 2026
PAIRS = 2000  # distinct operand pairs of the small cases
COLUMNS = 10_000  # columns of the matmul, multivectors of the stacked matrix
BEYOND = (20_000, 80_000)  # ids beyond the algebra in the gp cases
ORDERS = 40_000  # ids beyond the algebra in the cases of both operand orders
PATHS = (10_000, 40_000)  # large ids in the cases of each path of a few blades with a large operand
FILL = (50_000, 200_000)  # ids beyond the algebra set into a DynMV
FILL_BUDGET = 2.0  # seconds of passes of those cases, which are few and long
MODULUS = 97
PRIME31 = 2**31 - 1
ALL16 = list(range(16))
ALL1024 = list(range(1024))

Case = collections.namedtuple(
    "Case", "name unit fn items repeated per_call target sibling growth budget",
    defaults=(None, 1, None, None, None, None))
Case.__doc__ = """A timed case.

items: the argument tuples of one pass, or a function that returns them, called before each pass
outside the timing (the case then has no "repeated" figure). repeated: the tuples of the repeated
figure, the first distinct one over and over unless given. sibling: (label, function, items) on the
same operands, timed beside the case; the target then bounds the ratio to it. growth: (kind, target)
for the growth row that compares the two cases of one kind. budget: seconds of passes, when not the
default's."""


def pass_ns(fn, items):
    """Nanoseconds of one pass of fn over the argument tuples, per item. A function in place of the
    tuples is called first, outside the timing, for the tuples of this pass."""
    if callable(items):
        items = items()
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


SMALL_BESIDE_LARGE = {"1 + e1": (0, 0b1), "1 + e13": (0, 0b101)}


def beyond_operands(rng, module, n, count, small="1 + e13"):
    """count multivectors of n distinct random ids at or above ALGEBRA_DIM, each with the small
    operand (1 + e13 unless named: a key of SMALL_BESIDE_LARGE)."""
    one = 1.0 if module is f64 else 1
    low = filled(module, {k: one for k in SMALL_BESIDE_LARGE[small]})
    result = []
    for _ in range(count):
        ids = module.ALGEBRA_DIM + rng.choice(50 * n, n, replace=False)
        if module is f64:
            values = rng.uniform(-1.0, 1.0, n).tolist()
        else:
            values = rng.integers(-100, 101, n).tolist()
        result.append((filled(module, {int(k): v for k, v in zip(ids, values)}), low))
    return result


def large_of(rng, module, ids, count):
    """count multivectors of the given ids with random values (1 + i % 5 for the int64 module)."""
    result = []
    for _ in range(count):
        if module is f64:
            values = rng.uniform(-1.0, 1.0, len(ids)).tolist()
        else:
            values = rng.integers(-100, 101, len(ids)).tolist()
        result.append(filled(module, dict(zip(ids, values))))
    return result


def path_cases(rng):
    """Each path of the products of a few blades with a large operand, at two sizes, so that a
    step growing faster than the ids shows in the growth rows: blocks of one large id each with
    the small operand on the left of the modular product; blades far apart (one group each) over
    random ids to 2^32 - 1, where the groups' results meet, and over steps of 3, where they do
    not, in both operand orders, beside the same count of blades below 1024; the involution forms
    and the modular product beside their plain product."""
    far, low = (0, 2**31), (0, 5)
    for n in PATHS:
        one = lambda module, blades: filled(module, {k: 1 if module is i64 else 1.0 for k in blades})
        blocks = large_of(rng, i64, [4096 + 1024 * i for i in range(n)], 2)
        yield Case(f"gp_mod(1 + e1, A, 97), A {n:,} one a block", "id", i64.gp_mod,
                   [(one(i64, (0, 1)), a, MODULUS) for a in blocks], per_call=n, growth=("one a block ", 5))
        spread = [sorted({int(k) for k in rng.integers(1024, 2**32, n)}) for _ in range(2)]
        large = [large_of(rng, i64, ids, 1)[0] for ids in spread]
        small_first = [(one(i64, far), a) for a in large]
        yield Case(f"int64 gp({{0, 2^31}}, A), A {n:,} to 2^32", "id", i64.gp, small_first, per_call=n,
                   target=2, sibling=("{0, 5}", i64.gp, [(one(i64, low), a) for a in large]),
                   growth=("far ", 5))
        yield Case("int64 gp(A, {0, 2^31})", "id", i64.gp, [(a, b) for b, a in small_first], per_call=n,
                   target=1.3, sibling=("({0, 2^31}, A)", i64.gp, small_first))
        yield Case("int64 gp_rev({0, 2^31}, T, A, T)", "id", i64.gp_rev,
                   [(b, True, a, True) for b, a in small_first], per_call=n, target=2,
                   sibling=("gp", i64.gp, small_first))
        yield Case("int64 op_mod({1, 2, 3, 2^31}, A, 7)", "id", i64.op_mod,
                   [(one(i64, (1, 2, 3, 2**31)), a, 7) for a in large], per_call=n, target=2,
                   sibling=("{1, 2, 3, 5}", i64.op_mod, [(one(i64, (1, 2, 3, 5)), a, 7) for a in large]))
        steps = large_of(rng, f64, [4096 + 3 * i for i in range(n)], 2)
        float_first = [(one(f64, far), a) for a in steps]
        yield Case(f"float64 gp({{0, 2^31}}, A), A {n:,} steps of 3", "id", f64.gp, float_first, per_call=n,
                   target=2, sibling=("{0, 5}", f64.gp, [(one(f64, low), a) for a in steps]),
                   growth=("float64 far ", 5))
        yield Case("float64 gp(A, {0, 2^31})", "id", f64.gp, [(a, b) for b, a in float_first], per_call=n,
                   target=1.3, sibling=("({0, 2^31}, A)", f64.gp, float_first))


def with_modulus(items):
    return [(a, b, MODULUS) for a, b in items]


def ratio(value):
    return f"{value:.2f}x" if value < 10 else f"{value:.1f}x"


def matmul_columns(a, columns):
    return f64.product_matrix_gp(a, ALL16, ALL16) @ columns


def full_range_mvs(rng, count, ids):
    """count int64 multivectors on the given ids, coefficients drawn from the whole int64 range."""
    return [filled(i64, dict(zip(ids, rng.integers(-2**63, 2**63, len(ids), dtype=np.int64).tolist())))
            for _ in range(count)]


def invertible_pairs(rng, count, blades, modulus):
    """count pairs (int64 multivector, float64 one of the same blades and values), each invertible:
    the int64 one modulo the modulus, the float64 one in its algebra. blades: a list of ids, or an int:
    that many random ids of 0..15."""
    result = []
    while len(result) < count:
        ids = sorted(rng.choice(16, blades, replace=False).tolist()) if isinstance(blades, int) else blades
        values = rng.integers(-100, 101, len(ids)).tolist()
        a = filled(i64, dict(zip(ids, values)))
        b = filled(f64, {k: float(v) for k, v in zip(ids, values)})
        try:
            i64.inv(a, modulus)
            f64.inv(b)
        except RuntimeError:
            continue
        result.append((a, b))
    return result


def set_all(mv, keys, values):
    """The Python loop of DynMV.set over the ids in the given order."""
    put = mv.set
    for k, v in zip(keys, values):
        put(k, v)


def fill_operands(rng, n, count):
    """count sets of n distinct random ids beyond the algebra with int64 values, each as
    (ids in random order, their values, ids ascending, their values)."""
    result = []
    for _ in range(count):
        keys = (i64.ALGEBRA_DIM + rng.choice(50 * n, n, replace=False)).tolist()
        values = rng.integers(-100, 101, n).tolist()
        ascending = sorted(zip(keys, values))
        result.append((keys, values, [k for k, _ in ascending], [v for _, v in ascending]))
    return result


def each_pass(operand_sets, arguments):
    """The items of one pass: arguments(operands) on a new DynMV, for the operand sets in turn."""
    cycle = itertools.cycle(operand_sets)
    return lambda: [(i64.DynMV(), *arguments(next(cycle)))]


def cases(rng):
    """The Case tuples, in the order of the table."""
    vectors = [1, 2, 4, 8]
    yield from (
        Case(f"vector {name} (float64, grade 1)", "call", fn, pairs(rng, f64, PAIRS, vectors))
        for name, fn in (("gp", f64.gp), ("op", f64.op), ("ip", f64.ip))
    )
    dense = pairs(rng, f64, PAIRS, ALL16)
    yield Case("dense 4-D gp (16 x 16 blades)", "call", f64.gp, dense, target=4)
    yield Case("dense 4-D op", "call", f64.op, dense)
    yield Case("dense 4-D ip", "call", f64.ip, dense)
    vp_items = list(zip(rotors(rng, PAIRS), random_mvs(rng, f64, PAIRS, vectors)))
    yield Case("vp of a rotor on a vector", "call", f64.vp, vp_items)
    yield Case("dense 4-D inv", "call", f64.inv, [(a,) for a, _ in dense], target=15)
    small_int = pairs(rng, i64, PAIRS, 32)
    yield Case("10-D int64 gp, 32 x 32 random blades", "call", i64.gp, small_int, target=30)
    yield Case(f"10-D int64 gp_mod {MODULUS}, 32 x 32", "call", i64.gp_mod, with_modulus(small_int), target=2,
               sibling=("gp", i64.gp, small_int))
    large_int = pairs(rng, i64, 12, 1024)
    yield Case(f"10-D int64 gp_mod {MODULUS}, 1024 x 1024", "call", i64.gp_mod, with_modulus(large_int),
               target=2, sibling=("gp", i64.gp, large_int))
    columns = [np.ascontiguousarray(f64.to_matrix_batch(random_mvs(rng, f64, COLUMNS, ALL16), ALL16))
               for _ in range(4)]
    matmul_items = list(zip(random_mvs(rng, f64, 4, ALL16), columns))
    yield Case("product_matrix_gp + matmul, 10,000 columns", "column", matmul_columns, matmul_items,
               per_call=COLUMNS)
    # Repeated: one multivector 10,000 times in the list.
    stacks = [(random_mvs(rng, f64, COLUMNS, ALL16), ALL16, ALL16) for _ in range(3)]
    one = [([stacks[0][0][0]] * COLUMNS, ALL16, ALL16)] * len(stacks)
    yield Case("product_matrix_array_gp, 10,000 dense", "mv", f64.product_matrix_array_gp, stacks, one,
               COLUMNS, 3)
    for n in BEYOND:
        yield Case(f"gp of {n:,} ids beyond the algebra, 1 + e13", "id", f64.gp, beyond_operands(rng, f64, n, 2),
                   per_call=n, growth=("", 5))
    # 1 + e13 on the left: its second blade meets the ids again, below the ones already summed.
    for n in BEYOND:
        beyond = [(b, a) for a, b in beyond_operands(rng, i64, n, 2)]
        yield Case(f"int64 gp_mod of 1 + e13 and {n:,} ids beyond", "id", i64.gp_mod, with_modulus(beyond),
                   per_call=n, target=2, sibling=("gp", i64.gp, beyond), growth=("gp_mod ", 5))

    full = [(a,) for a in full_range_mvs(rng, 12, ALL1024)]
    yield Case(f"int64 reduce mod {MODULUS}, 1024 blades, full range", "call", i64.reduce,
               [(a, MODULUS) for a, in full], target=1.5, sibling=("neg", i64.neg, full))
    n = BEYOND[0]
    far = [tuple(full_range_mvs(rng, 1, (i64.ALGEBRA_DIM + rng.choice(50 * n, n, replace=False)).tolist()))
           for _ in range(2)]
    yield Case(f"int64 reduce mod 2^31-1, {n:,} ids beyond", "id", i64.reduce, [(a, PRIME31) for a, in far],
               per_call=n, target=1.5, sibling=("neg", i64.neg, far))
    for label, blades in (("dense 16 (blades 0..15)", ALL16), ("8 of blades 0..15", 8)):
        for modulus, modulus_label in ((MODULUS, str(MODULUS)), (PRIME31, "2^31-1")):
            both = invertible_pairs(rng, PAIRS, blades, modulus)
            yield Case(f"int64 inv mod {modulus_label}, {label}", "call", i64.inv, [(a, modulus) for a, _ in both],
                       target=3, sibling=("float64 inv", f64.inv, [(b,) for _, b in both]))
    batches = [random_mvs(rng, i64, 64, ALL1024) for _ in range(4)]
    arrays = [i64.to_matrix_batch(mvs, ALL1024) for mvs in batches]
    yield Case("to_matrix_batch, 64 x 1024 dense int64", "mv", i64.to_matrix_batch,
               [(mvs, ALL1024) for mvs in batches], per_call=64, target=2,
               sibling=("from_matrix_batch", i64.from_matrix_batch, [(a, ALL1024) for a in arrays]))
    large = FILL[1]
    fills = fill_operands(rng, large, 2)

    def beside_ascending():  # the sibling's passes take the operand sets in the case's turn
        return ("set() ascending", set_all, each_pass(fills, lambda o: (o[2], o[3])))

    yield Case(f"from_dict of {large:,} ids beyond, random order", "id", i64.DynMV.from_dict,
               each_pass(fills, lambda o: (dict(zip(o[0], o[1])),)), per_call=large, target=1,
               sibling=beside_ascending(), budget=FILL_BUDGET)
    yield Case(f"set() of {large:,} ids beyond, descending", "id", set_all,
               each_pass(fills, lambda o: (o[2][::-1], o[3][::-1])), per_call=large, target=10,
               sibling=beside_ascending(), budget=FILL_BUDGET)
    for n in FILL:
        yield Case(f"set() of {n:,} ids beyond, random order", "id", set_all,
                   each_pass(fill_operands(rng, n, 2), lambda o: (o[0], o[1])), per_call=n, growth=("set() ", 6),
                   budget=FILL_BUDGET)
    yield from path_cases(rng)
    # Both operand orders form the same pairs: each small operand on the left, then on the right
    # (the large operand's entries the outer loop) timed beside it.
    n = ORDERS
    for small in SMALL_BESIDE_LARGE:
        large_left = beyond_operands(rng, i64, n, 2, small)
        small_left = [(b, a) for a, b in large_left]
        for name, fn, modulus in (("gp", i64.gp, ()), ("op", i64.op, ()), ("gp_mod", i64.gp_mod, (MODULUS,))):
            tail = f", {MODULUS}" if modulus else ""
            small_first = [(*pair, *modulus) for pair in small_left]
            yield Case(f"int64 {name}({small}, A{tail}), A {n:,} beyond", "id", fn, small_first, per_call=n)
            yield Case(f"int64 {name}(A, {small}{tail})", "id", fn, [(*pair, *modulus) for pair in large_left],
                       per_call=n, target=1.3, sibling=(f"({small}, A)", fn, small_first))


def growth_rows(rows):
    """One row per kind of growth: the total time of the larger case over that of the smaller one."""
    kinds = {}
    for row in rows:
        if row["growth"]:
            kinds.setdefault(row["growth"], []).append(row)
    result = []
    for (kind, target), (small, large) in kinds.items():
        factor = large["per_call"] / small["per_call"]  # per-id figures: the total grows by this times their ratio
        label = f"{kind}growth {small['per_call']:,} -> {large['per_call']:,} ids (x{factor:g} ids)"
        repeated = (factor * large["repeated"] / small["repeated"]) if small["repeated"] else None
        result.append((label, factor * large["varied"] / small["varied"], repeated, target))
    return result


FAULT_PROBE = """
import resource, sys
sys.path.insert(0, {path!r})
import numpy as np
import mvx_dim10_sig0_int64 as i64
rng = np.random.default_rng({seed})
ids = i64.ALGEBRA_DIM + rng.choice(50 * {n}, {n}, replace=False)
large = i64.DynMV()
large.from_dict({{int(k): int(v) for k, v in zip(ids, rng.integers(-100, 101, {n}))}})
small = i64.DynMV()
small.from_dict({{0: 1, 1: 1}})
pages = i64.gp(large, small).blade_count() * 16 / resource.getpagesize()
before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
for _ in range({calls}):
    i64.gp(large, small)
print((resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / {calls}, pages)
"""


def fault_row(calls=100, target=5):
    """Minor page faults per call of a loop of gp(A, 1 + e1) in a fresh process, each result
    dropped, as a share of the pages of the result's entries (16 bytes each)."""
    code = FAULT_PROBE.format(path=os.path.dirname(i64.__file__), seed=SEED, n=ORDERS, calls=calls)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    faults, pages = map(float, out.split())
    share = 100 * faults / pages
    label = f"page faults, gp(A, 1 + e1) x {calls}, fresh process"
    return label, f"{faults:.1f} a call, {share:.1f}% of the result's {pages:.0f} pages", share <= target, target


def main():
    rng = np.random.default_rng(SEED)
    empties = [(f64.DynMV(), f64.DynMV()) for _ in range(PAIRS)]
    # A second of calls first, discarded: a core that was idle runs the first ones slower.
    median_ns(f64.gp, empties, budget=1.0, max_passes=10**6)
    floor_start = median_ns(f64.gp, empties)

    rows = []
    for case in cases(rng):
        budget = {"budget": case.budget} if case.budget else {}
        if case.sibling:
            label, *sibling = case.sibling
            varied, plain = paired_median_ns((case.fn, case.items), sibling, **budget)
            versus = varied / plain
        else:
            label, varied, versus = None, median_ns(case.fn, case.items, **budget), None
        if callable(case.items):
            repeated = None
        else:
            repeated = median_ns(case.fn, case.repeated or [case.items[0]] * len(case.items)) / case.per_call
        rows.append(dict(name=case.name, unit=case.unit, varied=varied / case.per_call, repeated=repeated,
                         target=case.target, versus=versus, sibling=label, per_call=case.per_call,
                         growth=case.growth))
    floor_end = median_ns(f64.gp, empties)
    floor = min(floor_start, floor_end)

    def bound(row):
        versus = f"vs {row['sibling']}" if row["sibling"] else ""
        limit = f"<= {row['target']:g}x" if row["target"] else ""
        return f"{versus} {limit}".strip()

    def missed(row):
        """'missed' where the row has a target and its figure (the ratio to the sibling, or else
        to the call floor) lies above it."""
        if not row["target"]:
            return ""
        figure = row["versus"] if row["sibling"] else row["varied"] / floor
        return "missed" if figure > row["target"] else ""

    width = max(12, *(len(bound(row)) for row in rows))
    print(f"call floor: gp of two empty DynMV, {floor:.0f} ns ({floor_start:.0f} ns at the start, "
          f"{floor_end:.0f} ns at the end)")
    print(f"{'case':50s} {'per':>6s} {'varied':>9s} {'(ns)':>11s} {'repeated':>9s} {'vs':>7s} "
          f"{'target':>{width}s}")
    for row in rows:
        repeated = ratio(row["repeated"] / floor) if row["repeated"] else ""
        line = (f"{row['name']:50s} {row['unit']:>6s} {ratio(row['varied'] / floor):>9s} {row['varied']:11.0f} "
                f"{repeated:>9s} {ratio(row['versus']) if row['versus'] else '':>7s} {bound(row):>{width}s} "
                f"{missed(row)}")
        print(line.rstrip())
    for name, varied, repeated, target in growth_rows(rows):
        line = (f"{name:50s} {'total':>6s} {ratio(varied):>9s} {'':11s} {ratio(repeated) if repeated else '':>9s} "
                f"{'':7s} {'<= %gx' % target:>{width}s} {'missed' if varied > target else ''}")
        print(line.rstrip())
    label, figure, met, target = fault_row()
    print(f"{label}: {figure} (<= {target}%){'' if met else ' missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
