// A listing that cannot be written is a failed run: standard output on a full device,
// closed, or cut by a file-size limit ends with exit status 1 and a line on standard
// error, never with the status of a job that went well.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string err;
};

// The README example with standard output sent where `redirect` says (a shell
// redirection, run in a shell of its own with `limit` before it).
Outcome run_example(const std::string& redirect, const std::string& limit = "") {
  const fs::path dir = fs::temp_directory_path() / ("vornik_listing_write_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string err = (dir / "err.txt").string();
  const std::string cmd = "cd '" + dir.string() + "' && VORNIK='" + std::string(VORNIK_SOURCE_DIR) + "/data' sh -c '" +
                          limit + " exec \"" + std::string(VORNIK_BIN_DIR) + "/VORNIK\" \"" +
                          std::string(VORNIK_SOURCE_DIR) + "/examples/mgo_simulation.ins\" " + redirect + " 2>\"" + err +
                          "\"'";
  const int st = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  o.err = test_support::read_file(err);
  fs::remove_all(dir);
  return o;
}

TEST(ListingWrite, AListingThatCannotBeWrittenFailsTheRun) {
  const std::string message = "VORNIK: the listing could not be written to standard output";
  const struct {
    const char* what;
    std::string redirect, limit;
  } cases[] = {
      {"full device", ">/dev/full", ""},
      {"closed standard output", ">&-", ""},
      {"file-size limit", ">listing.lst", "ulimit -f 1;"},  // one block: the listing is longer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run_example(c.redirect, c.limit);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
  }
  // The same job with a listing that can be written: exit status 0, nothing on stderr.
  const Outcome ok = run_example(">listing.lst");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
}

}  // namespace
