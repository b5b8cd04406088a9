// The job object of a test: every table new and empty, as at the start of a job.
#pragma once

#include <sstream>

#include "control/job.hpp"
#include "control/model.hpp"
#include "numlib/machine.hpp"
#include "shared/job_arrays.hpp"
#include "shared/jobend.hpp"
#include "shared/reflections.hpp"

namespace test_support {

struct TestJob {
  // Tests fill small reflection tables and patterns by hand, entry by entry, where the
  // generator and the pattern readers would make room as they go.
  static constexpr int kHandTable = 512;
  static constexpr int kHandPoints = 10000;
  control::Job job;
  TestJob() {
    job.model().reflections().hold(kHandTable);
    shared::hold_points(job.model(), kHandPoints);
    // The machine's self-check line goes to the listing of a job's first request for
    // the constants; the tests of a layer expect their listings without it (its own
    // test watches it in a job of its own).
    std::ostringstream discard;
    job.model().set_listing(&discard);
    numlib::machine_note(job.model());
    job.model().set_listing(nullptr);
  }
  control::Model& model() { return job.model(); }
};

// The job of the running test: the test programs' main makes a new one for every test,
// and the test passes it to every routine it calls.
control::Model& tm();

// Ends the running test's job and starts a new one, which lasts to the end of the test:
// for a test that builds several jobs in turn. Views of the old job are void after it;
// the new one has the old one's listing stream and command line.
void renew_job();
void end_job();

// Runs `f`, which must end its job through the error stop, and writes the stop's
// closing lines in the listing of `m` as the job runner does; returns the exit status.
template <class F>
int stop_status(control::Model& m, F&& f) {
  try {
    f();
  } catch (const shared::JobStop& stop) {
    return shared::finish_stop(m, stop);
  }
  return -1;
}

}  // namespace test_support
