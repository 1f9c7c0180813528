#pragma once
/// Argument kinds that accept None at the binding stage.
///
/// A multivector argument is received as a pointer, so that None converts
/// (to a null pointer) instead of being refused as an incompatible type;
/// the body's first access to it then fails with a RuntimeError whose
/// message is empty. Lists of multivectors are received as copies made
/// during conversion (python/multivector_caster.hpp); a None element fails
/// the same way once every argument has converted.

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/config.hpp"

namespace Mvx::Python {

/// The failure for None where a multivector is needed: an empty message.
[[noreturn]] inline void ThrowNoneOperand() { throw std::runtime_error(""); }

template <class Param>
struct CArgument {
  using Type = Param;
  static Param Get(Param value) { return std::forward<Param>(value); }
};

template <class T, class Blade>
struct CArgument<const GA::CDynamicMultivector<T, Blade>&> {
  using MV = GA::CDynamicMultivector<T, Blade>;
  using Type = const MV*;
  static const MV& Get(const MV* value) {
    if (value == nullptr) ThrowNoneOperand();
    return *value;
  }
};

template <class T, class Blade>
struct CArgument<const std::vector<GA::CDynamicMultivector<T, Blade>>&> {
  using MV = GA::CDynamicMultivector<T, Blade>;
  using Type = std::vector<CListElement<MV>>&&;
  static std::vector<MV> Get(std::vector<CListElement<MV>>&& elements) {
    std::vector<MV> values;
    values.reserve(elements.size());
    for (CListElement<MV>& element : elements) {
      if (!element.copy) ThrowNoneOperand();
      values.push_back(std::move(*element.copy));
    }
    return values;
  }
};

/// Wraps a body so that its multivector parameters accept None as above.
template <class R, class... Params>
auto AllowNone(R (*body)(Params...)) {
  return [body](typename CArgument<Params>::Type... args) -> R {
    return body(CArgument<Params>::Get(std::forward<typename CArgument<Params>::Type>(args))...);
  };
}

}  // namespace Mvx::Python
