// A library put before the C library of a program under test (LD_PRELOAD) that makes
// each of its file calls slow, as on a loaded or a network file system, and can bring a
// signal in the middle of one of them. Set by the environment:
// - SLOW_FILE_CALLS_US: microseconds each call waits before it is made (0 when unset);
// - SLOW_FILE_CALLS_LOG: a file that gets a line per call, "name argument", in the
//   order of the calls (the call's number is its line's);
// - SLOW_FILE_CALLS_SIGNAL and SLOW_FILE_CALLS_SIGNAL_AT: the call of that number sends
//   that signal to its process, while its own thread blocks the signal when
//   SLOW_FILE_CALLS_SIGNAL_ELSEWHERE is 1 (any other thread that takes it runs the
//   handler, beside the calling thread). A handler that returns (the program holds its signals
//   over a step) fails the call with EINTR, as a file system that does not restart its
//   calls does: the program must make it again. (A close is made first, as Linux
//   releases the descriptor even then.)
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <signal.h>
#include <string.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

long setting(const char* name) {
  const char* v = getenv(name);
  return v != nullptr ? atol(v) : 0;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::atomic<long> g_calls{0};

// Logs the call and waits; false when the call is to fail as interrupted.
bool before_call(const char* name, const char* arg) {
  static const long wait_us = setting("SLOW_FILE_CALLS_US");
  static const long signal_at = setting("SLOW_FILE_CALLS_SIGNAL_AT");
  static const int sig = static_cast<int>(setting("SLOW_FILE_CALLS_SIGNAL"));
  static const auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
  static const int log = [] {
    const char* path = getenv("SLOW_FILE_CALLS_LOG");
    if (path == nullptr) return -1;
    static const auto real_open = next<int (*)(const char*, int, ...)>("open");
    return real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }();
  const long call = ++g_calls;
  if (log >= 0) {
    char line[4200];
    const int n = snprintf(line, sizeof line, "%s %s\n", name, arg);
    if (n > 0) (void)real_write(log, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  }
  if (wait_us > 0) {
    const timespec t{wait_us / 1000000, (wait_us % 1000000) * 1000};
    nanosleep(&t, nullptr);
  }
  if (call != signal_at || sig == 0) return true;
  static const bool elsewhere = setting("SLOW_FILE_CALLS_SIGNAL_ELSEWHERE") != 0;
  if (!elsewhere) {
    kill(getpid(), sig);
    // Still here: the handler returned.
    return false;
  }
  // The signal comes while this thread blocks it (as while it starts a thread): the
  // system gives it to another thread of the process that takes it, if there is one,
  // or keeps it until this thread takes it again.
  sigset_t one, before;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_BLOCK, &one, &before);
  kill(getpid(), sig);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return false;
}

const char* text_of(int fd) {
  static thread_local char text[24];
  snprintf(text, sizeof text, "%d", fd);
  return text;
}

#define SLOW_CALL(ret, fail, name, params, args, logged)           \
  extern "C" ret name params {                                     \
    static const auto real = next<ret(*) params>(#name);           \
    if (!before_call(#name, logged)) {                             \
      errno = EINTR;                                               \
      return fail;                                                 \
    }                                                              \
    return real args;                                              \
  }

// The calls that open a file take a mode only when they create one.
#define SLOW_OPEN(name, params, args, flags_arg)                   \
  extern "C" int name params {                                     \
    static const auto real = next<int(*) params>(#name);           \
    mode_t mode = 0;                                               \
    if ((flags_arg) & (O_CREAT | O_TMPFILE)) {                     \
      va_list ap;                                                  \
      va_start(ap, flags_arg);                                     \
      mode = static_cast<mode_t>(va_arg(ap, int));                 \
      va_end(ap);                                                  \
    }                                                              \
    if (!before_call(#name, path)) {                               \
      errno = EINTR;                                               \
      return -1;                                                   \
    }                                                              \
    return real args;                                              \
  }

}  // namespace

SLOW_OPEN(open, (const char* path, int flags, ...), (path, flags, mode), flags)
SLOW_OPEN(open64, (const char* path, int flags, ...), (path, flags, mode), flags)
SLOW_OPEN(openat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode), flags)
SLOW_OPEN(openat64, (int dir, const char* path, int flags, ...), (dir, path, flags, mode), flags)
SLOW_CALL(FILE*, nullptr, fopen, (const char* path, const char* how), (path, how), path)
SLOW_CALL(FILE*, nullptr, fopen64, (const char* path, const char* how), (path, how), path)
SLOW_CALL(ssize_t, -1, read, (int fd, void* buf, size_t n), (fd, buf, n), text_of(fd))
SLOW_CALL(ssize_t, -1, write, (int fd, const void* buf, size_t n), (fd, buf, n), text_of(fd))
SLOW_CALL(int, -1, fsync, (int fd), (fd), text_of(fd))
SLOW_CALL(int, -1, rename, (const char* from, const char* to), (from, to), to)
SLOW_CALL(int, -1, link, (const char* from, const char* to), (from, to), from)
SLOW_CALL(int, -1, unlink, (const char* path), (path), path)
SLOW_CALL(int, -1, chmod, (const char* path, mode_t mode), (path, mode), path)
SLOW_CALL(int, -1, fchmod, (int fd, mode_t mode), (fd, mode), text_of(fd))
SLOW_CALL(int, -1, fchmodat, (int dir, const char* path, mode_t mode, int flags), (dir, path, mode, flags), path)
SLOW_CALL(int, -1, mkstemp, (char* name), (name), name)
SLOW_CALL(int, -1, mkstemp64, (char* name), (name), name)

extern "C" int close(int fd) {
  static const auto real = next<int (*)(int)>("close");
  const bool whole = before_call("close", text_of(fd));
  const int r = real(fd);
  if (whole || r != 0) return r;
  errno = EINTR;
  return -1;
}

extern "C" int fclose(FILE* f) {
  static const auto real = next<int (*)(FILE*)>("fclose");
  const bool whole = before_call("fclose", text_of(fileno(f)));
  const int r = real(f);
  if (whole || r != 0) return r;
  errno = EINTR;
  return EOF;
}
