#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "control/dispatch.hpp"
#include "control/model.hpp"
#include "shared/files.hpp"
#include "shared/insread.hpp"
#include "control/sections.hpp"
#include "pattern/prfrng.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace control {

namespace {

// The key of the simulation record in the table of the records values came from.
constexpr std::string_view kSimulatedRange = "2-theta(min)";

// An angle of the data in degrees, as the range's echo shows it.
std::string degrees(double radians) {
  return shared::shortest_text(std::round(radians * shared::kDataRadToDeg * 1e4) / 1e4);
}


using shared::ix;

// A real value for a message, without the blanks of its field.
std::string shown(double v) {
  const std::string s = fortio::format("(G13.6)", v);
  const auto b = s.find_first_not_of(" \n");
  const auto e = s.find_last_not_of(" \n");
  return b == std::string::npos ? s : s.substr(b, e - b + 1);
}

// 2-theta limits (radians) of a pattern: both within 0.1 to 180 degrees, the upper
// above the lower.
bool angles_valid(double tmin, double tmax) {
  const double lo = 0.1 * shared::kDataDegToRad;
  const double hi = 180.0 * shared::kDataDegToRad;
  return tmin >= lo && tmin <= hi && tmax >= lo && tmax <= hi && tmax > tmin;
}

// Excluded regions up to the "}" that closes them; each region line is looked at whole
// and then read again as free-format values. Returns the place of each region's line
// (" (line N of the control input NAME: TEXT)").
std::vector<std::string> read_excluded_regions(control::Model& m) {
  auto& d = m.pattern_data();
  d.NEXREG = 0;
  std::vector<std::string> lines;
  for (;;) {
    const std::string line = shared::look_at_line(m, "the excluded regions (a \"}\" line closes them)");
    if (shared::is_block_end(line)) break;
    shared::backsp(m, line);
    const int j = d.NEXREG + 1;
    if (j >= shared::kMaxExcluded) {
      const std::string where = shared::ins_line_text(m, m.ins().position());
      shared::jobend("The number of excluded regions has reached the maximum value" +
                     (where.empty() ? where : " (" + where + ")"));
    }
    auto& r = d.EXREG[ix(j)];
    shared::read_record(m, "an excluded region (lower and upper 2-theta)", r[0], r[1]);
    // Written upper limit first, or empty, the region would hold no point and the fit
    // would run over the data meant to be left out, without a word.
    if (!(r[0] < r[1]))
      shared::jobend("The excluded region " + shared::shortest_text(r[0]) + " to " + shared::shortest_text(r[1]) +
                     shared::last_line(m) + " holds no 2-theta: its lower limit " + shared::shortest_text(r[0]) +
                     " is not below its upper limit " + shared::shortest_text(r[1]) +
                     "; a region line gives the lower 2-theta first, then the upper one (degrees)");
    d.NEXREG = j;
    lines.push_back(shared::last_line(m));
  }
  std::vector<double> pairs;
  for (int j = 1; j <= d.NEXREG; ++j) {
    pairs.push_back(d.EXREG[ix(j)][0]);
    pairs.push_back(d.EXREG[ix(j)][1]);
  }
  fortio::write(m.listing(), "(/,/,11X,'Excluded regions in the diffraction data',/,(13X,F7.3,'-',F7.3))",
                pairs);
  return lines;
}

// A region beside the data leaves out nothing. It is no fault (one control input may
// serve patterns of several ranges), but the user may have meant another region: say so.
void note_regions_outside(const control::Model& m, const std::vector<std::string>& lines) {
  const auto& d = m.pattern_data();
  const auto [first, last] = d.data_range;
  for (int j = 1; j <= d.NEXREG; ++j) {
    const auto& r = d.EXREG[ix(j)];
    if (r[1] >= first && r[0] <= last) continue;
    shared::warn(m, "The excluded region " + shared::shortest_text(r[0]) + " to " + shared::shortest_text(r[1]) +
                        lines[ix(j) - 1] + " lies wholly " + (r[1] < first ? "below" : "above") +
                        " the data (2-theta " + shared::shortest_text(first) + " to " + shared::shortest_text(last) +
                        " in the intensity data file " + shared::openfile(m, 2) + "): it excludes no point");
  }
}

// Where the background comes from file 3 alone (NBKGD 1, 2, below 0, above 3) the
// polynomial is not evaluated: a refined coefficient would leave an empty row in the
// normal matrix, and the fit would stop far from its cause. Say so before the work.
void check_background_codes(const control::Model& m, int nbkgd) {
  if (nbkgd == 0 || nbkgd == 3) return;
  const auto& K = m.param_index();
  const auto& P = m.params();
  std::string refined;
  for (int j = 0; j < K.NBKG; ++j)
    if (P.ID[ix(K.KBKG + j)] == shared::kRefined) refined += (refined.empty() ? "b" : ", b") + std::to_string(j);
  if (!refined.empty())
    shared::jobend("Background coefficients " + refined + " are refined, but with NBKGD = " + std::to_string(nbkgd) +
                   " the background polynomial is not used: give them code 0");
}

// The background point table of command-line file 3: up to 100 pairs in one free-format
// list; the table ends at the first negative 2-theta.
void read_background_points(control::Model& m) {
  auto& d = m.pattern_data();
  // Unread entries are told from the values given by a mark no file holds; they become
  // the table's presets (2-theta -1, background 0) once the list is read.
  constexpr double kUnread = std::numeric_limits<double>::quiet_NaN();
  d.TB.fill(kUnread);
  d.BB.fill(kUnread);
  const std::string name = shared::openfile(m, 3);
  auto file = shared::open_text_input(m, 3);
  fortio::InItems items;
  for (int i = 1; i <= shared::kMaxBackgroundPoints; ++i) {
    items.add(d.TB[ix(i)]);
    items.add(d.BB[ix(i)]);
  }
  const auto r = fortio::read_list(file, items);
  if (r.status == fortio::ReadStatus::error)
    shared::jobend("Invalid value in the background points of " + name + ": " + r.message);
  d.NBP = 0;
  while (d.NBP < shared::kMaxBackgroundPoints && d.TB[ix(d.NBP + 1)] >= 0.0) ++d.NBP;
  // The list ends early with "/" or at a negative 2-theta. A file that ends first may
  // have lost its last lines, and a 2-theta without its background would pass for a
  // smoothing point: the table is read only whole.
  const bool cut = r.status == fortio::ReadStatus::end_of_file &&
                   ((d.NBP < shared::kMaxBackgroundPoints && std::isnan(d.TB[ix(d.NBP + 1)])) ||
                    (d.NBP > 0 && std::isnan(d.BB[ix(d.NBP)])));
  if (cut)
    shared::jobend("The background point table of " + name + " ends with the file (line " +
                   std::to_string(file.position()) + ") without its closing \"/\" (" + std::to_string(d.NBP) +
                   " points read): a table cut short would be read as complete; end it with \"/\"");
  for (auto& t : d.TB)
    if (std::isnan(t)) t = -1.0;
  for (auto& b : d.BB)
    if (std::isnan(b)) b = 0.0;
  // The last slot stays free for the table's end: a 100th point means that the file may
  // hold more, which the list cannot take.
  if (d.TB[shared::kMaxBackgroundPoints] > 0.0)
    shared::jobend("The number of background specifications has reached the maximum value (point " +
                   std::to_string(shared::kMaxBackgroundPoints) + ", 2-theta = " +
                   shared::shortest_text(d.TB[shared::kMaxBackgroundPoints]) + ", in line " +
                   std::to_string(file.position()) + " of the background file " + name + "; the table takes " +
                   std::to_string(shared::kMaxBackgroundPoints - 1) +
                   " points at most, ended by \"/\" or a negative 2-theta)");
}

// The simulated range: 2-theta limits, step width and NPAT, with the plot options of the
// IGOR layout.
void read_simulated_range(control::Model& m) {
  auto& c = m.controls();
  auto& d = m.pattern_data();
  auto& J = m.job_arrays();
  c.NBKGD = 0;
  double tmin = 0.0;
  double tmax = 0.0;
  double step = 0.0;
  const std::size_t record = m.ins().position();
  shared::read_record(m, "the simulation record (2-theta(min) 2-theta(max) STEP NPAT)", tmin, tmax, step, c.NPAT);
  // The range's stops name this line.
  m.value_records()[std::string(kSimulatedRange)] = record;
  d.TTMIN = tmin * shared::kDataDegToRad;
  d.TTMAX = tmax * shared::kDataDegToRad;
  if (c.NPAT == 1) shared::refuse_value(m, kSimulatedRange, "NPAT = 1 is no longer supported");
  if (c.NPAT < 2) return;
  if (step == 0.0) step = 0.01;
  if (step < 0.0) shared::jobend("STEP should be positive: " + shown(step));
  d.DSTEP = step * shared::kDataDegToRad;
  J.NSTEP = 0;
  if (d.TTMAX > d.TTMIN) {
    // A step so small that the number of points cannot even be counted is refused; any
    // other range of more than the points the arrays hold is spread over them. A range
    // outside the diffraction angles is spread too: the angle test, after the echo of
    // the range, names the fault.
    const long long n = shared::count_points(d.TTMAX - d.TTMIN, d.DSTEP);
    if (n < 0 && angles_valid(d.TTMIN, d.TTMAX))
      shared::jobend("STEP is too small for the 2-theta range: " + shown(step));
    if (n < 0 || n > shared::kMaxSimPoints) {
      J.NSTEP = shared::kMaxSimPoints;
      d.DSTEP = (d.TTMAX - d.TTMIN) / (shared::kMaxSimPoints - 1);
    } else {
      J.NSTEP = static_cast<int>(n);
    }
    shared::hold_points(m, J.NSTEP);
  }
  if (c.NPAT == 5) {
    auto& o = d.PLTOPT;
    shared::read_record(m, "the plot options of NPAT = 5", o[1], o[2], o[5], o[8], o[9], o[10]);
  }
}

// Mode 6: the window takes in every individual peak, with 0.03 degrees to spare, below
// and above the measured range.
void twothwin(const control::Model& m, double& lower, double& upper) {
  const auto& c = m.controls();
  const auto& d = m.pattern_data();
  const auto& k = m.param_index();
  const auto& A = m.params().A;
  double lo = d.TTMIN;
  double hi = d.TTMAX;
  // Individual peaks carry a position only with the split profile functions.
  if (c.NPRFN >= 1 && c.NPRFN <= 3) {
    const int off = c.NPRFN == 2 ? 6 : 5;
    for (int j = 1; j <= k.NPPP; ++j) {
      const double x = A[ix(k.KPH1 + (j - 1) * k.NPPPAR + off)];
      if (x < d.TTMIN)
        lo = std::min(lo, x - 0.03 * shared::kDataDegToRad);
      else if (x > d.TTMAX)
        hi = std::max(hi, x + 0.03 * shared::kDataDegToRad);
    }
  }
  lower = lo * shared::kDataRadToDeg;
  upper = hi * shared::kDataRadToDeg;
}

}  // namespace

