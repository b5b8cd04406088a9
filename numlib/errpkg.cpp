#include "numlib/errpkg.hpp"

#include <string>

#include "shared/jobend.hpp"
#include "shared/fortio/format.hpp"
#include "shared/listing.hpp"

namespace numlib {
namespace {
const std::string kDollars(72, '$');
bool silent() { return error_package().effective < -1; }
}  // namespace

void ermsg(std::string_view name, int number, int level, std::string_view text, char flag) {
  auto& p = error_package();
  p.last_level = level;
  p.offset_copy = p.offset;
  p.effective = level + p.offset;
  if (silent()) return;
  auto& out = shared::listing();
  // The leading "0" is an ordinary character of the line.
  fortio::write(out, "('0',A/' SUBPROGRAM ',A,' REPORTS ERROR NO. ',I4)", kDollars, name, number);
  fortio::write(out, "(1X,A)", text);
  if (flag == '.') erfin();
}

void serv1(std::string_view label, double value, char flag) {
  if (silent()) return;
  fortio::write(shared::listing(), "(3X,A,' = ',G16.7)", label, value);
  if (flag == '.') erfin();
}

void ierv1(std::string_view label, int value, char flag) {
  if (silent()) return;
  fortio::write(shared::listing(), "(3X,A,' = ',I5)", label, value);
  if (flag == '.') erfin();
}

void ermreal(std::string_view name, int number, int level, std::string_view text,
             std::string_view label, double value, char flag) {
  ermsg(name, number, level, text, ',');
  serv1(label, value, flag);
}

void ermint(std::string_view name, int number, int level, std::string_view text,
            std::string_view label, int value, char flag) {
  ermsg(name, number, level, text, ',');
  ierv1(label, value, flag);
}

void erfin() {
  auto& out = shared::listing();
  fortio::write(out, "(1X,A/' ')", kDollars);
  if (error_package().effective >= 2) {
    // A plain stop: no message and no job-end lines, but still a failed run.
    out.flush();
    throw shared::JobStop{shared::kExitFailure};
  }
}

void ergetlv(int& level) { level = error_package().last_level; }
void ersetlv(int level) { error_package().last_level = level; }
void ersetdl(int offset) {
  auto& p = error_package();
  p.offset = offset;
  p.offset_copy = offset;
}

}  // namespace numlib
