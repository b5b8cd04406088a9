// VORNIK: refinement of crystal structures from powder diffraction patterns.
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "shared/jobend.hpp"
#include "control/job.hpp"
#include "shared/platform.hpp"

int main(int argc, char** argv) {
  (void)shared::prepare_heap();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  shared::set_command_line(std::move(args));
  std::ios::sync_with_stdio(false);
  // A write beyond the file-size limit then fails like a full disk, and the output is
  // dropped with a message instead of the process being killed part-way.
  std::signal(SIGXFSZ, SIG_IGN);
  control::Job job;
  try {
    const int status = control::run_job();
    std::cout.flush();
    return status;
  } catch (const shared::JobStop& stop) {
    std::cout.flush();
    return stop.status;
  } catch (const std::exception& e) {
    // A fault that escaped every reader: still end through the error stop.
    try {
      shared::jobend(std::string("Internal error: ") + e.what());
    } catch (const shared::JobStop& stop) {
      std::cout.flush();
      return stop.status;
    }
  }
  std::cout.flush();
  return shared::kExitFailure;
}
