// What the programs ask of the operating system: command-line arguments, environment
// variables, process CPU time, the local date and time, and how freed memory is kept.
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

// Keeps the memory a job frees for its later tables instead of returning it to the
// system. A job frees and allocates tables of the same sizes phase after phase; memory
// handed back costs a page fault per page to take again and, while the parallel loops'
// threads are running, a flush of every core's address translations (expensive on
// virtual machines). Called once at start-up, before the first allocation that counts.
void keep_freed_memory();

}  // namespace shared
