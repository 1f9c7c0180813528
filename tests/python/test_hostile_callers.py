"""Callers that break the usual assumptions of the binding layer.

List arguments whose elements nothing keeps alive, mappings and id lists
that the conversion of their own keys, values or ids changes, arrays not
aligned for their element type, memory running out while a DynMV is made,
DynMV objects whose constructor never ran, pickling and copying, objects that only pretend to be
a DynMV, and imports from sub-interpreters. Each must give a result or a
Python exception, never a crash or a read of freed memory (the sanitizer run
executes these tests too).
"""

import collections.abc
import copy
import gc
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

from helpers import UNDER_ASAN, is_float_module, make_mv
from interface_table import functions, required_values

COUNT = 8  # elements per list: enough that freed ones get reused


def element(module, i):
    """i e1 + (i + 1) e2: every element of a list differs from the others."""
    return make_mv(module, {1: i, 2: i + 1})


def e1(module):
    return make_mv(module, {1: 1})


# --- lists of multivectors ----------------------------------------------------


class LazySequence(collections.abc.Sequence):
    """Builds a new DynMV on every access, so that only the caller holds it."""

    def __init__(self, module):
        self.module = module

    def __len__(self):
        return COUNT

    def __getitem__(self, index):
        if not 0 <= index < COUNT:
            raise IndexError(index)
        return element(self.module, index + 1)


CONTAINERS = {
    "list": lambda mvx: [element(mvx, i) for i in range(1, COUNT + 1)],
    "generator": lambda mvx: (element(mvx, i) for i in range(1, COUNT + 1)),
    "map": lambda mvx: map(lambda i: element(mvx, i), range(1, COUNT + 1)),
    "lazy sequence": LazySequence,
}

IS = list(range(1, COUNT + 1))


def stacked(rows_per_element):
    """The column that stacks one block of rows per element i."""
    return [[value] for i in IS for value in rows_per_element(i)]


# (function, the arguments after the list, the result for the elements i e1 + (i + 1) e2, i = 1 .. COUNT).
# The stacked matrices map X = e3 (column blade 4) to rows e13, e23 (blades 5, 6), the inner product
# X = e1 to the scalar row; projection and rejection are onto e1.
LIST_FUNCTIONS = [
    ("to_matrix_batch", lambda mvx: ([1, 2],), [IS, [i + 1 for i in IS]]),
    ("product_matrix_array_gp", lambda mvx: ([4], [5, 6]), stacked(lambda i: (i, i + 1))),
    ("product_matrix_array_op", lambda mvx: ([4], [5, 6]), stacked(lambda i: (i, i + 1))),
    ("product_matrix_array_ip", lambda mvx: ([1], [0]), stacked(lambda i: (i,))),
    ("blade_project_vec", lambda mvx: (e1(mvx),), [(i, 0) for i in IS]),
    ("blade_reject_vec", lambda mvx: (e1(mvx),), [(0, i + 1) for i in IS]),
]


def observed(result):
    """An array as nested lists, a list of multivectors as their (e1, e2) coefficients."""
    if isinstance(result, np.ndarray):
        return result.tolist()
    return [(mv.get(1), mv.get(2)) for mv in result]


@pytest.mark.parametrize("container", CONTAINERS)
@pytest.mark.parametrize("name,rest,expected", LIST_FUNCTIONS, ids=[f[0] for f in LIST_FUNCTIONS])
def test_list_elements_held_by_nothing_but_the_call(mvx, container, name, rest, expected):
    result = getattr(mvx, name)(CONTAINERS[container](mvx), *rest(mvx))
    gc.collect()
    assert observed(result) == expected


class ClearsOnIndex:
    """A blade id whose conversion empties a list given earlier in the same call."""

    def __init__(self, victim, value):
        self.victim, self.value = victim, value

    def __index__(self):
        self.victim.clear()
        gc.collect()
        return self.value


