"""Random-argument robustness of every module function and DynMV method.

Each callable is found in the module's namespace and its argument kinds are
read from the signature line that the binding library renders (the first line
of its docstring), so every function registered later is covered without
change here. A call gets random arguments of each kind, valid and invalid,
and must either return a value of the declared result kind or raise
TypeError, ValueError or RuntimeError; it must not crash, hang or change an
operand.

Sizes are bounded so that every call does little work: multivectors have at
most a few terms, structured ones (vectors, blades, versors) live in at most
four basis vectors, id lists and arrays are short. The number of examples
per callable is MVX_ROBUSTNESS_EXAMPLES (default 25); MVX_ROBUSTNESS_SEED
replaces the fixed derandomized seed; MVX_ROBUSTNESS_TRACE names a file that
receives every call before it runs (to find the call after a crash).
"""

import atexit
import collections
import collections.abc
import dataclasses
import datetime
import decimal
import faulthandler
import fractions
import os
import sys
import types

import numpy as np
import pytest
from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st

import robustness_trace
from callables import MODULES, public_callables, split_top_level
from helpers import UNDER_ASAN

U32_MAX = 2**32 - 1
INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1

EXAMPLES = int(os.environ.get(robustness_trace.EXAMPLES, "25"))
SEED = os.environ.get(robustness_trace.SEED)
TRACE = os.environ.get(robustness_trace.TRACE)
# A call that takes longer than this is reported as slow; one that takes
# longer than HANG_SECONDS ends the process with a traceback.
DEADLINE_MS = float(os.environ.get("MVX_ROBUSTNESS_DEADLINE_MS", "20000" if UNDER_ASAN else "3000"))
HANG_SECONDS = 120.0

CALLABLES = [c for module in MODULES for c in public_callables(module)]


# --------------------------------------------------------------------------
# Argument recipes: plain data with a readable repr, built into fresh
# objects for each call.


class Context:
    def __init__(self, module):
        self.module = module
        self.other = next(m for m in MODULES if m is not module)
        self.mvs = []  # every DynMV built for the call
        self.arrays = []  # every ndarray built for the call


def build(recipe, ctx):
    return recipe.build(ctx) if hasattr(recipe, "build") else recipe


class MV:
    """A DynMV filled by set() in entry order; `other` takes the other module's class."""

    def __init__(self, entries, other=False):
        self.entries = entries
        self.other = other

    def build(self, ctx):
        mv = (ctx.other if self.other else ctx.module).DynMV()
        for blade, value in self.entries:
            mv.set(blade, value)
        ctx.mvs.append(mv)
        return mv

    def __repr__(self):
        text = "{" + ", ".join(f"{k}: {v!r}" for k, v in self.entries) + "}"
        return f"{'other_' if self.other else ''}mv({text})"


class Seq:
    """A container of items: list, tuple, set, generator, ndarray, dict view, ..."""

    def __init__(self, kind, items):
        self.kind = kind
        self.items = items

    def build(self, ctx):
        values = [build(item, ctx) for item in self.items]
        if self.kind == "list":
            return values
        if self.kind == "tuple":
            return tuple(values)
        if self.kind == "set":
            return set(values)
        if self.kind == "frozenset":
            return frozenset(values)
        if self.kind == "generator":
            return (v for v in values)
        if self.kind == "map":
            return map(lambda v: v, values)
        if self.kind == "keys":
            return dict.fromkeys(values).keys()
        if self.kind == "ndarray":
            if any(isinstance(v, (ctx.module.DynMV, ctx.other.DynMV)) for v in values):
                array = np.empty(len(values), dtype=object)
                array[:] = values
            else:
                array = np.array(values)
            ctx.arrays.append(array)
            return array
        raise AssertionError(self.kind)

    def __repr__(self):
        return f"{self.kind}({self.items!r})"


class Range:
    def __init__(self, start, stop, step):
        self.args = (start, stop, step)

    def build(self, ctx):
        return range(*self.args)

    def __repr__(self):
        return f"range{self.args}"


