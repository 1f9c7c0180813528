"""The whole Python interface of each module, checked against the table of interface_table.py.

One test per fact and table row: the namespace in definition order (the
four constants, the class DynMV and its methods, then every function in
registration order), each function's and method's full docstring attribute
(signature line and docstring), calls by the registered keyword names, and
the refusal of None in place of every multivector argument and as an element
of every list of multivectors.
"""

import difflib
import importlib

import numpy as np
import pytest

from interface_table import (
    BINDING_METHODS,
    CONSTANTS,
    FUNCTION_COUNT,
    METHODS,
    MODULE_NAMES,
    functions,
    sample_mv,
    sample_value,
)


def cases(rows):
    """pytest parameters (module name, row) for rows given per module name, with readable ids."""
    return [pytest.param(module_name, row, id=row.label(module_name))
            for module_name in MODULE_NAMES for row in rows(module_name)]


FUNCTION_CASES = cases(functions)
METHOD_CASES = cases(lambda module_name: METHODS)


def order_problems(what, expected, actual):
    """Missing, extra and misplaced names of `actual` against `expected`."""
    problems = [f"{what}: missing {name!r} (expected at position {expected.index(name)})"
                for name in expected if name not in actual]
    problems += [f"{what}: unexpected {name!r} at position {actual.index(name)}"
                 for name in actual if name not in expected]
    want = [name for name in expected if name in actual]
    got = [name for name in actual if name in expected]
    matched = set()
    for block in difflib.SequenceMatcher(a=want, b=got, autojunk=False).get_matching_blocks():
        matched.update(got[block.b:block.b + block.size])
    problems += [f"{what}: {name!r} out of order at position {actual.index(name)} "
                 f"(expected at position {expected.index(name)})" for name in got if name not in matched]
    return problems


def text_problems(what, expected, actual):
    if actual == expected:
        return []
    if not isinstance(actual, str):
        return [f"{what}: __doc__ is {actual!r}, expected\n    {expected!r}"]
    exp_first, _, exp_rest = expected.partition("\n")
    got_first, _, got_rest = actual.partition("\n")
    problems = []
    if got_first != exp_first:
        problems.append(f"{what}: signature line\n    expected {exp_first!r}\n    rendered {got_first!r}")
    if got_rest != exp_rest:
        problems.append(f"{what}: text after the signature line\n    expected {exp_rest!r}\n    rendered {got_rest!r}")
    return problems


# --- namespace ---------------------------------------------------------------------------


@pytest.mark.parametrize("module_name", MODULE_NAMES)
def test_namespace_in_registration_order(module_name):
    module = importlib.import_module(module_name)
    names = [function.name for function in functions(module_name)]
    assert len(names) == FUNCTION_COUNT[module_name]

    namespace = {name: value for name, value in vars(module).items() if not name.startswith("__")}
    problems = order_problems("module", [*CONSTANTS[module_name], "DynMV", *names], list(namespace))
    if module.__doc__ is not None:
        problems.append(f"module docstring {module.__doc__!r}, expected none")

    for name, value in CONSTANTS[module_name].items():
        if name in namespace and (type(namespace[name]) is not int or namespace[name] != value):
            problems.append(f"constant {name} is {namespace[name]!r}, expected the int {value}")

    cls = namespace.get("DynMV")
    if isinstance(cls, type):
        if cls.__doc__ is not None:
            problems.append(f"DynMV: class docstring {cls.__doc__!r}, expected none")
        methods = [name for name in vars(cls)
                   if (not name.startswith("__") or name == "__init__") and name not in BINDING_METHODS]
        problems += order_problems("DynMV", [method.name for method in METHODS], methods)
    else:
        problems.append("DynMV is not a class")

    for name in names:
        value = namespace.get(name)
        if value is None:
            continue
        if type(value).__name__ != "builtin_function_or_method" or value.__name__ != name:
            problems.append(f"{name}: {value!r} is not a function registered under that name")

    assert not problems, f"{len(problems)} interface mismatches in {module_name}:\n" + "\n".join(problems)


