#include "shared/insread.hpp"
#include "shared/parsing.hpp"
#include "control/sections.hpp"
#include "control/model.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/radiation.hpp"
#include "shared/fortio/text.hpp"
#include "shared/jobend.hpp"
#include "shared/units.hpp"

#include <cmath>
#include <string>
#include <string_view>

namespace control {

namespace {

constexpr std::size_t kTitleColumns = 80;  // the title's field: one line

// Bounds of the geometry values, each where its meaning ends, within the listing's
// field (an echo of asterisks, then a factor of NaN or infinity, was the result).
//
// mu t of a flat sample in transmission: at 10 the sample lets through exp(-10) =
// 4.5E-5 of the beam at normal incidence, and less at every other angle, too little
// for a powder pattern (mu t near 1 gives the most).
constexpr double kMaxTransmissionMuT = 10.0;
// mu R of a cylinder. The absorption factor exp[-(1.7133 - 0.0368 s) muR + (0.0927 +
// 0.375 s) muR**2], s = sin**2 theta, is a form for small muR: past (1.7133 - 0.0368) /
// (0.0927 + 0.375) = 3.585 it exceeds 1 at 2-theta = 180, more than a sample without
// absorption gives, and it overflows near 40 (MUR = 1000 gave a NaN objective).
constexpr double kMaxCylinderMuR = 3.58;
// The divergence slit's opening angle (degrees), and the goniometer radius and sample
// width (mm) as far as their fields (F6.2, F5.2) print them: goniometers have radii of
// some 100 to 600 mm, sample holders widths of some 10 to 50 mm.
constexpr double kMaxSlitAngle = 180.0;
constexpr double kMaxGoniometerRadius = 999.99;
constexpr double kMaxSampleWidth = 99.99;

std::string mur_above_limit() {
  return "is above " + shared::shortest_text(kMaxCylinderMuR) +
         ": the absorption factor of a cylinder, exp[-(1.7133 - 0.0368 sin**2 theta) muR + (0.0927 + 0.375 sin**2 "
         "theta) muR**2], is a form for small mu R that beyond it exceeds 1 at the highest angles, more than a sample "
         "without absorption gives";
}

void check_mur(const control::Model& m, double mur, std::string_view record, std::string_view key = {}) {
  if (!(mur >= 0.0))
    refuse_control_value(m, "MUR", mur, record,
                         "is negative: it is mu R of the cylindrical sample, its linear attenuation coefficient times "
                         "its radius, 0 for no absorption correction", key);
  if (!(mur <= kMaxCylinderMuR)) refuse_control_value(m, "MUR", mur, record, mur_above_limit(), key);
}

void check_pcor(const control::Model& m, double pcor, std::string_view record, std::string_view meaning) {
  if (!(pcor >= 0.0 && pcor <= 1.0))
    refuse_control_value(m, "PCOR", pcor, record, "lies outside [0, 1]: it is " + std::string(meaning));
}

// The values of NTRAN's record, before the echo shows them.
void check_slit(const control::Model& m, const shared::Radiation& r) {
  const std::string_view record = shared::records::kSlit.title;
  if (!(r.DSANG > 0.0)) shared::refuse_value(m, "DSANG", "DSANG should be positive when NTRAN = 1");
  if (!(r.DSANG < kMaxSlitAngle))
    refuse_control_value(m, "DSANG", r.DSANG, record,
                         "is not below 180 degrees: it is the opening angle of the divergence slit in degrees");
  if (!(r.RGON > 0.0)) shared::refuse_value(m, "RGON", "RGON should be positive when NTRAN = 1");
  if (!(r.RGON <= kMaxGoniometerRadius))
    refuse_control_value(m, "RGON", r.RGON, record,
                         "is above 999.99 mm, the most the listing gives: it is the goniometer radius in mm");
  if (!(r.SWIDTH > 0.0)) shared::refuse_value(m, "SWIDTH", "SWIDTH should be positive when NTRAN = 1");
  if (!(r.SWIDTH <= kMaxSampleWidth))
    refuse_control_value(m, "SWIDTH", r.SWIDTH, record,
                         "is above 99.99 mm, the most the listing gives: it is the width of the sample in mm");
}

void check_transmission(const control::Model& m, const shared::Radiation& r) {
  const std::string_view record = shared::records::kTransmission.title;
  check_pcor(m, r.PCOR, record,
             "the fraction of the monochromator's polarisation taken as an ideal crystal's, the rest a mosaic "
             "crystal's");
  if (!(r.SABS >= 0.0))
    refuse_control_value(m, "SABS", r.SABS, record,
                         "is negative: it is mu t of the sample, its linear attenuation coefficient times its "
                         "thickness");
  if (!(r.SABS <= kMaxTransmissionMuT))
    refuse_control_value(m, "SABS", r.SABS, record,
                         "is above 10: a sample of mu t = 10 lets through exp(-10) = 4.5E-5 of the beam at normal "
                         "incidence, too little for a powder pattern");
}

void read_ntran_record(control::Model& m, shared::Radiation& r) {
  auto& out = m.listing();
  switch (r.NTRAN) {
    case 0:
      fortio::write(out, "(11X,A,I2)", "NTRAN =", r.NTRAN);
      break;
    case 1:
      shared::read_named<shared::records::kSlit>(m, r.DSANG, r.RGON, r.SWIDTH);
      check_slit(m, r);
      fortio::write(out, "(11X,A,I2,5X,A,F8.4,A,6X,A,F6.2,A,5X,A,F5.2,            A)", "NTRAN =", r.NTRAN,
                    "DSANG =", r.DSANG, " degrees", "RGON =", r.RGON, " mm", "SWIDTH =", r.SWIDTH, " mm");
      r.DSANG *= shared::kDataDegToRad;
      break;
    case 2:
      shared::read_named<shared::records::kTransmission>(m, r.PCOR, r.SABS);
      check_transmission(m, r);
      fortio::write(out, "(11X,A,I2,5X,A,F7.4,5X,A,F8.5)", "NTRAN =", r.NTRAN, "PCOR =", r.PCOR, "SABS =", r.SABS);
      break;
    case 3:
      shared::read_named<shared::records::kCylinder>(m, r.MUR);
      check_mur(m, r.MUR, shared::records::kCylinder.title);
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

// The wavelength, the cylinder's radius and the sample's density as far as their fields
// (F8.5, F6.2, F8.5) print them: diffraction wavelengths are some 0.1 to 10 Angstroms,
// sample cans some 0.1 to 1 cm across, the densest solids some 23 g/cm**3.
constexpr double kMaxWavelength = 99.99999;
constexpr double kMaxRadius = 999.99;
constexpr double kMaxDensity = 99.99999;

void check_wavelength(const control::Model& m, double wavelength, std::string_view record) {
  if (!(wavelength > 0.0)) refuse_control_value(m, "WLEN", wavelength, record, "is not positive: it is the wavelength");
  if (!(wavelength <= kMaxWavelength))
    refuse_control_value(m, "WLEN", wavelength, record,
                         "is above " + shared::shortest_text(kMaxWavelength) +
                             " Angstroms, the most the listing gives: it is the wavelength");
}

// RADIUS and DENSITY of the neutron record, before the echo shows them.
void check_cylinder(const control::Model& m, double radius, double density) {
  const std::string_view record = shared::records::kNeutron.title;
  if (!(radius >= 0.0))
    refuse_control_value(m, "RADIUS", radius, record,
                         "is negative: it is the radius of the cylindrical sample in cm, 0 for no absorption "
                         "correction");
  if (!(radius <= kMaxRadius))
    refuse_control_value(m, "RADIUS", radius, record,
                         "is above " + shared::shortest_text(kMaxRadius) +
                             " cm, the most the listing gives: it is the radius of the cylindrical sample in cm");
  if (!(density <= kMaxDensity))
    refuse_control_value(m, "DENSITY", density, record,
                         "is above " + shared::shortest_text(kMaxDensity) +
                             " g/cm**3, the most the listing gives: it is the density of the sample");
}

// Whether an integer shows in the two columns of an I2 echo.
bool fits_i2(int v) { return v >= -9 && v <= 99; }

// The values of the X-ray record the echo shows, after NTARG and R12.
void check_tube(const control::Model& m, const shared::Radiation& r) {
  if (r.NTARG == 3 && r.R12 != 0.0) shared::refuse_value(m, "R12", "R12 should be 0.0 for Cu K_beta radiation");
  if (r.NSURFR < 0 || r.NSURFR > 4) shared::refuse_value(m, "NSURFR", "Invalid NSURFR value");
  if (r.NTRAN < 0 || r.NTRAN > 3) shared::refuse_value(m, "NTRAN", "0 <= NTRAN <= 3");
  // The transmission form of the polarisation factor takes the square root of CTHM
  // (cos**2 of the monochromator angle): a negative value would give no number at all.
  if (r.NTRAN == 2 && r.CTHM < 0.0) shared::refuse_value(m, "CTHM", "CTHM should not be negative when NTRAN = 2");
  check_cthm(m, r.CTHM, shared::records::kXray.title);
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
  // The echo shows the values before they are checked, but never as asterisks: a value
  // its field cannot show is refused first (each such value is out of range).
  if (!fits_i2(r.NSURFR) || !listing_prints("F9.6", r.CTHM) || (r.NTARG == 3 && !listing_prints("F4.1", r.R12)))
    check_tube(m, r);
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
  check_tube(m, r);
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
  const auto check_switches = [&] {
    if (c.NBEAM < 0 || c.NBEAM > 2 || c.NMODE < 0 || c.NMODE > 6 || c.NPRINT < 0 || c.NPRINT > 2)
      shared::refuse_value(m, c.NBEAM < 0 || c.NBEAM > 2 ? "NBEAM" : (c.NMODE < 0 || c.NMODE > 6 ? "NMODE" : "NPRINT"),
                           "Control parameter out of range");
  };
  // The echo comes first, but shows no value as asterisks.
  if (!fits_i2(c.NBEAM) || !fits_i2(c.NMODE) || !fits_i2(c.NPRINT)) check_switches();
  fortio::write(out, "(/,11X,'NBEAM =',I2,5X,'NMODE =',I2,5X,'NPRINT =',I2)", c.NBEAM, c.NMODE, c.NPRINT);
  check_switches();

  switch (c.NBEAM) {
    case 0: {
      double v = 0.0;
      shared::read_named<shared::records::kNeutron>(m, r.WLEN1, r.RADIUS, v);
      check_wavelength(m, r.WLEN1, shared::records::kNeutron.title);
      check_cylinder(m, r.RADIUS, v);
      if (v < 0.0) {
        r.MUR = -v;
        // The line is the third value's, DENSITY's.
        check_mur(m, r.MUR, shared::records::kNeutron.title, "DENSITY");
        fortio::write(out, "(//11X,A,F8.5,A,5X,A,F6.2,A,5X,A,F9.6)", "Wavelength =", r.WLEN1, " Angstroms",
                      "RADIUS =", r.RADIUS, " cm", "MUR =", r.MUR);
      } else {
        r.MUR = 0.0;
        r.DENSITY = v;
        fortio::write(out, "(//11X,A,F8.5,A,5X,A,F6.2,A,5X,A,F8.5,A)", "Wavelength =", r.WLEN1, " Angstroms",
                      "RADIUS =", r.RADIUS, " cm", "DENSITY =", r.DENSITY, " g/cm**3");
      }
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
      check_pcor(m, r.PCOR, shared::records::kSynchrotron.title, "the fraction of the beam polarised in the scattering plane");
      check_mur(m, r.MUR, shared::records::kSynchrotron.title);
      check_wavelength(m, r.WLEN1, shared::records::kSynchrotron.title);
      check_cthm(m, r.CTHM, shared::records::kSynchrotron.title);
      fortio::write(out, "(//11X,A,F8.5,A,5X,A,F7.4,5X,A,F9.6,5X,A,F9.6)", "Wavelength =", r.WLEN1, " Angstroms",
                    "PCOR =", r.PCOR, "CTHM =", r.CTHM, "MUR =", r.MUR);
      r.HWLEN1 = 0.5 * r.WLEN1;
      r.R12 = 0.0;
      break;
    default:
      break;
  }
}

void check_computed_mur(const control::Model& m) {
  const auto& r = m.radiation();
  // A MUR given in the neutron record was checked as it was read; the one computed
  // from RADIUS and DENSITY is known once the species' cross sections are.
  if (m.controls().NBEAM != 0 || r.MUR <= kMaxCylinderMuR) return;
  shared::jobend("MUR = " + shared::shortest_text(r.MUR, 4) + ", computed from RADIUS = " +
                 shared::shortest_text(100.0 * r.RADIUS, 6) + " cm and DENSITY = " + shared::shortest_text(r.DENSITY, 6) +
                 " g/cm**3 with the cross sections of the species, in " + std::string(shared::records::kNeutron.title) +
                 " of " + shared::control_input(m) + " " +
                 mur_above_limit() + shared::value_line(m, "RADIUS"));
}

}  // namespace control
