#include "control/job.hpp"

#include "control/jobend.hpp"

namespace control {

void run_job() {
  initial();
  banner();
  // Later sections of the job sequence are not available yet.
  jobend("The control-input readers are not available in this build");
}

}  // namespace control
