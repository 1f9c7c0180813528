"""A short tour of the library's main job: build multivectors, multiply them,
apply involutions and rotate a vector with a versor."""

import math

import mvx_dim4_sig0_float64 as ga
import mvx_dim10_sig0_int64 as gi


def mv(module, coeffs):
    m = module.DynMV()
    m.from_dict(coeffs)
    return m


E1, E2, E3, E12 = 1, 2, 4, 3

# Vectors and their products in G(4, 0).
a = mv(ga, {E1: 1.0, E2: 2.0})
b = mv(ga, {E1: 3.0, E3: -1.0})
print("a           =", a.to_dict())
print("b           =", b.to_dict())
print("gp(a, b)    =", ga.gp(a, b).to_dict())
print("op(a, b)    =", ga.op(a, b).to_dict())
print("ip(a, b)    =", ga.ip(a, b).to_dict())

# Involutions and grade projection.
x = mv(ga, {0: 1.0, E1: 2.0, E12: 3.0, 7: 4.0, 15: 5.0})
print("rev(x)      =", ga.rev(x).to_dict())
print("conj(x)     =", ga.conj(x).to_dict())
print("<x>_2       =", ga.grade_proj(x, 2).to_dict())

# A rotor by 90 degrees in the e1e2 plane turns e1 into e2.
half = math.pi / 4
rotor = mv(ga, {0: math.cos(half), E12: -math.sin(half)})
turned = ga.vp(rotor, mv(ga, {E1: 1.0}))
print("R e1 ~R     =", {k: round(v, 12) for k, v in turned.to_dict().items()})

# Exact integer arithmetic in G(10, 0).
u = mv(gi, {1: 2, 2: 3, 512: -1})
w = mv(gi, {1: 5, 1023: 7})
print("int gp(u,w) =", gi.gp(u, w).to_dict())
print("int add     =", gi.add(u, w).to_dict())

# The general inverse, and the same solve as linear algebra with NumPy:
# the product matrix of a over the blades {0, 1, 2, 3} maps X's column to the column of a X.
import numpy as np  # noqa: E402

q = mv(ga, {0: 2.0, E12: 1.0})
print("inv(q)      =", ga.inv(q).to_dict())
blades = [0, 1, 2, 3]
m = ga.product_matrix_gp(q, blades, blades)
one = ga.to_matrix(mv(ga, {0: 1.0}), blades)
print("solve       =", ga.from_matrix(np.linalg.solve(m, one), blades).to_dict())

# Blade factorization, join and meet.
blade = ga.op(mv(ga, {E1: 1.0, E2: 1.0}), mv(ga, {E2: 1.0, E3: 2.0}))
print("factors     =", [f.to_dict() for f in ga.blade_factorize(blade)])
print("join        =", ga.join(mv(ga, {E1: 1.0}), mv(ga, {E2: 1.0})).to_dict())

# Inverse modulo a prime in the integer module.
z = mv(gi, {0: 3, 3: 1})
print("inv(z, 7)   =", gi.inv(z, 7).to_dict(), "check:", gi.gp_mod(z, gi.inv(z, 7), 7).to_dict())
