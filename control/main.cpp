// VORNIK: refinement of crystal structures from powder diffraction patterns.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "control/job.hpp"
#include "control/model.hpp"
#include "shared/files.hpp"
#include "shared/jobend.hpp"
#include "shared/platform.hpp"

int main(int argc, char** argv) {
  (void)shared::prepare_heap();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::ios::sync_with_stdio(false);
  // A write beyond the file-size limit then fails like a full disk, and the output is
  // dropped with a message instead of the process being killed part-way.
  std::signal(SIGXFSZ, SIG_IGN);
  // A listing read through a pipe that closes early (a pager quit, `| head`) fails like a
  // full disk: the job ends saying its listing is lost, and every staged file is removed,
  // instead of the signal ending the process with its temporaries beside the user's files.
  std::signal(SIGPIPE, SIG_IGN);
  control::Job job;
  job.model().set_command_line(std::move(args));
  const int status = control::run_job(job.model());
  std::cout.flush();
  // The listing is the job's result: one that could not be written whole (a full disk,
  // a closed standard output, a file-size limit) fails the run, whatever the job did.
  if (!std::cout) {
    // The outputs closed before the listing was found lost are in place: the user is
    // told which, so that no file is taken for the result of an earlier run or for none.
    const auto& written = job.model().job_start().outputs_written;
    std::cerr << "VORNIK: the listing could not be written to standard output; the job's results are lost"
              << (written.empty() ? " (it wrote no output file)" : " but for " + shared::files_written_text(written))
              << "\n"
              << std::flush;
    return shared::kExitFailure;
  }
  return status;
}
