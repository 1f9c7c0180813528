"""SHA-256 digests of the outputs of seeded random cases, one line per module and call path.

Both modules are imported from --module-path; every path runs the same seeded cases against
each and prints its digest with the case count. Two builds give the same lines exactly when
every output is bit-identical, so a change of the kernels can be checked with a diff:

    .venv/bin/python scripts/output_digest.py --module-path BEFORE_BUILD_DIR > before.txt
    .venv/bin/python scripts/output_digest.py --module-path AFTER_BUILD_DIR > after.txt
    diff before.txt after.txt

BEFORE_BUILD_DIR and AFTER_BUILD_DIR hold the modules built from the two versions of the code
(README.md shows how to build an earlier commit's beside the current ones).

Floats are digested by their bit pattern, arrays by dtype, shape and bytes, multivectors by
their entry count and their entries in order. An exception is digested as its type name and
message. Each path draws its cases from a generator seeded by the seed, the module and the
path name, so the lines do not depend on one another.

Lines whose name ends in "[int64 min]" or "[negative sum]" hold the int64 cases with a
coefficient of -2**63 in the modular operations, and the magnitudes of operands whose wrapped
sum of squares is negative; the other lines never contain these values.

Lines whose name ends in "[NaN]" (float64 module only) hold NaNs of several payloads, quiet and
signalling, of either sign, in both operands. Where a multiplication or an addition meets two
NaNs the result keeps the bits of one of them (on x86-64 the first operand's), and negating a
NaN flips its sign where multiplying it by -1 does not, so these lines change when a kernel
orders the factors of its terms or the addends of its sums otherwise, or signs its terms
otherwise. The other lines draw only math.nan (and the NaNs that arithmetic makes of infinities
and zeros), which cannot show this.
"""

import argparse
import hashlib
import importlib
import math
import os
import random
import re
import struct
import sys
import time

import numpy as np

MODULE_NAMES = ("mvx_dim4_sig0_float64", "mvx_dim10_sig0_int64")

INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1

# Values at and around the float64 module's negligible bound 1e-12.
FLOAT_BOUNDARY = (1e-12, -1e-12, 2e-12, -2e-12, 1e-13, -1e-13, 0.0, -0.0,
                  math.nextafter(1e-12, 1.0), math.nextafter(-1e-12, -1.0), 5e-324)
FLOAT_SPECIAL = (math.nan, math.inf, -math.inf)
INT_BOUNDARY = (0, 1, -1, 2, INT64_MAX, -INT64_MAX, 2**62, -(2**62), 2**32, -(2**32), 2**31 - 1)
MODULI = (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 97, 255, 256, 65521, 65536, 1000003,
          2**31 - 1, 2**31, 2**32 - 5, 2**32 - 1)
PRIMES = (3, 5, 7, 97, 65521, 1000003, 2**31 - 1, 2**32 - 5)
INVOLUTION_NAMES = ("id", "rev", "conj")
LENIENT_NAMES = INVOLUTION_NAMES + ("", "REV", "x", b"rev")
PRODUCT_NAMES = ("gp", "ip", "op")


def float_of_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


# NaNs by bit pattern: quiet ones (top fraction bit set; 0x7ff8000000000000 is math.nan) and
# signalling ones, each with the sign bit clear and set. Arithmetic quiets a signalling NaN and
# keeps its other payload bits.
NAN_BITS = (0x7FF8000000000000, 0x7FF8000000000001, 0x7FF8000000012345, 0x7FFC000000000000,
            0x7FFFFFFFFFFFFFFF, 0x7FF0000000000001, 0x7FF0000000054321, 0x7FF4000000000000,
            0x7FF7FFFFFFFFFFFF)
NAN_VALUES = tuple(float_of_bits(bits | sign) for bits in NAN_BITS for sign in (0, 1 << 63))
# Shares of a case's coefficients that are NaN: a few (NaN meets finite values), many, all.
NAN_RATES = (0.15, 0.4, 1.0)

_ADDRESS = re.compile(r"0x[0-9a-fA-F]+")


