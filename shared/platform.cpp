#include "shared/platform.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace shared {
namespace {
std::vector<std::string> g_args;
}

void set_command_line(std::vector<std::string> args) { g_args = std::move(args); }

std::string command_argument(int n) {
  if (n < 1 || static_cast<std::size_t>(n) > g_args.size()) return {};
  return g_args[static_cast<std::size_t>(n) - 1];
}

int command_argument_count() { return static_cast<int>(g_args.size()); }

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + 1e-6 * static_cast<double>(tv.tv_usec); };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

LocalTime local_time() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

void keep_freed_memory() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB (the allocator's largest setting) from the heap, not mapped on
  // their own, which a free would unmap; and no trimming of the heap's top below 1 GiB.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

}  // namespace shared
