"""Assigning `__class__` or `__bases__`: a DynMV keeps the multivectors it was made with.

The two modules' DynMV objects have the same size and deallocator, so the interpreter alone would
let one module's object pass for the other's, which then reads its coefficients as its own type
(1.5 read as int64 is 4609434218613702656). Relabelling is refused between any two classes whose
objects hold different multivectors, and still allowed between subclasses that hold the same.
Likewise a class cannot be rebased from one module's DynMV onto the other's, by any route, while
changes of its bases that keep its DynMV classes are still allowed.
"""

import json
import os
import pydoc
import subprocess
import sys

import pytest


@pytest.fixture(scope="module")
def classes(f64, i64):
    """The classes objects can be made of: each module's DynMV, Python subclasses of one module's
    DynMV, and subclasses of both, in both orders."""

    class F(f64.DynMV):
        pass

    class F2(f64.DynMV):
        pass

    class I(i64.DynMV):
        pass

    class FI(f64.DynMV, i64.DynMV):
        pass

    class FI2(f64.DynMV, i64.DynMV):
        pass

    class IF(i64.DynMV, f64.DynMV):
        pass

    return {"f64.DynMV": f64.DynMV, "i64.DynMV": i64.DynMV, "F": F, "F2": F2, "I": I,
            "FI": FI, "FI2": FI2, "IF": IF}


def made(cls, f64, i64):
    """An object of `cls` with e1 = 1.5 in its float64 multivector and e1 = 7 in its int64 one."""
    mv = cls.__new__(cls)
    for module, value in ((f64, 1.5), (i64, 7)):
        if isinstance(mv, module.DynMV):
            module.DynMV.__init__(mv)
            module.DynMV.set(mv, 1, value)
    return mv


def readings(mv, f64, i64):
    """What each module's functions read from `mv`, or None where they refuse it."""
    found = {}
    for module in (f64, i64):
        try:
            found[module.__name__] = module.add(mv, module.DynMV()).to_dict()
        except TypeError:
            found[module.__name__] = None
    return found


REFUSED = [
    ("f64.DynMV", "i64.DynMV"),
    ("i64.DynMV", "f64.DynMV"),
    ("f64.DynMV", "F"),
    ("F", "f64.DynMV"),
    ("F", "I"),
    ("I", "F"),
    ("F", "FI"),  # a subclass of one module's DynMV to one of both
    ("FI", "F"),
    ("I", "IF"),
    ("IF", "I"),
    ("FI", "IF"),
    ("IF", "FI"),
]


@pytest.mark.parametrize("source,target", REFUSED, ids=[f"{s}->{t}" for s, t in REFUSED])
def test_relabelling_to_other_multivectors_is_refused(classes, f64, i64, source, target):
    mv = made(classes[source], f64, i64)
    before = readings(mv, f64, i64)
    for assign in (lambda: setattr(mv, "__class__", classes[target]),
                   lambda: object.__setattr__(mv, "__class__", classes[target])):
        with pytest.raises(TypeError, match="__class__ assignment"):
            assign()
        assert type(mv) is classes[source]
        assert readings(mv, f64, i64) == before


@pytest.mark.parametrize("source,target", [("F", "F2"), ("FI", "FI2")])
def test_relabelling_between_classes_of_the_same_multivectors(classes, f64, i64, source, target):
    mv = made(classes[source], f64, i64)
    before = readings(mv, f64, i64)
    mv.__class__ = classes[target]
    assert type(mv) is classes[target]
    assert readings(mv, f64, i64) == before
    mv.__class__ = classes[source]
    assert type(mv) is classes[source]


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
def test_help_shows_the_guard_as_no_class_attribute(classes, name):
    # Listed as data of the class, the guard read `__class__ = <class 'pybind11_builtins.pybind11_type'>`.
    text = pydoc.render_doc(classes[name], renderer=pydoc.plaintext)
    assert "__class__ =" not in text
    assert "Data and other attributes" not in text