class Arr:
    """A NumPy array of a shape, dtype and memory layout, or an array-like."""

    def __init__(self, rows, cols, dtype, layout, data):
        self.rows, self.cols, self.dtype, self.layout, self.data = rows, cols, dtype, layout, data

    def with_rows(self, rows):
        data = (self.data * (rows * self.cols))[: rows * self.cols] if self.data else [0] * (rows * self.cols)
        return Arr(rows, self.cols, self.dtype, self.layout, data)

    def build(self, ctx):
        layout = self.layout
        with np.errstate(all="ignore"):  # values may overflow the dtype
            if layout == "0d":
                a = np.array(self.data[0] if self.data else 0, dtype=self.dtype)
            else:
                a = np.array(self.data, dtype=self.dtype).reshape(self.rows, self.cols)
        if layout == "F":
            a = np.asfortranarray(a)
        elif layout == "strided":
            a = np.repeat(a, 2, axis=1)[:, ::2]
        elif layout == "reversed":
            a = a[::-1]
        elif layout == "broadcast" and self.rows:
            a = np.broadcast_to(a[:1], a.shape)
        elif layout == "readonly":
            a.flags.writeable = False
        elif layout == "1d":
            a = a.ravel()
        elif layout == "3d":
            a = a[..., None]
        elif layout == "list":
            return a.tolist()
        ctx.arrays.append(a)
        return a

    def __repr__(self):
        return f"array({self.rows}x{self.cols}, {self.dtype}, {self.layout}, {self.data!r})"


class _CustomMapping(collections.abc.Mapping):
    def __init__(self, items):
        self._items = dict(items)

    def __getitem__(self, key):
        return self._items[key]

    def __iter__(self):
        return iter(self._items)

    def __len__(self):
        return len(self._items)


class _DictSubclass(dict):
    pass


class Map:
    """A mapping (dict, OrderedDict, proxy, abc Mapping, dict subclass) of items."""

    def __init__(self, kind, items):
        self.kind = kind
        self.items = items

    def build(self, ctx):
        d = dict(self.items)
        return {
            "dict": lambda: d,
            "ordered": lambda: collections.OrderedDict(self.items),
            "proxy": lambda: types.MappingProxyType(d),
            "abc": lambda: _CustomMapping(self.items),
            "subclass": lambda: _DictSubclass(d),
        }[self.kind]()

    def __repr__(self):
        return f"{self.kind}({self.items!r})"


# --------------------------------------------------------------------------
# Strategies per argument kind


@dataclasses.dataclass(frozen=True)
class Kind:
    """The values of one argument kind that convert, and values that do not."""

    valid: object
    invalid: object

    def mixed(self, ratio=10):
        """Mostly valid values, sometimes invalid ones."""
        return st.one_of(*([self.valid] * ratio), self.invalid)


def _with_one_invalid(items, bad):
    """A list of items with one invalid element inserted."""
    return st.tuples(items, bad, st.integers(0, 8)).map(lambda t: t[0][: t[2]] + [t[1]] + t[0][t[2] :])


def _is_float(module):
    return module.__name__.endswith("float64")


def _wrap64(v):
    return (v + 2**63) % 2**64 - 2**63


def _reordering_sign(a, b):
    a >>= 1
    swaps = 0
    while a:
        swaps += bin(a & b).count("1")
        a >>= 1
    return -1 if swaps & 1 else 1


def _product(x, y, outer, integer):
    """Geometric (or outer) product of {id: value} dicts at signature 0."""
    out = {}
    for a, va in x.items():
        for b, vb in y.items():
            if outer and a & b:
                continue
            term = _reordering_sign(a, b) * va * vb
            out[a ^ b] = _wrap64(out.get(a ^ b, 0) + term) if integer else out.get(a ^ b, 0) + term
    return out


