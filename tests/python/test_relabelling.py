"""Assigning `__class__` or `__bases__`: a DynMV's multivector is read only by the module that made it.

The binding library lays an object's value slots out once, when the object is made, by the
registered bases of its class, and finds them later by those of whatever class the object has by
then. The two modules' DynMV objects have the same size and deallocator, so the interpreter lets an
object be relabelled (`__class__`, by setattr or through `object`'s own descriptor) to a class that
also derives from the other module's DynMV, or its class be rebased (`__bases__`, or a metaclass
whose `mro` lists other classes than the bases do); the other module then read the coefficients as
its own type (1.5 read as int64 is 4609434218613702656), and its `__init__` could not find its slot
in a new instance and ended the process. None of these changes is refused; each module refuses, with
TypeError, every object that it did not make, where the object is used, and makes no object of a
class whose registered bases or MRO hold another pybind11 class than its DynMV: never a misread and
never an abort. Changes that keep a class's DynMV work as before.
"""

import json
import os
import pydoc
import subprocess
import sys

import pytest


# The classes objects can be made of: each module's DynMV, Python subclasses of one module's DynMV,
# and of both, in both orders.
CLASSES = """
class F(f64.DynMV):
    pass


class F2(f64.DynMV):
    pass


class I(i64.DynMV):
    pass


class I2(i64.DynMV):
    pass


class FI(f64.DynMV, i64.DynMV):
    pass


class IF(i64.DynMV, f64.DynMV):
    pass


classes = {"f64.DynMV": f64.DynMV, "i64.DynMV": i64.DynMV, "F": F, "F2": F2, "I": I, "I2": I2, "FI": FI,
           "IF": IF}


def made(cls):
    # An object of `cls` (of one module's DynMV) with e1 = 1.5 (float64) or 7 (int64).
    mv = cls()
    mv.set(1, 1.5 if isinstance(mv, f64.DynMV) else 7)
    return mv


def readings(mv):
    # What each module's functions (with one operand and with a list of them) and methods read from
    # `mv`, as [id, value] pairs, or None where they refuse it.
    found = {}
    for module in (f64, i64):
        for kind, read in (("add", lambda: module.add(mv, module.DynMV()).to_dict()),
                           ("to_matrix_batch", lambda: {1: module.to_matrix_batch([mv], [1])[0, 0].item()}),
                           ("to_dict", lambda: module.DynMV.to_dict(mv))):
            try:
                found[f"{module.__name__} {kind}"] = [list(item) for item in sorted(read().items())]
            except TypeError:
                found[f"{module.__name__} {kind}"] = None
    return found
"""

PROCESS_SCRIPT = r"""
import importlib, json, sys

path, f64_name, i64_name, body = sys.argv[1:]
sys.path.insert(0, path)
f64 = importlib.import_module(f64_name)
i64 = importlib.import_module(i64_name)
""" + CLASSES + r"""
found = {}
exec(body)
print(json.dumps(found))
"""


@pytest.fixture(scope="module")
def here(f64, i64):
    """CLASSES, run in this process: `classes`, `made` and `readings`."""
    scope = {"f64": f64, "i64": i64}
    exec(CLASSES, scope)
    return scope


def in_a_process(f64, i64, body):
    """What `body` puts into `found`, run after CLASSES in a process of its own, where an abort ends
    only that process."""
    run = subprocess.run([sys.executable, "-c", PROCESS_SCRIPT, os.path.dirname(f64.__file__), f64.__name__,
                          i64.__name__, body], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, "")
    return json.loads(run.stdout)


def only_by(module, value, f64, i64):
    """The readings of an object holding e1 = value that only `module` reads."""
    return {f"{m.__name__} {kind}": ([[1, value]] if m is module else None)
            for m in (f64, i64) for kind in ("add", "to_matrix_batch", "to_dict")}


