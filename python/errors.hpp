#pragma once
/// How library failures reach Python, and each thread's first entry into the
/// module, which makes room for the C++ runtime's part in them.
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

/// Each thread's entry into the module.
///
/// The C++ runtime keeps each thread's exception state (the exceptions
/// caught, the count of uncaught ones) in thread-local storage of its shared
/// library, which a library loaded at run time, as the interpreter loads the
/// runtime with this module, receives from the loader only on first use: on
/// the first throw of the thread. Out of memory, the loader cannot allocate
/// it and ends the process in place of the std::bad_alloc that was on its
/// way. Each thread's state is therefore taken when the thread first enters
/// the module, while memory remains: the importing thread's on import, every
/// other thread's on its first call, so that a thread that has used the
/// module once meets memory running out later with MemoryError.
///
/// A thread whose very first call comes when no memory is left meets the
/// runtime's limit, which no code of the module can move: the loader then
/// cannot allocate the thread's storage of this module's own thread-local
/// variables either (the flag below, the binding library's that every call
/// uses), and ends the process as it does on that first access.
///
/// Every function and method of the module enters by the binding library's
/// dispatcher, which its method definition names; EnterEveryFunction puts
/// Dispatch in its place, which enters the thread and then calls the
/// dispatcher, before the call's arguments convert and so before any C++
/// exception of the call. The dispatcher turns the exceptions of a call into
/// Python exceptions only within its own try; the steps outside it (the text
/// of the TypeError for arguments that do not convert, the lookup of a
/// constructor's self) throw through the interpreter's frames, which ends the
/// process. Dispatch catches them and raises the Python exception that the
/// binding library's translation gives (MemoryError for std::bad_alloc).
/// A constructor (`__init__`) enters by a Dispatch that first lets the check
/// given for the constructors refuse its self.
///
/// Written against pybind11 3.0.4's cpp_function: one dispatcher, called
/// with METH_FASTCALL | METH_KEYWORDS through the definition that every
/// function object made by it holds, the function's record (an object of
/// get_function_record_PyTypeObject holding the function_record, whose
/// is_constructor marks `__init__`) as the function object's self.
class CThreadEntry {
 public:
  /// Whether `self` may be the self of a constructor; false with a Python
  /// error set.
  using SelfCheck = bool (*)(PyObject* self);

  /// Takes the thread's exception state on its first entry; then only a
  /// thread-local flag is tested.
  static void Enter() noexcept {
    if (!entered_) Prepare();
  }

  /// Makes every function of the binding library in `scope`'s dictionary (a
  /// module's functions, a class's methods) enter by Dispatch, a constructor,
  /// where `constructor_self` is given, by the Dispatch that checks its self.
  static void EnterEveryFunction(py::handle scope, SelfCheck constructor_self = nullptr) {
    PyObject* entries = PyModule_Check(scope.ptr()) ? PyModule_GetDict(scope.ptr())
                                                    : reinterpret_cast<PyTypeObject*>(scope.ptr())->tp_dict;
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* entry = nullptr;
    while (PyDict_Next(entries, &position, &name, &entry)) {
      PyObject* function = PyInstanceMethod_Check(entry) ? PyInstanceMethod_GET_FUNCTION(entry) : entry;
      if (!PyCFunction_Check(function)) continue;
      PyObject* record = PyCFunction_GET_SELF(function);
      if (record == nullptr || Py_TYPE(record) != py::detail::get_function_record_PyTypeObject()) continue;
      PyMethodDef* definition = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
      const auto dispatcher = reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(definition->ml_meth));
      if (dispatcher == &Dispatch<false> || dispatcher == &Dispatch<true>) continue;
      if (definition->ml_flags != (METH_FASTCALL | METH_KEYWORDS) ||
          (dispatcher_ != nullptr && dispatcher != dispatcher_)) {
        py::pybind11_fail(
            "EnterEveryFunction: a function that does not enter by the binding library's dispatcher");
      }
      dispatcher_ = dispatcher;
      Dispatcher entry_step = &Dispatch<false>;
      if (constructor_self != nullptr &&
          reinterpret_cast<py::detail::function_record_PyObject*>(record)->cpp_func_rec->is_constructor) {
        if (constructor_self_ != nullptr && constructor_self_ != constructor_self) {
          py::pybind11_fail("EnterEveryFunction: constructors with different checks of their self");
        }
        constructor_self_ = constructor_self;
        entry_step = &Dispatch<true>;
      }
      definition->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry_step));
    }
  }

 private:
  using Dispatcher = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

  /// The entry step of a function; of a constructor, which checks its self
  /// first, where kConstructor.
  template <bool kConstructor>
  static PyObject* Dispatch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Enter();
    try {
      // Without arguments, the dispatcher raises its own TypeError.
      if constexpr (kConstructor) {
        if (nargs > 0 && !constructor_self_(args[0])) return nullptr;
      }
      return dispatcher_(self, args, nargs, kwnames);
    } catch (abi::__forced_unwind&) {
      throw;  // a thread that the interpreter ends
    } catch (...) {
      py::detail::try_translate_exceptions();
      return nullptr;
    }
  }

  static void Prepare() noexcept {
    // The declaration says the result depends on nothing; a volatile store
    // keeps the call.
    abi::__cxa_eh_globals* volatile state = abi::__cxa_get_globals();
    static_cast<void>(state);
    entered_ = true;
  }

  static inline thread_local bool entered_ = false;
  static inline Dispatcher dispatcher_ = nullptr;
  static inline SelfCheck constructor_self_ = nullptr;
};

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