REBASE_SCRIPT = r"""
import importlib, json, sys

path, own_name, other_name, setup, rebase = sys.argv[1:]
sys.path.insert(0, path)
own = importlib.import_module(own_name)
other = importlib.import_module(other_name)
exec(setup)  # defines S, a Python subclass of own.DynMV
x = S()
x.from_dict({1: 3})
try:
    exec(rebase)
except TypeError:
    refused = True
else:
    refused = False


def reading(module, mv):
    try:
        return module.add(mv, mv).to_dict()
    except TypeError:
        return None


print(json.dumps({
    "refused": refused,
    "is an instance of the other DynMV": isinstance(x, other.DynMV),
    "own reads": reading(own, x),
    "other reads": reading(other, x),
    "new instance": reading(own, S()),
}))
"""

# How a subclass of one module's DynMV is moved onto the other's: (the classes, the move).
REBASES = {
    "assigned": ("class S(own.DynMV): pass", "S.__bases__ = (other.DynMV,)"),
    "by setattr": ("class S(own.DynMV): pass", "setattr(S, '__bases__', (other.DynMV,))"),
    "through type's descriptor": ("class S(own.DynMV): pass",
                                  "type.__dict__['__bases__'].__set__(S, (other.DynMV,))"),
    "of an intermediate class": ("class A(own.DynMV): pass\nclass S(A): pass", "A.__bases__ = (other.DynMV,)"),
    "other module as a second base": ("class S(own.DynMV): pass", "S.__bases__ = (own.DynMV, other.DynMV)"),
    "other module as the first base": ("class S(own.DynMV): pass", "S.__bases__ = (other.DynMV, own.DynMV)"),
    "metaclass of its own": ("class Meta(type(own.DynMV)): pass\nclass S(own.DynMV, metaclass=Meta): pass",
                             "S.__bases__ = (other.DynMV,)"),
    "after removing the metaclass's mro": (
        "class S(own.DynMV): pass",
        "try:\n    del type(own.DynMV).mro\nexcept TypeError:\n    pass\nS.__bases__ = (other.DynMV,)"),
    "after replacing the metaclass": (
        "class Meta(type(own.DynMV)):\n    def mro(cls):\n        return type.mro(cls)\nclass S(own.DynMV): pass",
        "try:\n    S.__class__ = Meta\nexcept TypeError:\n    pass\nS.__bases__ = (other.DynMV,)"),
}


@pytest.mark.parametrize("rebase", REBASES)
@pytest.mark.parametrize("direction", ["float64 onto int64", "int64 onto float64"])
def test_rebasing_onto_the_other_module_is_refused(f64, i64, direction, rebase):
    # Accepted, the other module read the instance's coefficient bits as its own (the int64 3 as a
    # double adds up to {1: 3e-323}), and a new instance ended the process: in a process of its own.
    own, other = (f64, i64) if direction.startswith("float64") else (i64, f64)
    run = subprocess.run([sys.executable, "-c", REBASE_SCRIPT, os.path.dirname(own.__file__), own.__name__,
                          other.__name__, *REBASES[rebase]], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, "")
    assert json.loads(run.stdout) == {"refused": True, "is an instance of the other DynMV": False,
                                      "own reads": {"1": 6}, "other reads": None, "new instance": {}}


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
def test_rebasing_that_keeps_the_dynmv_classes(f64, i64, change):
    setup, rebase, changed = KEPT[change]
    scope = {"f64": f64, "i64": i64, "Mixin": Mixin}
    exec(setup, scope)
    cls = scope["S"]
    mv = made(cls, f64, i64)
    before = readings(mv, f64, i64)
    exec(rebase, scope)
    assert eval(changed, scope)
    # The object made before, and one made after.
    assert readings(mv, f64, i64) == before
    assert readings(made(cls, f64, i64), f64, i64) == before