void read_relaxed_ranges(control::Model& m) {
  auto& c = m.controls();
  auto& d = m.pattern_data();
  auto& out = m.listing();
  shared::read_named<shared::records::kRelaxed>(m, c.NCUT);
  fortio::write(out, "(//11X,A,I2)", "NCUT =", c.NCUT);
  if (c.NCUT < 0 || c.NCUT > 1) shared::refuse_value(m, "NCUT", "Invalid NCUT value");
  if (c.NCUT == 1 && c.NPRFN == 0) shared::refuse_value(m, "NCUT", "NCUT should be zero when NPRFN = 0");
  if (c.NCUT != 1) return;
  fortio::write(out, "(//11X,A)", "2-Theta ranges for relaxed reflections");
  for (int j = 1; j <= m.relaxed_reflections().NRLX; ++j) {
    auto& r = d.RLXRNG[ix(j)];
    shared::read_record(m, "the 2-theta range of a relaxed reflection", r[0], r[1]);
    fortio::write(out, "(13X,F7.3,A,F7.3)", r[0], "-", r[1]);
    r[0] *= shared::kDataDegToRad;
    r[1] *= shared::kDataDegToRad;
  }
}

void read_observed_pattern(control::Model& m) {
  auto& c = m.controls();
  if (c.NMODE == 1) return;
  auto& drv = m.drivers();
  shared::read_named<shared::records::kExcluded>(m, c.NEXC);
  const std::vector<std::string> region_lines = c.NEXC == 1 ? read_excluded_regions(m) : std::vector<std::string>();
  m.job_arrays().NSTEP = drv.rdint(m);
  if (c.NEXC == 1) note_regions_outside(m, region_lines);
  shared::hold_points(m, m.job_arrays().NSTEP);
  if (c.NMODE == 2 || c.NMODE == 3) drv.rdmem(m);
  shared::read_named<shared::records::kBackground>(m, c.NBKGD);
  check_background_codes(m, c.NBKGD);
  if (c.NBKGD == 1) {
    read_background_points(m);
    drv.smint(m);
  } else if (c.NBKGD >= 2) {
    drv.rdbkgd(m);
  }
}

