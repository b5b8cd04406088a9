/*
 * Prints framed error reports on the job's listing and gathers each printed one as a single line
 * of text in the model. ermsg comes first: it sets the effective level that serv1, ierv1 and erfin
 * read. The value lines then extend the open report until a '.' flag passes control to erfin,
 * which prints the closing frame and throws JobStop with the gathered line when the level is 2 or
 * more.
 */
#include "numlib/errpkg.hpp"

#include <string>

#include "shared/jobend.hpp"
#include "numlib/model.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"

namespace numlib {
namespace {
const std::string kDollars(72, '$');
bool silent(const numlib::Model& m) { return m.error_package().effective < -1; }
}  // namespace

void ermsg(numlib::Model& m, std::string_view name, int number, int level, std::string_view text, char flag) {
  auto& p = m.error_package();
  p.last_level = level;
  p.offset_copy = p.offset;
  // Level 1 with offset 1 gives 2 and stops at the close; level 0 with offset -2 gives -2 and
  // prints nothing.
  p.effective = level + p.offset;
  if (silent(m)) return;
  auto& out = m.listing();
  // The leading "0" is an ordinary character of the line.
  fortio::write(out, "('0',A/' SUBPROGRAM ',A,' REPORTS ERROR NO. ',I4)", kDollars, name, number);
  fortio::write(out, "(1X,A)", text);
  // Assigned, not appended, so the previous report's text is dropped here.
  p.report = "SUBPROGRAM " + std::string(name) + " REPORTS ERROR NO. " + std::to_string(number) + ": " +
             shared::as_one_line(text);
  if (flag == '.') erfin(m);
}

void serv1(const numlib::Model& m, std::string_view label, double value, char flag) {
  if (silent(m)) return;
  const std::string line = fortio::format("(3X,A,' = ',G16.7)", label, value);
  m.listing() << line;
  m.error_package().report += "; " + shared::as_one_line(line);
  if (flag == '.') erfin(m);
}

void ierv1(const numlib::Model& m, std::string_view label, int value, char flag) {
  if (silent(m)) return;
  const std::string line = fortio::format("(3X,A,' = ',I5)", label, value);
  m.listing() << line;
  m.error_package().report += "; " + shared::as_one_line(line);
  if (flag == '.') erfin(m);
}

void ermreal(numlib::Model& m, std::string_view name, int number, int level, std::string_view text,
             std::string_view label, double value, char flag) {
  // The ',' keeps the report open, so that the value line comes before the closing frame.
  ermsg(m, name, number, level, text, ',');
  serv1(m, label, value, flag);
}

void ermint(numlib::Model& m, std::string_view name, int number, int level, std::string_view text,
            std::string_view label, int value, char flag) {
  ermsg(m, name, number, level, text, ',');
  ierv1(m, label, value, flag);
}

void erfin(const numlib::Model& m) {
  auto& out = m.listing();
  fortio::write(out, "(1X,A/' ')", kDollars);
  if (m.error_package().effective >= 2) {
    // A plain stop: no message and no job-end lines, but still a failed run.
    out.flush();
    throw shared::JobStop{shared::kExitFailure, {}, true, {}, m.error_package().report};
  }
}

void ergetlv(const numlib::Model& m, int& level) { level = m.error_package().last_level; }
void ersetdl(numlib::Model& m, int offset) {
  auto& p = m.error_package();
  p.offset = offset;
  p.offset_copy = offset;
}

}  // namespace numlib
