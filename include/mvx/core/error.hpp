#pragma once
/// Library error texts.
///
/// Every failure of the library is a std::runtime_error. Its text is one or
/// more lines: the origin first, then one line per wrapping level that the
/// failure passed, innermost first. A located line reads
/// "Method, line N: message".
///
/// N is a fixed number of the error text, not a line of this source tree:
/// each is a named constant beside its method (kInverseLine = 149, say) and
/// stays as it is when the code around it moves.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace Mvx {

/// One located line: method name, ", line ", the decimal number, ": ", message.
inline std::string LocatedLine(std::string_view method, int line, std::string_view message) {
  std::string text;
  text.reserve(method.size() + message.size() + 20);
  text.append(method).append(", line ").append(std::to_string(line)).append(": ").append(message);
  return text;
}

/// A failure at an origin site: a one-line located text.
[[noreturn]] inline void ThrowLocated(std::string_view method, int line, std::string_view message) {
  throw std::runtime_error(LocatedLine(method, line, message));
}

/// `prefix` followed by the whole of `name`, its control bytes (below 0x20,
/// and 0x7f) written as \xHH: a NUL would otherwise end the text for every
/// reader of what(), and a line feed would pose as a further error line.
inline std::string QuotedNameText(std::string_view prefix, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(prefix);
  text.reserve(prefix.size() + name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    } else {
      text.push_back(c);
    }
  }
  return text;
}

/// A failure with a plain line (no method, no line number).
[[noreturn]] inline void ThrowPlain(const std::string& message) { throw std::runtime_error(message); }

/// Rethrow a caught exception with one more located line appended.
[[noreturn]] inline void ThrowWrapped(const std::exception& caught, std::string_view method, int line,
                                      std::string_view message) {
  std::string text(caught.what());
  text.push_back('\n');
  text.append(LocatedLine(method, line, message));
  throw std::runtime_error(text);
}

/// A wrapping level: runs `work` and turns every standard exception thrown in
/// it into a runtime error whose text gains this level's located line.
template <class Work>
decltype(auto) GuardLevel(std::string_view method, int line, std::string_view message, Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::exception& caught) {
    ThrowWrapped(caught, method, line, message);
  }
}

}  // namespace Mvx
