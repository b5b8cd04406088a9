// Running the built VORNIK in a folder of one's own, with the databases of a given
// folder: its listing, its standard error and its exit status.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/read_file.hpp"

namespace e2e {

struct FolderRun {
  std::string out;  // the listing (standard output)
  std::string err;  // standard error
  int status = -1;  // exit status, -1 when the program did not exit normally
};

// A shell command run in `dir`: what it writes on its standard output and error, and
// its exit status (that of its last part).
inline FolderRun shell_in_folder(const std::filesystem::path& dir, const std::string& command) {
  const std::filesystem::path err = dir.parent_path() / (dir.filename().string() + ".err");
  const std::string cmd = "cd '" + dir.string() + "' && " + command + " 2>'" + err.string() + "'";
  FolderRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = test_support::read_file(err);
  std::filesystem::remove(err);
  return r;
}

// VORNIK with `args` (quoted as the shell needs) run in `dir`, with VORNIK naming `db`,
// after `prefix` (a shell command such as "ulimit -f 4;").
inline FolderRun run_in_folder(const std::filesystem::path& dir, const std::filesystem::path& db,
                               const std::string& args, const std::string& prefix = "") {
  return shell_in_folder(dir, prefix + " VORNIK='" + db.string() + "' '" + VORNIK_BIN_DIR + "/VORNIK' " + args);
}

// The message of the error stop: the line after two empty lines before the end of job
// ("" for a stop without one).
inline std::string stop_message(const std::string& out) {
  const std::size_t e = out.find("\n\n\n\n       *** End of job ***");
  if (e == std::string::npos) return "?no end of job";
  const std::size_t b = out.rfind('\n', e - 1);
  if (b == std::string::npos) return "";
  const std::string line = out.substr(b + 1, e - b - 1);
  return line.compare(0, 11, std::string(11, ' ')) == 0 ? line.substr(11) : "";
}

}  // namespace e2e