class ClearsOnBool:
    """A flag whose conversion empties a list given earlier in the same call."""

    def __init__(self, victim):
        self.victim = victim

    def __bool__(self):
        self.victim.clear()
        gc.collect()
        return True


# (function, the arguments after the list given the list, the result as in LIST_FUNCTIONS)
EXPECTED = {name: expected for name, _, expected in LIST_FUNCTIONS}
MUTATING_CALLS = [
    ("to_matrix_batch", lambda lst: ([ClearsOnIndex(lst, 1), 2],)),
    ("product_matrix_array_gp", lambda lst: ([4], [5, ClearsOnIndex(lst, 6)])),
    ("product_matrix_array_op", lambda lst: ([4], [5, 6], ClearsOnBool(lst))),
    ("product_matrix_array_ip", lambda lst: ([ClearsOnIndex(lst, 1)], [0], ClearsOnBool(lst))),
]


@pytest.mark.parametrize("name,rest", MUTATING_CALLS, ids=[c[0] for c in MUTATING_CALLS])
def test_list_emptied_by_a_later_argument(mvx, name, rest):
    lst = CONTAINERS["list"](mvx)
    result = getattr(mvx, name)(lst, *rest(lst))
    assert lst == []
    assert observed(result) == EXPECTED[name]


def test_list_refusals_keep_their_order(mvx):
    a = e1(mvx)
    with pytest.raises(RuntimeError, match="^$"):
        mvx.to_matrix_batch([a, None, a], [1])
    with pytest.raises(TypeError):
        mvx.to_matrix_batch([a, None, 1], [1])
    # Every argument converts before a None element is refused.
    with pytest.raises(TypeError):
        mvx.to_matrix_batch([a, None], [1, "x"])
    with pytest.raises(TypeError):
        mvx.product_matrix_array_gp([None], [1], [1], "flag")


# --- mappings and id lists that their own conversion changes -----------------


def fresh(mvx, i):
    """A coefficient object of its own, released with the last container that holds it."""
    return i + 0.5 if is_float_module(mvx) else 2**40 + i


class Once:
    """Runs `action` on its first call only, then collects, so that what it freed is gone."""

    def __init__(self, action):
        self.action = action

    def __call__(self):
        action, self.action = self.action, None
        if action is not None:
            action()
            gc.collect()

    @property
    def ran(self):
        return self.action is None


class Hooked:
    """An object whose special method named `site` calls `hook` (once set) before it answers."""

    site = hook = None

    def arm(self, site, hook):
        self.site, self.hook = site, hook

    def fire(self, site):
        if site == self.site and self.hook is not None:
            self.hook()


class HookedId(Hooked):
    """Blade id `blade`, also as a key. All hash alike, so that a dict built of two of them compares them."""

    def __init__(self, blade):
        self.blade = blade

    def __index__(self):
        self.fire("__index__")
        return self.blade

    def __hash__(self):
        self.fire("__hash__")
        return 7

    def __eq__(self, other):
        self.fire("__eq__")
        return self is other


class IndexValue(Hooked):
    """The coefficient 5 through `__index__`."""

    def __index__(self):
        self.fire("__index__")
        return 5


class FloatValue(Hooked):
    """The coefficient 5.0 through `__float__`, which only the float64 module reads."""

    def __float__(self):
        self.fire("__float__")
        return 5.0


class ItemsMapping(collections.abc.Mapping):
    """A mapping that is no dict, read through its items, over a dict that the hooks change."""

    def __init__(self, data):
        self.data = data

    def __getitem__(self, key):
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)

    def items(self):
        return self.data.items()


class DictSubclass(dict):
    pass


# Each builds the argument from a dict and names the dict that the hooks change.
MAPPINGS = {
    "dict": lambda data: (data, data),
    "dict subclass": lambda data: (lambda d: (d, d))(DictSubclass(data)),
    "mapping": lambda data: (ItemsMapping(data), data),
}

