#include <string>
#include <vector>

#include "shared/insread.hpp"
#include "control/model.hpp"
#include "control/sections.hpp"
#include "crystal/metric.hpp"
#include "crystal/refcond.hpp"
#include "crystal/spacegroup.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/phases.hpp"
#include "shared/fortio/text.hpp"

namespace control {

namespace {

// Crystal-system texts by Laue class 1..15 (slot 0 empty). The spellings are part of the
// listing that other programs search.
const std::vector<std::string> kCrystalSystem = {
    "",
    "triclinic, -1",
    "monoclinic, 2/m (a-axis)",
    "monoclinic, 2/m (b-axis)",
    "monoclinic, 2/m (c-axis)",
    "orthorhombic, mmm",
    "tetragonal, 4/m",
    "tetragonal, 4/mmm",
    "trigonal, -3 (rhombohedral lattice)",
    "trigonal, -3 (hexagonal lattice)",
    "trigonal, -3m (rhombohedral lattice)",
    "trigonal, -3m (hexagoanl lattice)",
    "hexagonal,6/m",
    "hexagonal, 6/mmm",
    "cubic, m3",
    "cubic, m3m",
};

constexpr int kMaxLaue = 15;

// Characters taken of a phase name as read: a whole line holds no more.
constexpr std::size_t kNameRead = 80;

// The phase record: name, space-group specification and the per-phase switches
// (LPAIR only for X-rays).
std::size_t read_phase_record(control::Model& m, shared::Phase& ph, int p, int nbeam) {
  // The name is read whole, so that one longer than its field is refused, not cut (a
  // cut by bytes fell inside a letter of a Greek name).
  std::string name(kNameRead, ' ');
  ph.SPG = std::string(7, ' ');
  ph.LSPSYM = ph.LPAIR = ph.INDIV = ph.NPROR = ph.LSUM = 0;
  ph.IPOV = {};
  ph.IANAX = {};
  fortio::InItems items;
  items.add(fortio::Chars{&name, kNameRead});
  items.add(fortio::Chars{&ph.SPG, 7});
  items.add(ph.LSPSYM);
  if (nbeam != 0) items.add(ph.LPAIR);
  items.add(ph.INDIV);
  items.add(ph.NPROR);
  for (auto& v : ph.IPOV) items.add(v);
  items.add(ph.LSUM);
  for (auto& v : ph.IANAX) items.add(v);
  const std::size_t record = m.ins().position();
  shared::read_values(m, "the phase line", items);
  const std::string_view given = shared::trimmed(name);
  if (const std::size_t n = shared::char_count(given); n > shared::kLenPhaseName)
    shared::jobend("The phase name '" + std::string(given) + "' of phase #" + std::to_string(p) + " (" +
                   shared::ins_line_text(m, record) + ") has " + std::to_string(n) + " characters, more than the " +
                   std::to_string(shared::kLenPhaseName) + " of its field");
  ph.PHNAME = shared::padded_chars(given, shared::kLenPhaseName);
  // A space group the job cannot take is refused naming this line.
  m.value_records()["SPG"] = record;
  return record;
}

bool zero(const std::array<int, 3>& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// Heading, space group and crystal system of phase p.
void print_space_group(const control::Model& m, const shared::Phase& ph, int p) {
  auto& out = m.listing();
  fortio::write(out, "(//11X,A,I1,A,A)", "Phase #", p, ": ", ph.name_field());
  const std::string ending =
      ph.NSETT == 1 ? std::string(")") : fortio::format_records("(A,I1,A)", fortio::Items(", Setting #", ph.NSETT, ")"))[0];
  const std::string volume = ph.SPG.substr(0, 1);
  fortio::write(out, "(11X,5A,I4,A)", "Space group: ", shared::padded(ph.SPGSYM, 10), " (VOL. ", volume, ",",
                ph.NSPGR, shared::padded(ending, 14));
  const std::string system = ph.LAUEG >= 1 && ph.LAUEG <= kMaxLaue ? kCrystalSystem[static_cast<std::size_t>(ph.LAUEG)]
                                                                  : std::string();
  fortio::write(out, "(11X,'Crystal system and Laue-symmetry class: ',A)", shared::padded(system, 36));
}

void print_orientation_and_axis(const control::Model& m, shared::Phase& ph, int nbeam) {
  auto& out = m.listing();
  // Without a function the line ends at the colon, after the value 0.
  fortio::Items po(ph.NPROR);
  if (ph.NPROR != 0) po = fortio::Items(ph.NPROR, ph.IPOV[0], ph.IPOV[1], ph.IPOV[2], ph.LSUM);
  out << fortio::format_items(
      "(/,11X,'Preferred-orientation correction',/,13X,'NPROR =',I2,:,5X,'Preferred-orientation vector: (',I2,',',"
      "I2,',',I2,')',5X,'LSUM =',I2)",
      po);
  if (ph.NPROR < 0 || ph.NPROR > 3) {
    shared::stop_after_lines(out, fortio::format("(//11X,A,I2)", "NPROR out of range: ", ph.NPROR));
  }
  // Neutron jobs have no function 1; its echo stays as given.
  if (ph.NPROR == 1 && nbeam == 0) ph.NPROR = 2;
  fortio::write(out, "(/,11X,'Anisotropic-broadening axis: (',I2,',',I2,',',I2,')')", ph.IANAX[0], ph.IANAX[1],
                ph.IANAX[2]);
}

void print_symmetry(const control::Model& m, const shared::Phase& ph, const std::vector<std::string>& user_conditions) {
  auto& out = m.listing();
  if (ph.LSPSYM == 1) {
    fortio::write(out, "(/11X,A)", "Special symmetry conditions");
    for (int j = 1; j <= ph.NRCLIN; ++j) {
      const std::string& line = ph.RCLINE[static_cast<std::size_t>(j)];
      if (j == 1)
        fortio::write(out, "(13X,3A)", shared::padded(ph.RCTYPE, 3), ": ", shared::padded(line, 80));
      else
        fortio::write(out, "(19X,A)", shared::padded(line, 80));
    }
  } else if (ph.LSPSYM == 2) {
    fortio::write(out, "(/11X,A,I3/11X,A,I2/11X,A)", "LAUEG  =", ph.LAUEG, "NCENTR =", ph.NCENTR,
                  "Non-standard symmetry conditions");
    for (const auto& c : user_conditions) fortio::write(out, "(13X,A)", shared::padded(c, 40));
  }
  if (ph.NCENTR == 1)
    fortio::write(out,
                  "(/,11X,'Coordinates of equivalent positions excluding those generated by lattice centering')");
  else
    fortio::write(out, "(/,11X,'Coordinates of equivalent positions')");
  for (int i = 1; i <= ph.NS; ++i) {
    const auto& t = ph.ops[static_cast<std::size_t>(i)].SYMTXT;
    fortio::write(out, "(' ',12X,3(A10,3X))", shared::padded(t[0], 10), shared::padded(t[1], 10),
                  shared::padded(t[2], 10));
  }
}

// One phase: its record, the zero-vector tests, the space group and the listing lines.
void read_phase(control::Model& m, int p, int nbeam) {
  auto& ph = m.phases()[static_cast<std::size_t>(p)];
  const std::size_t record = read_phase_record(m, ph, p, nbeam);
  // The place of a value of the phase line by its order there (0 the name, 1 the space
  // group, then LSPSYM, LPAIR but for neutrons, INDIV, NPROR, the vector, LSUM, the axis).
  const int lpair = 3;
  const int ipov = nbeam != 0 ? 6 : 5;
  const auto at = [&](int k) { return shared::read_value_line(m, record, k); };
  if (zero(ph.IPOV)) shared::jobend("Invalid preferred-orientation vector: (0,0,0)" + at(ipov));
  if (zero(ph.IANAX)) shared::jobend("Invalid anisotropic-broadening axis: (0,0,0)" + at(ipov + 4));
  if (ph.LSPSYM == 1) crystal::typeref(m, p);
  const std::vector<std::string> user_conditions = crystal::inttbl(m, ph.SPG, p);

  print_space_group(m, ph, p);
  if (nbeam > 0) {
    fortio::write(m.listing(), "(11X,A,I2)", "LPAIR =", ph.LPAIR);
    if (ph.LPAIR == 1 && ph.NCENTR == 1)
      shared::jobend("No Bijvoet pairs should be generated for a space group with an inversion center at the origin" +
                     at(lpair));
  }
  print_orientation_and_axis(m, ph, nbeam);
  print_symmetry(m, ph, user_conditions);
}

void read_profile_selectors(control::Model& m) {
  auto& c = m.controls();
  auto& out = m.listing();
  shared::read_named<shared::records::kProfile>(m, c.NPRFN);
  fortio::write(out, "(//11X,A,I2)", "NPRFN =", c.NPRFN);
  if (c.NPRFN < 0 || c.NPRFN > 3) shared::refuse_value(m, "NPRFN", "NPRFN out of range");
  if (c.NPRFN == 0) {
    shared::read_named<shared::records::kAsymmetry>(m, c.NASYM);
    fortio::write(out, "(11X,A,I2)", "NASYM =", c.NASYM);
    if (c.NASYM < 0 || c.NASYM > 1) shared::refuse_value(m, "NASYM", "Invalid NASYM value");
    if (c.NMODE == 6) shared::refuse_value(m, "NPRFN", "NPRFN should be greater than zero when NMODE = 6");
  } else {
    shared::read_named<shared::records::kShift>(m, c.NSHIFT);
    fortio::write(out, "(11X,A,I2)", "NSHIFT =", c.NSHIFT);
    if (c.NSHIFT < 0 || c.NSHIFT > 5) shared::refuse_value(m, "NSHIFT", "Invalid NSHIFT value");
  }
}

}  // namespace

void read_phases(control::Model& m) {
  auto& c = m.controls();
  const int nbeam = c.NBEAM;
  int p = 1;
  for (;; ++p) {
    const std::string line = shared::look_at_line(m, "the closing \"}\" of the phases");
    if (shared::is_block_end(line)) break;
    if (p == shared::kMaxPhases + 1) shared::jobend("Too large number of phases");
    shared::backsp(m, line);
    read_phase(m, p, nbeam);
  }
  c.NPHASE = p - 1;
  // Every later step works on at least one phase.
  if (c.NPHASE == 0) shared::jobend("No phase has been input: at least one phase line should precede \"}\"");
  // The site-symmetry flags are held for the phases once they are counted.
  m.site_symmetry().hold(c.NPHASE);

  read_profile_selectors(m);
  crystal::clswgt(m);
}

}  // namespace control
