#pragma once
/// Build configuration of one Python module (coefficient type and algebra),
/// and what the bodies of its functions share.

#include "mvx/core/coefficient_traits.hpp"
#include "mvx/core/core.hpp"
#include "mvx/products/blade_mask.hpp"
#include "python/multivector_caster.hpp"

namespace Mvx::Python {

using GA::BladeIdList;

template <class T, unsigned D, unsigned S>
struct CModuleConfig {
  using Coefficient = T;
  using Blade = GA::CBlade<D, S>;
  using MV = GA::CDynamicMultivector<T, Blade>;
  using Mask = GA::CBladeMask<Blade>;
  /// Integer modules carry the modular arithmetic and integer docstrings.
  static constexpr bool kModular = IntegerCoefficient<T>;
};

/// `result` pruned at its own precision, the last step of most bodies.
template <class MV>
MV Pruned(MV result) {
  result.Prune();
  return result;
}

}  // namespace Mvx::Python