void read_pattern_range(control::Model& m) {
  auto& c = m.controls();
  auto& d = m.pattern_data();
  auto& J = m.job_arrays();
  auto& out = m.listing();
  const bool simulation = c.NMODE == 1;
  if (simulation) {
    read_simulated_range(m);
  } else {
    d.TTMIN = J.XOBS[1];
    d.TTMAX = J.XOBS[ix(std::max(J.NSTEP, 1))];
    shared::read_named<shared::records::kPlotLayout>(m, c.NPAT);
    if (c.NPAT == 5) {
      auto& o = d.PLTOPT;
      std::fill(o.begin() + 11, o.begin() + 27, 0);
      shared::read_record(m, "the plot options of NPAT = 5", o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10],
                  o[27], o[11], o[12], o[13], o[14], o[15], o[16], o[17], o[18], o[19], o[20], o[21], o[22],
                  o[23], o[24], o[25], o[26]);
    }
  }
  fortio::write(out, "(/,/,11X,'2-theta(min) =',F9.4,5X,'2-theta(max) =',F9.4)", d.TTMIN * shared::kDataRadToDeg,
                d.TTMAX * shared::kDataRadToDeg);
  if (!angles_valid(d.TTMIN, d.TTMAX))
    shared::jobend("Bad diffraction angle(s)" +
                   (simulation ? shared::value_line(m, kSimulatedRange)
                               : " (2-theta from " + degrees(d.TTMIN) + " to " + degrees(d.TTMAX) +
                                     " in the intensity data file " + shared::openfile(m, 2) + ")"));
  d.BKGSCL = 2.0 / (d.TTMAX - d.TTMIN);
  d.BKGOFF = -(d.TTMIN + d.TTMAX) / 2.0;
  fortio::write(out, "(//11X,A,I2)", "NPAT =", c.NPAT);
  // 0 asks for no plot file.
  if (c.NPAT > 5 || c.NPAT < 0)
    refuse_control_value(m, "NPAT", c.NPAT, simulation ? std::string("the simulation record") : shared::describe(shared::records::kPlotLayout),
                         "is none of the plot-file layouts 2 to 5 (0 for none)", simulation ? kSimulatedRange : "NPAT");
  // A simulation stops on NPAT 1; a refinement goes on (a stored job may give it), but
  // says that no plot file comes of it rather than leave the user waiting for one.
  if (!simulation && c.NPAT == 1)
    shared::warn(m, control_value(m, "NPAT", c.NPAT, shared::describe(shared::records::kPlotLayout)) +
                        shared::value_line(m, "NPAT") +
                        " writes no plot file: the layout NPAT = 1 is no longer supported (2 to 5 write one, 0 none); "
                        "the job goes on without it");
  const bool points = !simulation || c.NPAT > 0;
  if (points) fortio::write(out, "(' ',10X,'STEP =',F6.3,5X,'NSTEP =',I5)", d.DSTEP * shared::kDataRadToDeg, J.NSTEP);
  if ((c.NBKGD == 0 || c.NBKGD == 3) && points) {
    for (int i = 1; i <= J.NSTEP; ++i) {
      if (simulation) J.XOBS[ix(i)] = d.TTMIN + (i - 1) * d.DSTEP;
      d.BKGX[ix(i)] = (J.XOBS[ix(i)] + d.BKGOFF) * d.BKGSCL;
    }
  }
}

