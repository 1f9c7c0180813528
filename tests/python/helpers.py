"""Helpers for building multivectors in tests."""

import os

# The sanitizer run preloads the AddressSanitizer runtime into the interpreter.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def is_float_module(module):
    return module.__name__.endswith("float64")


def make_mv(module, coeffs):
    """A DynMV holding exactly the given {blade id: value} entries."""
    mv = module.DynMV()
    for blade, value in coeffs.items():
        mv.set(blade, value)
    return mv


def random_mv(module, rng, count=None, lo=-5, hi=5):
    """A random multivector over distinct blades below ALGEBRA_DIM.

    Integer coefficients in both modules, so that products are exact and
    float64 results can be compared with the integer mathematics."""
    dim = module.ALGEBRA_DIM
    if count is None:
        count = int(rng.integers(1, min(dim, 12) + 1))
    blades = rng.choice(dim, size=count, replace=False)
    coeffs = {int(b): int(rng.integers(lo, hi + 1)) for b in blades}
    if is_float_module(module):
        coeffs = {b: float(v) for b, v in coeffs.items()}
    return make_mv(module, coeffs)
