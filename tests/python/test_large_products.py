"""Products of a small operand with a large one beyond the algebra.

Both operand orders form the same pairs; the results must follow the definition term by term in
either order, and a loop of such products must not make the process fault its memory in again on
every call (memory freed just before it is allocated anew goes back to the kernel).
"""

import os
import subprocess
import sys

import numpy as np
import pytest

from helpers import UNDER_ASAN, is_float_module


def reordering_negates(l, r, dim):
    """True when e_l e_r = -e_(l ^ r): the pairs of a bit of l above a bit of r (low D bits)."""
    l &= (1 << dim) - 1
    r &= (1 << dim) - 1
    return sum(bin(l >> (j + 1)).count("1") for j in range(dim) if r >> j & 1) % 2 == 1


PAIRS = {
    "gp": lambda l, r: True,
    "op": lambda l, r: l & r == 0,
    "ip": lambda l, r: l != 0 and r != 0 and (l & r in (l, r)),
}


def reference(module, name, a, b):
    """The product by its definition, pruned: every admitted pair's signed term, summed."""
    dim = module.VECTOR_SPACE_DIM
    out = {}
    for l, x in a.items():
        for r, y in b.items():
            if PAIRS[name](l, r):
                term = -x * y if reordering_negates(l, r, dim) else x * y
                out[l ^ r] = out.get(l ^ r, 0) + term
    return {k: v for k, v in sorted(out.items()) if v != 0}


def filled(module, coeffs):
    mv = module.DynMV()
    mv.from_dict({k: float(v) if is_float_module(module) else v for k, v in coeffs.items()})
    return mv


SMALL = {"1 + e1": {0: 1, 1: 2}, "1 + e13": {0: 3, 5: -1}, "e1 + e2 + e12": {1: 1, 2: -2, 3: 5},
         "every id below 1024": None,
         # Blades anywhere in the id range: each far one a group of its own.
         "{0, 2^31}": {0: 2, 2**31: -3}, "{1, 2, 3, 2^31 + 5}": {1: 1, 2: 4, 3: -2, 2**31 + 5: 3},
         "{1, 2^12 + 6, 2^31}": {1: -1, 2**12 + 6: 2, 2**31: 5}, "{2^31, 2^31 + 1}": {2**31: 1, 2**31 + 1: -4}}


def large_ids(rng, kind):
    if kind == "steps of 3 from 4096":
        return [4096 + 3 * i for i in range(3000)]
    if kind == "one per block":
        return [4096 + 1024 * i + int(rng.integers(1024)) for i in range(1500)]
    if kind == "random":
        return sorted({int(k) for k in rng.integers(1024, 2**32, 2000)})
    if kind == "steps of 3, every other with 2^31":
        return sorted(4096 + 3 * i + (2**31 if i % 2 else 0) for i in range(3000))
    # Ids below the algebra among them, and blocks of adjacent ids.
    return sorted({int(k) for k in rng.integers(0, 1024, 40)} | set(range(5000, 6200)) | {2**32 - 1})


@pytest.mark.parametrize("small", list(SMALL))
@pytest.mark.parametrize("kind", ["steps of 3 from 4096", "one per block", "random", "mixed",
                                  "steps of 3, every other with 2^31"])
@pytest.mark.parametrize("name", list(PAIRS))
def test_both_orders_follow_the_definition(mvx, small, kind, name):
    rng = np.random.default_rng(len(small) * 31 + len(kind))
    coeffs = SMALL[small] or {k: int(rng.integers(-3, 4)) or 1 for k in range(min(1024, 4 * mvx.ALGEBRA_DIM))}
    ids = large_ids(rng, kind)
    if SMALL[small] is None:  # a dense small operand: fewer large entries keep the reference quick
        ids = ids[::15]
    large = {k: int(rng.integers(-9, 10)) or 1 for k in ids}
    s, big = filled(mvx, coeffs), filled(mvx, large)
    product = getattr(mvx, name)
    assert product(s, big).to_dict() == reference(mvx, name, coeffs, large)
    assert product(big, s).to_dict() == reference(mvx, name, large, coeffs)