class Strategies:
    """The argument strategies of one module."""

    def __init__(self, module):
        self.module = module
        self.float = _is_float(module)
        dim = module.ALGEBRA_DIM
        vdim = module.VECTOR_SPACE_DIM

        if self.float:
            small = st.integers(-4, 4).map(float)
            special = st.sampled_from(
                [0.0, -0.0, 1e-12, -1e-12, 5e-13, 2e-12, 5e-324, 1e300, -1e300, float("nan"), float("inf"), -float("inf")]
            )
            self.coefficient = st.one_of(small, small, special, st.floats(-10, 10), st.floats())
        else:
            small = st.integers(-4, 4)
            special = st.sampled_from([0, INT64_MIN, INT64_MAX, INT64_MIN + 1, 2**32, -(2**31), 2**62])
            self.coefficient = st.one_of(small, small, special, st.integers(INT64_MIN, INT64_MAX))

        # Blade ids of multivector entries: mostly inside the algebra, some
        # at or above ALGEBRA_DIM, up to the largest 32-bit id.
        self.entry_id = st.one_of(
            st.integers(0, min(dim, 64) - 1),
            st.integers(0, dim - 1),
            st.integers(dim, dim + 3),
            st.sampled_from([U32_MAX, 2**31, 2 * dim - 1]),
        )
        random_mv = st.lists(st.tuples(self.entry_id, self.coefficient), max_size=6).map(MV)

        # Structured multivectors over at most four basis vectors, so that
        # blade sets (and the work of inverses and factorizations) stay small.
        def vector(axes):
            values = st.integers(-3, 3).map(float) if self.float else st.integers(-3, 3)
            return st.lists(values, min_size=len(axes), max_size=len(axes)).map(
                lambda vs: {1 << axis: v for axis, v in zip(axes, vs)}
            )

        @st.composite
        def structured(draw):
            axes = draw(st.lists(st.integers(0, vdim - 1), min_size=1, max_size=4, unique=True))
            shape = draw(st.sampled_from(["vector", "blade", "versor", "scalar", "pseudoscalar", "zero"]))
            if shape == "scalar":
                return MV([(0, draw(self.coefficient))])
            if shape == "pseudoscalar":
                return MV([(dim - 1, draw(self.coefficient))])
            if shape == "zero":
                return MV(draw(st.lists(st.tuples(self.entry_id, st.just(0.0 if self.float else 0)), max_size=3)))
            count = 1 if shape == "vector" else draw(st.integers(1, len(axes)))
            value = {0: 1.0 if self.float else 1}
            for _ in range(count):
                value = _product(value, draw(vector(axes)), shape == "blade", not self.float)
            scale = draw(st.sampled_from([1, 1, 1, 2, -1] + ([1e-13, 1e-7, 1e150] if self.float else [2**40])))
            entries = [(k, _wrap64(v * scale) if not self.float else v * scale) for k, v in sorted(value.items())]
            noise = draw(st.sampled_from([None, None, None, 1e-13 if self.float else 0]))
            if noise is not None:
                entries.append((draw(st.integers(0, dim - 1)), noise))
            return MV(entries)

        self.mv_value = st.one_of(random_mv, structured(), structured())

        # Values that fit no kind, or another kind than the argument's.
        wrong = st.sampled_from([None, 1, -1, 1.5, "x", b"x", [], {}, (), object(), 2**64])
        other_mv = st.just(MV([(1, 1)], other=True))
        self.wrong = st.one_of(wrong, other_mv, st.just(MV([(0, 1)])))

        self.kinds = {
            "mv": Kind(self.mv_value, st.one_of(st.just(None), other_mv, wrong)),
            "mvs": self._mv_lists(other_mv, wrong),
            "int": self._integers(dim, vdim),
            "float": self._floats(),
            "flag": Kind(
                st.sampled_from([True, False, None, 0, 1, 2, -1, 0.0, 0.5, float("nan"), np.bool_(True), np.int8(0)]),
                st.sampled_from(["", "x", [], [1], {}, object(), b""]),
            ),
            "name": Kind(
                st.one_of(
                    st.sampled_from(["id", "rev", "conj", "gp", "ip", "op"]),
                    st.sampled_from(["id", "rev", "conj", "gp", "ip", "op"]),
                    st.sampled_from(["id", "rev", "conj", "gp", "ip", "op"]),
                    st.sampled_from(["", "REV", "rev ", "identity", b"rev", b"conj", bytearray(b"op"), b"\xff"]),
                    st.text(max_size=6),
                ),
                st.sampled_from(["\ud800", 1, None, 1.5, ["rev"], object()]),
            ),
            "ids": self._id_lists(dim),
            "array": self._arrays(),
            "mapping": self._mappings(),
        }

    def _integers(self, dim, vdim):
        moduli = [0, 1, 2, 3, 5, 7, 11, 13, 65521, 2**31 - 1, 2**32 - 5, U32_MAX]
        # One text stands for blade ids, grades, moduli and the int64
        # coefficient: mostly values that fit all of them, sometimes
        # negative and extreme coefficients.
        valid = st.one_of(
            st.integers(0, dim + 2),
            st.integers(0, vdim + 2),
            st.integers(0, vdim + 2),
            st.sampled_from(moduli),
            st.sampled_from(moduli),
            st.one_of(st.integers(-4, -1), st.sampled_from([INT64_MIN, INT64_MAX]), st.integers(INT64_MIN, INT64_MAX)),
            st.sampled_from([True, False, np.uint8(3), np.int64(5), np.uint32(U32_MAX)]),
            st.sampled_from([np.float32(2.5), fractions.Fraction(7, 2), decimal.Decimal("3.7")]),
        )
        invalid = st.sampled_from(
            [-1, 2**32, INT64_MIN - 1, INT64_MAX + 1, 2**64, 1.0, np.float64(2.0), "3", None, decimal.Decimal("nan")]
        )
        return Kind(valid, st.one_of(invalid, self.wrong))

    def _floats(self):
        valid = st.one_of(
            self.coefficient,
            st.integers(-(2**70), 2**70),
            st.sampled_from([True, np.float32(1.5), np.int16(-3), fractions.Fraction(1, 3), decimal.Decimal("-2.5")]),
        )
        invalid = st.sampled_from(["1.0", 2**1024, None, 1j, [1.0]])
        return Kind(valid, st.one_of(invalid, self.wrong))

    def _containers(self, items, max_size, bad=None):
        kinds = st.sampled_from(["list", "list", "list", "tuple", "set", "frozenset", "generator", "map", "keys", "ndarray"])
        lists = st.lists(items, max_size=max_size)
        return st.builds(Seq, kinds, lists if bad is None else _with_one_invalid(lists, bad))

    def _id_lists(self, dim):
        valid_id = st.one_of(
            st.integers(0, dim - 1),
            st.integers(0, dim - 1),
            st.integers(0, min(dim, 64) - 1),
            st.integers(dim, dim + 3),
            st.just(U32_MAX),
        )
        bad_id = st.sampled_from([-1, 2**32, 1.0, None, "1", np.float64(1.0)])
        sorted_unique = st.lists(st.integers(0, dim - 1), unique=True, max_size=8).map(lambda ids: Seq("list", sorted(ids)))
        valid = st.one_of(
            sorted_unique,
            sorted_unique,
            self._containers(valid_id, 8),
            st.builds(Range, st.integers(0, 4), st.integers(0, 10), st.integers(1, 3)),
        )
        invalid = st.sampled_from(["15", b"\x01\x02", {1: 2}, 5])
        return Kind(valid, st.one_of(self._containers(valid_id, 7, bad_id), invalid, self.wrong))

    def _mv_lists(self, other_mv, wrong):
        bad = st.one_of(st.just(None), other_mv, st.sampled_from([1, "x"]))
        invalid = st.one_of(self._containers(self.mv_value, 3, bad), st.just(MV([(0, 1)])), wrong)
        return Kind(self._containers(self.mv_value, 4), invalid)

    def _arrays(self):
        dtypes = ["float64", "int64", "float32", "int32", "uint64", "bool", "complex128", "object"]
        layouts = ["C", "C", "C", "F", "strided", "reversed", "broadcast", "readonly", "1d", "3d", "0d", "list"]

        @st.composite
        def arrays(draw):
            rows, cols = draw(st.integers(0, 6)), draw(st.integers(0, 4))
            dtype = draw(st.sampled_from(dtypes))
            if dtype in ("float64", "float32", "complex128"):
                element = self.coefficient if self.float else st.floats(allow_nan=True)
            elif dtype == "bool":
                element = st.booleans()
            elif dtype == "uint64":
                element = st.integers(0, 2**64 - 1)
            elif dtype == "int32":
                element = st.integers(-(2**31), 2**31 - 1)
            else:
                element = st.one_of(st.integers(-4, 4), st.integers(INT64_MIN, INT64_MAX))
            data = draw(st.lists(element, min_size=rows * cols, max_size=rows * cols))
            return Arr(rows, cols, dtype, draw(st.sampled_from(layouts)), data)

        invalid = st.sampled_from(["abc", [[1.0], [1.0, 2.0]], 5.0, None, {}])
        return Kind(arrays(), st.one_of(invalid, self.wrong))

    def _mappings(self):
        key = st.one_of(self.entry_id, st.integers(0, 8))
        value = self.coefficient
        bad_key = st.tuples(st.sampled_from([-1, 2**32, 1.5, "a", None]), value)
        bad_value = st.tuples(key, st.sampled_from(["x", None, 1.5 if not self.float else "1"]))
        kinds = st.sampled_from(["dict", "dict", "ordered", "proxy", "abc", "subclass"])
        items = st.lists(st.tuples(key, value), max_size=6)
        invalid = st.one_of(
            st.builds(Map, kinds, _with_one_invalid(items, st.one_of(bad_key, bad_value))),
            st.builds(lambda ids: Seq("list", ids), st.lists(st.integers(0, 5), max_size=3)),
            self.wrong,
        )
        return Kind(st.builds(Map, kinds, items), invalid)