# What a hook does to that dict: empty it, grow it past its table, give every key a new value.
MAP_MUTATIONS = {
    "clear": lambda d, mvx: d.clear(),
    "grow": lambda d, mvx: d.update({1000 + i: fresh(mvx, i) for i in range(64)}),
    "replace": lambda d, mvx: d.update({key: fresh(mvx, 99) for key in list(d)}),
}

# (the mapping, the hooked special method). Only a mapping that is no dict is
# hashed on the way (into a dict of its items).
MAP_HOOKS = [
    *((mapping, site) for mapping in MAPPINGS
      for site in ("key __index__", "value __index__", "value __float__")),
    ("mapping", "key __hash__"),
    ("mapping", "key __eq__"),
]


def hooked_mapping(mvx, mapping, site, action, lead=()):
    """{1: fresh 1, 2: fresh 2, 4: 5, 8: fresh 8} as `mapping`, the objects at `site` armed with `action`
    on the dict it reads, after items {blade: fresh blade} for each blade of `lead`; the argument is all
    that holds the keys and values. Returns the argument, the hook and the entries that the argument holds."""
    role, method = site.split()
    keys = [HookedId(1), HookedId(2)]
    value = FloatValue() if method == "__float__" else IndexValue()
    data = {blade: fresh(mvx, blade) for blade in lead}
    data.update({keys[0]: fresh(mvx, 1), keys[1]: fresh(mvx, 2), 4: value, 8: fresh(mvx, 8)})
    entries = {blade: fresh(mvx, blade) for blade in lead}
    entries.update({1: fresh(mvx, 1), 2: fresh(mvx, 2), 4: 5, 8: fresh(mvx, 8)})
    argument, victim = MAPPINGS[mapping](data)
    hook = Once(lambda: action(victim))
    for hooked in (keys if role == "key" else [value]):
        hooked.arm(method, hook)
    return argument, hook, entries


# Plain int keys with plain values before the hooked items, or none.
LEADS = {"hooked first": (), "plain items first": (16, 32, 64)}


@pytest.mark.parametrize("lead", LEADS)
@pytest.mark.parametrize("mutation", MAP_MUTATIONS)
@pytest.mark.parametrize("mapping,site", MAP_HOOKS, ids=[f"{m}-{s}" for m, s in MAP_HOOKS])
def test_mapping_changed_by_its_own_conversion(mvx, mapping, site, mutation, lead):
    if site == "value __float__" and not is_float_module(mvx):
        pytest.skip("the int64 module reads a coefficient through __index__")
    argument, hook, entries = hooked_mapping(
        mvx, mapping, site, lambda d: MAP_MUTATIONS[mutation](d, mvx), LEADS[lead])
    mv = make_mv(mvx, {3: 1})
    mv.from_dict(argument)
    assert hook.ran
    # The items as they stood when the call began.
    assert mv.to_dict() == entries


class Refusing(Hooked):
    """A key or value that runs its hook, then cannot convert: `__index__` gives `result` or raises it."""

    def __init__(self, result):
        self.result = result

    def __index__(self):
        self.fire("__index__")
        if isinstance(self.result, Exception):
            raise self.result
        return self.result


@pytest.mark.parametrize("mapping", MAPPINGS)
@pytest.mark.parametrize("role,refusing", [
    ("key", Refusing(-1)),
    ("key", Refusing(ValueError("no id"))),
    ("value", Refusing(ValueError("no coefficient"))),
], ids=["key out of range", "key raises", "value raises"])
def test_refused_mapping_changed_by_its_own_conversion(mvx, mapping, role, refusing):
    data = {1: fresh(mvx, 1), **({refusing: fresh(mvx, 2)} if role == "key" else {2: refusing}), 4: fresh(mvx, 4)}
    argument, victim = MAPPINGS[mapping](data)
    hook = Once(victim.clear)
    refusing.arm("__index__", hook)
    mv = make_mv(mvx, {3: 1})
    with pytest.raises(TypeError):
        mv.from_dict(argument)
    assert hook.ran
    assert mv.to_dict() == {3: 1}


