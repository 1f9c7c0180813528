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
