// A whole job run in the test's tables, for the tests of a program that has the
// repository's folders (VORNIK_SOURCE_DIR).
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "control/job.hpp"
#include "shared/jobend.hpp"
#include "tests/support/test_job.hpp"

namespace test_support {

// Runs a whole job in the test's tables (the command line `args`, the databases of the
// repository) and returns its listing; the tables hold the job's end state after it.
inline std::string run_job_in_tables(const std::vector<std::string>& args) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  tm().set_command_line(args);
  std::ostringstream sink;
  tm().set_listing(&sink);
  try {
    (void)control::run_job(tm());
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
  }
  tm().set_listing(nullptr);
  return sink.str();
}

}  // namespace test_support