@pytest.mark.parametrize("cls", ["FI", "IF"])
def test_classes_of_both_modules_make_no_objects(here, f64, i64, cls):
    both = here["classes"][cls]

    class Derived(both):
        pass

    for make in (both, lambda: both.__new__(both), Derived, lambda: f64.DynMV.__new__(Derived),
                 lambda: i64.DynMV.__new__(Derived)):
        with pytest.raises(TypeError):
            make()
    with pytest.raises(TypeError, match="pybind11 classes among its bases and in its MRO"):
        both()


ROUTES = {
    "by setattr": "mv.__class__ = target",
    "through object's descriptor": "object.__dict__['__class__'].__set__(mv, target)",
}

# (the object's class, the class it is relabelled to, whether the interpreter lets it).
RELABELLINGS = [
    ("F", "FI", True),  # to a class of both modules, its own module's DynMV first
    ("I", "IF", True),
    ("F", "IF", False),
    ("I", "FI", False),
    ("F", "I", False),
    ("I", "F", False),
    ("F", "i64.DynMV", False),
    ("f64.DynMV", "FI", False),
]

RELABEL = """
mv, target = made(classes[source]), classes[target_name]
own, other = (f64, i64) if isinstance(mv, f64.DynMV) else (i64, f64)
found["before"] = readings(mv)
try:
    exec(route)
except TypeError:
    pass
found["accepted"] = type(mv) is target
found["after"] = readings(mv)
try:
    other.DynMV.__init__(mv)
except TypeError as error:
    found["other init"] = str(error)
own.DynMV.__init__(mv)  # a second __init__, which changes nothing
found["after init"] = readings(mv)
"""


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("source,target,accepted", RELABELLINGS, ids=[f"{s}->{t}" for s, t, _ in RELABELLINGS])
def test_a_relabelled_object_is_read_by_its_own_module_alone(f64, i64, source, target, accepted, route):
    # Accepted, the int64 module read F's 1.5 as 4609434218613702656.
    body = f"source, target_name, route = {source!r}, {target!r}, {ROUTES[route]!r}\n" + RELABEL
    found = in_a_process(f64, i64, body)
    own, other = (f64, i64) if source in ("F", "f64.DynMV") else (i64, f64)
    expected = only_by(own, 1.5 if own is f64 else 7, f64, i64)
    assert found.pop("accepted") == accepted
    refusal = found.pop("other init")
    assert found == {"before": expected, "after": expected, "after init": expected}
    if accepted:  # the object became an instance of the other module's DynMV
        assert refusal == f"__init__(): this '{target}' object was not made by {other.__name__}.DynMV"


UNINITIALISED = """
mv, target = classes[source].__new__(classes[source]), classes[target_name]
own, other = (f64, i64) if isinstance(mv, f64.DynMV) else (i64, f64)
exec(route)
for label, step in (("other init", lambda: other.DynMV.__init__(mv)), ("own add", lambda: own.add(mv, mv))):
    try:
        step()
    except TypeError:
        found[label] = "TypeError"
own.DynMV.__init__(mv)
own.DynMV.set(mv, 1, 3)
found["readings"] = readings(mv)
"""


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("source,target", [("F", "FI"), ("I", "IF")])
def test_init_of_the_other_module_refuses_a_relabelled_object_without_a_multivector(f64, i64, source, target,
                                                                                     route):
    # Accepted, the other module's __init__ put its multivector into the slot of the object's own.
    body = f"source, target_name, route = {source!r}, {target!r}, {ROUTES[route]!r}\n" + UNINITIALISED
    own = f64 if source == "F" else i64
    assert in_a_process(f64, i64, body) == {"other init": "TypeError", "own add": "TypeError",
                                            "readings": only_by(own, 3, f64, i64)}


