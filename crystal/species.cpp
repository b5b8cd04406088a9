#include "crystal/species.hpp"

#include <string>

#include "shared/ins.hpp"
#include "shared/insread.hpp"
#include "crystal/model.hpp"
#include "shared/jobend.hpp"
#include "shared/parsing.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/read.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"

namespace crystal {

int chkmix(crystal::Model& m) {
  auto& ins = m.ins();
  std::string raw;
  if (!ins.next_record(raw)) shared::jobend("Bad imaginary species line or phase line");
  ins.backspace();
  // A "}" line closes the phases at once: a job may list no phase.
  if (!raw.empty() && raw.front() == '}') return 0;
  const std::string line = shared::padded(raw, 80);
  int apostrophes = 0;
  for (std::size_t q = 0; q < line.size(); ++q) {
    if (line[q] != '\'') continue;
    if (++apostrophes == 3) {
      // The third apostrophe opens the space-group specification of a phase line.
      const std::string_view next = std::string_view(line).substr(q + 1, 2);
      if (next == "I-" || next == "A-") return 0;
      // Every virtual-atom line ends with "/": a line without it is a phase line whose
      // space group is not written as one.
      if (line[line.find_last_not_of(' ')] == '/') return 1;
      const std::size_t close = line.find('\'', q + 1);
      const std::string text = line.substr(q, close == std::string::npos ? std::string::npos : close + 1 - q);
      const std::string where = shared::ins_line_text(m, ins.position());
      shared::jobend("Bad imaginary species line or phase line" + (where.empty() ? std::string() : " (" + where + ")") +
                     ": a phase line gives its space group as 'A-' or 'I-' and the number (" + text +
                     " here), a virtual-atom line ends with \"/\"");
    }
  }
  if (apostrophes == 2) return 0;  // a phase line with its specification unquoted
  // The likely cause is a phase line whose texts lack their apostrophes: show the line.
  const std::string shown = shared::stripped(line);
  shared::jobend("Bad imaginary species line or phase line: " + shown +
                 " (a phase line gives its name and space group in apostrophes: 'Periclase' 'A-225' ...)");
}

void rdfrct(crystal::Model& m, std::string_view line_in, int n, int iv) {
  auto& sp = m.species();
  if (iv < 1 || iv > shared::kMaxVirtual)
    shared::jobend("Too many virtual atoms: at most " + std::to_string(shared::kMaxVirtual) + " are allowed");
  const std::string line = shared::padded(line_in, 80);
  if (!shared::isapos(line))
    shared::jobend("The name of virtual atom should be enclosed by apostrophes" + shared::last_line(m));
  const std::size_t last = line.find_last_not_of(' ');
  if (line[last] != '/')
    shared::jobend("The last character in a virtual species line should be '/'" + shared::last_line(m));

  const auto ni = static_cast<std::size_t>(n);
  const auto mi = static_cast<std::size_t>(iv);
  std::array<std::string, shared::kMaxComponents + 2> comp;
  comp.fill(std::string(5, ' '));
  // One pair more than the table holds, to tell a sixth component from none.
  double extra_fraction = 0.0;
  fortio::InItems items;
  items.add(fortio::Chars{&sp.SPNAME[ni], 5});
  for (std::size_t j = 1; j <= shared::kMaxComponents; ++j) {
    items.add(fortio::Chars{&comp[j], 5});
    items.add(sp.VFRAC[mi][j]);
  }
  items.add(fortio::Chars{&comp[shared::kMaxComponents + 1], 5});
  items.add(extra_fraction);
  fortio::StringSource src({line});
  const auto r = fortio::read_list(src, items);
  if (!r) shared::jobend("Bad virtual-atom line: " + std::string(shared::trimmed(line)) + " (" + r.message + ")");
  if (!shared::trimmed(comp[shared::kMaxComponents + 1]).empty())
    shared::jobend("More than five constituents in the virtual-atom line: " + std::string(shared::trimmed(line)));

  for (int j = shared::kMaxComponents; j >= 1; --j)
    if (!shared::trimmed(comp[static_cast<std::size_t>(j)]).empty()) {
      sp.NVCOMP[mi] = j;
      break;
    }
  const std::vector<std::string> pure(sp.SPNAME.begin() + 1, sp.SPNAME.begin() + 1 + sp.NPURE);
  for (int j = 1; j <= sp.NVCOMP[mi]; ++j)
    sp.IVCOMP[mi][static_cast<std::size_t>(j)] = shared::spcnum(comp[static_cast<std::size_t>(j)], pure);

  const bool xray = m.controls().NBEAM != 0;
  sp.MAGSP[ni] = 0;
  sp.DELTF2[ni] = 0.0;
  sp.ATWT[ni] = 0.0;
  for (int j = 1; j <= sp.NVCOMP[mi]; ++j) {
    const auto c = static_cast<std::size_t>(sp.IVCOMP[mi][static_cast<std::size_t>(j)]);
    const double f = sp.VFRAC[mi][static_cast<std::size_t>(j)];
    if (xray) {
      sp.DELTF2[ni] += f * sp.DELTF2[c];
    } else if (sp.MAGSP[c] == 1) {
      sp.MAGSP[ni] = 1;
    }
    sp.ATWT[ni] += f * sp.ATWT[c];
  }
}

}  // namespace crystal
