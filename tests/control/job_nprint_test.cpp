// The job sequence from start-up to the reflection table at every amount of listing
// output: NPRINT changes what is printed, never a table the later work reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/dispatch.hpp"
#include "control/job.hpp"
#include "shared/jobend.hpp"
#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

namespace fs = std::filesystem;

std::string number(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// What the job has built when it is about to refresh the reflections for the first time.
std::string tables() {
  std::ostringstream s;
  const auto& P = tm().params();
  s << "NPAR " << P.NPAR << "\n";
  for (int i = 1; i <= P.NPAR; ++i) {
    const auto u = static_cast<std::size_t>(i);
    s << i << " " << number(P.A[u]) << " " << number(P.AUSER[u]) << " " << P.ID[u] << "\n";
  }
  for (int p = 1; p <= tm().controls().NPHASE; ++p) {
    const auto up = static_cast<std::size_t>(p);
    s << "phase " << p << " CENFAC " << number(tm().phases()[up].CENFAC) << "\n";
    for (std::size_t m = 0; m < 6; ++m)
      s << number(tm().metric().GMET[up][m]) << " " << number(tm().metric().GREC[up][m]) << "\n";
    for (int st = 1; st <= tm().sites().NSITE[up]; ++st) {
      const auto us = static_cast<std::size_t>(st);
      s << "site " << st << " ICENTS " << tm().site_symmetry().ICENTS[up][us] << " IEQFLG";
      for (int i = 1; i <= tm().phases()[up].NS; ++i)
        s << " " << tm().site_symmetry().IEQFLG[up][us][static_cast<std::size_t>(i)];
      s << "\n";
    }
  }
  const auto& R = tm().reflections();
  s << "NREFL " << R.NREFL << "\n";
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto u = static_cast<std::size_t>(k);
    s << R.IH[u] << " " << R.IK[u] << " " << R.IL[u] << " " << number(R.MULT[u]) << " " << number(R.TWOTH[u])
      << "\n";
  }
  return s.str();
}

// Runs the periclase simulation with the given NPRINT in a job object of its own,
// stopping it at the first refresh of the reflections; returns the tables it built.
std::string run_with_nprint(int nprint, const fs::path& dir) {
  std::ifstream in(std::string(VORNIK_TEST_DIR) + "/e2e/data/mgo_simulation.ins");
  const fs::path ins = dir / ("nprint" + std::to_string(nprint) + ".ins");
  {
    std::ofstream out(ins);
    for (std::string l; std::getline(in, l);) out << (l == "NPRINT = 0" ? "NPRINT = " + std::to_string(nprint) : l) << "\n";
  }
  // A job object of its own: the run starts from empty tables and leaves the test's alone.
  control::Job job;
  std::ostringstream listing;
  tm().set_listing(&listing);
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  tm().set_command_line({ins.string()});
  tm().drivers().update = [](const control::Model&, int, std::string&) -> int { shared::jobend("snapshot"); };
  try {
    (void)control::run_job(tm());
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
  }
  tm().set_listing(nullptr);
  return listing.str().find("snapshot") == std::string::npos ? "no snapshot:\n" + listing.str() : tables();
}

TEST(JobSequence, TablesDoNotDependOnNprint) {
  const fs::path dir = fs::temp_directory_path() / ("vornik_nprint_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string quiet = run_with_nprint(0, dir);
  ASSERT_EQ(quiet.rfind("NPAR 54\n", 0), 0u) << quiet;
  EXPECT_NE(quiet.find("NREFL "), std::string::npos);
  EXPECT_EQ(quiet.find("NREFL 0\n"), std::string::npos);
  for (int nprint : {1, 2}) EXPECT_EQ(run_with_nprint(nprint, dir), quiet) << "NPRINT " << nprint;
  fs::remove_all(dir);
}

}  // namespace
