// Running the built VORNIK from a test: its listing (standard output and error) and its
// exit status.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace e2e {

struct Job {
  std::string out;
  int status = -1;  // exit status, -1 when the program did not exit normally
};

// VORNIK with the command-line arguments `args` (already quoted as the shell needs).
inline Job run_vornik_args(const std::string& args) {
  const std::string cmd = std::string(VORNIK_BIN_DIR) + "/VORNIK " + args + " 2>&1";
  Job r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace e2e
