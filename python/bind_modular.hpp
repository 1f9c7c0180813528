#pragma once
/// Functions of the integer module alone: gp_mod, op_mod, ip_mod, inv with a modulus, reduce, solve_mod.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "mvx/modular/half_space.hpp"
#include "mvx/modular/modular_inverse.hpp"
#include "mvx/modular/modular_products.hpp"
#include "python/arguments.hpp"
#include "python/bind_products.hpp"
#include "python/config.hpp"

namespace Mvx::Python {

namespace py = pybind11;

template <class C>
typename C::MV GpMod(const typename C::MV& a, const typename C::MV& b, std::uint32_t mod) {
  return GA::GeometricProductMod(a, b, std::int64_t{mod});
}

/// op(a, b); the modulus is taken and left to the caller to apply.
template <class C>
typename C::MV OpMod(const typename C::MV& a, const typename C::MV& b, std::uint32_t) {
  return Op<C>(a, b);
}

/// ip(a, b); the modulus is taken and left to the caller to apply.
template <class C>
typename C::MV IpMod(const typename C::MV& a, const typename C::MV& b, std::uint32_t) {
  return Ip<C>(a, b);
}

/// a with every coefficient in the half-space range of mod, zeros erased
/// (those negligible at a's precision): one remainder by the modulus's
/// reducer per coefficient, each entry written once, by position into room
/// for all of them, the next one over it when it is negligible. (A call to
/// a growing append per entry would be most of the cost.)
template <class C>
typename C::MV Reduce(const typename C::MV& a, std::uint32_t mod) {
  using MV = typename C::MV;
  const CHalfSpaceReducer reduce(std::int64_t{mod});
  const auto precision = a.GetPrecision();
  typename MV::Container entries(a.GetBladeCount());
  std::size_t kept = 0;
  const auto keep = [&](const auto& negligible) {
    for (const auto& [k, v] : a) {
      const auto residue = reduce(v);
      entries[kept] = {k, residue};
      kept += negligible(residue) ? 0 : 1;
    }
  };
  if (precision == 0) {  // the module's precision: only 0 is negligible
    keep([](auto residue) { return residue == 0; });
  } else {
    // One comparison on the residue: residues of varied values have varied signs.
    keep([precision](auto residue) { return IsNegligibleByRange(residue, precision); });
  }
  entries.resize(kept);
  MV result(precision);
  result.AssignSorted(std::move(entries));
  return result;
}

template <class C>
typename C::MV InvMod(const typename C::MV& a, std::uint32_t mod) {
  return GA::InverseMod(a, mod);
}

template <class C>
typename C::MV SolveMod(const typename C::MV& wA, const typename C::MV& wY, const BladeIdList& col_ids,
                        const BladeIdList& row_ids, std::uint32_t modulus) {
  return GA::SolveMod(wA, wY, col_ids, row_ids, modulus);
}

template <class C>
void RegisterGpMod(py::module_& m) {
  m.def("gp_mod", AllowNone(&GpMod<C>), py::arg("a"), py::arg("b"), py::arg("mod"),
        "Geometric product modulo mod");
}

template <class C>
void RegisterOpMod(py::module_& m) {
  m.def("op_mod", AllowNone(&OpMod<C>), py::arg("a"), py::arg("b"), py::arg("mod"),
        "Outer product (mod applied post-hoc via Python)");
}

template <class C>
void RegisterIpMod(py::module_& m) {
  m.def("ip_mod", AllowNone(&IpMod<C>), py::arg("a"), py::arg("b"), py::arg("mod"),
        "Inner product (mod applied post-hoc via Python)");
}

template <class C>
void RegisterModularInverse(py::module_& m) {
  m.def("inv", AllowNone(&InvMod<C>), py::arg("a"), py::arg("mod"), "Multiplicative inverse modulo mod");
}

template <class C>
void RegisterReduce(py::module_& m) {
  m.def("reduce", AllowNone(&Reduce<C>), py::arg("a"), py::arg("mod"),
        "Apply half-space modular reduction: map all coefficients into [-mod/2, mod/2].");
}

template <class C>
void RegisterSolveMod(py::module_& m) {
  m.def("solve_mod", AllowNone(&SolveMod<C>), py::arg("wA"), py::arg("wY"), py::arg("col_ids"),
        py::arg("row_ids"), py::arg("modulus"), "Solve A*X = Y modulo modulus using Gaussian elimination.");
}

}  // namespace Mvx::Python
