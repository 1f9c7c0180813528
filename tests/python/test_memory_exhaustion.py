"""Memory running out while DynMV objects are made: MemoryError, never the end of the process.

Each trial runs in a process of its own, since a failure there ends the process. Three ways of
running out: an address-space limit, under which a loop makes DynMV objects (by the class, by a
Python subclass, as results of a function, as the first instance of a new subclass) and keeps them
until MemoryError, in a process that has thrown no C++ exception before, on the importing thread
or on a thread that has made one call into the module before the limit; the interpreter's
allocator made to fail at exactly one allocation of one call, for every allocation the call makes
in turn; and the C++ operator new made to fail at exactly one allocation of one call, in a process
per allocation, for every allocation the call makes in turn, on the main thread and on a worker.
Afterwards the process makes DynMV objects again and computes with them.
"""

import json
import os
import shutil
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
    pass  # a class of both modules' DynMV, whose first instance fills its list of bases and is refused


MAKERS["two-module subclass"] = lambda: Both.__new__(Both)

found = {}
for kind, make in MAKERS.items():
    outcomes = found[kind] = []
    failing = 0
    while not {"done", "TypeError"} & set(outcomes) and failing < 1000:
        _testcapi.set_nomemory(failing, failing + 1)  # only allocation number `failing` fails
        try:
            make()
        except MemoryError:
            outcome = "MemoryError"
        except RuntimeError as error:
            outcome = f"RuntimeError {error}"
        except TypeError:
            outcome = "TypeError"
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
        # Every call meets at least one failed allocation, and succeeds once none fails; the class of
        # both modules makes no instance.
        end = "TypeError" if kind == "two-module subclass" else "done"
        assert {"MemoryError", end} <= set(outcomes), kind
        assert set(outcomes) - {"MemoryError", end} <= BINDING_LIBRARY_FAILURES, kind


FAILING_NEW_SCRIPT = r"""
import ctypes, importlib, json, sys, threading

library, path, name, call, failing, thread = sys.argv[1:]
if "matrix" in call:
    # Opened before anything fails: NumPy's own library allocates in its static initialisers, which an
    # exception leaves through the loader, with the loader's lock held.
    import numpy
sys.path.insert(0, path)
module = importlib.import_module(name)
failing_new = ctypes.CDLL(library)
failing_new.failing_new_disarm.restype = ctypes.c_long


class Sub(module.DynMV):
    pass


a = module.DynMV()
a.from_dict({1: 2, 2: 3})
b = module.DynMV()
b.set(1, 1)
e1 = module.DynMV()
e1.set(1, 2)
found = []


def trial():
    failing_new.failing_new_arm(int(failing))
    try:
        outcome = ["result", eval(call)]
    except Exception as error:
        outcome = [type(error).__name__, str(error).partition("\n")[0]]
    found.append({"outcome": outcome, "allocations": failing_new.failing_new_disarm()})


if thread == "main thread":
    trial()
else:
    worker = threading.Thread(target=trial)  # a thread that has not entered the module before
    worker.start()
    worker.join()
print(json.dumps(found[0]))
"""

# Calls and their outcome when no allocation fails: ["result", the value] or [the exception, the first
# line of its text], a prefix of it. Where a wrapping level of the library catches the failure, the
# outcome is its RuntimeError, the text of std::bad_alloc first.
CPP_CALLS = {
    "DynMV()": ("module.DynMV().to_dict()", ["result", {}]),
    "subclass()": ("Sub().to_dict()", ["result", {}]),
    "first instance of a new subclass": ("type('Fresh', (module.DynMV,), {})().to_dict()", ["result", {}]),
    "set": ("b.set(3, 1)", ["result", None]),
    "to_dict": ("a.to_dict()", ["result", {"1": 2, "2": 3}]),
    "from_dict": ("b.from_dict({1: 2, 4: 3})", ["result", None]),
    "gp": ("module.gp(a, b).to_dict()", ["result", {"0": 2, "3": -3}]),
    "blade_factorize": ("[factor.to_dict() for factor in module.blade_factorize(e1)]", ["result", [{"1": 1}]]),
    "to_matrix": ("module.to_matrix(a, [1, 2]).tolist()", ["result", [[2], [3]]]),
    "blade_inverse of 0": ("module.blade_inverse(module.DynMV())", ["RuntimeError", "InverseBlade, line "]),
}
WRAPPED = {"blade_factorize", "to_matrix", "blade_inverse of 0"}

