#pragma once
/// The involutions: identity, reverse and Clifford conjugate.
///
/// Each multiplies the coefficient of blade k by a sign:
///   reverse    -1 when the grade of k (set bits over all 32 bits) is 2 or 3 mod 4;
///   conjugate  as the reverse with the grade of the D lowest bits.
/// At signature 0 the two agree on every id below 2^D.
///
/// The kernels take an involution at compile time, as a sign rule
/// (CIdentitySign, CReverseSign, CConjugateSign); the product matrices and
/// tensors take it at run time as an InvolutionKind, parsed from its name:
/// leniently by the matrices (ParseInvolutionLenient), strictly by the
/// tensors (ParseInvolution).

#include <string_view>

#include "mvx/core/blade.hpp"
#include "mvx/core/error.hpp"

namespace Mvx::GA {

/// Sign rules that an involution applies to the coefficient of blade k.
struct CIdentitySign {
  template <class Blade>
  static constexpr int Sign(BladeId) {
    return 1;
  }
};
struct CReverseSign {
  template <class Blade>
  static constexpr int Sign(BladeId k) {
    return Blade::ReverseSign(k);
  }
};
struct CConjugateSign {
  template <class Blade>
  static constexpr int Sign(BladeId k) {
    return Blade::ConjugateSign(k);
  }
};

/// The involution applied to an operand: identity, reverse, Clifford conjugate.
enum class InvolutionKind : int { Identity = 0, Reverse = 1, Conjugate = 2 };

/// The sign that an involution gives the coefficient of blade b.
template <class Blade>
constexpr int InvolutionSign(InvolutionKind kind, BladeId b) {
  switch (kind) {
    case InvolutionKind::Reverse:
      return CReverseSign::Sign<Blade>(b);
    case InvolutionKind::Conjugate:
      return CConjugateSign::Sign<Blade>(b);
    default:
      return CIdentitySign::Sign<Blade>(b);
  }
}

/// "rev" -> reverse, "conj" -> conjugate (whole string, case-sensitive);
/// every other name is the identity. Never fails.
inline InvolutionKind ParseInvolutionLenient(std::string_view name) {
  if (name == "rev") return InvolutionKind::Reverse;
  if (name == "conj") return InvolutionKind::Conjugate;
  return InvolutionKind::Identity;
}

/// "id", "rev" and "conj" exactly; any other name fails with
/// "Unknown involution: " and the name as QuotedNameText writes it.
inline InvolutionKind ParseInvolution(std::string_view name) {
  if (name == "id") return InvolutionKind::Identity;
  if (name == "rev") return InvolutionKind::Reverse;
  if (name == "conj") return InvolutionKind::Conjugate;
  ThrowPlain(QuotedNameText("Unknown involution: ", name));
}

}  // namespace Mvx::GA