def test_constants_describe_the_algebra(mvx):
    assert mvx.ALGEBRA_DIM == 2**mvx.VECTOR_SPACE_DIM
    assert mvx.PSEUDOSCALAR_ID == mvx.ALGEBRA_DIM - 1


# --- docstrings ---------------------------------------------------------------------------


@pytest.mark.parametrize("module_name, function", FUNCTION_CASES)
def test_function_docstring(module_name, function):
    actual = getattr(importlib.import_module(module_name), function.name).__doc__
    problems = text_problems(function.name, function.docstring(module_name), actual)
    assert not problems, "\n".join(problems)


@pytest.mark.parametrize("module_name, method", METHOD_CASES)
def test_method_docstring(module_name, method):
    actual = vars(importlib.import_module(module_name).DynMV)[method.name].__doc__
    problems = text_problems(f"DynMV.{method.name}", method.docstring(module_name), actual)
    assert not problems, "\n".join(problems)


# --- keywords ----------------------------------------------------------------------------


def observed(value):
    """A result in a form that compares by value: a DynMV by its entries, an array with dtype and shape."""
    if isinstance(value, (list, tuple)):
        return type(value), [observed(item) for item in value]
    if isinstance(value, np.ndarray):
        return value.dtype, value.shape, value.tolist()
    if type(value).__name__ == "DynMV":
        return "DynMV", value.to_dict()
    return type(value), value


@pytest.mark.parametrize("module_name, function", FUNCTION_CASES)
def test_every_argument_goes_by_its_keyword(module_name, function):
    """All arguments by keyword, defaults replaced, give what the same values give by position."""
    module = importlib.import_module(module_name)
    target = getattr(module, function.name)
    by_position = target(*[sample_value(module, arg) for arg in function.args])
    by_keyword = target(**{arg.name: sample_value(module, arg) for arg in function.args})
    assert observed(by_keyword) == observed(by_position)


@pytest.mark.parametrize("module_name, method", [case for case in METHOD_CASES if case.values[1].args])
def test_every_method_argument_goes_by_its_keyword(module_name, method):
    module = importlib.import_module(module_name)
    by_position, by_keyword = sample_mv(module), sample_mv(module)
    result = getattr(by_position, method.name)(*[sample_value(module, arg) for arg in method.args])
    keywords = {arg.name: sample_value(module, arg) for arg in method.args}
    assert observed(getattr(by_keyword, method.name)(**keywords)) == observed(result)
    assert by_keyword.to_dict() == by_position.to_dict()


# --- None in place of a multivector ------------------------------------------------------


def none_calls(module, args):
    """(what is None, arguments) for each multivector argument, each list of multivectors (an element),
    and, with more than one multivector argument, all of them at once."""
    values = [sample_value(module, arg) for arg in args]
    calls = []
    for position, arg in enumerate(args):
        if arg.kind == "mv":
            calls.append((arg.name, values[:position] + [None] + values[position + 1:]))
        elif arg.kind == "mvs":
            calls.append((f"an element of {arg.name}",
                          values[:position] + [[sample_mv(module), None]] + values[position + 1:]))
    operands = [position for position, arg in enumerate(args) if arg.kind == "mv"]
    if len(operands) > 1:
        calls.append(("every operand", [None if position in operands else value
                                        for position, value in enumerate(values)]))
    return calls


TAKES_MULTIVECTORS = [case for case in FUNCTION_CASES if case.values[1].takes_multivectors]


@pytest.mark.parametrize("module_name, function", TAKES_MULTIVECTORS)
def test_none_in_place_of_a_multivector_is_refused_with_an_empty_message(module_name, function):
    module = importlib.import_module(module_name)
    target = getattr(module, function.name)
    wrong = []
    for what, args in none_calls(module, function.args):
        try:
            target(*args)
        except Exception as error:  # every other outcome is a mismatch
            if type(error) is not RuntimeError or str(error):
                wrong.append(f"None as {what}: {type(error).__name__}: {error}")
        else:
            wrong.append(f"None as {what}: returned")
    assert not wrong, "\n".join(wrong)
