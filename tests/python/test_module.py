"""The module as a whole: the cached module on a second import, a DynMV class
of each module's own, and library error texts with bytes that are not UTF-8."""

import importlib
import sys

import pytest


def test_reimport_returns_the_cached_module(mvx):
    name = mvx.__name__
    del sys.modules[name]
    try:
        again = importlib.import_module(name)
        assert again is mvx
    finally:
        sys.modules[name] = mvx


def test_the_two_modules_have_distinct_classes(f64, i64):
    with pytest.raises(TypeError):
        f64.gp(i64.DynMV(), f64.DynMV())
    with pytest.raises(TypeError):
        i64.neg(f64.DynMV())


@pytest.mark.parametrize(
    "keyword, text",
    [("left_inv", "Unknown involution: \\xff"), ("c_inv", "Unknown involution: \\xffx"),
     ("_product", "Unknown product: \\xff")],
)
def test_error_texts_with_bytes_that_are_not_utf8(mvx, keyword, text):
    value = b"\xffx" if keyword == "c_inv" else b"\xff"
    with pytest.raises(RuntimeError) as err:
        mvx.product_tensor_gp([1], [2], [3], **{keyword: value})
    assert type(err.value) is RuntimeError and str(err.value) == text
