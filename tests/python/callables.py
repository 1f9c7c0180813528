"""The module functions and DynMV methods of both modules, found through
the signature lines that the binding library renders (the first line of each
docstring attribute), with the argument kind of each parameter.

The random-argument robustness test and the leak test call what they find
here, so that a function registered later is covered without a change there.
"""

import dataclasses
import importlib
import re
import types

from interface_table import MODULE_NAMES, type_texts

MODULES = [importlib.import_module(name) for name in MODULE_NAMES]


@dataclasses.dataclass(frozen=True)
class Param:
    name: str
    type: str
    default: str | None


@dataclasses.dataclass(frozen=True)
class Signature:
    name: str
    params: tuple
    result: str


def split_top_level(text, separator=", "):
    """Splits at separators outside brackets."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c == "[":
            depth += 1
        elif c == "]":
            depth -= 1
        elif depth == 0 and text.startswith(separator, i):
            parts.append(text[start:i])
            i += len(separator)
            start = i
            continue
        i += 1
    parts.append(text[start:])
    return [p for p in parts if p]


def parse_signature(line):
    match = re.fullmatch(r"(\w+)\((.*)\) -> (.+)", line)
    assert match, f"not a signature line: {line!r}"
    params = []
    for text in split_top_level(match[2]):
        name, rest = text.split(": ", 1)
        kind, _, default = rest.partition(" = ")
        params.append(Param(name, kind, default or None))
    return Signature(match[1], tuple(params), match[3])


# The robustness test's argument kinds by the interface table's: one kind "int" for every unsigned
# 32-bit argument and the int64 module's coefficient, which render alike, and "float" for the float64
# module's coefficient.
_KINDS = {"mv": "mv", "mvs": "mvs", "uint": "int", "flag": "flag", "name": "name", "ids": "ids",
          "map": "mapping", "array": "array"}


def argument_kind(type_text, module):
    """The argument kind of a rendered argument type."""
    argument, _ = type_texts(module.__name__)
    kinds = {argument[kind]: name for kind, name in _KINDS.items()}
    kinds.setdefault(argument["T"], "float")
    if type_text in kinds:
        return kinds[type_text]
    raise AssertionError(f"argument type the robustness test does not know: {type_text}")


@dataclasses.dataclass(frozen=True, repr=False)
class Callable:
    """A module function or a DynMV method (the constructor for __init__)."""

    module: types.ModuleType
    signature: Signature
    method: bool

    @property
    def name(self):
        return self.signature.name

    @property
    def params(self):
        """The arguments after self."""
        return self.signature.params[1:] if self.method else self.signature.params

    @property
    def changes_self(self):
        return self.method and self.name in ("set", "from_dict", "reset", "prune")

    @property
    def label(self):
        prefix = self.module.__name__.rsplit("_", 1)[1]
        return f"{prefix}-{'DynMV.' if self.method else ''}{self.name}"

    def target(self):
        if self.method and self.name == "__init__":
            return self.module.DynMV
        holder = self.module.DynMV if self.method else self.module
        return getattr(holder, self.name)

    def kind(self, param):
        return argument_kind(param.type, self.module)

    def __repr__(self):
        return self.label


def _signature_of(obj):
    return parse_signature(obj.__doc__.split("\n", 1)[0])


def public_callables(module):
    """Every module function in definition order, then the DynMV methods."""
    found = [
        Callable(module, _signature_of(obj), False)
        for name, obj in vars(module).items()
        if isinstance(obj, types.BuiltinFunctionType) and not name.startswith("_")
    ]
    for name, obj in vars(module.DynMV).items():
        if callable(obj) and obj.__doc__ and (name == "__init__" or not name.startswith("_")):
            found.append(Callable(module, _signature_of(obj), True))
    return found
