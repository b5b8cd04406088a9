// What the programs ask of the operating system: command-line arguments, environment
// variables, process CPU time and the local date and time.
#pragma once

#include <string>
#include <vector>

namespace shared {

// Records argv once at start-up; tests may set their own.
void set_command_line(std::vector<std::string> args);
// Argument n (1-based, argv[0] not counted); empty when absent.
std::string command_argument(int n);
int command_argument_count();

// Value of an environment variable; empty when unset.
std::string environment(const char* name);

// User plus system CPU time of the process, in seconds.
double cpu_seconds();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime local_time();

}  // namespace shared
