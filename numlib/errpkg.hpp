// Error reporting package of the numerical routines: a framed report on the listing
// that names the reporting routine and an error number, with a message and labelled
// values. Its level decides whether the report is printed (effective level -1 or more)
// and whether the program stops after it (2 or more). The message system has levels
// of its own; this package is separate from it.
//
// A report is one ermsg call followed by the value lines that belong to it; a flag of
// '.' closes the report (erfin), any other character leaves it open for more lines.
#pragma once

#include <string>
#include <string_view>

namespace numlib {

class Model;

struct ErrorPackage {
  int offset = 0;       // added to every level given to ermsg (ersetdl)
  int offset_copy = 0;  // kept beside the effective level
  int last_level = 0;   // the level most recently given (ergetlv)
  int effective = 0;    // level + offset of the most recent ermsg
  // The open report as one line, for standard error when it stops the program; the
  // value lines add to it through a const model, as they only print.
  mutable std::string report;
};

void ermsg(numlib::Model& m, std::string_view name, int number, int level, std::string_view text, char flag);
void serv1(const numlib::Model& m, std::string_view label, double value, char flag);
void ierv1(const numlib::Model& m, std::string_view label, int value, char flag);
// ermsg opened with ',' followed by one value line with the caller's flag.
void ermreal(numlib::Model& m, std::string_view name, int number, int level, std::string_view text,
             std::string_view label, double value, char flag);
void ermint(numlib::Model& m, std::string_view name, int number, int level, std::string_view text,
            std::string_view label, int value, char flag);
// Closes a report; at an effective level of 2 or more the program stops (status 1,
// without the job-end lines).
void erfin(const numlib::Model& m);

void ergetlv(const numlib::Model& m, int& level);
void ersetdl(numlib::Model& m, int offset);

}  // namespace numlib
