// Start of a job: the control input's first check, the date line and the banner.
#pragma once

#include <vector>

#include "shared/files.hpp"

namespace control {

class Model;

// Records the CPU time, checks that the control input named by argument 1 exists and
// that its first line can be read, and writes the date-and-time line.
void initial(control::Model& m);

// The welcome line, the program name in block letters and the description line.
void banner(const control::Model& m);

// The database files the job reads, which no output may replace.
std::vector<shared::ReadFile> database_files();

}  // namespace control