class Failure:
    """An exception raised by a call, kept as its type name and message."""

    def __init__(self, error):
        self.kind = type(error).__name__
        # Object addresses in binding errors differ between runs.
        self.message = _ADDRESS.sub("0x?", str(error))


def attempt(function, *args, **kwargs):
    try:
        return function(*args, **kwargs)
    except Exception as error:  # every failure is part of the output
        return Failure(error)


def encode(out, value):
    """Append an unambiguous byte form of value to the bytearray out."""
    if value is None:
        out += b"N"
    elif isinstance(value, bool):
        out += b"T" if value else b"F"
    elif isinstance(value, int):
        out += b"i%d;" % value
    elif isinstance(value, float):
        out += b"f" + struct.pack("<d", value)
    elif isinstance(value, (str, bytes)):
        data = value.encode() if isinstance(value, str) else value
        out += b"s%d;" % len(data) + data
    elif isinstance(value, np.ndarray):
        data = np.ascontiguousarray(value).tobytes()
        out += b"a" + value.dtype.str.encode() + repr(value.shape).encode() + b"%d;" % len(data) + data
    elif isinstance(value, (list, tuple)):
        out += (b"l%d;" if isinstance(value, list) else b"t%d;") % len(value)
        for item in value:
            encode(out, item)
    elif isinstance(value, dict):
        out += b"d%d;" % len(value)
        for key, item in value.items():
            encode(out, key)
            encode(out, item)
    elif isinstance(value, Failure):
        out += b"E"
        encode(out, value.kind)
        encode(out, value.message)
    elif hasattr(value, "to_dict") and hasattr(value, "blade_count"):
        out += b"M%d;" % value.blade_count()
        encode(out, value.to_dict())
    else:
        raise TypeError(f"cannot digest {type(value).__name__}")


