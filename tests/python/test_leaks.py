"""No leaks: every function and DynMV method, called many times on success
and failure paths, leaves the process's memory where it was.

The calls come from the signature lines, like the robustness test: one call
with a plain valid value for every argument, and one more for each argument
and each alternative value of its kind (empty lists, zero and out-of-range
multivectors, None, wrong types, bad arrays, unknown names), so that library
errors thrown through their wrapping levels, the None refusal and the
binding library's TypeError are all repeated.

Three measures: the resident set size from /proc/self/statm over all calls
(skipped under AddressSanitizer, whose quarantine grows it), the bytes that
malloc has handed out around each function's calls (catches C++ leaks per
function; glibc only), and tracemalloc around each function's calls (Python
objects that are never released).
"""

import ctypes
import ctypes.util
import gc
import resource
import tracemalloc

import numpy as np
import pytest

from callables import MODULES, public_callables
from helpers import UNDER_ASAN

# Each call is repeated REPEATS times after a warm-up; a leak of the
# smallest block (malloc's 32 bytes, a Python object's 16) on that path then
# leaves more than the limit behind.
REPEATS = 100
RSS_LIMIT = 8 << 20  # bytes the resident set may grow over all calls
HEAP_LIMIT = 2 << 10  # bytes malloc may hold more after one call's repeats
PY_LIMIT = 1 << 10  # bytes of Python objects one call's repeats may leave


# --------------------------------------------------------------------------
# Calls of every function


def _menus(module):
    """For each argument kind: a plain valid value, then alternatives."""
    dim = module.ALGEBRA_DIM
    float_module = module.__name__.endswith("float64")
    other = next(m for m in MODULES if m is not module)

    def mv(entries, mod=module):
        value = mod.DynMV()
        for blade, coefficient in entries.items():
            value.set(blade, float(coefficient) if float_module and mod is module else coefficient)
        return value

    def array(rows, cols):
        return np.arange(1, rows * cols + 1, dtype=np.float64 if float_module else np.int64).reshape(rows, cols)

    plain = array(4, 2)
    readonly = array(4, 2)
    readonly.flags.writeable = False
    vector, bivector = mv({1: 2, 2: 1}), mv({3: 1})
    return {
        "mv": [
            vector,
            bivector,
            mv({0: 1, 3: 2, 5: -1, 6: 1}),
            mv({}),  # zero: blade inverses and factorizations fail
            mv({1: 1e-13 if float_module else 0}),
            mv({dim + 1: 1}),  # a blade beyond the algebra
            None,
            mv({1: 1}, other),
            1,
        ],
        "mvs": [[vector, bivector], [], [vector, None], [vector, 1], None],
        "int": [1, 0, 2, 7, 2**32 - 1, dim, -1, 1.5],
        "float": [2.0, 0.0, float("nan"), float("inf"), "x"],
        "flag": [True, False, None, "x"],
        "name": ["id", "rev", "conj", "gp", "ip", "op", "bogus", 1],
        "ids": [[0, 1, 2, 3], [], [3, 1, 1], [dim - 1, dim], [2**32 - 1], ["x"], "15"],
        "array": [plain, np.zeros((0, 0)), plain[:, 0], plain[..., None], np.asfortranarray(plain), plain[::2], readonly, "abc"],
        "mapping": [{0: 1, 3: 2}, {}, {2**32 - 1: 1}, {-1: 1}, [1, 2]],
    }


def _cases(target, menus):
    """(self, args) of the calls that a function is checked with."""
    has_self = target.method and target.name != "__init__"
    kinds = (["mv"] if has_self else []) + [target.kind(p) for p in target.params]
    base = [menus[kind][0] for kind in kinds]
    cases = [base, base + [1]]  # the second has one argument too many
    for i, kind in enumerate(kinds):
        cases += [base[:i] + [value] + base[i + 1 :] for value in menus[kind][1:]]
    fn = target.target()
    return [(fn, tuple(case)) for case in cases]


def _calls_by_function(module):
    shared = _menus(module)
    # Methods that change their object get objects of their own.
    return [
        (target.label, _cases(target, _menus(module) if target.changes_self else shared))
        for target in public_callables(module)
    ]


def _run(fn, args, repeats):
    """Calls fn(*args) repeatedly; returns how the call ended."""
    for _ in range(repeats):
        try:
            fn(*args)
            outcome = "ok"
        except (TypeError, ValueError, RuntimeError) as error:
            outcome = type(error).__name__ if str(error) else "None refused"
            if type(error) is RuntimeError and "\n" in str(error):
                outcome = "wrapped library error"
    return outcome


def _growth(fn, args, meter, collect=False):
    if collect:  # garbage in reference cycles is no leak
        gc.collect()
    before = meter()
    outcome = _run(fn, args, REPEATS)
    if collect:
        gc.collect()
    return meter() - before, outcome


def _growth_per_call(calls, meter, limit):
    """Runs every call REPEATS times after as many for warm-up (NumPy support,
    caches, the interpreter's free lists fill up); lists the calls after which
    the meter grew by more than the limit in every one of up to four blocks."""
    grown = []
    for label, cases in calls:
        for i, (fn, args) in enumerate(cases):
            _run(fn, args, REPEATS)
            growth, outcome = _growth(fn, args, meter)
            # A leak grows in every block; a one-off (a cache or free list filling
            # late, which the slower sanitizer build shows more often) does not. The
            # interpreter's own caches on the TypeError path fill for some 500 calls
            # (some 25 KiB, with the earlier modules as well), so up to eight blocks.
            for _ in range(7):
                if growth <= limit:
                    break
                growth = min(growth, _growth(fn, args, meter, collect=True)[0])
            if growth > limit:
                grown.append(f"{label} case {i} ({outcome}, {args!r}): {growth} bytes after {REPEATS} calls")
    return "\n".join(grown)


# --------------------------------------------------------------------------
# Memory measures


def _rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


class _MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")
    ]


def _heap_meter():
    """Bytes currently allocated through malloc, or None where unknown."""
    if UNDER_ASAN:
        return None
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    mallinfo2 = getattr(libc, "mallinfo2", None)
    if mallinfo2 is None:
        return None
    mallinfo2.restype = _MallInfo2

    def meter():
        info = mallinfo2()
        return info.uordblks + info.hblkhd

    return meter


@pytest.fixture(params=MODULES, ids=lambda m: m.__name__, scope="module")
def calls(request):
    return _calls_by_function(request.param)


def test_calls_reach_success_and_every_failure_path(calls):
    outcomes = {_run(fn, args, 1) for _, cases in calls for fn, args in cases}
    assert outcomes >= {"ok", "TypeError", "ValueError", "None refused", "wrapped library error"}


def test_native_memory_does_not_grow(calls):
    meter = _heap_meter()
    if meter is None and UNDER_ASAN:
        pytest.skip("the resident set and malloc's counts are not meaningful under AddressSanitizer")
    for _, cases in calls:
        for fn, args in cases:
            _run(fn, args, REPEATS)
    rss_before = _rss()
    grown = _growth_per_call(calls, meter or (lambda: 0), HEAP_LIMIT)
    rss_growth = _rss() - rss_before
    assert not grown, "malloc'ed memory grew:\n" + grown
    assert rss_growth < RSS_LIMIT, f"resident set grew by {rss_growth} bytes"


def test_python_objects_are_released(calls):
    gc.collect()
    tracemalloc.start()
    try:
        grown = _growth_per_call(calls, lambda: tracemalloc.get_traced_memory()[0], PY_LIMIT)
    finally:
        tracemalloc.stop()
    assert not grown, "Python objects were left behind:\n" + grown