@pytest.mark.parametrize("source,target", [("F", "F2"), ("I", "I2")])
def test_relabelling_between_classes_of_the_same_module(here, f64, i64, source, target):
    classes, readings = here["classes"], here["readings"]
    mv = here["made"](classes[source])
    before = readings(mv)
    assert before == only_by(f64 if source == "F" else i64, 1.5 if source == "F" else 7, f64, i64)
    mv.__class__ = classes[target]
    assert type(mv) is classes[target]
    assert readings(mv) == before
    mv.__class__ = classes[source]
    assert type(mv) is classes[source]
    assert readings(mv) == before


def test_the_class_cannot_be_changed(mvx):
    mv = mvx.DynMV()
    assert mv.__class__ is mvx.DynMV
    for change in (lambda: delattr(mvx.DynMV, "__class__"), lambda: setattr(mvx.DynMV, "__class__", object),
                   lambda: setattr(mvx.DynMV, "set", None)):
        with pytest.raises(TypeError):
            change()
    assert mvx.DynMV.__class__ is type(mvx.DynMV)
    mv.set(1, 2)
    assert mv.to_dict() == {1: 2}


@pytest.mark.parametrize("name", ["f64.DynMV", "i64.DynMV", "F", "FI"])
def test_help_shows_no_class_attribute(here, name):
    # An entry `__class__` in DynMV's dictionary was listed as `__class__ = <class 'pybind11_builtins.pybind11_type'>`.
    text = pydoc.render_doc(here["classes"][name], renderer=pydoc.plaintext)
    assert "__class__ =" not in text
    assert "Data and other attributes" not in text


REBASE_SCRIPT = r"""
import importlib, json, sys

path, own_name, other_name, setup, change = sys.argv[1:]
sys.path.insert(0, path)
own = importlib.import_module(own_name)
other = importlib.import_module(other_name)
exec(setup)  # defines S, a Python subclass of own.DynMV


def outcome(call):
    try:
        return call()
    except TypeError:
        return "TypeError"


x = outcome(S)
found = {"made": x != "TypeError"}
if found["made"]:
    x.from_dict({1: 3})
found["refused"] = outcome(lambda: exec(change)) == "TypeError"
if found["made"]:
    for label, module in (("own", own), ("other", other)):
        found[label + " reads"] = outcome(lambda: module.add(x, x).to_dict())
        found[label + " method reads"] = outcome(lambda: module.DynMV.to_dict(x))
        found[label + " init"] = outcome(lambda: module.DynMV.__init__(x))
found["new instance"] = outcome(lambda: S().to_dict())
print(json.dumps(found))
"""

# How a subclass of one module's DynMV is rebased or relabelled onto the other's: (the classes, the
# change, whether x, made before the change, is still an instance of its own module's DynMV).
# "-" as the change: the class's MRO lists the other module's DynMV from the start.
CHANGES = {
    "assigned": ("class S(own.DynMV): pass", "S.__bases__ = (other.DynMV,)", False),
    "by setattr": ("class S(own.DynMV): pass", "setattr(S, '__bases__', (other.DynMV,))", False),
    "through type's descriptor": ("class S(own.DynMV): pass",
                                  "type.__dict__['__bases__'].__set__(S, (other.DynMV,))", False),
    "of an intermediate class": ("class A(own.DynMV): pass\nclass S(A): pass", "A.__bases__ = (other.DynMV,)",
                                 False),
    "other module as a second base": ("class S(own.DynMV): pass", "S.__bases__ = (own.DynMV, other.DynMV)", True),
    "other module as the first base": ("class S(own.DynMV): pass", "S.__bases__ = (other.DynMV, own.DynMV)", True),
    "metaclass of its own": ("class Meta(type(own.DynMV)): pass\nclass S(own.DynMV, metaclass=Meta): pass",
                             "S.__bases__ = (other.DynMV,)", False),
    "metaclass with an mro of its own": (
        "class Meta(type(own.DynMV)):\n    def mro(cls):\n        return type.mro(cls)\n"
        "class S(own.DynMV, metaclass=Meta): pass", "S.__bases__ = (other.DynMV,)", False),
    "after replacing the metaclass": (
        "class Meta(type(own.DynMV)):\n    def mro(cls):\n        return type.mro(cls)\nclass S(own.DynMV): pass",
        "S.__class__ = Meta\nS.__bases__ = (other.DynMV,)", False),
    "an mro listing the other module's DynMV": (
        "class Meta(type(own.DynMV)):\n    def mro(cls):\n"
        "        return [other.DynMV if c is own.DynMV else c for c in type.mro(cls)]\n"
        "class S(own.DynMV, metaclass=Meta): pass", "-", None),
    "an mro listing both modules' DynMV": (
        "class Meta(type(own.DynMV)):\n    def mro(cls):\n"
        "        found = type.mro(cls)\n        return [found[0], own.DynMV, other.DynMV, *found[2:]]\n"
        "class S(own.DynMV, metaclass=Meta): pass", "-", None),
    "relabelled through object's descriptor": (
        "class S(own.DynMV): pass\nclass B(own.DynMV, other.DynMV): pass",
        "object.__dict__['__class__'].__set__(x, B)", True),
}


