// A listing with its clock lines masked (the date and time of the run, the CPU time):
// what two runs of one job must have in common.
#pragma once

#include <regex>
#include <string>

namespace e2e {

inline std::string masked_listing(const std::string& listing) {
  const std::regex clock("[0-9]{2}:[0-9]{2}:[0-9]{2}, [0-9]{4}\\.[0-9]{2}\\.[0-9]{2}");
  const std::regex cpu("CPU time = +[0-9]+ min +[0-9]+\\.[0-9]+ s");
  return std::regex_replace(std::regex_replace(listing, clock, "<clock>"), cpu, "CPU time = <t>");
}

}  // namespace e2e