void point_corrections(control::Model& m) {
  m.drivers().abscor(m);
  check_computed_mur(m);
  if (m.controls().NBKGD == 1) {
    auto& J = m.job_arrays();
    shared::write_point_record(m, J.XOBS, J.YOBS, J.NSTEP);
  }
}

void read_generation_window(control::Model& m) {
  auto& c = m.controls();
  const auto& d = m.pattern_data();
  auto& out = m.listing();
  if (c.NMODE == 1 && c.NPAT <= 0) {
    c.TTGMAX = d.TTMAX * shared::kDataRadToDeg;
    c.TTGMIN = d.TTMIN * shared::kDataRadToDeg;
    return;
  }
  shared::read_named<shared::records::kCutoff>(m, c.PC);
  // A cut-off of 0 or below would take every point into every profile.
  if (!(c.PC > 0.0) || !std::isfinite(c.PC))
    shared::refuse_value(m, "PC", "PC = " + shared::shortest_text(c.PC) +
                                      " is no profile cut-off: it is a number of FWHMs (1 or more) or a fraction of "
                                      "the peak intensity (below 1), above 0");
  // The listing gives a cut-off in FWHMs in five columns: one it cannot print is refused.
  if (c.PC >= 1.0 && !listing_prints("F5.2", c.PC))
    refuse_control_value(m, "PC", c.PC, shared::describe(shared::records::kCutoff), "is larger than 99.99 FWHMs, the most the listing gives");
  if (c.PC >= 1.0) {
    fortio::write(out, "(11X,A,F5.2,A)", "Cut-off = +/-", c.PC, "*FWHM");
    if (c.NPRFN == 0) shared::jobend("PC should be less than 1 for TCH's pseudo-Voigt function");
  } else {
    fortio::write(out, "(11X,A,F7.5,A)", "Cut-off = ", c.PC, "*(PEAK INTENSITY)");
    // What the cut-off costs: the pseudo-Voigt profiles lose between these two.
    if (c.NPRFN >= 0 && c.NPRFN <= 2) {
      const auto loss = pattern::area_outside_cutoff(c.PC);
      fortio::write(out, "(11X,A,F7.3,A,F7.3,A)", "Peak area outside the cut-off:", 100.0 * loss.lorentzian,
                    " % of a Lorentzian peak,", 100.0 * loss.gaussian, " % of a Gaussian one");
    }
  }
  if (c.NMODE == 6) {
    twothwin(m, c.TTGMIN, c.TTGMAX);
  } else {
    c.TTGMAX = m.drivers().chkfwhm(m);
    c.TTGMIN = d.TTMIN * shared::kDataRadToDeg;
  }
}