def expected_outcome(change, keeps):
    """What the script finds when no module reads an object that it did not make."""
    if keeps is None:
        return {"made": False, "refused": False, "new instance": "TypeError"}
    own = {"1": 6} if keeps else "TypeError"
    return {"made": True, "refused": False, "own reads": own, "own method reads": {"1": 3} if keeps else "TypeError",
            "own init": None if keeps else "TypeError", "other reads": "TypeError",
            "other method reads": "TypeError", "other init": "TypeError",
            # A class that lost its own module's DynMV, or gained the other's, makes no instances.
            "new instance": {} if change.startswith("object.") else "TypeError"}


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("direction", ["float64 onto int64", "int64 onto float64"])
def test_rebasing_onto_the_other_module(f64, i64, direction, change):
    # Each route let the other module read the instance's coefficient bits as its own (the int64 3 as
    # a double adds up to {1: 3e-323}), and a new instance, or the first one of a class whose MRO
    # listed the other module's DynMV, ended the process: in a process of its own.
    own, other = (f64, i64) if direction.startswith("float64") else (i64, f64)
    setup, code, keeps = CHANGES[change]
    run = subprocess.run([sys.executable, "-c", REBASE_SCRIPT, os.path.dirname(own.__file__), own.__name__,
                          other.__name__, setup, "pass" if code == "-" else code],
                         capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, "")
    assert json.loads(run.stdout) == expected_outcome(code, keeps)


class Mixin:
    pass


# Changes of the bases that keep the DynMV classes: (the classes, the change, what holds once it is made).
KEPT = {
    "a mixin before the base": ("class S(f64.DynMV): pass", "S.__bases__ = (Mixin, f64.DynMV)", "Mixin in S.__mro__"),
    "one subclass for another": ("class F2(f64.DynMV): pass\nclass F3(f64.DynMV): pass\nclass S(F2): pass",
                                 "S.__bases__ = (F3,)", "F2 not in S.__mro__"),
    "of an intermediate class": ("class A(i64.DynMV): pass\nclass S(A): pass", "A.__bases__ = (Mixin, i64.DynMV)",
                                 "Mixin in S.__mro__"),
}


@pytest.mark.parametrize("change", KEPT)
def test_rebasing_that_keeps_the_dynmv_classes(here, f64, i64, change):
    setup, rebase, changed = KEPT[change]
    made, readings = here["made"], here["readings"]
    scope = {"f64": f64, "i64": i64, "Mixin": Mixin}
    exec(setup, scope)
    cls = scope["S"]
    mv = made(cls)
    before = readings(mv)
    assert before == only_by(f64 if isinstance(mv, f64.DynMV) else i64, mv.get(1), f64, i64)
    exec(rebase, scope)
    assert eval(changed, scope)
    # The object made before, and one made after.
    assert readings(mv) == before
    assert readings(made(cls)) == before
