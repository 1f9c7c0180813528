#pragma once
/// The text of the runtime error that `work` throws, or "<no error>".

#include <stdexcept>
#include <string>

namespace MvxTest {

inline std::string ErrorText(const auto& work) {
  try {
    work();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace MvxTest
