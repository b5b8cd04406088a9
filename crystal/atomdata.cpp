/*
 * Looks up each pure species of the job in the asfdc database and turns what it finds into the
 * species table's columns. An entry is three successive lines: symbol with atomic weight,
 * scattering coefficients, then dispersion terms followed by cross sections. One pass over the
 * file fills the species as their symbols turn up, and NBEAM decides which values of the last two
 * lines are kept (0 is the neutron case). Number densities need the weights of all species, so
 * they follow the scan, and the table is printed last from the finished columns. A damaged entry
 * or a missing symbol ends the job before anything is printed.
 */
#include "crystal/atomdata.hpp"

#include <array>
#include <string>
#include <vector>

#include "shared/jobend.hpp"
#include "crystal/model.hpp"
#include "crystal/database.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/model.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"
#include "shared/insread.hpp"

namespace crystal {

namespace {

constexpr double kAvogadro = 6.0221367E23;
constexpr double kBarn = 1.0E-28;  // m**2

// Reads one free-format list from one database line; the list must be complete there.
void read_line_list(const std::string& line, const fortio::InItems& items, const std::string& symbol) {
  // The source holds this one line, so a list that is too short cannot borrow its missing values
  // from the next database record.
  fortio::StringSource src({line});
  const auto r = fortio::read_list(src, items);
  if (!r || src.position() != 1)
    shared::jobend("Damaged atomic-data file asfdc: record of " + std::string(shared::trimmed(symbol)) + ": " +
                    std::string(shared::trimmed(line)));
}

// The values are queued row by row in the order of the edit descriptors, and the last
// parenthesised group of the format repeats for each species. A value added here needs its
// descriptor there, or the later columns shift.
void print_table(const crystal::Model& m) {
  const auto& sp = m.species();
  auto& out = m.listing();
  const int nbeam = m.controls().NBEAM;
  std::vector<std::string> names;  // A5 of a shorter text would right-justify it
  // All names are stored before the first view of one is taken below, since growing the vector
  // could leave earlier views dangling.
  for (int i = 1; i <= sp.NPURE; ++i) names.push_back(shared::padded(sp.SPNAME[static_cast<std::size_t>(i)], 5));
  fortio::Items items;
  for (int i = 1; i <= sp.NPURE; ++i) {
    const auto k = static_cast<std::size_t>(i);
    items.add(i);
    items.add(std::string_view(names[k - 1]));
    if (nbeam != 0) {
      for (std::size_t j = 1; j <= 4; ++j) {
        items.add(sp.ASF[k][j]);
        items.add(sp.BSF[k][j]);
      }
      items.add(sp.CSF[k]);
      items.add(sp.DELTF1[k]);
      items.add(sp.DELTF2[k]);
    } else {
      items.add(sp.CSF[k]);
      items.add(sp.SIGMAA[k]);
      items.add(sp.SIGMAI[k]);
      items.add(sp.CATOM[k]);
      items.add(sp.ATWT[k]);
      // This must be the same condition as the one that picks the format with the ATOMNO column;
      // otherwise rows would have seven values for eight descriptors or the reverse.
      if (m.radiation().DENSITY > 0.0) items.add(sp.ATOMNO[k]);
    }
  }
  if (nbeam != 0) {
    out << fortio::format_items(
        "(//' ',10X,'Coefficients for analytic approximations of scattering factors and dispersion terms'//"
        "10X,'No. Atom',4X,'a1',9X,'b1',9X,'a2',9X,'b2',9X,'a3',9X,'b3',9X,'a4',9X,'b4',9X,'c',9X,"
        "'DELTF1   DELTF2'/(10X,I2,1X,A5,F10.6,8F11.6,F10.4,F9.4))",
        items);
  } else if (m.radiation().DENSITY > 0.0) {
    // 1P gives the E fields one digit before the point. 0P has to cancel it, also at the end of
    // the group, because a scale factor stays in force and would print the next F field ten times
    // too large.
    out << fortio::format_items(
        "(//11X,'Scattering lengths, cross sections, and amounts of atoms'//"
        "13X,'No.  Atom    b/fm      SIGMAA/m**2   SIGMAI/m**2   CATOM/mol  At.wt.       ATOMNO/m**(-3)'/"
        "(13X,I2,3X,A5,F8.3,1P,5X,E9.3,5X,E9.3,0P,4X,F7.3,F13.4,1P,5X,E10.4,0P))",
        items);
  } else {
    out << fortio::format_items(
        "(//11X,'Scattering lengths, cross sections, and amounts of atoms'//"
        "13X,'No.  Atom    b/fm      SIGMAA/m**2   SIGMAI/m**2   CATOM/mol  At.wt.'/"
        "(13X,I2,3X,A5,F8.3,1P,5X,E9.3,5X,E9.3,0P,4X,F7.3,F13.4))",
        items);
  }
}

}  // namespace

void asfdc(crystal::Model& m) {
  auto& sp = m.species();
  const int nbeam = m.controls().NBEAM;
  const int ntarg = m.radiation().NTARG;
  const auto npure = static_cast<std::size_t>(sp.NPURE);

  fortio::RecordFile db = open_database("asfdc");
  db.rewind();
  // Indexed by species from 1, slot 0 unused, so NPURE may not exceed kMaxSpecies.
  std::array<int, shared::kMaxSpecies + 1> found{};
  // f' and f'' of the record being read, by target number 1..7 (3, Cu K-beta, has none).
  std::array<std::array<double, 2>, 8> deltft{};
  std::size_t nfound = 0;
  std::string symline, sfline, dcline;
  // The whole file is searched, and one record serves every species that carries its
  // symbol (Fe and the magnetic Fe* both take the record of Fe).
  while (nfound < npure && db.next_record(symline)) {
    const std::string symbol = shared::padded(symline, 5);
    bool wanted = false;
    for (std::size_t i = 1; i <= npure; ++i)
      if (found[i] == 0 && shared::padded(sp.SPSYMB[i], 5) == symbol) wanted = true;
    // Both lines are read even for an unwanted symbol; otherwise the next pass would take a
    // coefficient line for a symbol line. An entry cut short matters only if its symbol is wanted,
    // hence the order of the two tests below.
    const bool complete = db.next_record(sfline) && db.next_record(dcline);
    if (!wanted) continue;
    if (!complete) shared::jobend("Damaged atomic-data file asfdc: the record of " + std::string(shared::trimmed(symbol)) + " is incomplete");
    double atwt = 0.0;
    // The weight stands in columns 10 to 19. The negated comparison also turns away a NaN.
    if (!fortio::read_fmt(symline, "(9X,F10.0)", atwt) || !(atwt > 0.0))
      shared::jobend("Damaged atomic-data file asfdc: atomic weight of " + std::string(shared::trimmed(symbol)) + ": " + symline);

    for (std::size_t i = 1; i <= npure; ++i) {
      if (found[i] != 0 || shared::padded(sp.SPSYMB[i], 5) != symbol) continue;
      sp.ATWT[i] = atwt;
      double skip = 0.0;
      fortio::InItems coef;
      for (std::size_t k = 1; k <= 4; ++k) {
        coef.add(sp.ASF[i][k]);
        coef.add(sp.BSF[i][k]);
      }
      if (nbeam != 0) {
        coef.add(sp.CSF[i]);
        read_line_list(sfline, coef, symbol);
        fortio::InItems disp;
        // The line gives its pairs from target 7 down to 1 without 3, so target 1 has the 11th and
        // 12th values.
        for (std::size_t t : {7, 6, 5, 4, 2, 1}) {
          disp.add(deltft[t][0]);
          disp.add(deltft[t][1]);
        }
        read_line_list(dcline, disp, symbol);
        // Target 3 has no pair to take, and the range test keeps the index inside deltft. In these
        // cases, and for a nonzero NBEAM other than 1, DELTF1 and DELTF2 stay as they were.
        if (nbeam == 1 && ntarg != 3 && ntarg >= 1 && ntarg <= 7) {
          sp.DELTF1[i] = deltft[static_cast<std::size_t>(ntarg)][0];
          sp.DELTF2[i] = deltft[static_cast<std::size_t>(ntarg)][1];
        }
      } else {
        // The ninth value, the constant c of an X-ray job, is passed over and the tenth, the
        // scattering length, goes to CSF. The column thus has a different meaning for each
        // radiation.
        coef.add(skip);
        coef.add(sp.CSF[i]);
        read_line_list(sfline, coef, symbol);
        fortio::InItems cross;
        // The six dispersion pairs come first on the line; the cross sections are values 13 and
        // 14, in barns until scaled below.
        std::array<double, 12> skipped{};
        for (double& v : skipped) cross.add(v);
        cross.add(sp.SIGMAA[i]);
        cross.add(sp.SIGMAI[i]);
        read_line_list(dcline, cross, symbol);
        sp.SIGMAA[i] *= kBarn;
        sp.SIGMAI[i] *= kBarn;
        sp.DELTF1[i] = 0.0;
        sp.DELTF2[i] = 0.0;
      }
      // Marked only once both lists are read. A later record with the same symbol is then ignored,
      // so the first one in the file counts.
      found[i] = 1;
      ++nfound;
    }
  }
  if (nfound < npure || npure == 0) {
    // The heading names the line of the first one (a neutron job gives each its amount).
    std::string place;
    std::string symbols;
    const auto record = m.value_records().find("SPNAME");
    for (std::size_t i = 1; i <= npure; ++i) {
      if (found[i] != 0) continue;
      symbols += fortio::format("(13X,A5)", shared::padded(sp.SPNAME[i], 5));
      // Gives the species' offset in the SPNAME value list: with name and amount alternating,
      // species 3 is at offset 4, with names alone at offset 2.
      if (place.empty() && record != m.value_records().end())
        place = shared::read_value_line(m, record->second, static_cast<int>((i - 1) * (nbeam == 0 ? 2 : 1)));
    }
    shared::stop_after_lines(m.listing(), fortio::format("(//11X,A)", "Wrong chemical symbol(s)" + place) + symbols);
  }

  if (nbeam == 0) {
    const double density = m.radiation().DENSITY;
    double s = 0.0;
    for (std::size_t i = 1; i <= npure; ++i) s += sp.CATOM[i] * sp.ATWT[i];
    if (density > 0.0 && s == 0.0)
      shared::jobend("The number densities of atoms cannot be calculated: the sum of CATOM x atomic weight is 0");
    // CATOM x density x Avogadro / s is a number per cm**3, and 1.0E6 makes it per m**3. One kind
    // of atom with CATOM 1, weight 50 and density 5 gives 6.022E28. Only the ratios of the CATOM
    // values matter, as s scales with them.
    for (std::size_t i = 1; i <= npure; ++i)
      sp.ATOMNO[i] = density > 0.0 ? sp.CATOM[i] * density * kAvogadro / s * 1.0E6 : 0.0;
  }
  print_table(m);
}

}  // namespace crystal
