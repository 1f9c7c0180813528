"""The whole Python interface of each module, checked against one table.

The module namespace, walked in definition order, must be exactly: the four
constants, the class DynMV, then every function in registration order, each
with its argument names, defaults, rendered signature line and docstring.
"""

import difflib
import importlib

import pytest

F64 = "mvx_dim4_sig0_float64"
I64 = "mvx_dim10_sig0_int64"

CONSTANTS = {
    F64: {"VECTOR_SPACE_DIM": 4, "ALGEBRA_DIM": 16, "SIGNATURE": 0, "PSEUDOSCALAR_ID": 15},
    I64: {"VECTOR_SPACE_DIM": 10, "ALGEBRA_DIM": 1024, "SIGNATURE": 0, "PSEUDOSCALAR_ID": 1023},
}

FUNCTION_COUNT = {F64: 68, I64: 73}

# The binding library adds this method to every class; it is not ours.
BINDING_METHODS = {"_pybind11_conduit_v1_"}

# Argument kinds: mv multivector, mvs list of multivectors, uint blade id /
# grade / modulus, T coefficient, flag, name, ids list of blade ids, map
# mapping id -> coefficient, array NumPy array.
# Result kinds: mv, mvs, T, float, int, bool, ints (list of int), dict,
# array, pair (mv, list of mv), None.


def type_texts(module_name):
    """Argument and result type texts as the binding library renders them."""
    mv = f"{module_name}.DynMV"
    uint = "typing.SupportsInt | typing.SupportsIndex"
    if module_name == F64:
        coeff_arg, coeff_result, dtype = "typing.SupportsFloat | typing.SupportsIndex", "float", "numpy.float64"
    else:
        coeff_arg, coeff_result, dtype = uint, "int", "numpy.int64"
    argument = {
        "mv": mv,
        "mvs": f"collections.abc.Sequence[{mv}]",
        "uint": uint,
        "T": coeff_arg,
        "flag": "bool",
        "name": "str",
        "ids": f"collections.abc.Sequence[{uint}]",
        "map": f"collections.abc.Mapping[{uint}, {coeff_arg}]",
        "array": f"typing.Annotated[numpy.typing.ArrayLike, {dtype}]",
    }
    result = {
        "mv": mv,
        "mvs": f"list[{mv}]",
        "T": coeff_result,
        "float": "float",
        "int": "int",
        "bool": "bool",
        "ints": "list[int]",
        "dict": f"dict[int, {coeff_result}]",
        "array": f"numpy.typing.NDArray[{dtype}]",
        "pair": f"tuple[{mv}, list[{mv}]]",
        "None": "None",
    }
    return argument, result


def signature_line(module_name, name, args, result):
    """name(arg: type[ = default], ...) -> result, with defaults by repr."""
    argument, result_text = type_texts(module_name)
    parts = []
    for arg in args:
        arg_name, kind = arg[0], arg[1]
        text = f"{arg_name}: {argument[kind]}"
        if len(arg) == 3:
            text += f" = {arg[2]!r}"
        parts.append(text)
    return f"{name}({', '.join(parts)}) -> {result_text[result]}"


# --- argument lists shared by several functions -------------------------------

A = [("a", "mv")]
AB = [("a", "mv"), ("b", "mv")]
AB_MOD = AB + [("mod", "uint")]
MASK_FROM_IDS = [("a_ids", "ids"), ("col_ids", "ids"), ("left_to_right", "flag", True), ("complete", "flag", False)]
MASK_INVERSE = [("a_ids", "ids"), ("c_ids", "ids"), ("left_to_right", "flag", True)]
MASK_FROM_MV = [("a", "mv"), ("col_ids", "ids"), ("left_to_right", "flag", True), ("complete", "flag", False)]
INVOLUTIONS = [("left_inv", "name", "id"), ("right_inv", "name", "id")]
MATRIX = [("a", "mv"), ("col_ids", "ids"), ("row_ids", "ids"), ("left_to_right", "flag", True)] + INVOLUTIONS
MATRIX_MASKED = MATRIX[:1] + [("a_ids", "ids")] + MATRIX[1:]
MATRIX_ARRAY = [("mvs", "mvs"), ("col_ids", "ids"), ("row_ids", "ids"), ("left_to_right", "flag", True)]


def tensor_args(product):
    return ([("a_ids", "ids"), ("b_ids", "ids"), ("c_ids", "ids"), ("left_to_right", "flag", True)]
            + INVOLUTIONS + [("c_inv", "name", "id"), ("_product", "name", product)])


def involution_product_args(flag):
    return [("a", "mv"), (f"{flag}_a", "flag"), ("b", "mv"), (f"{flag}_b", "flag")]