def lists_of_items_holding(obj):
    """Every list that holds a tuple holding `obj`: how a hook reaches a list of (key, value) items."""
    tuples = [r for r in gc.get_referrers(obj) if type(r) is tuple]
    return [r for t in tuples for r in gc.get_referrers(t) if type(r) is list]


# What the hook does to each list of items it finds: put a non-tuple, a short tuple or another
# pair in place of every item, cut the list, empty it, add an item.
ITEM_LIST_MUTATIONS = {
    "items to ints": lambda items: items.__setitem__(slice(None), [12345 + i for i in range(len(items))]),
    "items to 1-tuples": lambda items: items.__setitem__(slice(None), [(1,)] * len(items)),
    "items to other pairs": lambda items: items.__setitem__(slice(None), [(100 + i, 1) for i in range(len(items))]),
    "truncate": lambda items: items.__delitem__(slice(1, None)),
    "clear": lambda items: items.clear(),
    "append": lambda items: items.append((200, 7)),
}


@pytest.mark.parametrize("mutation", ITEM_LIST_MUTATIONS)
@pytest.mark.parametrize("site", ["key __index__", "value __index__"])
@pytest.mark.parametrize("mapping", MAPPINGS)
def test_item_lists_found_by_a_hook_are_not_read(mvx, mapping, site, mutation):
    # The first item's key or value looks for the lists of items that hold it and rewrites them.
    hooked = HookedId(1) if site.startswith("key") else IndexValue()
    data = ({hooked: fresh(mvx, 1)} if site.startswith("key") else {1: hooked}) | {
        2: fresh(mvx, 2), 4: fresh(mvx, 4), 8: fresh(mvx, 8)}
    entries = {1: fresh(mvx, 1) if site.startswith("key") else 5, 2: fresh(mvx, 2), 4: fresh(mvx, 4), 8: fresh(mvx, 8)}
    argument, _ = MAPPINGS[mapping](data)
    hook = Once(lambda: [ITEM_LIST_MUTATIONS[mutation](items) for items in lists_of_items_holding(hooked)])
    hooked.arm("__index__", hook)
    mv = make_mv(mvx, {3: 1})
    try:
        mv.from_dict(argument)
    except TypeError:
        assert mv.to_dict() == {3: 1}
    else:
        assert mv.to_dict() == entries
    assert hook.ran


