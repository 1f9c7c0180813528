"""Module start-up, constants, registration order and rendered signatures."""

import importlib
import sys

import pytest

CONSTANTS = {
    "mvx_dim4_sig0_float64": (4, 16, 0, 15),
    "mvx_dim10_sig0_int64": (10, 1024, 0, 1023),
}

# The module's functions in registration order, as far as they are built;
# names not (yet) registered are skipped, but those present must keep this order.
FLOAT64_ORDER = """gp op ip inv add sub neg scale rev vp conj grade_proj scalar complement dual ldual
magnitude_sq magnitude is_zero is_scalar grades is_grade sp project_to gp_rev gp_conj ip_rev ip_conj
op_rev op_conj blade_inverse blade_pseudo_inverse blade_factorize join meet blade_factorize_versor
blade_project blade_project_vec blade_reject blade_reject_vec product_blade_mask_gp_a
product_blade_mask_ip_a product_blade_mask_op_a product_blade_mask_inv_gp product_blade_mask_inv_ip
product_blade_mask_inv_op blade_mask product_blade_mask_gp product_blade_mask_ip product_blade_mask_op
to_matrix to_matrix_batch from_matrix from_matrix_batch product_matrix_gp product_matrix_ip
product_matrix_op product_matrix_gp_masked product_matrix_ip_masked product_matrix_op_masked
product_matrix_array_gp product_matrix_array_ip product_matrix_array_op product_matrix_rev
product_matrix_conj product_tensor_gp product_tensor_ip product_tensor_op""".split()

MODULAR_AFTER = {"gp_mod": "gp", "op_mod": "op", "ip_mod": "ip", "reduce": "product_blade_mask_inv_op",
                 "solve_mod": "product_matrix_conj"}


def expected_order(module_name):
    order = list(FLOAT64_ORDER)
    if module_name.endswith("int64"):
        for name, after in MODULAR_AFTER.items():
            order.insert(order.index(after) + 1, name)
    return order


def public_functions(module):
    return [k for k, v in vars(module).items() if not k.startswith("_") and callable(v) and k != "DynMV"]


def test_constants_come_first_and_have_their_values(mvx):
    names = [k for k in vars(mvx) if not k.startswith("__")]
    assert names[:5] == ["VECTOR_SPACE_DIM", "ALGEBRA_DIM", "SIGNATURE", "PSEUDOSCALAR_ID", "DynMV"]
    values = (mvx.VECTOR_SPACE_DIM, mvx.ALGEBRA_DIM, mvx.SIGNATURE, mvx.PSEUDOSCALAR_ID)
    assert values == CONSTANTS[mvx.__name__]
    assert all(type(v) is int for v in values)
    assert mvx.ALGEBRA_DIM == 2**mvx.VECTOR_SPACE_DIM and mvx.PSEUDOSCALAR_ID == mvx.ALGEBRA_DIM - 1


def test_functions_are_registered_in_table_order(mvx):
    registered = public_functions(mvx)
    order = expected_order(mvx.__name__)
    assert [n for n in registered if n not in order] == []
    assert registered == [n for n in order if n in registered]
    for name in ["gp", "op", "ip", "add", "sub", "neg", "scale", "rev", "vp", "conj", "grade_proj"]:
        assert name in registered


def test_the_float64_module_has_no_modular_functions(f64):
    for name in MODULAR_AFTER:
        assert not hasattr(f64, name)


def test_dynmv_methods_in_order_without_docstrings(mvx):
    methods = [k for k in vars(mvx.DynMV) if not k.startswith("__") or k == "__init__"]
    methods = [k for k in methods if k != "_pybind11_conduit_v1_"]
    assert methods == ["__init__", "set", "get", "to_dict", "from_dict", "blade_count", "reset", "prune"]
    assert mvx.DynMV.__doc__ is None
    for name in methods[1:]:
        doc = getattr(mvx.DynMV, name).__doc__
        assert doc.count("\n") == 1 and doc.endswith("\n"), doc


def test_module_has_no_docstring(mvx):
    assert mvx.__doc__ is None


F = "mvx_dim4_sig0_float64"
I = "mvx_dim10_sig0_int64"
UINT = "typing.SupportsInt | typing.SupportsIndex"


@pytest.mark.parametrize(
    "module_name, obj, first_line",
    [
        (F, "gp", f"gp(a: {F}.DynMV, b: {F}.DynMV) -> {F}.DynMV"),
        (I, "gp", f"gp(a: {I}.DynMV, b: {I}.DynMV) -> {I}.DynMV"),
        (F, "scale", f"scale(a: {F}.DynMV, s: typing.SupportsFloat | typing.SupportsIndex) -> {F}.DynMV"),
        (I, "scale", f"scale(a: {I}.DynMV, s: {UINT}) -> {I}.DynMV"),
        (F, "grade_proj", f"grade_proj(a: {F}.DynMV, grade: {UINT}) -> {F}.DynMV"),
        (F, "DynMV.get", f"get(self: {F}.DynMV, blade_id: {UINT}) -> float"),
        (I, "DynMV.get", f"get(self: {I}.DynMV, blade_id: {UINT}) -> int"),
        (F, "DynMV.to_dict", f"to_dict(self: {F}.DynMV) -> dict[int, float]"),
        (I, "DynMV.from_dict",
         f"from_dict(self: {I}.DynMV, coeffs: collections.abc.Mapping[{UINT}, {UINT}]) -> None"),
        (F, "DynMV.blade_count", f"blade_count(self: {F}.DynMV) -> int"),
    ],
)
def test_rendered_signature_lines(module_name, obj, first_line):
    target = importlib.import_module(module_name)
    for part in obj.split("."):
        target = getattr(target, part)
    assert target.__doc__.split("\n")[0] == first_line


@pytest.mark.parametrize(
    "name, float_doc, int_doc",
    [
        ("gp", "Geometric product: a * b", "Geometric product: a * b (integer arithmetic)"),
        ("op", "Outer (wedge) product: a ^ b", "Outer (wedge) product: a ^ b (integer arithmetic)"),
        ("ip", "Inner product: a | b", "Inner product: a | b (integer arithmetic)"),
        ("add", "Component-wise addition: a + b.", None),
        ("sub", "Component-wise subtraction: a - b.", None),
        ("neg", "Unary negation: -a.", None),
        ("scale", "Scalar scaling: s * a.", None),
        ("rev", "Reverse of a: reverses the order of basis vectors in each blade (negates grades 2, 3 mod 4).",
         None),
        ("vp", "Versor product: versor * b * reverse(versor).", None),
        ("conj", "Clifford conjugate: rev(a) * (-1)^r, where r is the number of negative-metric basis vectors "
         "in each blade.", None),
        ("grade_proj", "Extract grade-k part <A>_k.", None),
    ],
)
def test_docstrings(f64, i64, name, float_doc, int_doc):
    for module, doc in ((f64, float_doc), (i64, int_doc or float_doc)):
        text = getattr(module, name).__doc__
        signature, blank, body = text.split("\n", 2)
        assert blank == "" and body == doc + "\n"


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
