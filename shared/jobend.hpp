// Start of a job and the one way it ends.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

class Model;

// Thrown by jobend: the job ends with `message` (see jobend) and the exit status
// `status`. Only the one who runs a job catches it (control::run_job), writes the
// closing lines in that job's listing with finish_job and returns the status; nothing
// else catches it (a check that asks whether a fresh start would refuse some values
// runs the generator in its fit-check mode, which throws crystal::RefusedValues
// instead). `finished` is set where the lines are already written (the message
// system's own stop). The normal end of a job returns its status instead (finish_job):
// the first exception a statically linked program throws sorts its whole unwind table,
// a millisecond and more of a small job.
struct JobStop {
  int status;
  std::string message;
  bool finished = false;
  std::string lines;  // written as they stand in the listing of a finished stop
  // The whole reason as one line for standard error, where the listing's own lines give
  // it and `message` is blank (stop_after_lines, the message system's stops).
  std::string reason = {};
};

inline constexpr int kExitNormal = 0;
inline constexpr int kExitFailure = 1;

// Ends the job: its listing gets the message (unless it begins with a blank), "*** End
// of job ***" and the CPU time. A normal end passes a blank message and kExitNormal;
// every other stop fails (one that printed its own lines ends through
// stop_after_lines). The outputs still open are completed at a normal end (a failing
// one turns the end into a stop naming it) and dropped otherwise. A failed job also writes its
// message as one line to standard error, for a user who sends the listing to a file.
[[noreturn]] void jobend(std::string_view message, int status = kExitFailure);

// Ends the job after `lines` (records, each ended by "\n", as fortio::format gives them)
// are written to `listing` as they stand: the job's own report of why it stops, for
// which the listing takes no message line. Standard error gets the same text as one
// line (each line's blanks at its ends dropped, the lines joined by one blank), so a
// user who sends the listing to a file still reads the whole reason.
[[noreturn]] void stop_after_lines(std::ostream& listing, std::string_view lines);

// Lines of a listing as one line for standard error: each line without the blanks at
// its ends, the lines that hold text joined by one blank.
std::string as_one_line(std::string_view lines);

// The closing lines of jobend, written in the listing of the job `m`; returns the exit
// status (kExitFailure when an output could not be completed). `reason`, when not
// empty, goes to standard error in place of a blank message (a stop whose listing lines
// give its reason).
[[nodiscard]] int finish_job(shared::Model& m, std::string_view message, int status, std::string_view reason = {});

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
  // The files put in place ("the X file (command-line position N): name"), in that
  // order, for a run whose listing is lost or that a signal ends.
  std::vector<std::string> outputs_written;
};

}  // namespace shared
