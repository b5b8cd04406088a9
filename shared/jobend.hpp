// Start of a job and the one way it ends.
#pragma once

#include <string>
#include <string_view>

namespace shared {

// Thrown by jobend after the closing lines are written; only main catches it and
// returns `status` as the process exit status. Nothing else may catch it.
struct JobStop {
  int status;
};

inline constexpr int kExitNormal = 0;
inline constexpr int kExitFailure = 1;

// Writes the message (unless it begins with a blank), "*** End of job ***" and the CPU
// time, then ends the job. A normal end passes a blank message and kExitNormal; every
// other stop, including those that printed their own lines and pass a blank, fails.
[[noreturn]] void jobend(std::string_view message, int status = kExitFailure);

// The CPU-time lines of jobend for an elapsed time in seconds.
std::string cpu_time_lines(double seconds);

// Program identification printed on the last line of every job.
extern const char* const kIdentification;

struct JobStart {
  double tstart = 0.0;  // process CPU time at the start of the job
  std::string insnam;   // control-input file name (command-line argument 1)
};
JobStart& job_start();

}  // namespace shared
