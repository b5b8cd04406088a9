// The job object of a test: every table new and empty, as at the start of a job.
#pragma once

#include "control/job.hpp"
#include "shared/job_arrays.hpp"
#include "shared/reflections.hpp"

namespace test_support {

struct TestJob {
  // Tests fill small reflection tables and patterns by hand, entry by entry, where the
  // generator and the pattern readers would make room as they go.
  static constexpr int kHandTable = 512;
  static constexpr int kHandPoints = 10000;
  control::Job job;
  TestJob() {
    shared::reflections().hold(kHandTable);
    shared::hold_points(kHandPoints);
  }
};

// Ends the running test's job and starts a new one, which lasts to the end of the test:
// for a test that builds several jobs in turn.
void renew_job();
void end_job();

}  // namespace test_support