STRATEGIES = {module.__name__: Strategies(module) for module in MODULES}


# --------------------------------------------------------------------------
# Calls


class Call:
    def __init__(self, target, self_arg, args, kwargs):
        self.target, self.self_arg, self.args, self.kwargs = target, self_arg, args, kwargs

    def recipes(self):
        """(kind, recipe) of every argument given, self included."""
        kinds = {p.name: self.target.kind(p) for p in self.target.params}
        names = [p.name for p in self.target.params]
        given = [("mv", self.self_arg)] if self.target.method and self.target.name != "__init__" else []
        given += [(kinds[names[i]] if i < len(names) else "extra", r) for i, r in enumerate(self.args)]
        given += [(kinds.get(n, "extra"), r) for n, r in self.kwargs.items()]
        return given

    def passes_none_operand(self):
        for kind, recipe in self.recipes():
            if kind == "mv" and recipe is None:
                return True
            if kind == "mvs" and isinstance(recipe, Seq) and any(item is None for item in recipe.items):
                return True
        return False

    def __repr__(self):
        parts = [] if self.self_arg is None and not self.target.method else []
        if self.target.method and self.target.name != "__init__":
            parts.append(repr(self.self_arg))
        parts += [repr(r) for r in self.args]
        parts += [f"{n}={r!r}" for n, r in self.kwargs.items()]
        owner = "DynMV." if self.target.method else ""
        name = "DynMV" if self.target.name == "__init__" else owner + self.target.name
        return f"{self.target.module.__name__}.{name}({', '.join(parts)})"


