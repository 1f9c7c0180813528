"""Memory running out while DynMV objects are made: MemoryError, never the end of the process.

Each trial runs in a process of its own, since a failure there ends the process. Two ways of
running out: an address-space limit, under which a loop makes DynMV objects (by the class, by a
Python subclass, as results of a function, as the first instance of a new subclass) and keeps them
until MemoryError, in a process that has thrown no C++ exception before, on the importing thread
or on a thread that has made one call into the module before the limit; and the interpreter's
allocator made to fail at exactly one allocation of one call, for every allocation the call makes
in turn. Afterwards the process makes DynMV objects again and computes with them.
"""

import json
import os
import subprocess
import sys

import pytest

from helpers import UNDER_ASAN, is_float_module

# What a trial makes, given the module, `a` = 2 e1 and a Python subclass of DynMV.
MAKERS = """
class Sub(module.DynMV):
    pass


a = module.DynMV()
a.set(1, 2)
latest = [None]


def first_instance():
    # Of a new class: it fills the binding library's cache of the class's bases.
    latest[0] = type("Fresh", (module.DynMV,), {})
    return latest[0]()


MAKERS = {
    "DynMV()": module.DynMV,
    "subclass()": Sub,
    "neg(a)": lambda: module.neg(a),
    "blade_factorize(a)": lambda: module.blade_factorize(a),  # a list of new DynMV
    "new subclass()": first_instance,
}


def made_afterwards():
    # An instance of the latest new class; the binding library refuses one of a class whose bases it
    # could not list, with RuntimeError.
    if latest[0] is not None:
        try:
            latest[0]()
        except RuntimeError:
            pass
    b = module.DynMV()
    b.set(1, 3)
    return module.gp(b, b).to_dict()
"""

LIMIT_SCRIPT = r"""
import importlib, resource, sys, threading

path, name, kind, headroom, first_call = sys.argv[1:]
sys.path.insert(0, path)
module = importlib.import_module(name)
""" + MAKERS + r"""
make = MAKERS[kind]


def address_space():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()


def run_out():
    held = [None] * 4_000_000
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + int(headroom), hard))
    try:
        for slot in range(len(held)):
            held[slot] = make()
    except MemoryError:
        outcome = "MemoryError"
    except RuntimeError as error:
        outcome = "RuntimeError " + str(error).partition("\n")[0]
    else:
        outcome = "memory never ran out"
    del held
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    return outcome


if not first_call:
    outcome = run_out()
else:
    # A thread of its own, which has made one call into the module before the limit and thrown nothing.
    found = []

    def work():
        eval(first_call)
        found.append(run_out())

    worker = threading.Thread(target=work)
    worker.start()
    worker.join()
    outcome = found[0] if found else "the worker thread ended without an outcome"
print(outcome, made_afterwards(), sep="; ")
"""

# Room left above the address space in use when the limit is set: a few sizes, each running out in
# a different allocation (the instance, its multivector, the binding library's instance registry,
# its cache of a new class's bases).
HEADROOMS = [300_000, 1 << 20, 3 << 20, 9 << 20, 27 << 20]


# How each kind of trial may end. Memory that runs out within one of the library's wrapping levels
# (blade_factorize's) gives the RuntimeError of that level, the text of std::bad_alloc first.
ENDINGS = {
    "DynMV()": {"MemoryError"},
    "subclass()": {"MemoryError"},
    "neg(a)": {"MemoryError"},
    "blade_factorize(a)": {"MemoryError", "RuntimeError std::bad_alloc"},
    "new subclass()": {"MemoryError"},
}


def nine(module):
    return "{0: 9.0}" if is_float_module(module) else "{0: 9}"


# The thread that runs out: the importing one, or one that has made one call into the module before
# (its code here), a method or a function.
THREADS = {
    "importing thread": "",
    "worker thread after a method": "a.get(1)",
    "worker thread after a function": "module.product_blade_mask_gp_a([1], [1])",
}


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer ends the process where an allocation fails")
@pytest.mark.parametrize("thread", THREADS)
@pytest.mark.parametrize("kind", ENDINGS)
def test_address_space_running_out(mvx, kind, thread):
    path = os.path.dirname(mvx.__file__)
    trials = {headroom: subprocess.Popen([sys.executable, "-c", LIMIT_SCRIPT, path, mvx.__name__, kind, str(headroom),
                                          THREADS[thread]], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
              for headroom in HEADROOMS}
    for headroom, trial in trials.items():
        out, err = trial.communicate(timeout=120)
        assert (trial.returncode, err) == (0, ""), headroom
        ending, _, afterwards = out.strip().partition("; ")
        assert ending in ENDINGS[kind] and afterwards == nine(mvx), (headroom, out)


INJECTION_SCRIPT = r"""
import importlib, json, sys
import _testcapi

path, name, other_name = sys.argv[1:]
sys.path.insert(0, path)
module = importlib.import_module(name)
other = importlib.import_module(other_name)
""" + MAKERS + r"""


class Both(module.DynMV, other.DynMV):
    pass  # its instances hold one multivector of each module: their layout is allocated apart


MAKERS["two-module subclass"] = lambda: Both.__new__(Both)

found = {}
for kind, make in MAKERS.items():
    outcomes = found[kind] = []
    failing = 0
    while "done" not in outcomes and failing < 1000:
        _testcapi.set_nomemory(failing, failing + 1)  # only allocation number `failing` fails
        try:
            make()
        except MemoryError:
            outcome = "MemoryError"
        except RuntimeError as error:
            outcome = f"RuntimeError {error}"
        else:
            outcome = "done"
        finally:
            _testcapi.remove_mem_hooks()
        if outcome not in outcomes:
            outcomes.append(outcome)
        failing += 1
print(json.dumps({"outcomes": found, "afterwards": made_afterwards()}))
"""

# The binding library's own words for a list or function object it could not allocate.
BINDING_LIBRARY_FAILURES = {
    "RuntimeError Could not allocate list object!",
    "RuntimeError cpp_function::cpp_function(): Could not allocate function object",
}


def test_each_allocation_failing_in_turn(mvx, f64, i64):
    other = i64 if mvx is f64 else f64
    run = subprocess.run([sys.executable, "-c", INJECTION_SCRIPT, os.path.dirname(mvx.__file__), mvx.__name__,
                          other.__name__], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    found = json.loads(run.stdout)
    assert found["afterwards"] == {"0": 9}
    assert list(found["outcomes"]) == [
        "DynMV()", "subclass()", "neg(a)", "blade_factorize(a)", "new subclass()", "two-module subclass"]
    for kind, outcomes in found["outcomes"].items():
        # Every call meets at least one failed allocation, and succeeds once none fails.
        assert {"MemoryError", "done"} <= set(outcomes), kind
        assert set(outcomes) - {"MemoryError", "done"} <= BINDING_LIBRARY_FAILURES, kind
