/*
 * Ends a job: a stop is thrown as a JobStop from wherever it arises, and finish_stop turns it into
 * closing lines and an exit status. A normal end goes straight to finish_job without a throw.
 * Outputs are settled before the closing lines, because a failed one changes both message and
 * status, and input rewrites come last, once the listing's stream state is known.
 */
#include "shared/jobend.hpp"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "shared/files.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"
#include "shared/model.hpp"
#include "shared/platform.hpp"

namespace shared {

const char* const kIdentification =
    "--- VORNIK, Rietveld analysis program, Edition 1.0 --- Revision 2026.12 --- The VORNIK developers ---";

std::string cpu_time_lines(double t) {
  // Written as a negation so that NaN, as well as a negative time, becomes zero; 125.5 s prints as
  // 2 min and 5.50 s.
  if (!(t >= 0.0)) t = 0.0;
  const double minutes = std::floor(t / 60.0);
  const double seconds = t - 60.0 * minutes;
  return fortio::format("(1X,10X,'CPU time =',I4,' min',F7.2,' s'//1X,10X,A//)",
                        static_cast<long long>(minutes), seconds, std::string_view(kIdentification));
}

namespace {

// The message as one line for standard error (its line ends become blanks).
std::string stderr_line(std::string_view message) {
  std::string line = stripped(message);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (line.empty()) line = "the job stopped; the listing gives the reason";
  return "VORNIK: " + line + "\n";
}

}  // namespace

int finish_job(shared::Model& m, std::string_view message, int status, std::string_view reason) {
  std::string failure;
  if (status == kExitNormal) {
    failure = finish_outputs(m, true);
    if (!failure.empty()) {
      message = failure;
      status = kExitFailure;
    }
  } else {
    (void)finish_outputs(m, false);
  }
  auto& out = m.listing();
  // An empty message, or one starting with a blank, prints nothing here.
  if (!message.empty() && message.front() != ' ') fortio::write(out, "(//11X,A)", message);
  fortio::write(out, "(///7X,A//)", "*** End of job ***");
  out << cpu_time_lines(shared::cpu_seconds() - m.job_start().tstart);
  // Flushed now so that a write error shows in the stream state tested below.
  out.flush();
  // Only a listing on standard output may be going to a file the user does not watch.
  if (status != kExitNormal && &out == &std::cout) std::cerr << stderr_line(reason.empty() ? message : reason) << std::flush;
  // The files the job read are rewritten last, once its listing is written whole: a
  // job that fails, or whose results are lost, leaves every one as it was.
  const bool listed = static_cast<bool>(out);
  // Called for a failed job too, with false; a nonempty result turns a normal end into a failure.
  const std::string unchanged = finish_rewrites(m, status == kExitNormal && listed);
  if (!listed) return kExitFailure;
  if (!unchanged.empty()) {
    std::cerr << stderr_line(unchanged) << std::flush;
    return kExitFailure;
  }
  return status;
}

void warn(const shared::Model& m, std::string_view message) {
  auto& out = m.listing();
  fortio::write(out, "(//11X,A)", message);
  if (&out == &std::cout) std::cerr << "VORNIK: warning: " << message << "\n" << std::flush;
}

int finish_stop(shared::Model& m, const JobStop& stop) {
  // An unfinished stop still needs the closing lines; a finished one brings its own in `lines`,
  // which are copied unchanged.
  if (!stop.finished) return finish_job(m, stop.message, stop.status, stop.reason);
  (void)finish_outputs(m, false);
  auto& out = m.listing();
  out << stop.lines;
  out.flush();
  if (&out == &std::cout) {
    const std::string reason = stop.reason.empty() ? as_one_line(stop.lines) : stop.reason;
    std::cerr << stderr_line(reason) << std::flush;
  }
  return stop.status;
}

void jobend(std::string_view message, int status) { throw JobStop{status, std::string(message), false, {}}; }

// Blank lines vanish and the last line needs no newline: "  A \n\n B" gives "A B".
std::string as_one_line(std::string_view lines) {
  std::string one;
  while (!lines.empty()) {
    const auto end = std::min(lines.find('\n'), lines.size());
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    const auto first = line.find_first_not_of(" \r");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \r") - first + 1);
    one += (one.empty() ? "" : " ") + std::string(line);
  }
  return one;
}

void stop_after_lines(std::ostream& listing, std::string_view lines) {
  listing << lines;
  // The blank message adds no line to the listing, while the joined text travels as the reason for
  // standard error.
  throw JobStop{kExitFailure, " ", false, {}, as_one_line(lines)};
}

}  // namespace shared
