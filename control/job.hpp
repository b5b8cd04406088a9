// The job object and the job sequence of VORNIK.
#pragma once

#include <memory>

namespace control {

class Model;

// Owns every table of one job, layer by layer (shared, numlib, crystal, pattern,
// refine, output, control), each new and empty; its model is the view every routine
// of the job is given. Jobs are independent of each other: two may run at once, on two
// threads.
class Job {
 public:
  Job();
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  Model& model() { return *model_; }
  const Model& model() const { return *model_; }

 private:
  struct Tables;
  std::unique_ptr<Tables> tables_;
  std::unique_ptr<Model> model_;
};

// The start of every job: the control input read up to the end of its parameter block
// and the starting model set up from it (the fuzz targets of the later readers start
// from here).
void read_starting_model(Model& m);

// Runs one job from start-up to its end in the tables of `m`, and returns its exit
// status: that of its normal end, or of the stop that ended it, after the closing lines
// are written in its listing.
[[nodiscard]] int run_job(Model& m);

}  // namespace control