class Cases:
    """Random operands for one module, drawn from one seeded generator."""

    def __init__(self, module, rng, int64_min=True):
        self.m = module
        self.rng = rng
        self.is_float = module.__name__.endswith("float64")
        self.vdim = module.VECTOR_SPACE_DIM
        self.dim = module.ALGEBRA_DIM
        self.max_blades = 16 if self.is_float else 64
        self.int64_min = int64_min
        self.special = False  # NaN and infinities allowed in this case
        self.nan_rate = 0.0  # share of coefficients drawn from NAN_VALUES
        self._spans = {}

    def start(self):
        """Begin a case: about one case in ten may hold NaN or infinities."""
        self.special = self.rng.random() < 0.1

    # Coefficients

    def value(self):
        if self.nan_rate and self.rng.random() < self.nan_rate:
            return self.rng.choice(NAN_VALUES)
        r, rng = self.rng.random(), self.rng
        if self.is_float:
            if r < 0.25:
                return float(rng.randint(-4, 4))
            if r < 0.5:
                return rng.uniform(-1.0, 1.0)
            if r < 0.75:
                return rng.choice((-1.0, 1.0)) * 10.0 ** rng.uniform(-15.0, 15.0)
            if r < 0.8:
                return rng.choice((-1.0, 1.0)) * 10.0 ** rng.uniform(-300.0, 300.0)
            if r < 0.93 or not self.special:
                return rng.choice(FLOAT_BOUNDARY)
            return rng.choice(FLOAT_SPECIAL)
        if r < 0.35:
            return rng.randint(-5, 5)
        if r < 0.55:
            return rng.randint(-1000, 1000)
        if r < 0.8:
            v = rng.getrandbits(64) - 2**63
        elif r < 0.9:
            v = rng.choice(INT_BOUNDARY + ((INT64_MIN,) if self.int64_min else ()))
        else:
            v = rng.choice((-1, 1)) * 2 ** rng.randint(0, 62) + rng.randint(-2, 2)
        return v + 1 if v == INT64_MIN and not self.int64_min else v

    def small(self):
        """A small coefficient, for the vectors that blades and versors are made of."""
        if self.is_float and self.rng.random() < 0.5:
            return self.rng.uniform(-2.0, 2.0)
        v = self.rng.randint(-3, 3)
        return float(v) if self.is_float else v

    # Blade ids

    def span(self):
        """A set of basis vectors (as an id mask); small ones make products of colliding terms."""
        if self.rng.random() < 0.4:
            return self.dim - 1
        return self.rng.getrandbits(self.vdim) | (1 << self.rng.randrange(self.vdim))

    def pool(self, span):
        """All ids inside span, ascending."""
        ids = self._spans.get(span)
        if ids is None:
            ids = [k for k in range(self.dim) if k & ~span == 0]
            self._spans[span] = ids
        return ids

    def count(self, limit=None):
        limit = self.max_blades if limit is None else limit
        r = self.rng.random()
        if r < 0.05:
            return 0
        if r < 0.3:
            return self.rng.randint(1, min(3, limit))
        if r < 0.6:
            return self.rng.randint(1, min(10, limit))
        return self.rng.randint(1, limit)

    def blade_ids(self, count=None, span=None):
        """Distinct ids below ALGEBRA_DIM, ascending."""
        pool = self.pool(self.span() if span is None else span)
        count = self.count() if count is None else count
        return sorted(self.rng.sample(pool, min(count, len(pool))))

    def id_list(self, limit=None, span=None):
        """An id argument: ids below ALGEBRA_DIM in random order, sometimes repeated."""
        ids = self.blade_ids(self.count(limit), span)
        if ids and self.rng.random() < 0.2:
            ids += self.rng.choices(ids, k=self.rng.randint(1, 3))
        self.rng.shuffle(ids)
        return ids

    def beyond_id(self):
        """A blade id at or above ALGEBRA_DIM."""
        d = self.dim
        return self.rng.choice((d, d + 1, 2 * d - 1, 2 * d + 3, 65535, 65536, 65600, 2**31, 2**32 - 1,
                                self.rng.randrange(d, 2**32)))

    # Multivectors

    def mv_from(self, coeffs):
        mv = self.m.DynMV()
        mv.from_dict(coeffs)
        return mv

    def coeffs(self, ids):
        return {k: self.value() for k in ids}

    def with_nans(self, mv):
        """mv with each coefficient replaced by a NaN at the case's rate (versors and blades,
        whose coefficients do not come from value())."""
        coeffs = mv.to_dict()
        for k in coeffs:
            if self.rng.random() < self.nan_rate:
                coeffs[k] = self.rng.choice(NAN_VALUES)
        return self.mv_from(coeffs)

    def mv(self, count=None, span=None, beyond=False):
        """A random multivector; with beyond, some ids at or above ALGEBRA_DIM."""
        ids = self.blade_ids(count, span)
        if beyond:
            ids += [self.beyond_id() for _ in range(self.rng.randint(1, 4))]
        return self.mv_from(self.coeffs(ids))

    def product_operand(self, span=None):
        """An operand of the products: one in twenty holds ids beyond the algebra."""
        return self.mv(span=span, beyond=self.rng.random() < 0.05)

    def vector(self):
        bits = [1 << i for i in range(self.vdim)]
        return self.mv_from({b: self.small() for b in bits if self.rng.random() < 0.8})

    def blade(self, grade=None, vectors=()):
        """The outer product of the given vectors and of random ones up to the grade."""
        grade = self.rng.randint(0, self.vdim) if grade is None else grade
        vectors = list(vectors) + [self.vector() for _ in range(max(0, grade - len(vectors)))]
        result = self.mv_from({0: self.small() or (1.0 if self.is_float else 1)})
        for v in vectors:
            result = self.m.op(result, v)
        return result, vectors

    def versor(self):
        result = self.mv_from({0: 1.0 if self.is_float else 1})
        for _ in range(self.rng.randint(0, 4)):
            result = self.m.gp(result, self.vector())
        return result

    def blade_or_mv(self):
        """Mostly a blade; one in five a random multivector."""
        return self.mv() if self.rng.random() < 0.2 else self.blade()[0]

    def flag(self):
        return self.rng.random() < 0.5

    def modulus(self):
        return self.rng.choice(MODULI)

    def array(self, rows, cols):
        dtype = np.float64 if self.is_float else np.int64
        values = [[self.value() for _ in range(cols)] for _ in range(rows)]
        return np.array(values, dtype=dtype).reshape(rows, cols)

    def stack(self, count):
        """Multivectors that mostly share the first one's blades (the stacked matrices read them)."""
        if count == 0:
            return []
        first = self.mv()
        ids = list(first.to_dict())
        result = [first]
        for _ in range(count - 1):
            own = [k for k in ids if self.rng.random() < 0.97] if self.rng.random() < 0.2 else ids
            extra = self.blade_ids(self.rng.randint(0, 3))
            result.append(self.mv_from(self.coeffs(sorted(set(own) | set(extra)))))
        return result