class SequenceOver(collections.abc.Sequence):
    """A sequence that reads a list on every access."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


# What the first id's hook does to the list of ids.
ID_MUTATIONS = {
    "clear": lambda ids: ids.clear(),
    "grow": lambda ids: ids.append(HookedId(8)),
    "replace": lambda ids: ids.__setitem__(slice(None), [HookedId(3), HookedId(5), HookedId(6)]),
}

# (the container over the list, the mutation, the ids converted). A list or
# sequence converts as iteration finds its elements, by position; a
# generator is exhausted into a tuple before any element converts.
ID_CASES = [
    *((container, mutation, ids) for container in ("list", "sequence")
      for mutation, ids in (("clear", [1]), ("grow", [1, 2, 4, 8]), ("replace", [1, 5, 6]))),
    *(("generator", mutation, [1, 2, 4]) for mutation in ID_MUTATIONS),
]
ID_CONTAINERS = {
    "list": lambda ids: ids,
    "sequence": SequenceOver,
    "generator": lambda ids: (i for i in ids),
}


@pytest.mark.parametrize("container,mutation,expected", ID_CASES, ids=[f"{c}-{m}" for c, m, _ in ID_CASES])
def test_id_list_changed_by_its_own_conversion(mvx, container, mutation, expected):
    ids = [HookedId(1), HookedId(2), HookedId(4)]
    hook = Once(lambda: ID_MUTATIONS[mutation](ids))
    ids[0].arm("__index__", hook)
    argument = ID_CONTAINERS[container](ids)
    a = make_mv(mvx, {blade: blade for blade in range(1, 9)})  # each blade's coefficient is its id
    column = mvx.to_matrix_batch([a], argument)
    assert hook.ran
    assert column.tolist() == [[blade] for blade in expected]


# --- arrays not aligned for their element type -------------------------------

ARRAY_VALUES = [[7, 3], [-2, 0]]  # rows for the ids [0, 5]


def odd_offset(values, dtype, order="C"):
    """The values in a byte buffer one byte past an aligned start."""
    flat = np.asarray(values, dtype).ravel(order=order)
    buffer = np.zeros(flat.nbytes + 1, np.uint8)
    array = np.frombuffer(buffer.data, dtype, flat.size, offset=1)
    array[:] = flat
    return array.reshape(np.shape(values), order=order)


def packed_field(values, dtype):
    """The values as a field after one byte in packed records: the strides are odd too."""
    records = np.zeros(np.shape(values), np.dtype([("pad", np.uint8), ("x", dtype)]))
    records["x"] = values
    return records["x"]


UNALIGNED = {
    "odd offset": odd_offset,
    "odd offset, column-major": lambda values, dtype: odd_offset(values, dtype, "F"),
    "odd strides": packed_field,
}

# Each function that takes an array: its other arguments and its result for ARRAY_VALUES.
ARRAY_CALLS = {
    "from_matrix": (([0, 5],), {0: 7, 5: -2}),
    "from_matrix_batch": (([0, 5],), [{0: 7, 5: -2}, {0: 3}]),
}


def test_every_array_function_has_an_unaligned_call(mvx):
    takes_arrays = {f.name for f in functions(mvx.__name__) if any(arg.kind == "array" for arg in f.args)}
    assert takes_arrays == set(ARRAY_CALLS)


@pytest.mark.parametrize("name", ARRAY_CALLS)
@pytest.mark.parametrize("make", UNALIGNED.values(), ids=UNALIGNED)
def test_unaligned_arrays_are_read_as_their_values(mvx, make, name):
    # Under the sanitizer a misaligned read fails the run.
    array = make(ARRAY_VALUES, np.float64 if is_float_module(mvx) else np.int64)
    assert not array.flags.aligned and array.tolist() == ARRAY_VALUES
    rest, expected = ARRAY_CALLS[name]
    result = getattr(mvx, name)(array, *rest)
    entries = result.to_dict() if isinstance(result, mvx.DynMV) else [mv.to_dict() for mv in result]
    assert entries == expected
    assert array.tolist() == ARRAY_VALUES


# --- DynMV objects whose constructor never ran --------------------------------


def uninitialised_plain(mvx):
    return mvx.DynMV.__new__(mvx.DynMV)


def uninitialised_subclass(mvx):
    class SkipsInit(mvx.DynMV):
        def __init__(self):
            pass

    with pytest.raises(TypeError):
        SkipsInit()
    return SkipsInit.__new__(SkipsInit)


UNINITIALISED = {
    "DynMV.__new__": uninitialised_plain,
    "subclass without super().__init__": uninitialised_subclass,
}


def multivector_functions(mvx):
    """Every module function with a multivector or a list of them among its arguments."""
    return {function.name: (getattr(mvx, function.name), function.args)
            for function in functions(mvx.__name__) if function.takes_multivectors}


@pytest.mark.parametrize("make", UNINITIALISED.values(), ids=UNINITIALISED)
def test_functions_refuse_an_uninitialised_operand(mvx, make):
    found = multivector_functions(mvx)
    assert {"gp", "to_matrix_batch", "blade_project_vec", "product_matrix_array_op"} <= set(found)
    accepted = []
    for name, (function, params) in found.items():
        args = required_values(mvx, params)
        try:
            function(*args)
        except (RuntimeError, ValueError):
            pass  # the body ran: the arguments converted
        for position, param in enumerate(params[:len(args)]):
            if param.kind not in ("mv", "mvs"):
                continue
            bad = list(args)
            bad[position] = make(mvx) if param.kind == "mv" else [args[position][0], make(mvx)]
            try:
                function(*bad)
            except TypeError:
                continue
            except Exception as error:
                accepted.append(f"{name} argument {position} raised {type(error).__name__}")
            else:
                accepted.append(f"{name} argument {position} returned")
    gc.collect()
    assert accepted == []


# Arguments of every DynMV method after self.
METHOD_ARGS = {
    "set": (1, 2), "get": (1,), "to_dict": (), "from_dict": ({1: 2},),
    "blade_count": (), "reset": (), "prune": (),
}


@pytest.mark.parametrize("make", UNINITIALISED.values(), ids=UNINITIALISED)
def test_methods_refuse_an_uninitialised_self_until_init_runs(mvx, make):
    public = [name for name in vars(mvx.DynMV) if not name.startswith("_")]
    assert sorted(public) == sorted(METHOD_ARGS)
    y = make(mvx)
    for name, args in METHOD_ARGS.items():
        with pytest.raises(TypeError):
            getattr(y, name)(*args)
    mvx.DynMV.__init__(y)
    y.set(1, 4)
    assert y.to_dict() == {1: 4}
    assert mvx.gp(y, y).to_dict() == {0: 16}


def test_uninitialised_objects_are_released(mvx):
    for make in UNINITIALISED.values():
        objects = [make(mvx) for _ in range(50)]
        for y in objects:
            with pytest.raises(TypeError):
                y.get(0)
        del objects, y
        gc.collect()


class ForwardsConduit:
    """Hands out the binding library's pointer to a DynMV that dies on return."""

    def __init__(self, module):
        self.module = module

    def _pybind11_conduit_v1_(self, *args):
        return make_mv(self.module, {1: 5})._pybind11_conduit_v1_(*args)


