// The functions of a shared library opened at run time (dlopen) rather than
// linked: each is bound to a pointer of its real prototype, taken with
// decltype from the library's own header, so a call through it is checked
// as a direct call would be.
#pragma once

#include <dlfcn.h>

namespace lumora {

// Binds `into` to the function `name` of `library` (a dlopen handle); false
// when the library lacks it.
template <class F>
bool bind_library_function(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(library, name));
  return into != nullptr;
}

}  // namespace lumora
