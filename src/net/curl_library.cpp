// The programs' libcurl, opened at the first call into it rather than by the
// dynamic loader before `main`: libcurl and the two dozen libraries it
// brings (TLS, Kerberos, LDAP, SSH …) take about 5 ms to load and bind,
// which every start would otherwise pay before the main window's browser is
// launched. This file defines the library functions the HTTP client calls
// (net/http_client.cpp, net/http_failure_texts.cpp) and passes each call on
// to the library, loaded once. Only the programs are built from this file;
// tests, benchmarks and the build-tree tools link libcurl itself.
//
// When the library cannot be opened, curl_global_init answers
// CURLE_FAILED_INIT (the client's creation fails with its text) and the
// other functions answer as the library does when it has no memory.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

#include "common/library_functions.h"
#include "common/system_log.h"

namespace {

// Debian's libcurl4, the package the programs depend on.
constexpr const char* kLibraryFile = "libcurl.so.4";

struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_mime_init) mime_init = nullptr;
  decltype(&::curl_mime_addpart) mime_addpart = nullptr;
  decltype(&::curl_mime_name) mime_name = nullptr;
  decltype(&::curl_mime_data) mime_data = nullptr;
  decltype(&::curl_mime_filename) mime_filename = nullptr;
  decltype(&::curl_mime_type) mime_type = nullptr;
  decltype(&::curl_mime_free) mime_free = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
  bool loaded = false;
};

CurlLibrary open_library() {
  CurlLibrary functions;
  // Never closed: handles and texts it gave out live as long as the process.
  void* library = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* cause = dlerror();
    lumora::log_system_text("dlopen", cause != nullptr ? cause : kLibraryFile);
    return functions;
  }
  functions.loaded =
      lumora::bind_library_function(library, "curl_global_init", functions.global_init) &&
      lumora::bind_library_function(library, "curl_easy_init", functions.easy_init) &&
      lumora::bind_library_function(library, "curl_easy_cleanup", functions.easy_cleanup) &&
      lumora::bind_library_function(library, "curl_easy_setopt", functions.easy_setopt) &&
      lumora::bind_library_function(library, "curl_easy_perform", functions.easy_perform) &&
      lumora::bind_library_function(library, "curl_easy_getinfo", functions.easy_getinfo) &&
      lumora::bind_library_function(library, "curl_easy_strerror", functions.easy_strerror) &&
      lumora::bind_library_function(library, "curl_slist_append", functions.slist_append) &&
      lumora::bind_library_function(library, "curl_slist_free_all", functions.slist_free_all) &&
      lumora::bind_library_function(library, "curl_mime_init", functions.mime_init) &&
      lumora::bind_library_function(library, "curl_mime_addpart", functions.mime_addpart) &&
      lumora::bind_library_function(library, "curl_mime_name", functions.mime_name) &&
      lumora::bind_library_function(library, "curl_mime_data", functions.mime_data) &&
      lumora::bind_library_function(library, "curl_mime_filename", functions.mime_filename) &&
      lumora::bind_library_function(library, "curl_mime_type", functions.mime_type) &&
      lumora::bind_library_function(library, "curl_mime_free", functions.mime_free) &&
      lumora::bind_library_function(library, "curl_url", functions.url) &&
      lumora::bind_library_function(library, "curl_url_set", functions.url_set) &&
      lumora::bind_library_function(library, "curl_url_get", functions.url_get) &&
      lumora::bind_library_function(library, "curl_url_cleanup", functions.url_cleanup) &&
      lumora::bind_library_function(library, "curl_free", functions.free);
  if (!functions.loaded) lumora::log_system_text("dlsym", std::string(kLibraryFile) + " lacks a function the client calls");
  return functions;
}

const CurlLibrary& curl_library() {
  static const CurlLibrary functions = open_library();
  return functions;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.global_init(flags) : CURLE_FAILED_INIT;
}

// The functions below are only reached with a handle, list or address the
// library made, so after curl_global_init has loaded it; each still checks.

CURL* curl_easy_init() {
  const auto& curl = curl_library();
  return curl.loaded ? curl.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  const auto& curl = curl_library();
  if (curl.loaded) curl.easy_cleanup(handle);
}

// The option's number says the type of its value (curl/curl.h): a long, an
// object or function pointer, or a curl_off_t; each is read as that type
// and passed on as it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const auto& curl = curl_library();
  if (!curl.loaded) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl.easy_setopt(handle, option, va_arg(values, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl.easy_setopt(handle, option, va_arg(values, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    result = curl.easy_setopt(handle, option, va_arg(values, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl.easy_setopt(handle, option, va_arg(values, curl_off_t));
  } else {
    result = curl.easy_setopt(handle, option, va_arg(values, void*));
  }
  va_end(values);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every kind of information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const auto& curl = curl_library();
  if (!curl.loaded) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, info);
  void* into = va_arg(values, void*);
  va_end(values);
  return curl.easy_getinfo(handle, info, into);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const auto& curl = curl_library();
  if (curl.loaded) curl.slist_free_all(list);
}

curl_mime* curl_mime_init(CURL* handle) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.mime_init(handle) : nullptr;
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.mime_addpart(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.mime_data(part, data, size) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* name) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.mime_filename(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_type(curl_mimepart* part, const char* type) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.mime_type(part, type) : CURLE_FAILED_INIT;
}

void curl_mime_free(curl_mime* mime) {
  const auto& curl = curl_library();
  if (curl.loaded) curl.mime_free(mime);
}

CURLU* curl_url() {
  const auto& curl = curl_library();
  return curl.loaded ? curl.url() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.url_set(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  const auto& curl = curl_library();
  return curl.loaded ? curl.url_get(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* url) {
  const auto& curl = curl_library();
  if (curl.loaded) curl.url_cleanup(url);
}

void curl_free(void* pointer) {
  const auto& curl = curl_library();
  if (curl.loaded) curl.free(pointer);
}

}  // extern "C"
