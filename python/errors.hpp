#pragma once
/// How library failures reach Python.
///
/// A library error text may carry bytes that are not UTF-8 (a name given as
/// bytes is quoted in "Unknown involution: ..."). The binding library would
/// then fail to decode the text and raise UnicodeDecodeError in place of the
/// RuntimeError; here such bytes are kept as backslash escapes instead.

#include <cxxabi.h>

#include <exception>
#include <stdexcept>
#include <string_view>
#include <typeinfo>

#include <pybind11/pybind11.h>

namespace Mvx::Python {

namespace py = pybind11;

/// The C++ runtime keeps each thread's exception state (the exceptions
/// caught, the count of uncaught ones) in thread-local storage of its shared
/// library, which a library loaded at run time, as the interpreter loads the
/// runtime with this module, receives from the loader only on first use: on
/// the first throw of the thread. Out of memory, the loader cannot allocate
/// it and ends the process in place of the std::bad_alloc that was on its
/// way. Taking it on import, while memory remains, saves the importing thread
/// from that.
inline void PrepareExceptionState() {
  // The declaration says the result depends on nothing; a volatile store
  // keeps the call.
  abi::__cxa_eh_globals* volatile state = abi::__cxa_get_globals();
  static_cast<void>(state);
}

inline void RegisterErrorTranslation() {
  py::register_local_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const std::runtime_error& error) {
      // Only the library's own kind; derived kinds keep their default mapping.
      if (typeid(error) != typeid(std::runtime_error)) throw;
      const std::string_view text = error.what();
      PyObject* message =
          PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
      if (message == nullptr) throw;
      PyErr_SetObject(PyExc_RuntimeError, message);
      Py_DECREF(message);
    }
  });
}

}  // namespace Mvx::Python
