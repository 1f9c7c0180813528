"""Assigning `__class__`: a DynMV keeps the multivectors it was made with.

The two modules' DynMV objects have the same size and deallocator, so the interpreter alone would
let one module's object pass for the other's, which then reads its coefficients as its own type
(1.5 read as int64 is 4609434218613702656). Relabelling is refused between any two classes whose
objects hold different multivectors, and still allowed between subclasses that hold the same.
"""

import pydoc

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
