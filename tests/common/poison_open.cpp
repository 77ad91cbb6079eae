// SPDX-License-Identifier: MIT
// A stand-in for a decoder's fault, preloaded (LD_PRELOAD) into the programs a test runs:
// when a file whose name ends with $CHROMVALE_POISON_NAME is opened, the process does what
// $CHROMVALE_POISON_ACTION says: "segv" raises SIGSEGV, "abort" aborts, "exit" exits with
// status 3, "sleep" sleeps for ever. With $CHROMVALE_POISON_WHEN, only while that file
// exists. Every other open goes on as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void maybe_fail(const char* path) {
  const char* name = std::getenv("CHROMVALE_POISON_NAME");
  if (path == nullptr || name == nullptr || *name == '\0') return;
  const std::size_t n = std::strlen(path);
  const std::size_t m = std::strlen(name);
  if (n < m || std::strcmp(path + n - m, name) != 0) return;
  const char* when = std::getenv("CHROMVALE_POISON_WHEN");
  if (when != nullptr && ::access(when, F_OK) != 0) return;
  const char* action = std::getenv("CHROMVALE_POISON_ACTION");
  if (action == nullptr || std::strcmp(action, "segv") == 0) std::raise(SIGSEGV);
  if (std::strcmp(action, "abort") == 0) std::abort();
  if (std::strcmp(action, "exit") == 0) ::_exit(3);
  for (;;) ::pause();
}

template <class F>
F next(const char* symbol) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

// The mode argument is there only when the flags create a file.
mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_fail(path);
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_fail(path);
  return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_fail(path);
  return next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_fail(path);
  return next<int (*)(int, const char*, int, ...)>("openat64")(dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  maybe_fail(path);
  return next<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  maybe_fail(path);
  return next<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}

}  // extern "C"
