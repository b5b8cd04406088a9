// Start of a job and the one way it ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

class Model;

// Thrown by jobend: the job ends with `message` (see jobend) and the exit status
// `status`. Only the one who runs a job catches it (control::run_job), writes the
// closing lines in that job's listing with finish_job and returns the status; nothing
// else may catch it. `finished` is set where the lines are already written (the
// message system's own stop). The normal end of a job returns its status instead
// (finish_job): the first exception a statically linked program throws sorts its whole
// unwind table, a millisecond and more of a small job.
struct JobStop {
  int status;
  std::string message;
  bool finished = false;
  std::string lines;  // written as they stand in the listing of a finished stop
};

inline constexpr int kExitNormal = 0;
inline constexpr int kExitFailure = 1;

// Ends the job: its listing gets the message (unless it begins with a blank), "*** End
// of job ***" and the CPU time. A normal end passes a blank message and kExitNormal;
// every other stop, including those that printed their own lines and pass a blank,
// fails. The outputs still open are completed at a normal end (a failing one turns the
// end into a stop naming it) and dropped otherwise. A failed job also writes its
// message as one line to standard error, for a user who sends the listing to a file.
[[noreturn]] void jobend(std::string_view message, int status = kExitFailure);

// The closing lines of jobend, written in the listing of the job `m`; returns the exit
// status (kExitFailure when an output could not be completed).
[[nodiscard]] int finish_job(shared::Model& m, std::string_view message, int status);

// A warning the job goes on after: written to the listing and, when the listing is
// standard output, as one line to standard error.
void warn(const shared::Model& m, std::string_view message);

// The end of a job that a JobStop ended, in the listing of `m`: the closing lines of
// finish_job, or the stop's own lines as they stand; returns the exit status.
[[nodiscard]] int finish_stop(shared::Model& m, const JobStop& stop);

// The CPU-time lines of jobend for an elapsed time in seconds.
std::string cpu_time_lines(double seconds);

// Program identification printed on the last line of every job.
extern const char* const kIdentification;

struct PendingOutput;  // shared/files.hpp

struct JobStart {
  double tstart = 0.0;  // process CPU time at the start of the job
  std::string insnam;   // control-input file name (command-line argument 1)
  std::vector<std::shared_ptr<PendingOutput>> pending_outputs;  // outputs not yet complete
  std::vector<int> inputs_opened;  // command-line positions read so far
};

}  // namespace shared
