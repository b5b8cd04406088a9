#include "output/update_lpp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "crystal/sites.hpp"
#include "output/model.hpp"
#include "output/su_field.hpp"
#include "shared/files.hpp"
#include "shared/fortio/file_text.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/fortio/text.hpp"

namespace output {

namespace {

constexpr const char* kNoCellp = "*.pqd does not include the line of CELLP";

constexpr std::array<const char*, 6> kCellNames = {"a", "b", "c", "alpha", "beta", "gamma"};
constexpr std::array<const char*, 4> kSiteNames = {"g", "x", "y", "z"};

// Whether the first word of a line is a number (a line of values, not of names).
bool starts_with_number(std::string_view line) {
  const auto b = line.find_first_not_of(" \t");
  if (b == std::string_view::npos) return false;
  const auto e = line.find_first_of(" \t,", b);
  return fortio::is_number_text(line.substr(b, e == std::string_view::npos ? e : e - b));
}

// A site line as the update rewrites it: a name in columns 1-14, then g, x, y, z up to
// column 55.
bool is_site_line(std::string_view line) {
  if (shared::trimmed(line.substr(0, 14)).empty() || starts_with_number(line) || line.size() <= 14) return false;
  std::array<double, 4> v{};
  v.fill(std::numeric_limits<double>::quiet_NaN());
  fortio::StringSource src({std::string(line.substr(14, 41))});
  const auto r = fortio::read_list(src, fortio::InItems(v[0], v[1], v[2], v[3]));
  return r.status == fortio::ReadStatus::ok && std::none_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

}  // namespace

std::vector<std::string> update_pqd(const output::Model& m, const std::vector<std::string>& lines,
                                    const std::vector<double>& A, const std::vector<double>& AUSER,
                                    const shared::SigmaVector& SIGMA, bool given) {
  const std::string file = "the visualisation file (command-line position 12): " + shared::openfile(m, 12);
  // One record of the file; a value its field cannot give stops the job. `what(k)` names
  // item k of the record and `param(k)` the parameter it comes from.
  // The label of the parameter line that holds parameter i ("" when none does).
  const auto label = [&m](int i) {
    const auto& L = m.labels();
    const int l = L.label_of(i);
    return l > 0 ? std::string(shared::trimmed(L.PLABEL[shared::ix(l)])) : std::string();
  };
  // One record of the file; a value its field cannot give stops the job. `what(k)` names
  // item k of the record and `param(k)` the parameter it comes from.
  const auto record = [&](std::string_view fmt, const fortio::Items& items, const auto& what, const auto& param) {
    fortio::FileText text;
    std::string r = text.record(fmt, items);
    const auto& o = text.first_unprintable();
    if (!o) return r;
    const std::string name = label(param(o->item));
    const std::string where = what(o->item) + (name.empty() ? "" : " of " + name);
    if (!given)
      shared::jobend("The " + file.substr(4) + " is not rewritten: its field " + o->descriptor +
                     " cannot give the value " + o->value + " (" + where + "); it is left unchanged");
    const std::string line = shared::label_line(m, name);
    shared::jobend("The " + where + " = " + o->value + " given in " + shared::control_input(m) +
                   " does not fit its field " + o->descriptor +
                   " in " + file + (line.empty() ? "" : " (" + line + ")"));
  };
  std::vector<std::string> out;
  std::size_t pos = 0;
  const auto next = [&](const char* where) -> const std::string& {
    if (pos >= lines.size())
      shared::jobend(std::string("*.pqd ends inside ") + where + " (the visualisation file " + shared::openfile(m, 12) +
                     "); it is left unchanged");
    return lines[pos++];
  };
  // The update replaces lines by their place in the block: a line that is not what its
  // place holds would move names onto another site's values, so the file is refused.
  const int nsite = m.sites().NSITE[1];
  const auto misplaced = [&](const std::string& line, const std::string& what) {
    const std::string text = shared::stripped(line);
    shared::jobend("Line " + std::to_string(pos) + " of the visualisation file " + shared::openfile(m, 12) + ", \"" +
                   std::string(shared::whole_chars(text, 60)) + "\", is " + what + ": the block of phase 1 " +
                   "is CELLP, two lines of lattice parameters, STRUC, then for each of its " + std::to_string(nsite) +
                   " sites a line of name (columns 1-14), g, x, y, z and a line of s.u.s; the file is left unchanged");
  };
  for (;;) {
    if (pos >= lines.size()) shared::jobend(kNoCellp);
    const std::string& line = lines[pos++];
    out.emplace_back(shared::trimmed(line));
    if (line.compare(0, 5, "CELLP") == 0) break;
  }

  const auto& K = m.param_index();
  const int kcell = K.KPHBEG[1] + K.KCELL[1];
  fortio::Items cell, esd;
  for (int i = 0; i < 6; ++i) {
    cell.add(AUSER.at(static_cast<std::size_t>(kcell + i)));
    esd.add(shown_su(SIGMA[static_cast<std::size_t>(kcell + i)], 5));
  }
  const auto cell_name = [](std::size_t k) { return std::string(kCellNames.at(k)); };
  const auto cell_param = [kcell](std::size_t k) { return kcell + static_cast<int>(k); };
  out.push_back(record("(F10.5,5F11.5)", cell, cell_name, cell_param));
  out.push_back(record("(F10.5,5F11.5)", esd, [&](std::size_t k) { return "the s.u. of " + cell_name(k); }, cell_param));
  for (int i = 0; i < 2; ++i)
    if (const std::string& l = next("the CELLP block"); !starts_with_number(l))
      misplaced(l, "no line of lattice parameters");
  if (const std::string& l = next("the CELLP block"); shared::trimmed(l).substr(0, 5) != "STRUC")
    misplaced(l, "not the STRUC line");
  out.emplace_back("STRUC");

  const auto& S = m.sites();
  int first = K.KPHBEG[1] + K.KSITE;
  for (int s = 1; s <= S.NSITE[1]; ++s) {
    const std::string& old = next("the STRUC block");
    if (!is_site_line(old)) misplaced(old, "no line of site " + std::to_string(s));
    const auto f = static_cast<std::size_t>(first);
    // The site's name columns as they were, then its new g, x, y, z.
    const int at = first;
    out.push_back(record(
        "(A,F8.4,3F11.5)", fortio::Items(shared::padded_whole(old, 14), A.at(f), A.at(f + 1), A.at(f + 2), A.at(f + 3)),
        [](std::size_t k) { return std::string(kSiteNames.at(k - 1)); },
        [at](std::size_t k) { return at + static_cast<int>(k) - 1; }));
    if (const std::string& l = next("the STRUC block"); !shared::trimmed(l).empty() && !starts_with_number(l))
      misplaced(l, "no line of s.u.s of site " + std::to_string(s));
    out.push_back(record(
        "(F33.5,2F11.5)",
        // A coordinate a constraint ties to refined ones carries the s.u. of its tie.
        fortio::Items(shown_su(su_with_ties(m, SIGMA, at + 1), 5), shown_su(su_with_ties(m, SIGMA, at + 2), 5),
                      shown_su(su_with_ties(m, SIGMA, at + 3), 5)),
        [](std::size_t k) { return "the s.u. of " + std::string(kSiteNames.at(k + 1)); },
        [at](std::size_t k) { return at + static_cast<int>(k) + 1; }));
    first += S.NPSITE[1][static_cast<std::size_t>(s)];
  }
  if (pos < lines.size() && is_site_line(lines[pos])) {
    ++pos;
    misplaced(lines[pos - 1], "a site line after the last site");
  }
  for (; pos < lines.size(); ++pos) out.emplace_back(shared::trimmed(lines[pos]));
  return out;
}

namespace {

// The lines of the visualisation file, read within its bounds; none when no file is
// given (the position names no plain file).
std::optional<std::vector<std::string>> pqd_lines(output::Model& m) {
  if (!shared::names_a_file(m, 12)) return std::nullopt;
  return shared::open_text_input(m, 12).records();
}

}  // namespace

void check_pqd(output::Model& m) {
  if (const auto lines = pqd_lines(m))
    (void)update_pqd(m, *lines, m.params().A, m.params().AUSER, m.sigma_for_params(), true);
}

void update_lpp(output::Model& m, const std::vector<double>& A, const shared::SigmaVector& SIGMA) {
  if (const auto lines = pqd_lines(m)) shared::stage_rewrite(m, 12, update_pqd(m, *lines, A, m.params().AUSER, SIGMA));
}

}  // namespace output
