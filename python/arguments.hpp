#pragma once
/// Argument kinds that accept None at the binding stage.
///
/// A multivector argument is received as a pointer, so that None converts
/// (to a null pointer) instead of being refused as an incompatible type;
/// the body's first access to it then fails with a RuntimeError whose
/// message is empty. Lists of multivectors are received as pointers too and
/// copied, None elements failing the same way.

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
  using Type = const std::vector<const MV*>&;
  static std::vector<MV> Get(const std::vector<const MV*>& values) {
    std::vector<MV> copies;
    copies.reserve(values.size());
    for (const MV* value : values) {
      if (value == nullptr) ThrowNoneOperand();
      copies.push_back(*value);
    }
    return copies;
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