@st.composite
def calls(draw, target):
    strategies = STRATEGIES[target.module.__name__]
    has_self = target.method and target.name != "__init__"
    kinds = (["mv"] if has_self else []) + [target.kind(p) for p in target.params]
    # Most calls convert; some have one argument that does not (or a wrong
    # argument count); a few mix valid and invalid values freely.
    mode = draw(st.integers(0, 9))
    invalid_at = draw(st.integers(0, len(kinds))) if 6 <= mode <= 8 else None

    def argument(i):
        kind = strategies.kinds[kinds[i]]
        if mode == 9:
            return draw(kind.mixed(ratio=3))
        return draw(kind.invalid if i == invalid_at else kind.valid)

    self_arg = argument(0) if has_self else None
    args, kwargs = [], {}
    keywords = False
    for i, param in enumerate(target.params, start=int(has_self)):
        if param.default is not None and draw(st.integers(0, 2)) == 0:
            keywords = True  # omitted: every later argument goes by keyword
            continue
        value = argument(i)
        keywords = keywords or draw(st.integers(0, 4)) == 0
        if keywords:
            kwargs[param.name] = value
        else:
            args.append(value)

    # Align an array's row count with the first id list, so that the bodies
    # that need equal counts get past that check.
    arrays = [i for i, a in enumerate(args) if isinstance(a, Arr)]
    id_lists = [a for a in list(args) + list(kwargs.values()) if isinstance(a, Seq) and a.kind == "list"]
    if arrays and id_lists and draw(st.booleans()):
        args[arrays[0]] = args[arrays[0]].with_rows(len(id_lists[0].items))

    shape = draw(st.integers(0, 2)) if invalid_at == len(kinds) or mode == 9 else None
    if shape == 0:
        args.append(1)  # one argument too many
    elif shape == 1:
        kwargs["bogus"] = 1  # unknown keyword
    elif shape == 2 and args:
        args.pop()  # one argument missing (unless it had a default)
    return Call(target, self_arg, args, kwargs)


# --------------------------------------------------------------------------
# Checks


def snapshot(mv):
    """Entries of a DynMV with exact values (repr tells -0.0 and NaN apart)."""
    return [(k, repr(v)) for k, v in mv.to_dict().items()]


def array_snapshot(a):
    return (a.shape, a.dtype.str, a.tobytes())


