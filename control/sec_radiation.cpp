#include "shared/insread.hpp"
#include "shared/parsing.hpp"
#include "control/sections.hpp"
#include "control/model.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/radiation.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"

#include <cmath>
#include <string>
#include <string_view>

namespace control {

namespace {

constexpr std::size_t kTitleColumns = 80;  // the title's field: one line

void read_ntran_record(control::Model& m, shared::Radiation& r) {
  auto& out = m.listing();
  switch (r.NTRAN) {
    case 0:
      fortio::write(out, "(11X,A,I2)", "NTRAN =", r.NTRAN);
      break;
    case 1:
      shared::read_named<shared::records::kSlit>(m, r.DSANG, r.RGON, r.SWIDTH);
      fortio::write(out, "(11X,A,I2,5X,A,F8.4,A,6X,A,F6.2,A,5X,A,F5.2,            A)", "NTRAN =", r.NTRAN,
                    "DSANG =", r.DSANG, " degrees", "RGON =", r.RGON, " mm", "SWIDTH =", r.SWIDTH, " mm");
      r.DSANG *= shared::kDataDegToRad;
      break;
    case 2:
      shared::read_named<shared::records::kTransmission>(m, r.PCOR, r.SABS);
      fortio::write(out, "(11X,A,I2,5X,A,F7.4,5X,A,F8.5)", "NTRAN =", r.NTRAN, "PCOR =", r.PCOR, "SABS =", r.SABS);
      break;
    case 3:
      shared::read_named<shared::records::kCylinder>(m, r.MUR);
      fortio::write(out, "(11X,A,I2,5X,A,F9.6)", "NTRAN =", r.NTRAN, "MUR =", r.MUR);
      break;
    default:
      break;
  }
}

// CTHM is cos**2 of twice the monochromator angle.
void check_cthm(const control::Model& m, double cthm, std::string_view record) {
  if (!(cthm >= 0.0 && cthm <= 1.0)) refuse_control_value(m, "CTHM", cthm, record, "lies outside [0, 1]");
}

void check_wavelength(const control::Model& m, double wavelength, std::string_view record) {
  if (!(wavelength > 0.0)) refuse_control_value(m, "The wavelength", wavelength, record, "is not positive");
}

void read_tube(control::Model& m, shared::Radiation& r) {
  auto& out = m.listing();
  shared::read_named<shared::records::kXray>(m, r.NTARG, r.R12, r.CTHM, r.NSURFR, r.NTRAN);
  if (r.NTARG < 1 || r.NTARG > 7)
    shared::refuse_value(m, "NTARG", "NTARG out of range: NTARG = " + std::to_string(r.NTARG) +
                                         " names no X-ray target; the targets are 1 Ag, 2 Mo, 3 Cu K-beta, 4 Cu, 5 Co, "
                                         "6 Fe, 7 Cr (K-alpha1 and K-alpha2 but for 3)");
  if (!(r.R12 >= 0.0) || !std::isfinite(r.R12))
    shared::refuse_value(m, "R12", "R12 = " + shared::shortest_text(r.R12) +
                                       " is no intensity ratio of K-alpha2 to K-alpha1 (0 or more)");
  // The listing gives the ratio in nine columns; one too large for them would be no
  // number there and none in the plot file (1e308 makes every profile infinite).
  if (!listing_prints("F9.6", r.R12))
    refuse_control_value(m, "R12", r.R12, shared::records::kXray.title, "is larger than 99.999999, the most the listing gives");
  const auto& t = shared::target_line(r.NTARG);
  r.WLEN1 = t.lambda1;
  r.HWLEN1 = t.lambda1 / 2.0;
  r.HWLEN2 = t.lambda2 / 2.0;
  r.WLRAT = (1.0 / t.lambda1) * t.lambda2;
  if (r.NTARG == 3) {
    fortio::write(out,
                  "(/,/,11X,'Radiation: Cu K_beta (NTARG = ',I1,')',/,11X,'Wavelength(K_beta) =',F9.6,5X,'R12 =',"
                  "F4.1,5X,'CTHM =',F9.6,/,11X,'NSURFR =',I2)",
                  r.NTARG, r.WLEN1, r.R12, r.CTHM, r.NSURFR);
    if (r.R12 != 0.0) shared::refuse_value(m, "R12", "R12 should be 0.0 for Cu K_beta radiation");
  } else {
    fortio::write(out,
                  "(/,/,11X,'Radiation: ',A2,' K_alpha (NTARG = ',I1,')',/,11X,'Wavelength(K_alpha1) =',F9.6,5X,"
                  "'Wavelength(K_alpha2) =',F9.6,5X,'I(K_alpha2)/I(K_alpha1) =',F9.6,5X,'CTHM =',F9.6,/,11X,"
                  "'NSURFR =',I2)",
                  t.name, r.NTARG, t.lambda1, t.lambda2, r.R12, r.CTHM, r.NSURFR);
  }
  if (r.NSURFR < 0 || r.NSURFR > 4) shared::refuse_value(m, "NSURFR", "Invalid NSURFR value");
  if (r.NTRAN < 0 || r.NTRAN > 3) shared::refuse_value(m, "NTRAN", "0 <= NTRAN <= 3");
  // The transmission form of the polarisation factor takes the square root of CTHM
  // (cos**2 of the monochromator angle): a negative value would give no number at all.
  if (r.NTRAN == 2 && r.CTHM < 0.0) shared::refuse_value(m, "CTHM", "CTHM should not be negative when NTRAN = 2");
  check_cthm(m, r.CTHM, shared::records::kXray.title);
  read_ntran_record(m, r);
}

}  // namespace

void read_title_and_radiation(control::Model& m) {
  auto& out = m.listing();
  auto& r = m.radiation();
  auto& c = m.controls();

  const std::size_t record = m.ins().position();
  r.title = shared::read_line(m, "the title");
  // A title is free text, so one longer than its 80 columns is kept cut, at a character
  // (never inside a letter), and the listing says so.
  const auto& origins = m.ins_origins();
  // The line as the record holds it, a tab read as a blank.
  const std::string raw = record < origins.size() ? shared::tabs_as_blanks(origins[record].text) : std::string();
  const bool cut = shared::len_trim(raw) > kTitleColumns &&
                   raw.substr(0, kTitleColumns) == shared::padded(r.title, kTitleColumns);
  if (cut) r.title = shared::padded_whole(raw, kTitleColumns);
  fortio::write(out, "(7X,A///11X,A,A/)", "*** Data given by user and system ***", "Title: ", r.title);
  if (cut)
    fortio::write(out, "(11X,A/)",
                  "Warning: the title in " + shared::ins_line(m, origins[record].line) + " goes on beyond column " +
                      std::to_string(kTitleColumns) + ", the end of its field: it is cut after \"" +
                      std::string(shared::trimmed(r.title)) + "\"");

  shared::read_named<shared::records::kRunSwitches>(m, c.NBEAM, c.NMODE, c.NPRINT);
  fortio::write(out, "(/,11X,'NBEAM =',I2,5X,'NMODE =',I2,5X,'NPRINT =',I2)", c.NBEAM, c.NMODE, c.NPRINT);
  if (c.NBEAM < 0 || c.NBEAM > 2 || c.NMODE < 0 || c.NMODE > 6 || c.NPRINT < 0 || c.NPRINT > 2)
    shared::refuse_value(m, c.NBEAM < 0 || c.NBEAM > 2 ? "NBEAM" : (c.NMODE < 0 || c.NMODE > 6 ? "NMODE" : "NPRINT"),
                         "Control parameter out of range");

  switch (c.NBEAM) {
    case 0: {
      double v = 0.0;
      shared::read_named<shared::records::kNeutron>(m, r.WLEN1, r.RADIUS, v);
      if (v < 0.0) {
        r.MUR = -v;
        fortio::write(out, "(//11X,A,F8.5,A,5X,A,F6.2,A,5X,A,F9.6)", "Wavelength =", r.WLEN1, " Angstroms",
                      "RADIUS =", r.RADIUS, " cm", "MUR =", r.MUR);
      } else {
        r.MUR = 0.0;
        r.DENSITY = v;
        fortio::write(out, "(//11X,A,F8.5,A,5X,A,F6.2,A,5X,A,F8.5,A)", "Wavelength =", r.WLEN1, " Angstroms",
                      "RADIUS =", r.RADIUS, " cm", "DENSITY =", r.DENSITY, " g/cm**3");
      }
      check_wavelength(m, r.WLEN1, shared::records::kNeutron.title);
      r.HWLEN1 = 0.5 * r.WLEN1;
      r.RADIUS *= 0.01;
      r.R12 = 0.0;
      break;
    }
    case 1:
      read_tube(m, r);
      break;
    case 2:
      shared::read_named<shared::records::kSynchrotron>(m, r.WLEN1,
                         r.PCOR, r.CTHM, r.MUR);
      fortio::write(out, "(//11X,A,F8.5,A,5X,A,F7.4,5X,A,F9.6,5X,A,F9.6)", "Wavelength =", r.WLEN1, " Angstroms",
                    "PCOR =", r.PCOR, "CTHM =", r.CTHM, "MUR =", r.MUR);
      check_wavelength(m, r.WLEN1, shared::records::kSynchrotron.title);
      check_cthm(m, r.CTHM, shared::records::kSynchrotron.title);
      r.HWLEN1 = 0.5 * r.WLEN1;
      r.R12 = 0.0;
      break;
    default:
      break;
  }
}

}  // namespace control