BOTH, ONLY_F64, ONLY_I64 = (F64, I64), (F64,), (I64,)

# (modules, name, arguments, result kind, docstring), in registration order.
FUNCTIONS = [
    (ONLY_F64, "gp", AB, "mv", "Geometric product: a * b"),
    (ONLY_I64, "gp", AB, "mv", "Geometric product: a * b (integer arithmetic)"),
    (ONLY_I64, "gp_mod", AB_MOD, "mv", "Geometric product modulo mod"),
    (ONLY_F64, "op", AB, "mv", "Outer (wedge) product: a ^ b"),
    (ONLY_I64, "op", AB, "mv", "Outer (wedge) product: a ^ b (integer arithmetic)"),
    (ONLY_I64, "op_mod", AB_MOD, "mv", "Outer product (mod applied post-hoc via Python)"),
    (ONLY_F64, "ip", AB, "mv", "Inner product: a | b"),
    (ONLY_I64, "ip", AB, "mv", "Inner product: a | b (integer arithmetic)"),
    (ONLY_I64, "ip_mod", AB_MOD, "mv", "Inner product (mod applied post-hoc via Python)"),
    (ONLY_F64, "inv", A, "mv", "Multiplicative inverse"),
    (ONLY_I64, "inv", [("a", "mv"), ("mod", "uint")], "mv", "Multiplicative inverse modulo mod"),
    (BOTH, "add", AB, "mv", "Component-wise addition: a + b."),
    (BOTH, "sub", AB, "mv", "Component-wise subtraction: a - b."),
    (BOTH, "neg", A, "mv", "Unary negation: -a."),
    (BOTH, "scale", [("a", "mv"), ("s", "T")], "mv", "Scalar scaling: s * a."),
    (BOTH, "rev", A, "mv",
     "Reverse of a: reverses the order of basis vectors in each blade (negates grades 2, 3 mod 4)."),
    (BOTH, "vp", [("versor", "mv"), ("b", "mv")], "mv", "Versor product: versor * b * reverse(versor)."),
    (BOTH, "conj", A, "mv",
     "Clifford conjugate: rev(a) * (-1)^r, where r is the number of negative-metric basis vectors in each blade."),
    (BOTH, "grade_proj", [("a", "mv"), ("grade", "uint")], "mv", "Extract grade-k part <A>_k."),
    (BOTH, "scalar", A, "T", "Return the scalar coefficient of a."),
    (BOTH, "complement", A, "mv",
     "Compute the unsigned complement: blade mask is bitwise XOR with pseudoscalar; "
     "complement(complement(A))=A for all dimensions and signatures.  "
     "This is a purely combinatorial operation, NOT the Clifford dual.  "
     "Use dual() for the geometrically correct dual."),
    (BOTH, "dual", A, "mv",
     "Compute the signed dual *A = A . I^{-1}. The dual-of-dual may introduce a sign depending on dimension "
     "and signature.  In G(3,0): *(a^b) = a x b (cross product)."),
    (BOTH, "ldual", A, "mv",
     "Compute the left dual I . A (left multiplication by the pseudoscalar, no inverse needed).  "
     "In G(3,0): I.(a^b) = -(a x b)."),
    (BOTH, "magnitude_sq", A, "T", "Return sum of squared coefficients."),
    (BOTH, "magnitude", A, "float", "Return sqrt(sum of squared coefficients)."),
    (BOTH, "is_zero", A, "bool", "Return True if all blades are zero."),
    (BOTH, "is_scalar", A, "bool", "Return True if only the scalar blade is non-zero."),
    (BOTH, "grades", A, "ints", "Return the list of grades present in this multivector (0..dim), sorted ascending."),
    (BOTH, "is_grade", [("a", "mv"), ("grade", "uint")], "bool",
     "Return True if all non-zero blades of the multivector are of the given grade."),
    (BOTH, "sp", AB, "T", "Scalar product (scalar part of geometric product)."),
    (BOTH, "project_to", AB, "mv", "Restrict a to the blade set of b (retain only blades present in b)."),
    (BOTH, "gp_rev", involution_product_args("rev"), "mv", "Geometric product with optional reverse on operands."),
    (BOTH, "gp_conj", involution_product_args("conj"), "mv",
     "Geometric product with optional conjugate on operands."),
    (BOTH, "ip_rev", involution_product_args("rev"), "mv", "Inner product with optional reverse on operands."),
    (BOTH, "ip_conj", involution_product_args("conj"), "mv", "Inner product with optional conjugate on operands."),
    (BOTH, "op_rev", involution_product_args("rev"), "mv", "Outer product with optional reverse on operands."),
    (BOTH, "op_conj", involution_product_args("conj"), "mv", "Outer product with optional conjugate on operands."),
    (BOTH, "blade_inverse", A, "mv", "Compute the inverse of a blade: A^{-1} = reverse(A) / IP(A, reverse(A))."),
    (BOTH, "blade_pseudo_inverse", A, "mv",
     "Compute the pseudo-inverse of a blade: A^{-1} = conjugate(A) / IP(A, conjugate(A))."),
    (BOTH, "blade_factorize", A, "mvs",
     "Factorize a blade into k normalized grade-1 vectors. Returns a list of DynMV."),
    (BOTH, "join", AB, "mv",
     "Compute the join of two blades: the smallest-grade blade that contains both A and B."),
    (BOTH, "meet", AB, "mv",
     "Compute the meet of two blades: the largest-grade blade contained in both A and B."),
    (BOTH, "blade_factorize_versor", A, "pair", "Factorize a versor into (scale, [factor_vectors])."),
    (BOTH, "blade_project", [("a", "mv"), ("n", "mv")], "mv",
     "Project a multivector onto a blade N_l: proj_N(A) = (A . N) N^-1, where N^-1 = conj(N) / IP(N, conj(N))."),
    (BOTH, "blade_project_vec", [("vec_a", "mvs"), ("n", "mv")], "mvs",
     "Project each multivector in vec_a onto blade n."),
    (BOTH, "blade_reject", [("a", "mv"), ("n", "mv")], "mv",
     "Compute the rejection from a blade N_l: rej_N(A) = A - proj_N(A)."),
    (BOTH, "blade_reject_vec", [("vec_a", "mvs"), ("n", "mv")], "mvs",
     "Compute the rejection of each multivector in vec_a from blade n."),
    (BOTH, "product_blade_mask_gp_a", MASK_FROM_IDS, "ints", "Predict output blade ids of GP from A-mask and B-mask."),
    (BOTH, "product_blade_mask_ip_a", MASK_FROM_IDS, "ints", "Predict output blade ids of IP from A-mask and B-mask."),
    (BOTH, "product_blade_mask_op_a", MASK_FROM_IDS, "ints", "Predict output blade ids of OP from A-mask and B-mask."),
    (BOTH, "product_blade_mask_inv_gp", MASK_INVERSE, "ints",
     "Predict maximal B-mask blade ids for A*X=C from A-mask and C-mask."),
    (BOTH, "product_blade_mask_inv_ip", MASK_INVERSE, "ints",
     "Predict maximal B-mask blade ids for A|X=C from A-mask and C-mask."),
    (BOTH, "product_blade_mask_inv_op", MASK_INVERSE, "ints",
     "Predict maximal B-mask blade ids for A^X=C from A-mask and C-mask."),
    (ONLY_I64, "reduce", [("a", "mv"), ("mod", "uint")], "mv",
     "Apply half-space modular reduction: map all coefficients into [-mod/2, mod/2]."),
    (BOTH, "blade_mask", [("a", "mv"), ("only_nonzero", "flag", True)], "ints",
     "Return sorted list of blade ids present in a."),
    (BOTH, "product_blade_mask_gp", MASK_FROM_MV, "ints",
     "Predict output blade ids of geometric product A*X (or X*A)."),
    (BOTH, "product_blade_mask_ip", MASK_FROM_MV, "ints", "Predict output blade ids of inner product A|X (or X|A)."),
    (BOTH, "product_blade_mask_op", MASK_FROM_MV, "ints", "Predict output blade ids of outer product A^X (or X^A)."),
    (BOTH, "to_matrix", [("a", "mv"), ("blade_ids", "ids")], "array",
     "Extract coefficient column of a as a (n,1) numpy array."),
    (BOTH, "to_matrix_batch", [("mvs", "mvs"), ("blade_ids", "ids")], "array",
     "Extract coefficients of a list of MVs into an (n_blades, n_mvs) array."),
    (BOTH, "from_matrix", [("arr", "array"), ("blade_ids", "ids")], "mv",
     "Reconstruct a DynMV from a (n,1) numpy array and blade_ids."),
    (BOTH, "from_matrix_batch", [("arr", "array"), ("blade_ids", "ids")], "mvs",
     "Reconstruct a list of DynMV from an (n_blades, n_mvs) array."),
    (BOTH, "product_matrix_gp", MATRIX, "array", "Build geometric product matrix M: M*vec(X)=vec(A*X) (or X*A)."),
    (BOTH, "product_matrix_ip", MATRIX, "array", "Build inner product matrix M: M*vec(X)=vec(A|X) (or X|A)."),
    (BOTH, "product_matrix_op", MATRIX, "array", "Build outer product matrix M: M*vec(X)=vec(A^X) (or X^A)."),
    (BOTH, "product_matrix_gp_masked", MATRIX_MASKED, "array",
     "Build geometric product matrix restricting which blades of A participate."),
    (BOTH, "product_matrix_ip_masked", MATRIX_MASKED, "array",
     "Build inner product matrix restricting which blades of A participate."),
    (BOTH, "product_matrix_op_masked", MATRIX_MASKED, "array",
     "Build outer product matrix restricting which blades of A participate."),
    (BOTH, "product_matrix_array_gp", MATRIX_ARRAY, "array",
     "Build stacked geometric product matrix from list of MVs."),
    (BOTH, "product_matrix_array_ip", MATRIX_ARRAY, "array", "Build stacked inner product matrix from list of MVs."),
    (BOTH, "product_matrix_array_op", MATRIX_ARRAY, "array", "Build stacked outer product matrix from list of MVs."),
    (BOTH, "product_matrix_rev", [("mask_ids", "ids")], "array",
     "Build diagonal reverse product matrix: M[i,i] = +-1 by grade."),
    (BOTH, "product_matrix_conj", [("mask_ids", "ids")], "array",
     "Build diagonal conjugate product matrix: M[i,i] = +-1 by grade and signature."),
    (ONLY_I64, "solve_mod",
     [("wA", "mv"), ("wY", "mv"), ("col_ids", "ids"), ("row_ids", "ids"), ("modulus", "uint")], "mv",
     "Solve A*X = Y modulo modulus using Gaussian elimination."),
    (BOTH, "product_tensor_gp", tensor_args("gp"), "array",
     "Build the 3D geometric-product tensor O[k,i,j] from blade masks."),
    (BOTH, "product_tensor_ip", tensor_args("ip"), "array",
     "Build the 3D inner-product tensor O[k,i,j] from blade masks."),
    (BOTH, "product_tensor_op", tensor_args("op"), "array",
     "Build the 3D outer-product tensor O[k,i,j] from blade masks."),
]