# Arguments that do not convert: the dispatcher builds the text of its TypeError outside its try.
CPP_CALLS_REFUSED = {
    "gp(a, 1)": ("module.gp(a, 1)", ["TypeError", "gp(): incompatible function arguments"]),
    "gp(a)": ("module.gp(a)", ["TypeError", "gp(): incompatible function arguments"]),
    "gp(a, c=b)": ("module.gp(a, c=b)", ["TypeError", "gp(): incompatible function arguments"]),
    "get(1.0)": ("a.get(1.0)", ["TypeError", "get(): incompatible function arguments"]),
    "from_dict([1])": ("b.from_dict([1])", ["TypeError", "from_dict(): incompatible function arguments"]),
    "DynMV(1)": ("module.DynMV(1)", ["TypeError", "__init__(): incompatible constructor arguments"]),
}


@pytest.fixture(scope="session")
def failing_new(tmp_path_factory):
    """The shared library of failing_new.cpp, built for this run."""
    compiler = shutil.which(os.environ.get("CXX", "c++"))
    if compiler is None:
        pytest.skip("no C++ compiler")
    library = tmp_path_factory.mktemp("failing_new") / "libfailing_new.so"
    source = os.path.join(os.path.dirname(__file__), "failing_new.cpp")
    subprocess.run([compiler, "-std=c++17", "-O1", "-shared", "-fPIC", source, "-o", str(library)], check=True,
                   capture_output=True, timeout=300)
    return str(library)


def fail_each_allocation(module, library, call, thread):
    """The outcome of `call` with its allocation n failing, in a process of its own, for n = 0, 1, ...
    up to the first n beyond the call's allocations; the last outcome is that of no failure."""
    env = dict(os.environ, LD_PRELOAD=library)
    outcomes = []
    while not outcomes or outcomes[-1]["allocations"] >= len(outcomes):
        start = len(outcomes)
        trials = [subprocess.Popen([sys.executable, "-c", FAILING_NEW_SCRIPT, library, os.path.dirname(module.__file__),
                                    module.__name__, call, str(n), thread], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True) for n in range(start, start + 3)]
        for n, trial in enumerate(trials, start):
            out, err = trial.communicate(timeout=60)
            # An abort, or the exception's text on the way to it, fails here.
            assert (trial.returncode, err) == (0, ""), (call, thread, n)
            if not outcomes or outcomes[-1]["allocations"] >= len(outcomes):
                outcomes.append(json.loads(out))
        assert len(outcomes) < 200, call
    return [found["outcome"] for found in outcomes]


def matches(outcome, expected):
    if expected[0] == "result" or outcome[0] != expected[0]:
        return outcome == expected
    return outcome[1].startswith(expected[1])


def check_sweep(outcomes, expected, wrapped=False):
    *failed, last = outcomes
    assert matches(last, expected), last
    assert ["MemoryError", "std::bad_alloc"] in failed  # the call allocates
    allowed = [["MemoryError", "std::bad_alloc"], *([["RuntimeError", "std::bad_alloc"]] if wrapped else [])]
    assert [outcome for outcome in failed if outcome not in allowed and not matches(outcome, expected)] == []


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer's runtime has an operator new of its own")
@pytest.mark.parametrize("thread", ["main thread", "worker thread"])
@pytest.mark.parametrize("call", CPP_CALLS)
def test_each_cpp_allocation_of_a_call_failing_in_turn(mvx, failing_new, call, thread):
    code, expected = CPP_CALLS[call]
    check_sweep(fail_each_allocation(mvx, failing_new, code, thread), expected, call in WRAPPED)


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer's runtime has an operator new of its own")
@pytest.mark.parametrize("thread", ["main thread", "worker thread"])
@pytest.mark.parametrize("call", CPP_CALLS_REFUSED)
def test_each_cpp_allocation_failing_in_turn_on_the_type_error_path(mvx, failing_new, call, thread):
    # std::bad_alloc left the dispatcher through the interpreter's frames and ended the process.
    code, expected = CPP_CALLS_REFUSED[call]
    check_sweep(fail_each_allocation(mvx, failing_new, code, thread), expected)