def test_objects_that_only_offer_a_conduit_are_refused(mvx):
    fake, a = ForwardsConduit(mvx), e1(mvx)
    for call in (
        lambda: mvx.gp(fake, a),
        lambda: mvx.gp(a, fake),
        lambda: mvx.to_matrix_batch([a, fake], [1]),
        lambda: mvx.DynMV.get(fake, 1),
    ):
        with pytest.raises(TypeError):
            call()


# --- memory running out while a DynMV is made ---------------------------------

OUT_OF_MEMORY_SCRIPT = r"""
import collections.abc, importlib, resource, sys

path, name, where = sys.argv[1:]
sys.path.insert(0, path)
module = importlib.import_module(name)


def address_space():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()


# What a process does once (NumPy, the first C++ exception) is done before the limit.
module.to_matrix_batch([module.DynMV()], [1])
try:
    module.product_matrix_array_gp([], [1], [1])
except RuntimeError:
    pass

held = [None] * 4_000_000
count = 0


def keep(mv):
    global count
    held[count] = mv
    count += 1
    return mv


# The binding library registers every instance in a hash table whose bucket
# array grows geometrically; each growth maps a new array, far more address
# space than 1024 new objects take. Two growths give the next one, which the
# limit leaves no room for: registering the instance there runs out of memory
# while every smaller allocation still succeeds.
start = size = address_space()
growths = []
while len(growths) < 2 and count < 2_000_000:
    for _ in range(1024):
        keep(module.DynMV())
    if address_space() - size > 2 << 20:
        growths.append(count)
    size = address_space()
assert len(growths) == 2, growths
following = growths[1] ** 2 // growths[0]
while count < following - following // 128:
    keep(module.DynMV())
room = int(2 * (following - count) * (address_space() - start) / count) + (2 << 20)
assert room < 8 * following, (room, following)  # the new array alone: 8 bytes for each of about 2 buckets an object
limit = address_space() + room
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


class Lazy(collections.abc.Sequence):
    # Makes its DynMV while another call converts its arguments.
    def __len__(self):
        return 1

    def __getitem__(self, index):
        if index != 0:
            raise IndexError(index)
        return keep(module.DynMV())


if where == "DynMV()":
    make = lambda: keep(module.DynMV())
else:
    make = lambda: module.to_matrix_batch(Lazy(), [1])
failures = 0
while failures < 3 and count < following + following // 64:
    try:
        make()
    except MemoryError:
        failures += 1
print("MemoryError", failures, "times at the growth:", abs(count - following) < following // 64)

y = module.DynMV.__new__(module.DynMV)
try:
    module.DynMV.__init__(y)
except MemoryError:
    print("__init__: MemoryError")
try:
    y.get(0)
except TypeError:
    print("left uninitialised")
del held
module.DynMV.__init__(y)
y.set(1, 3)
print(module.gp(y, y).to_dict())
"""


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer ends the process where an allocation fails")
@pytest.mark.parametrize("where", ["DynMV()", "a lazy sequence's DynMV() in to_matrix_batch"])
def test_memory_running_out_while_a_dynmv_is_registered(mvx, where):
    path = os.path.dirname(mvx.__file__)
    run = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_SCRIPT, path, mvx.__name__, where],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    scalar = "9.0" if is_float_module(mvx) else "9"
    assert run.stdout.splitlines() == [
        "MemoryError 3 times at the growth: True",
        "__init__: MemoryError",
        "left uninitialised",
        f"{{0: {scalar}}}",
    ]


