// The job object of a test: every table new and empty, as at the start of a job.
#pragma once

#include "control/job.hpp"
#include "shared/reflections.hpp"

namespace test_support {

struct TestJob {
  // Tests fill small reflection tables by hand, entry by entry, where the generator
  // would make room as it goes.
  static constexpr int kHandTable = 512;
  control::Job job;
  TestJob() { shared::reflections().hold(kHandTable); }
};

// Ends the running test's job and starts a new one, which lasts to the end of the test:
// for a test that builds several jobs in turn.
void renew_job();
void end_job();

}  // namespace test_support
