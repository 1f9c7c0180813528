"""Median nanoseconds per call of the products, against the call floor.

(a) gp, op, ip of two float64 multivectors holding all 16 blades;
(b) gp of two int64 multivectors of 32 random blades each;
(c) the floor: gp of two empty DynMVs (one call through the binding layer).
"""

import statistics
import sys
import timeit

import numpy as np

import mvx_dim4_sig0_float64 as f64
import mvx_dim10_sig0_int64 as i64


def median_ns(fn, number=2000, repeat=51):
    times = timeit.repeat(fn, number=number, repeat=repeat)
    return statistics.median(times) / number * 1e9


def filled(module, blades, values):
    mv = module.DynMV()
    mv.from_dict({int(b): v for b, v in zip(blades, values)})
    return mv


def main():
    rng = np.random.default_rng(2026)
    a = filled(f64, range(16), rng.uniform(-1, 1, 16).tolist())
    b = filled(f64, range(16), rng.uniform(-1, 1, 16).tolist())
    ia = filled(i64, rng.choice(1024, 32, replace=False), rng.integers(-100, 100, 32).tolist())
    ib = filled(i64, rng.choice(1024, 32, replace=False), rng.integers(-100, 100, 32).tolist())
    empty = f64.DynMV()

    floor = median_ns(lambda: f64.gp(empty, empty))
    rows = [
        ("(c) floor: gp of two empty DynMV", floor),
        ("(a) float64 gp, 16 x 16 blades", median_ns(lambda: f64.gp(a, b))),
        ("(a) float64 op, 16 x 16 blades", median_ns(lambda: f64.op(a, b))),
        ("(a) float64 ip, 16 x 16 blades", median_ns(lambda: f64.ip(a, b))),
        ("(b) int64 gp, 32 x 32 random blades", median_ns(lambda: i64.gp(ia, ib), number=500)),
    ]
    for name, ns in rows:
        print(f"{name:40s} {ns:9.1f} ns  {ns / floor:6.2f} x floor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