# --- pickling and copying -----------------------------------------------------

PICKLING = {
    **{f"pickle protocol {p}": (lambda p: lambda x: pickle.dumps(x, p))(p)
       for p in range(pickle.HIGHEST_PROTOCOL + 1)},
    **{f"__reduce_ex__({p})": (lambda p: lambda x: x.__reduce_ex__(p))(p)
       for p in range(pickle.HIGHEST_PROTOCOL + 1)},
    "__reduce__": lambda x: x.__reduce__(),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
}


@pytest.mark.parametrize("operation", PICKLING.values(), ids=PICKLING)
def test_pickling_and_copying_refused(mvx, operation):
    for x in (make_mv(mvx, {1: 2}), mvx.gp(e1(mvx), e1(mvx)), uninitialised_plain(mvx)):
        with pytest.raises(TypeError) as info:
            operation(x)
        assert str(info.value) == f"cannot pickle '{mvx.__name__}.DynMV' object"


def test_pickling_a_subclass_names_the_subclass(mvx):
    class Sub(mvx.DynMV):
        pass

    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError) as info:
            pickle.dumps(Sub(), protocol)
        assert str(info.value) == "cannot pickle 'Sub' object"


# --- sub-interpreters ---------------------------------------------------------

SUBINTERPRETER_SCRIPT = """
import sys
sys.path.insert(0, {path!r})
try:
    import {name}
except ImportError as error:
    print("refused:", error, flush=True)
else:
    print("loaded", flush=True)
"""

MAIN_SCRIPT = """
import sys
sys.path.insert(0, {path!r})
import _testcapi, _xxsubinterpreters
if {import_first}:
    import {name} as module
code = {code!r}
print(_testcapi.run_in_subinterp(code), flush=True)
for isolated in (False, True):
    interp = _xxsubinterpreters.create(isolated=isolated)
    _xxsubinterpreters.run_string(interp, code)
    _xxsubinterpreters.destroy(interp)
import {name} as module
a = module.DynMV()
a.set(1, 3)
print("main:", module.gp(a, a).to_dict(), flush=True)
"""


@pytest.mark.parametrize("import_first", [True, False], ids=["imported in main first", "not in main"])
def test_subinterpreters_refuse_the_import(mvx, import_first):
    path = os.path.dirname(mvx.__file__)
    code = SUBINTERPRETER_SCRIPT.format(path=path, name=mvx.__name__)
    script = MAIN_SCRIPT.format(path=path, name=mvx.__name__, import_first=import_first, code=code)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    refused = f"refused: module {mvx.__name__} does not support loading in subinterpreters"
    # run_in_subinterp, a legacy and an isolated sub-interpreter, then the main interpreter.
    scalar = "9.0" if mvx.__name__.endswith("float64") else "9"
    assert run.stdout.splitlines() == [refused, "0", refused, refused, f"main: {{0: {scalar}}}"]
