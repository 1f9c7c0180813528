"""The Python interface of each module, stated once.

Each module's namespace, walked in definition order, is: the four constants,
the class DynMV with its methods, then every function in registration order.
For each function the table gives the argument names, kinds and defaults,
the result kind and the docstring; `type_texts` gives the texts that the
binding library renders for each kind, from which each signature line and
full docstring attribute follow. test_interface.py checks the modules
against the table; other tests take their lists of functions and arguments
from it.
"""

import dataclasses

import numpy as np

from helpers import is_float_module, make_mv

F64 = "mvx_dim4_sig0_float64"
I64 = "mvx_dim10_sig0_int64"

CONSTANTS = {
    F64: {"VECTOR_SPACE_DIM": 4, "ALGEBRA_DIM": 16, "SIGNATURE": 0, "PSEUDOSCALAR_ID": 15},
    I64: {"VECTOR_SPACE_DIM": 10, "ALGEBRA_DIM": 1024, "SIGNATURE": 0, "PSEUDOSCALAR_ID": 1023},
}

MODULE_NAMES = (F64, I64)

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


REQUIRED = object()  # the default of an argument that has none


@dataclasses.dataclass(frozen=True)
class Arg:
    name: str
    kind: str
    default: object = REQUIRED

    @property
    def has_default(self):
        return self.default is not REQUIRED


def signature_line(module_name, name, args, result):
    """name(arg: type[ = default], ...) -> result, with defaults by repr."""
    argument, result_text = type_texts(module_name)
    parts = []
    for arg in args:
        text = f"{arg.name}: {argument[arg.kind]}"
        if arg.has_default:
            text += f" = {arg.default!r}"
        parts.append(text)
    return f"{name}({', '.join(parts)}) -> {result_text[result]}"


@dataclasses.dataclass(frozen=True)
class Function:
    """A module function: the modules that register it, its name, arguments, result kind and docstring."""

    modules: tuple
    name: str
    args: tuple
    result: str
    doc: str

    def docstring(self, module_name):
        """The whole docstring attribute: signature line, a blank line, the docstring."""
        return signature_line(module_name, self.name, self.args, self.result) + "\n\n" + self.doc + "\n"

    @property
    def takes_multivectors(self):
        """A multivector or a list of multivectors is among the arguments."""
        return any(arg.kind in ("mv", "mvs") for arg in self.args)

    def label(self, module_name):
        return f"{module_name.rsplit('_', 1)[1]}-{self.name}"


@dataclasses.dataclass(frozen=True)
class Method:
    """A DynMV method (self not listed); none has a docstring."""

    name: str
    args: tuple
    result: str

    def docstring(self, module_name):
        """The whole docstring attribute: the signature line with self."""
        self_arg = (Arg("self", "mv"),)
        return signature_line(module_name, self.name, self_arg + self.args, self.result) + "\n"

    def label(self, module_name):
        return f"{module_name.rsplit('_', 1)[1]}-DynMV.{self.name}"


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
_FUNCTION_ROWS = [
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

# DynMV's methods in registration order: (name, arguments after self, result kind).
_METHOD_ROWS = [
    ("__init__", [], "None"),
    ("set", [("blade_id", "uint"), ("value", "T")], "None"),
    ("get", [("blade_id", "uint")], "T"),
    ("to_dict", [], "dict"),
    ("from_dict", [("coeffs", "map")], "None"),
    ("blade_count", [], "int"),
    ("reset", [], "None"),
    ("prune", [], "None"),
]


def _args(rows):
    return tuple(Arg(*row) for row in rows)


FUNCTIONS = [Function(modules, name, _args(args), result, doc)
             for modules, name, args, result, doc in _FUNCTION_ROWS]
METHODS = [Method(name, _args(args), result) for name, args, result in _METHOD_ROWS]


def functions(module_name):
    """The functions of one module in registration order."""
    return [function for function in FUNCTIONS if module_name in function.modules]


# --- argument values -----------------------------------------------------------

# A valid name other than each default: an involution for "id", another product for a product.
_OTHER_NAME = {"id": "rev", "gp": "op", "ip": "op", "op": "gp"}


def sample_mv(module):
    """2 e1: a vector, so a blade and a versor, invertible (also modulo 7)."""
    return make_mv(module, {1: 2.0 if is_float_module(module) else 2})


def sample_value(module, arg):
    """A value of the argument's kind with which every function of the table returns a result, other than the
    argument's default where it has one: 2 e1 for a multivector, blade ids [0, 1] (over which the geometric
    product matrix of 2 e1 is invertible modulo 7) and a (2, 1) array to go with them."""
    coefficient = float if is_float_module(module) else int
    if arg.kind == "mv":
        return sample_mv(module)
    if arg.kind == "mvs":
        return [sample_mv(module), make_mv(module, {1: coefficient(1), 2: coefficient(1)})]
    if arg.kind == "uint":
        return 1 if arg.name in ("grade", "blade_id") else 7
    if arg.kind == "T":
        return coefficient(3)
    if arg.kind == "flag":
        return not arg.default if arg.has_default else True
    if arg.kind == "name":
        return _OTHER_NAME[arg.default]
    if arg.kind == "ids":
        return [0, 1]
    if arg.kind == "map":
        return {0: coefficient(1), 3: coefficient(2)}
    if arg.kind == "array":
        return np.array([[1], [2]], dtype=np.float64 if is_float_module(module) else np.int64)
    raise AssertionError(f"argument kind without a sample value: {arg.kind}")


def required_values(module, args):
    """Sample values of the arguments that have no default, in order."""
    return [sample_value(module, arg) for arg in args if not arg.has_default]