void read_lebail_controls(control::Model& m) {
  auto& c = m.controls();
  auto& out = m.listing();
  c.CHGPC = 1.0;
  c.NCONST = 0;
  if (c.NMODE != 4) return;
  shared::read_named<shared::records::kStartValues>(m, c.NSFF);
  fortio::write(out, "(//11X,A,I2)", "NSFF =", c.NSFF);
  c.INCMULT = 0;
  if (c.NSFF == 0 || c.NSFF == 2) {
    shared::read_named<shared::records::kMultiplicity>(m, c.INCMULT, c.CHGPC);
    // The changed cut-off PC x CHGPC is given in eight columns: a factor that is no
    // positive number, or that the listing cannot print, is refused.
    if (!(c.CHGPC > 0.0) || !listing_prints("F7.3", c.CHGPC) || !listing_prints("F8.4", c.PC * c.CHGPC))
      refuse_control_value(m, "CHGPC", c.CHGPC, shared::describe(shared::records::kMultiplicity),
                           "is no factor for the cut-off PC = " + shared::shortest_text(c.PC) +
                               " (above 0, and PC x CHGPC below 1000)");
    fortio::write(out, "(11X,A,I2,5X,A,F7.3)", "INCMULT =", c.INCMULT, "CHGPC =", c.CHGPC);
    if (c.INCMULT < 0 || c.INCMULT > 1) shared::refuse_value(m, "INCMULT", "Invalid INCMULT value");
  } else if (c.NSFF == 1) {
    shared::read_named<shared::records::kConstant>(m, c.NCONST);
    fortio::write(out, "(11X,A,I2)", "NCONST =", c.NCONST);
    if (c.NCONST < 0 || c.NCONST > 1) shared::refuse_value(m, "NCONST", "Invalid NCONST value");
    m.drivers().rdsff(m);
  } else {
    shared::refuse_value(m, "NSFF", "Invalid NSFF value");
  }
}

void run_pattern_sections(control::Model& m) {
  read_relaxed_ranges(m);
  read_observed_pattern(m);
  read_pattern_range(m);
  point_corrections(m);
  read_generation_window(m);
  read_lebail_controls(m);
}

}  // namespace control
