#include "output/update_lpp.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>

#include "crystal/sites.hpp"
#include "output/model.hpp"
#include "shared/files.hpp"
#include "shared/fortio/format.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/fortio/text.hpp"

namespace output {

namespace {

constexpr const char* kNoCellp = "*.pqd does not include the line of CELLP";

std::string record(std::string_view fmt, const fortio::Items& items) { return fortio::format_records(fmt, items).at(0); }

}  // namespace

std::vector<std::string> update_pqd(const output::Model& m, const std::vector<std::string>& lines,
                                    const std::vector<double>& A, const std::vector<double>& AUSER,
                                    const shared::SigmaVector& SIGMA) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  const auto next = [&](const char* where) -> const std::string& {
    if (pos >= lines.size())
      shared::jobend(std::string("*.pqd ends inside ") + where + " (the visualisation file " + shared::openfile(m, 12) +
                     "); it is left unchanged");
    return lines[pos++];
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
    esd.add(SIGMA[static_cast<std::size_t>(kcell + i)]);
  }
  out.push_back(record("(F10.5,5F11.5)", cell));
  out.push_back(record("(F10.5,5F11.5)", esd));
  for (int i = 0; i < 3; ++i) next("the CELLP block");
  out.emplace_back("STRUC");

  const auto& S = m.sites();
  int first = K.KPHBEG[1] + K.KSITE;
  for (int s = 1; s <= S.NSITE[1]; ++s) {
    const std::string& old = next("the STRUC block");
    const auto f = static_cast<std::size_t>(first);
    // The site's name columns as they were, then its new g, x, y, z.
    out.push_back(record("(A,F8.4,3F11.5)",
                         fortio::Items(shared::padded(old, 14), A.at(f), A.at(f + 1), A.at(f + 2), A.at(f + 3))));
    next("the STRUC block");
    out.push_back(record("(F33.5,2F11.5)", fortio::Items(SIGMA[f + 1], SIGMA[f + 2], SIGMA[f + 3])));
    first += S.NPSITE[1][static_cast<std::size_t>(s)];
  }
  for (; pos < lines.size(); ++pos) out.emplace_back(shared::trimmed(lines[pos]));
  return out;
}

namespace {

// The lines of the visualisation file, read within its bounds; none when no file is
// given (the position names no plain file).
std::optional<std::vector<std::string>> pqd_lines(output::Model& m) {
  const std::string path = shared::openfile(m, 12);
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return shared::open_text_input(m, 12).records();
}

}  // namespace

void check_pqd(output::Model& m) {
  if (const auto lines = pqd_lines(m))
    (void)update_pqd(m, *lines, m.params().A, m.params().AUSER, m.sigma_for_params());
}

void update_lpp(output::Model& m, const std::vector<double>& A, const shared::SigmaVector& SIGMA) {
  if (const auto lines = pqd_lines(m)) shared::stage_rewrite(m, 12, update_pqd(m, *lines, A, m.params().AUSER, SIGMA));
}

}  // namespace output