# DynMV's methods in registration order (self not listed); none has a docstring.
METHODS = [
    ("__init__", [], "None"),
    ("set", [("blade_id", "uint"), ("value", "T")], "None"),
    ("get", [("blade_id", "uint")], "T"),
    ("to_dict", [], "dict"),
    ("from_dict", [("coeffs", "map")], "None"),
    ("blade_count", [], "int"),
    ("reset", [], "None"),
    ("prune", [], "None"),
]


def expected_functions(module_name):
    """{name: full __doc__} in registration order for one module."""
    return {name: signature_line(module_name, name, args, result) + "\n\n" + doc + "\n"
            for modules, name, args, result, doc in FUNCTIONS if module_name in modules}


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


def dynmv_problems(module_name, cls):
    problems = []
    if cls.__doc__ is not None:
        problems.append(f"DynMV: class docstring {cls.__doc__!r}, expected none")
    names = [name for name in vars(cls)
             if (not name.startswith("__") or name == "__init__") and name not in BINDING_METHODS]
    problems += order_problems("DynMV", [name for name, _, _ in METHODS], names)
    self_arg = [("self", "mv")]
    for name, args, result in METHODS:
        if name in vars(cls):
            expected = signature_line(module_name, name, self_arg + args, result) + "\n"
            problems += text_problems(f"DynMV.{name}", expected, vars(cls)[name].__doc__)
    return problems