@pytest.mark.parametrize("flags", [(True, False), (False, True), (True, True)])
@pytest.mark.parametrize("name", ["gp", "op", "ip"])
def test_involution_forms_follow_their_rule(mvx, name, flags):
    # One flag: the product with that operand involuted. Both: the involution of P(b, a), which is
    # P(J(a), J(b)) within the algebra; beyond it the reverse counts bits that the reordering sign
    # does not.
    rng = np.random.default_rng(7)
    s = filled(mvx, {0: 2, 5: -1, 7: 3})
    big = filled(mvx, {4096 + 3 * i: int(rng.integers(-9, 10)) or 1 for i in range(3000)})
    product = getattr(mvx, name)
    for a, b in ((s, big), (big, s)):
        for kind in ("rev", "conj"):
            involution = getattr(mvx, kind)
            if all(flags):
                expected = involution(product(b, a))
            else:
                expected = product(*(involution(x) if flag else x for x, flag in zip((a, b), flags)))
            assert getattr(mvx, f"{name}_{kind}")(a, flags[0], b, flags[1]).to_dict() == expected.to_dict()


def test_modular_product_in_both_orders_is_the_reduced_product(i64):
    rng = np.random.default_rng(11)
    big = filled(i64, {4096 + 3 * i + (2**31 if i % 3 == 0 else 0): int(rng.integers(-10**6, 10**6))
                       for i in range(3000)})
    for small in ({0: 5, 1: -7, 3: 2}, {0: 5, 2**31: -7}, {1: 4, 2**12 + 6: -1, 2**31: 9}):
        s = filled(i64, small)
        for a, b in ((s, big), (big, s)):
            for m in (2, 7, 97, 2**31 - 1):
                assert i64.gp_mod(a, b, m).to_dict() == i64.reduce(i64.gp(a, b), m).to_dict()


FAULTS = r"""
import resource, sys
import {module} as m
exec({prelude!r})
one = 1.0 if m.__name__.endswith("float64") else 1
large = m.DynMV()
large.from_dict({{4096 + 3 * i: one * (1 + i % 7) for i in range(40000)}})
small = m.DynMV()
small.from_dict({{0: one, {blade}: one}})
f = {call}
x, y = (small, large) if {small_left} else (large, small)
pages = f(x, y).blade_count() * 16 / resource.getpagesize()
before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
for _ in range(50):
    f(x, y)
print((resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / 50 / pages)
"""

CALLS = {"gp": "m.gp", "op": "m.op", "gp_rev with both flags": "lambda a, b: m.gp_rev(a, True, b, True)",
         "gp_mod": "lambda a, b: m.gp_mod(a, b, 7)"}
PRELUDES = {"nothing": "", "3 MB freed": "freed = bytearray(3_000_000); del freed",
            "small objects, every other freed": "kept = [bytearray(100) for _ in range(100_000)]; del kept[::2]"}


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's allocator keeps freed memory in quarantine")
@pytest.mark.parametrize("call, blade, prelude", [
    ("gp", 1, "nothing"), ("gp", 5, "nothing"), ("gp", 1, "3 MB freed"), ("gp", 1, "small objects, every other freed"),
    ("op", 5, "nothing"), ("gp_rev with both flags", 1, "nothing"), ("gp_mod", 1, "nothing"),
    ("gp_mod", 5, "3 MB freed"), ("gp", 2**31, "nothing"), ("gp_mod", 2**31, "nothing"),
    ("gp_rev with both flags", 2**31, "small objects, every other freed")])
@pytest.mark.parametrize("small_left", [True, False])
def test_a_loop_of_products_does_not_fault_its_memory_in_again(mvx, call, blade, prelude, small_left):
    if call == "gp_mod" and is_float_module(mvx):
        pytest.skip("the float64 module has no modular product")
    code = FAULTS.format(module=mvx.__name__, prelude=PRELUDES[prelude], blade=blade, call=CALLS[call],
                         small_left=small_left)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
    assert float(out.stdout) <= 0.05


ROOM = r"""
import resource
import {module} as m
one = 1.0 if m.__name__.endswith("float64") else 1
# The odd ids below 1024 with two odd ids in each of 200,000 blocks: no pair is disjoint.
small = m.DynMV()
small.from_dict({{k: one for k in range(1, 1024, 2)}})
large = m.DynMV()
large.from_dict({{(b << 10) | k: one for b in range(4, 200_004) for k in (1, 3)}})
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), resource.RLIM_INFINITY))
print(m.op(small, large).blade_count(), m.op(large, small).blade_count())
"""


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's runtime maps its own shadow memory")
def test_an_empty_product_needs_no_room_beyond_its_operands(mvx):
    # The room a result reserves is an estimate: where memory for it is not to be had, the
    # product goes on without it (here the result is empty, whatever its bound).
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", ROOM.format(module=mvx.__name__)], capture_output=True, text=True,
                         env=env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["0", "0"]
