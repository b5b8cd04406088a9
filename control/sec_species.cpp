#include <string>

#include "shared/insread.hpp"
#include "control/model.hpp"
#include "control/sections.hpp"
#include "crystal/atomdata.hpp"
#include "crystal/species.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/parsing.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"

namespace control {

namespace {

// The species record: up to 15 quoted names (with the amount of atoms of each for
// neutrons), normally closed by "/".
void read_species_record(control::Model& m, shared::Species& sp, int nbeam) {
  const std::string line = shared::look_at_line(m, "the chemical species");
  const std::string where = shared::last_line(m);
  shared::backsp(m, line);
  const std::size_t record = m.ins().position();
  if (!shared::isapos(line)) {
    // A value of the radiation block here: the block took fewer records than written,
    // as when NBEAM is not the one the block was written for.
    const auto& origins = m.ins_origins();
    if (record < origins.size() && !origins[record].name.empty())
      shared::jobend(shared::misplaced_line(m, record, "the chemical species are") +
                     " (the radiation block is read as NBEAM = " + std::to_string(nbeam) + " lays it out)");
    shared::jobend("The name of pure species should be enclosed by a pair of apostrophes" + where);
  }

  for (auto& name : sp.SPNAME) name = std::string(5, ' ');
  fortio::InItems items;
  for (std::size_t i = 1; i <= shared::kMaxSpecies; ++i) {
    items.add(fortio::Chars{&sp.SPNAME[i], 5});
    if (nbeam == 0) items.add(sp.CATOM[i]);
  }
  shared::read_values(m, "the chemical species", items, false);
  // A symbol the atomic-data file does not hold is refused naming its line.
  m.value_records()["SPNAME"] = record;
  // A list without its closing "/" runs on into the following records; a block end
  // taken as a name would otherwise pass for a species and shift every later section.
  for (const auto& name : sp.SPNAME)
    if (!name.empty() && name.front() == '}')
      shared::jobend("A \"}\" line was read as a species name: the list of species should end with \"/\"" + where);

  sp.NPURE = 0;
  for (int i = shared::kMaxSpecies; i >= 1; --i)
    if (!shared::is_blank(sp.SPNAME[static_cast<std::size_t>(i)])) {
      sp.NPURE = i;
      break;
    }
  if (sp.NPURE == shared::kMaxSpecies) {
    // Fifteen names read from records none of which holds a "/": the list ran on.
    bool closed = false;
    for (std::size_t r = record; r < m.ins().position(); ++r)
      closed = closed || m.ins().records()[r].find('/') != std::string::npos;
    if (!closed)
      shared::jobend("The list of chemical species should end with \"/\"; without it the names run on into the "
                     "next lines" + where);
    shared::jobend("The number of pure chemical species reached the maximum number" + where);
  }
}

// Per pure species: the ionic test for neutrons, the lookup name, and the magnetic
// record of a species marked with "*".
void read_magnetic_records(control::Model& m, shared::Species& sp, int nbeam) {
  for (std::size_t i = 1; i <= static_cast<std::size_t>(sp.NPURE); ++i) {
    const std::string& name = sp.SPNAME[i];
    if (nbeam == 0 && name.find_first_of("+-") != std::string::npos)
      shared::jobend("Ionic species should not be input in neutron diffraction");
    sp.MAGSP[i] = 0;
    sp.SPSYMB[i] = name;
    const std::size_t star = name.find('*');
    if (star == std::string::npos) continue;
    sp.SPSYMB[i] = shared::padded(name.substr(0, star), 5);
    sp.MAGSP[i] = 1;
    fortio::InItems items;
    items.add(sp.LCMFF[i]);
    for (std::size_t k = 1; k <= 7; ++k) items.add(sp.CMFF[i][k]);
    shared::read_values(m, "the magnetic form-factor record of " + std::string(shared::trimmed(name)), items);
    const int l = sp.LCMFF[i];
    if (l != 0 && l != 2 && l != 4 && l != 6) shared::jobend("Invalid LCMFF value");
  }
}

// The virtual-atom block, when the next line opens one: each line up to "}" makes one
// more species.
void read_virtual_atoms(control::Model& m, shared::Species& sp, int nbeam) {
  sp.NVIRT = 0;
  if (crystal::chkmix(m) == 0) return;
  auto& out = m.listing();
  if (nbeam == 0)
    fortio::write(out, "(11X,91A1)", std::vector<std::string>(91, "-"));
  else
    fortio::write(out, "(10X,125A1)", std::vector<std::string>(125, "-"));
  fortio::write(out, "(' ',10X,'Virtual atom, constituents, and their fractions')");
  for (int k = sp.NPURE + 1;; ++k) {
    const std::string line = shared::read_line(m, "the closing \"}\" of the virtual atoms");
    if (shared::is_block_end(line)) break;
    if (k == shared::kMaxSpecies + 1) shared::jobend("Too large number of chemical species" + shared::last_line(m));
    const int iv = k - sp.NPURE;
    crystal::rdfrct(m, line, k, iv);
    sp.NVIRT = iv;
    const auto ku = static_cast<std::size_t>(k);
    const auto mu = static_cast<std::size_t>(iv);
    fortio::Items echo;
    echo.add(k);
    // The names are read as 5-character texts, so A5 prints them as they stand.
    echo.add(sp.SPNAME[ku]);
    for (std::size_t j = 1; j <= static_cast<std::size_t>(sp.NVCOMP[mu]); ++j) {
      echo.add(sp.SPNAME[static_cast<std::size_t>(sp.IVCOMP[mu][j])]);
      echo.add(sp.VFRAC[mu][j]);
    }
    out << fortio::format_items("(10X,I5,3X,A5,5X,A5,F11.6,3(6X,A5,F11.6))", echo);
  }
}

void print_magnetic_table(const control::Model& m, const shared::Species& sp) {
  auto& out = m.listing();
  bool headed = false;
  for (std::size_t i = 1; i <= static_cast<std::size_t>(sp.NPURE); ++i) {
    if (sp.MAGSP[i] != 1) continue;
    if (!headed) fortio::write(out, "(//11X,A/)", "Coefficients for analytical approximations to magnetic form factors");
    headed = true;
    fortio::Items line;
    line.add(sp.SPNAME[i]);
    line.add("  L =");
    line.add(sp.LCMFF[i]);
    line.add("  CMFF: ");
    for (std::size_t k = 1; k <= 7; ++k) line.add(sp.CMFF[i][k]);
    out << fortio::format_items("(13X,A,A,I2,A,7F8.4)", line);
  }
}

}  // namespace

void read_species(control::Model& m) {
  auto& sp = m.species();
  const int nbeam = m.controls().NBEAM;
  read_species_record(m, sp, nbeam);
  read_magnetic_records(m, sp, nbeam);

  // Dispersion terms the database cannot give: synchrotron and copper K-beta.
  if (nbeam == 2 || (nbeam == 1 && m.radiation().NTARG == 3)) {
    fortio::InItems items;
    for (std::size_t i = 1; i <= static_cast<std::size_t>(sp.NPURE); ++i) {
      items.add(sp.DELTF1[i]);
      items.add(sp.DELTF2[i]);
    }
    shared::read_values(m, "the dispersion terms f' f''", items);
  }

  crystal::asfdc(m);
  read_virtual_atoms(m, sp, nbeam);
  sp.NSPEC = sp.NPURE + sp.NVIRT;
  print_magnetic_table(m, sp);
}

}  // namespace control