def check_result(value, text, module, ctx):
    mv_type = f"{module.__name__}.DynMV"
    if text == mv_type:
        assert type(value) is module.DynMV, f"expected DynMV, got {type(value)}"
        assert all(value is not mv for mv in ctx.mvs), "result is an argument object"
    elif text == "None":
        assert value is None
    elif text in ("int", "float", "bool"):
        assert type(value).__name__ == text, f"expected {text}, got {type(value)}"
    elif text.startswith("list[") or text.startswith("tuple["):
        inner = split_top_level(text[text.index("[") + 1 : -1])
        assert type(value) is (list if text.startswith("list[") else tuple), f"expected {text}, got {type(value)}"
        if text.startswith("tuple["):
            assert len(value) == len(inner)
            for item, item_text in zip(value, inner):
                check_result(item, item_text, module, ctx)
        else:
            for item in value:
                check_result(item, inner[0], module, ctx)
    elif text.startswith("dict["):
        key_text, value_text = split_top_level(text[5:-1])
        assert type(value) is dict
        assert list(value) == sorted(value), "dict keys not in ascending order"
        for k, v in value.items():
            check_result(k, key_text, module, ctx)
            check_result(v, value_text, module, ctx)
    elif text.startswith("numpy.typing.NDArray[numpy."):
        dtype = text[len("numpy.typing.NDArray[numpy.") : -1]
        assert type(value) is np.ndarray and value.dtype == np.dtype(dtype), f"expected {text}, got {value!r}"
        assert value.flags.c_contiguous
        assert not any(np.shares_memory(value, a) for a in ctx.arrays), "result shares memory with an argument"
    else:
        raise AssertionError(f"result type the robustness test does not know: {text}")


def _hang_report_fd(config):
    try:
        from _pytest.faulthandler import fault_handler_stderr_fd_key

        return config.stash[fault_handler_stderr_fd_key]
    except (ImportError, KeyError):
        return sys.__stderr__.fileno()


_trace = open(TRACE, "a", buffering=1) if TRACE else None
if _trace:
    atexit.register(_trace.close)


def run_call(call):
    target = call.target
    ctx = Context(target.module)
    this = build(call.self_arg, ctx)
    args = [build(r, ctx) for r in call.args]
    kwargs = {n: build(r, ctx) for n, r in call.kwargs.items()}
    operands = [mv for mv in ctx.mvs if not (target.changes_self and mv is this)]
    before = [snapshot(mv) for mv in operands]
    self_before = snapshot(this) if target.changes_self and isinstance(this, target.module.DynMV) else None
    arrays_before = [array_snapshot(a) for a in ctx.arrays]
    if _trace:
        _trace.write(robustness_trace.call_line(call))

    fn = target.target()
    failure = None
    try:
        if target.method and target.name != "__init__":
            result = fn(this, *args, **kwargs)
        else:
            result = fn(*args, **kwargs)
    except (TypeError, ValueError, RuntimeError) as error:
        failure = error
        assert type(failure) in (TypeError, ValueError, RuntimeError), f"{type(failure).__name__}: {failure}"
    if failure is None:
        if target.name == "__init__":
            assert type(result) is target.module.DynMV and result.blade_count() == 0
        else:
            check_result(result, target.signature.result, target.module, ctx)
    elif type(failure) is RuntimeError and not str(failure):
        assert call.passes_none_operand(), "RuntimeError with an empty message without a None operand"
    elif self_before is not None:
        assert snapshot(this) == self_before, f"failed {target.name} changed its object"

    if _trace:
        _trace.write(robustness_trace.outcome_line(failure))
    assert [snapshot(mv) for mv in operands] == before, "an operand was changed"
    assert [array_snapshot(a) for a in ctx.arrays] == arrays_before, "an argument array was changed"


def _settings(test):
    test = settings(
        max_examples=EXAMPLES,
        derandomize=SEED is None,
        database=None,
        deadline=datetime.timedelta(milliseconds=DEADLINE_MS),
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much],
    )(test)
    return seed(int(SEED))(test) if SEED is not None else test


def test_every_module_exposes_functions_and_methods():
    """Guards the discovery below: both modules and the class are found."""
    for module in MODULES:
        found = [c for c in CALLABLES if c.module is module]
        assert any(c.name == "gp" and not c.method for c in found)
        assert {c.name for c in found if c.method} >= {"__init__", "set", "get", "to_dict", "from_dict"}
        for c in found:
            for p in c.params:
                c.kind(p)  # every argument type is known


@pytest.mark.parametrize("target", CALLABLES, ids=lambda c: c.label)
@_settings
@given(data=st.data())
def test_random_arguments(pytestconfig, target, data):
    call = data.draw(calls(target), label="call")
    faulthandler.dump_traceback_later(HANG_SECONDS, exit=True, file=_hang_report_fd(pytestconfig))
    try:
        run_call(call)
    finally:
        faulthandler.cancel_dump_traceback_later()
