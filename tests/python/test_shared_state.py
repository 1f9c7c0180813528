"""What the modules leave of the binding library's objects that every pybind11 module of the process shares.

Every pybind11 module built with the same binding library shares one metaclass for its classes. The
modules used to give it an `mro` of their own and make it immutable, so that another project's
pybind11 classes could no longer take class attributes on their metaclass or have their metaclass
replaced. Importing both modules now leaves the metaclass as the binding library makes it: checked
against a small pybind11 module of another name, built here, imported first.
"""

import json
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

IMMUTABLE_TYPE = 1 << 8  # Py_TPFLAGS_IMMUTABLETYPE

PROBE_SOURCE = r"""
#include <pybind11/pybind11.h>

struct Thing {};

PYBIND11_MODULE(mvx_probe, m) { pybind11::class_<Thing>(m, "Thing").def(pybind11::init<>()); }
"""

PROBE_SCRIPT = r"""
import importlib, json, sys

probe_path, path, *names = sys.argv[1:]
sys.path[:0] = [probe_path, path]
import mvx_probe

metaclass = type(mvx_probe.Thing)
entries, flags = dict(vars(metaclass)), metaclass.__flags__
modules = [importlib.import_module(name) for name in names]
found = {
    "shared": all(type(module.DynMV) is metaclass for module in modules),
    "entries kept": vars(metaclass).keys() == entries.keys()
                    and all(vars(metaclass)[name] is entry for name, entry in entries.items()),
    "flags kept": metaclass.__flags__ == flags,
}

# What another project does with its classes and their metaclass.
def succeeded(step):
    try:
        step()
    except TypeError:
        return False
    return True


found["attribute set"] = succeeded(lambda: setattr(metaclass, "note", 1)) and mvx_probe.Thing.note == 1
if found["attribute set"]:
    del metaclass.note


class Derived(mvx_probe.Thing):
    pass


class Meta(metaclass):
    pass


found["metaclass replaced"] = succeeded(lambda: setattr(Derived, "__class__", Meta)) and type(Derived) is Meta
found["instance made"] = type(Derived()) is Derived
print(json.dumps(found))
"""


@pytest.fixture(scope="session")
def probe(tmp_path_factory):
    """The directory of a pybind11 module `mvx_probe` with one class `Thing`, built with this binding
    library."""
    pybind11 = pytest.importorskip("pybind11")
    compiler = shutil.which(os.environ.get("CXX", "c++"))
    if compiler is None:
        pytest.skip("no C++ compiler")
    directory = tmp_path_factory.mktemp("probe")
    source = directory / "probe.cpp"
    source.write_text(PROBE_SOURCE)
    target = directory / ("mvx_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run([compiler, "-std=c++17", "-O0", "-shared", "-fPIC", "-fvisibility=hidden",
                    "-I" + sysconfig.get_paths()["include"], "-I" + pybind11.get_include(), str(source),
                    "-o", str(target)], check=True, capture_output=True, timeout=300)
    return directory


def test_importing_both_modules_leaves_the_metaclass_as_it_was(probe, f64, i64):
    run = subprocess.run([sys.executable, "-c", PROBE_SCRIPT, str(probe), os.path.dirname(f64.__file__),
                          f64.__name__, i64.__name__], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, "")
    found = json.loads(run.stdout)
    if not found.pop("shared"):
        pytest.skip("the probe does not share the modules' binding-library state")
    assert found == {"entries kept": True, "flags kept": True, "attribute set": True, "metaclass replaced": True,
                     "instance made": True}


def test_the_metaclass_has_no_entries_of_the_modules(mvx):
    metaclass = type(mvx.DynMV)
    assert "mro" not in vars(metaclass)
    assert not metaclass.__flags__ & IMMUTABLE_TYPE
    assert "__class__" not in vars(mvx.DynMV)
