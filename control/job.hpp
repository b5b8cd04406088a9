// The job object and the job sequence of VORNIK.
#pragma once

#include <memory>

namespace control {

// Owns every table of one job, layer by layer (shared, numlib, crystal, pattern,
// refine, output, control). While it lives, the layers' accessors return its tables;
// on destruction the tables of the enclosing job (if any) come back. Each job, and
// each test, starts from a new Job with every table empty.
class Job {
 public:
  Job();
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

 private:
  struct Tables;
  struct Previous;
  std::unique_ptr<Tables> tables_;
  std::unique_ptr<Previous> previous_;
};

// Runs one job from start-up to its end in the current Job's tables: returns the exit
// status of a normal end, and leaves through jobend's JobStop otherwise.
[[nodiscard]] int run_job();

}  // namespace control
