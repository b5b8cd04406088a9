#include "pattern/background.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "pattern/model.hpp"
#include "shared/files.hpp"
#include "shared/jobend.hpp"
#include "numlib/silup.hpp"
#include "pattern/rdint.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/text.hpp"
#include "shared/model.hpp"
#include "shared/pattern_data.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {


using shared::ix;

// A 2-theta for a message, as F7.3 without its leading blanks.
std::string degrees(double v) {
  return shared::stripped(fortio::format_records("(F7.3)", fortio::Items(v)).front());
}

// The curve through the table needs its abscissae in one order; a repeated 2-theta is
// allowed (the curve then breaks there), a table whose 2-theta rises and falls is not.
void check_order(std::span<const double> TB, int NBP, const std::string& file) {
  if (NBP < 1) shared::jobend("No background point has been found in the background file " + file);
  int rising = 0;
  for (int i = 2; i <= NBP; ++i) {
    const double d = TB[ix(i)] - TB[ix(i - 1)];
    const int dir = d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
    if (dir != 0 && rising != 0 && dir != rising)
      shared::jobend("The background points are not in order of 2-theta at " + degrees(TB[ix(i)]));
    if (dir != 0) rising = dir;
  }
  if (NBP > 1 && rising == 0)
    shared::jobend("All background points stand at the same 2-theta: " + degrees(TB[1]));
}

}  // namespace

void smint(Model& m, std::span<double> TB, std::span<double> BB, const std::vector<double>& XOBS,
           const std::vector<double>& YOBS, int NBP, int NSTEP) {
  auto& out = m.listing();
  auto& d = m.pattern_data();
  fortio::write(out, "(//11X,A)", "Two-theta versus background (zero for smoothing)");
  for (int i = 1; i <= NBP; ++i) fortio::write(out, "(13X,F7.3,F10.1)", TB[ix(i)], BB[ix(i)]);
  check_order(TB, NBP, shared::openfile(m, 3));

  for (int i = 1; i <= NBP; ++i) {
    const auto u = ix(i);
    TB[u] *= shared::kDataDegToRad;
    if (BB[u] > 0.0) continue;
    // A smoothing point takes the five-point quadratic smoothing (-3, 12, 17, 12, -3)/35
    // of the observed pattern at the point it falls on.
    int j = 3;
    while (j <= NSTEP - 2 && !(std::abs(XOBS[ix(j)] - TB[u]) < 2.0e-5)) ++j;
    if (j > NSTEP - 2) {
      shared::stop_after_lines(out, fortio::format("(//11X,A,F7.3)",
                                                   "A bad background point or zero background in an excluded region: ",
                                                   TB[u] * shared::kDataRadToDeg));
    }
    const auto y = [&](int k) { return YOBS[ix(k)]; };
    BB[u] = (-3.0 * y(j - 2) + 12.0 * y(j - 1) + 17.0 * y(j) + 12.0 * y(j + 1) - 3.0 * y(j + 2)) * 0.028571429;
  }

  // The cubic through the four table points around each data point; the look-up starts
  // where the previous one ended.
  const auto xt = TB.subspan(1, ix(NBP));
  const auto yt = BB.subspan(1, ix(NBP));
  int lup = 0;
  std::array<int, 2> iopt{0, 0};
  std::array<double, 2> eopt{};
  numlib::SilupNodes nodes;
  for (int i = 1; i <= NSTEP; ++i) {
    if (numlib::silup_plain(XOBS[ix(i)], NBP, xt, 3, lup, nodes) == numlib::kSilupNotPlain)
      numlib::SILUP(m, XOBS[ix(i)], d.BKG(i), NBP, xt, yt, 3, lup, iopt, eopt);
    else
      d.BKG(i) = numlib::silup_on_nodes(nodes, yt);
  }
}
void rdbkgd(Model& m, int NSTEP, int NEXC) {
  auto& d = m.pattern_data();
  const std::string name = shared::openfile(m, 3);
  auto file = shared::open_text_input(m, 3);
  file.rewind();
  // Work arrays for the whole file, released on return: every pair is read, so that a
  // file longer than the pattern is told as such.
  std::vector<double> xb;
  std::vector<double> bb;
  std::size_t split = 0;  // the first line whose pair ran on into the next line
  for (;;) {
    double x = 0.0;
    double b = 0.0;
    const std::size_t line = file.position() + 1;
    const auto r = fortio::read_list_from(file, x, b);
    if (r.status == fortio::ReadStatus::error) bad_line(name, file.position(), r.message);
    if (r.status == fortio::ReadStatus::end_of_file) break;
    if (split == 0 && file.position() > line) split = line;
    xb.push_back(x);
    bb.push_back(b);
  }
  int j = 0;
  int excluded = 0;
  for (std::size_t l = 0; l < xb.size(); ++l) {
    if (NEXC == 1 && in_excluded_region(m, xb[l])) {
      ++excluded;
      continue;
    }
    if (++j > NSTEP) continue;
    d.BKG(j) = bb[l];
    d.BKGF(j) = bb[l];
  }
  if (j != NSTEP) {
    std::string counts = ": the background file " + name + " (command-line position 3) gives " +
                         std::to_string(xb.size()) + " pairs of 2-theta and background";
    if (excluded > 0) counts += ", " + std::to_string(j) + " of them outside the excluded regions,";
    counts += " where the intensity data give " + std::to_string(NSTEP) + " points";
    if (NEXC == 1) counts += " outside them";
    counts += "; the file holds one line \"2-theta background\" per point of the intensity data";
    if (split > 0)
      counts += " (line " + std::to_string(split) + " holds fewer than two values, so its pair ran on into line " +
                std::to_string(split + 1) + ")";
    shared::jobend("The total number of backgrounds is not equal to that of diffraction intensities" + counts);
  }
}
}  // namespace pattern