@pytest.mark.parametrize("module_name", [F64, I64])
def test_namespace_matches_the_interface_table(module_name):
    module = importlib.import_module(module_name)
    functions = expected_functions(module_name)
    assert len(functions) == FUNCTION_COUNT[module_name]

    namespace = {name: value for name, value in vars(module).items() if not name.startswith("__")}
    expected_names = [*CONSTANTS[module_name], "DynMV", *functions]
    problems = order_problems("module", expected_names, list(namespace))

    for name, value in CONSTANTS[module_name].items():
        if name in namespace and (type(namespace[name]) is not int or namespace[name] != value):
            problems.append(f"constant {name} is {namespace[name]!r}, expected the int {value}")

    if isinstance(namespace.get("DynMV"), type):
        problems += dynmv_problems(module_name, namespace["DynMV"])
    else:
        problems.append("DynMV is not a class")

    for name, doc in functions.items():
        value = namespace.get(name)
        if value is None:
            continue
        if type(value).__name__ != "builtin_function_or_method" or value.__name__ != name:
            problems.append(f"{name}: {value!r} is not a function registered under that name")
            continue
        problems += text_problems(name, doc, value.__doc__)

    assert not problems, f"{len(problems)} interface mismatches in {module_name}:\n" + "\n".join(problems)