# Paths: each takes a Cases and returns the outputs of one case.

def products(name):
    def case(c):
        span = c.span() if c.rng.random() < 0.5 else None
        return attempt(getattr(c.m, name), c.product_operand(span), c.product_operand(span))
    return case


def involution_products(name):
    def case(c):
        a, b = c.product_operand(), c.product_operand()
        f = getattr(c.m, name)
        return [attempt(f, a, x, b, y) for x in (False, True) for y in (False, True)]
    return case


def beyond_ids(c, n, kind):
    """n ids beyond the algebra (fewer where they meet): in steps from a start (blocks of many
    entries), spread at random (blocks of one), or mixed (many in the first blocks, the rest
    spread)."""
    d, rng = c.dim, c.rng
    if kind == "steps":
        start, step = rng.choice((d, 4 * d, 4096, 2**20 - 37)), rng.randint(1, 9)
        return {start + step * i for i in range(n)}
    if kind == "spread":
        return {rng.randrange(d, 2**32) for _ in range(n)}
    return {rng.randrange(d, 8 * d) for _ in range(n)} | {rng.randrange(d, 2**32) for _ in range(n // 4)}


def large_beyond(c):
    """An operand of some hundreds of ids beyond the algebra, sometimes with ids below it too."""
    n = c.rng.randint(50, 400)
    kind = c.rng.random()
    ids = beyond_ids(c, n, "steps" if kind < 0.4 else "spread" if kind < 0.7 else "mixed")
    if c.rng.random() < 0.3:
        ids |= set(c.blade_ids())
    return c.mv_from(c.coeffs(sorted(ids)))


SMALL_LARGE_NAMES = ("gp", "op", "ip", "gp_rev", "gp_conj", "ip_rev", "ip_conj", "op_rev", "op_conj")


def small_of_low_ids(c):
    """An operand of ids below 1024: few, or every id of a span, sometimes one more below 1024
    (beyond the algebra where that is smaller)."""
    span = c.span() if c.rng.random() < 0.5 else None
    small = c.mv(count=c.rng.choice((1, 2, 3, 8, 20, 1024)), span=span)
    if c.rng.random() < 0.3:
        small.set(c.rng.randrange(c.dim, 1024) if c.dim < 1024 else c.rng.randrange(c.dim), c.value())
    return small


def small_beside_large(c):
    """A product of an operand of ids below 1024 with a large one beyond the algebra, in either
    order, by one of the products, the involution forms with their flags or (int64) the modular
    product."""
    pair = (small_of_low_ids(c), large_beyond(c))
    a, b = pair if c.rng.random() < 0.5 else pair[::-1]
    name = c.rng.choice(SMALL_LARGE_NAMES + (() if c.is_float else ("gp_mod",)))
    f = getattr(c.m, name)
    if name == "gp_mod":
        return attempt(f, a, b, c.modulus())
    if "_" in name:
        return attempt(f, a, c.flag(), b, c.flag())
    return attempt(f, a, b)


def nan_case(run):
    """run with NaNs of NAN_VALUES among the coefficients, at a rate drawn per case."""
    def case(c):
        c.nan_rate = c.rng.choice(NAN_RATES)
        return run(c)
    return case


def with_all_flags(c, name, a, b):
    """A product by name; the involution forms with each of the four flag pairs."""
    f = getattr(c.m, name)
    if "_" in name:
        return [attempt(f, a, x, b, y) for x in (False, True) for y in (False, True)]
    return attempt(f, a, b)


def small_beside_large_nans(blocks):
    """small_beside_large with a large operand of 1 to 8 or of 50 to 200 ids, by the shape of its
    blocks of 2^10 ids: "blocks of one" (spread at random), "full blocks" (in steps), "mixed
    blocks" (ids near the algebra and spread ones, or spread ones, with ids below the algebra)
    or, for "both beyond", any of these with a small operand that holds ids from 1024 up too.
    The involution forms are run with all four flag pairs."""
    def case(c):
        rng = c.rng
        small = small_of_low_ids(c)
        if blocks == "both beyond":
            for _ in range(rng.randint(1, 2)):
                small.set(rng.choice((1024, 65535, 2**31, rng.randrange(1024, 2**32))), c.value())
        n = rng.randint(1, 8) if rng.random() < 0.3 else rng.randint(50, 200)
        if blocks == "blocks of one":
            ids = beyond_ids(c, n, "spread")
        elif blocks == "full blocks":
            ids = beyond_ids(c, n, "steps")
        elif blocks == "mixed blocks":
            ids = beyond_ids(c, n, rng.choice(("mixed", "spread"))) | set(c.blade_ids())
        else:
            ids = beyond_ids(c, n, rng.choice(("steps", "spread", "mixed")))
        pair = (small, c.mv_from(c.coeffs(sorted(ids))))
        a, b = pair if rng.random() < 0.5 else pair[::-1]
        return with_all_flags(c, rng.choice(SMALL_LARGE_NAMES), a, b)
    return case


def products_within(name):
    """A product of two operands of ids below ALGEBRA_DIM, often of one span (terms collide)."""
    def case(c):
        span = c.span() if c.rng.random() < 0.5 else None
        return with_all_flags(c, name, c.mv(span=span), c.mv(span=span))
    return case


def vp(c):
    versor = c.versor() if c.rng.random() < 0.5 else c.product_operand()
    return attempt(c.m.vp, versor, c.product_operand())


def vp_nans(beyond):
    """vp of a versor or a multivector with an operand; with beyond, one of them (mostly the
    operand) holds ids beyond the algebra."""
    def case(c):
        if beyond and c.rng.random() < 0.25:
            return attempt(c.m.vp, c.mv(beyond=True), c.mv())
        versor = c.with_nans(c.versor()) if c.rng.random() < 0.5 else c.mv()
        return attempt(c.m.vp, versor, c.mv(beyond=beyond))
    return case


def blade_inverse_nans(name):
    """A blade or a multivector with NaNs among its coefficients, one in ten with ids beyond
    the algebra as well."""
    def case(c):
        a = c.with_nans(c.blade_or_mv())
        if c.rng.random() < 0.1:
            for _ in range(c.rng.randint(1, 3)):
                a.set(c.beyond_id(), c.value())
        return attempt(getattr(c.m, name), a)
    return case


def inverse(c):
    if c.is_float:
        a = c.versor() if c.rng.random() < 0.2 else c.mv()
        return attempt(c.m.inv, a)
    # The blade set of the elimination closes over the span: keep it within 6 basis vectors.
    return attempt(c.m.inv, c.mv(span=small_span(c)), c.modulus())


def modular_products(name):
    def case(c):
        span = c.span() if c.rng.random() < 0.5 else None
        return attempt(getattr(c.m, name), c.mv(span=span), c.mv(span=span), c.modulus())
    return case


def reduce(c):
    return attempt(c.m.reduce, c.mv(), c.modulus())


def small_span(c, bits=6):
    span = 0
    while bin(span).count("1") < c.rng.randint(1, bits):
        span |= 1 << c.rng.randrange(c.vdim)
    return span


def solve_mod(c):
    span, m = small_span(c), c.modulus()
    a = c.mv(span=span)
    if c.rng.random() < 0.5:
        return attempt(c.m.solve_mod, a, c.mv(span=span), c.id_list(span=span), c.id_list(span=span), m)
    # A square system with a solution: columns and rows are all blades of the span.
    blades, m = c.pool(span), c.rng.choice(PRIMES)
    return attempt(c.m.solve_mod, a, c.m.gp_mod(a, c.mv(span=span), m), blades, blades, m)


def modular_int64_min(c):
    """The modular operations with -2**63 among the coefficients."""

    def with_min(mv):
        coeffs = mv.to_dict()
        keys = list(coeffs) or [c.rng.randrange(c.dim)]
        for k in c.rng.sample(keys, c.rng.randint(1, len(keys))):
            coeffs[k] = INT64_MIN
        return c.mv_from(coeffs)

    span = small_span(c)
    a, b = with_min(c.mv(span=span)), with_min(c.mv(span=span))
    m = c.modulus()
    ids = c.id_list(span=span), c.id_list(span=span)
    return [attempt(c.m.gp_mod, a, b, m), attempt(c.m.op_mod, a, b, m), attempt(c.m.ip_mod, a, b, m),
            attempt(c.m.reduce, a, m), attempt(c.m.inv, a, m), attempt(c.m.solve_mod, a, b, *ids, m)]


def matrix_ids(c):
    span = c.span() if c.rng.random() < 0.7 else None
    limit = 128 if c.rng.random() < 0.9 else c.dim
    return c.id_list(limit, span), c.id_list(min(limit, 128), span), span


def product_matrices(name):
    def case(c):
        cols, rows, span = matrix_ids(c)
        names = [c.rng.choice(LENIENT_NAMES) for _ in range(2)]
        return attempt(getattr(c.m, name), c.mv(span=span), cols, rows, c.flag(), *names)
    return case


def masked_product_matrices(name):
    def case(c):
        cols, rows, span = matrix_ids(c)
        a = c.mv(span=span)
        a_ids = list(a.to_dict()) if c.rng.random() < 0.5 else c.id_list(span=span)
        names = [c.rng.choice(LENIENT_NAMES) for _ in range(2)]
        return attempt(getattr(c.m, name), a, a_ids, cols, rows, c.flag(), *names)
    return case


def stacked_product_matrices(name):
    def case(c):
        cols, rows, _ = matrix_ids(c)
        count = 0 if c.rng.random() < 0.03 else c.rng.randint(1, 5)
        return attempt(getattr(c.m, name), c.stack(count), cols, rows, c.flag())
    return case


def involution_matrix(name):
    return lambda c: attempt(getattr(c.m, name), c.id_list(c.dim))


def product_tensors(name):
    def case(c):
        limit = 16 if c.is_float else 24
        span = c.span() if c.rng.random() < 0.7 else None
        ids = [c.id_list(limit, span) for _ in range(3)]

        def pick(names):
            return c.rng.choice(names) if c.rng.random() < 0.95 else c.rng.choice(("", "x", "ID", "gpp"))

        keywords = dict(left_inv=pick(INVOLUTION_NAMES), right_inv=pick(INVOLUTION_NAMES),
                        c_inv=pick(INVOLUTION_NAMES))
        if c.rng.random() < 0.3:
            keywords["_product"] = pick(PRODUCT_NAMES)
        return attempt(getattr(c.m, name), *ids, c.flag(), **keywords)
    return case


def mask_predictions(name, of_mv, flags):
    """A blade-set prediction from a multivector or an id list, with the given number of flags."""
    def case(c):
        span = c.span() if c.rng.random() < 0.5 else None
        first = c.mv(span=span) if of_mv else c.id_list(span=span)
        return attempt(getattr(c.m, name), first, c.id_list(span=span), *[c.flag() for _ in range(flags)])
    return case


def blade_mask(c):
    return attempt(c.m.blade_mask, c.mv(), c.flag())


def to_matrix(c):
    return attempt(c.m.to_matrix, c.mv(), c.id_list(c.dim))


def to_matrix_batch(c):
    span = c.span()
    return attempt(c.m.to_matrix_batch, [c.mv(span=span) for _ in range(c.rng.randint(0, 6))],
                   c.id_list(c.dim, span))


def from_matrix(batch):
    def case(c):
        ids = c.id_list(c.dim)
        rows = len(ids) if c.rng.random() < 0.9 else c.rng.randint(0, 3)
        cols = c.rng.randint(0, 5) if batch else 1 if c.rng.random() < 0.9 else c.rng.randint(0, 3)
        array = c.array(rows, cols)
        if c.rng.random() < 0.05:
            array = array.reshape(-1)
        return attempt(c.m.from_matrix_batch if batch else c.m.from_matrix, array, ids)
    return case


def unary_blade(name):
    return lambda c: attempt(getattr(c.m, name), c.blade_or_mv())


def factorize_versor(c):
    return attempt(c.m.blade_factorize_versor, c.versor() if c.rng.random() < 0.8 else c.mv())


def related_blades(c):
    """Two blades that often share some of their vectors."""
    a, vectors = c.blade()
    shared = c.rng.sample(vectors, c.rng.randint(0, len(vectors)))
    b = c.blade(c.rng.randint(len(shared), c.vdim), shared)[0]
    if c.rng.random() < 0.15:
        a = c.mv()
    return a, b


def binary_blades(name):
    return lambda c: attempt(getattr(c.m, name), *related_blades(c))


def projections_of_lists(name):
    def case(c):
        n = c.blade_or_mv()
        return attempt(getattr(c.m, name), [c.blade_or_mv() for _ in range(c.rng.randint(0, 4))], n)
    return case


def wrapped_square_sum(mv):
    total = sum(v * v for v in mv.to_dict().values()) % 2**64
    return total - 2**64 if total >= 2**63 else total


def magnitude(negative):
    def case(c):
        for _ in range(1000):
            a = c.mv()
            if c.is_float or (wrapped_square_sum(a) < 0) == negative:
                return attempt(c.m.magnitude, a)
        raise RuntimeError("no operand of the requested kind")
    return case


def query(name, *extra):
    def case(c):
        return attempt(getattr(c.m, name), c.mv(), *[make(c) for make in extra])
    return case


def grade_argument(c):
    return c.rng.choice((0, 1, 2, 3, c.vdim, c.vdim + 1, 2**31, 2**32 - 1)) if c.rng.random() < 0.2 \
        else c.rng.randint(0, c.vdim)


def scale(c):
    return attempt(c.m.scale, c.mv(), c.value())


PATHS = [(name, products(name)) for name in ("gp", "op", "ip")]
PATHS += [(name, involution_products(name))
          for name in ("gp_rev", "gp_conj", "ip_rev", "ip_conj", "op_rev", "op_conj")]
PATHS += [("products[small and large]", small_beside_large)]
PATHS += [("vp", vp), ("inv", inverse)]
PATHS += [(name, modular_products(name)) for name in ("gp_mod", "op_mod", "ip_mod")]
PATHS += [("reduce", reduce), ("solve_mod", solve_mod), ("modular[int64 min]", modular_int64_min)]
PATHS += [(f"product_matrix_{p}", product_matrices(f"product_matrix_{p}")) for p in PRODUCT_NAMES]
PATHS += [(f"product_matrix_{p}_masked", masked_product_matrices(f"product_matrix_{p}_masked"))
          for p in PRODUCT_NAMES]
PATHS += [(f"product_matrix_array_{p}", stacked_product_matrices(f"product_matrix_array_{p}"))
          for p in PRODUCT_NAMES]
PATHS += [(name, involution_matrix(name)) for name in ("product_matrix_rev", "product_matrix_conj")]
PATHS += [(f"product_tensor_{p}", product_tensors(f"product_tensor_{p}")) for p in PRODUCT_NAMES]
PATHS += [(f"product_blade_mask_{p}_a", mask_predictions(f"product_blade_mask_{p}_a", False, 2))
          for p in PRODUCT_NAMES]
PATHS += [(f"product_blade_mask_inv_{p}", mask_predictions(f"product_blade_mask_inv_{p}", False, 1))
          for p in PRODUCT_NAMES]
PATHS += [(f"product_blade_mask_{p}", mask_predictions(f"product_blade_mask_{p}", True, 2))
          for p in PRODUCT_NAMES]
PATHS += [("blade_mask", blade_mask), ("to_matrix", to_matrix), ("to_matrix_batch", to_matrix_batch),
          ("from_matrix", from_matrix(False)), ("from_matrix_batch", from_matrix(True))]
PATHS += [(name, unary_blade(name)) for name in ("blade_inverse", "blade_pseudo_inverse", "blade_factorize")]
PATHS += [("blade_factorize_versor", factorize_versor)]
PATHS += [(name, binary_blades(name)) for name in ("join", "meet", "blade_project", "blade_reject")]
PATHS += [(name, projections_of_lists(name)) for name in ("blade_project_vec", "blade_reject_vec")]
PATHS += [(name, query(name)) for name in ("scalar", "magnitude_sq", "is_zero", "is_scalar", "grades")]
PATHS += [("magnitude", magnitude(False)), ("magnitude[negative sum]", magnitude(True)),
          ("is_grade", query("is_grade", grade_argument)), ("sp", query("sp", Cases.mv))]
PATHS += [(name, query(name)) for name in ("neg", "rev", "conj", "complement", "dual", "ldual")]
PATHS += [(name, query(name, Cases.mv)) for name in ("add", "sub", "project_to")]
PATHS += [("grade_proj", query("grade_proj", grade_argument)), ("scale", scale)]

NAN_PATHS = [(f"{name}[NaN]", nan_case(products_within(name))) for name in SMALL_LARGE_NAMES]
NAN_PATHS += [(f"products[{blocks}][NaN]", nan_case(small_beside_large_nans(blocks)))
              for blocks in ("blocks of one", "full blocks", "mixed blocks", "both beyond")]
NAN_PATHS += [("vp[NaN]", nan_case(vp_nans(False))), ("vp[beyond][NaN]", nan_case(vp_nans(True)))]
NAN_PATHS += [(f"{name}[NaN]", nan_case(blade_inverse_nans(name)))
              for name in ("blade_inverse", "blade_pseudo_inverse")]
PATHS += NAN_PATHS

INT64_ONLY = {"gp_mod", "op_mod", "ip_mod", "reduce", "solve_mod", "modular[int64 min]",
              "magnitude[negative sum]"}
FLOAT64_ONLY = {path for path, _ in NAN_PATHS}
# Paths whose operands never hold -2**63 (the modular operations reduce them).
NO_INT64_MIN = {"gp_mod", "op_mod", "ip_mod", "reduce", "solve_mod", "inv", "products[small and large]"}


def digest(module, path, run, cases, seed):
    rng = random.Random(f"{seed}/{module.__name__}/{path}")
    c = Cases(module, rng, int64_min=path not in NO_INT64_MIN)
    h = hashlib.sha256()
    out = bytearray()
    for _ in range(cases):
        c.start()
        out.clear()
        encode(out, run(c))
        h.update(b"%d;" % len(out))
        h.update(out)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module-path", required=True, help="directory holding the two built modules")
    parser.add_argument("--cases", type=int, default=3000, help="cases per path (default 3000)")
    parser.add_argument("--seed", type=int, default=2026, help="seed of the cases (default 2026)")
    parser.add_argument("-k", dest="keyword", default=None, help="only the paths whose name contains this")
    parser.add_argument("--timing", action="store_true", help="print the seconds per path to stderr")
    args = parser.parse_args()

    sys.path.insert(0, os.path.abspath(args.module_path))
    modules = [importlib.import_module(name) for name in MODULE_NAMES]
    for module in modules:
        is_float = module.__name__.endswith("float64")
        for path, run in PATHS:
            other_module_only = INT64_ONLY if is_float else FLOAT64_ONLY
            if path in other_module_only or (args.keyword and args.keyword not in path):
                continue
            start = time.perf_counter()
            value = digest(module, path, run, args.cases, args.seed)
            print(f"{module.__name__} {path:28s} {args.cases:6d} {value}", flush=True)
            if args.timing:
                print(f"  {time.perf_counter() - start:6.2f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
