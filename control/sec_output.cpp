#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "control/dispatch.hpp"
#include "crystal/genref.hpp"
#include "control/model.hpp"
#include "output/mkflor.hpp"
#include "output/fourmem.hpp"
#include "output/out20.hpp"
#include "output/update_lpp.hpp"
#include "shared/insread.hpp"
#include "control/sections.hpp"
#include "control/start.hpp"
#include "shared/files.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/pattern_data.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"

namespace control {

namespace {

constexpr std::size_t kLineColumns = 80;  // a text read from a line holds no more
constexpr std::size_t kMemTitle = 70;     // TITMEM, a field of the MEM file
// The largest effective particle radius taken (micrometres; see read_quantitative_controls).
constexpr double kMaxParticleRadius = 99.999;

using shared::ix;

// The Fourier file's header holds each grid count in five columns; the echo in four.
constexpr int kMaxGridCount = 9999;

// The checks of the record; `stop` ends the job with its echo in the listing first,
// naming the line of the value (its first argument).
template <class Stop>
void check_output_controls(const control::Model& m, Stop stop) {
  const auto& c = m.controls();
  if (c.NUPDT < 0) stop("NUPDT", "NUPDT is negative");
  if (c.NUPDT == 2) stop("NUPDT", "NUPDT = 0 or 1 in the current version");
  if (c.NUPDT > 2) stop("NUPDT", "NUPDT is too large");
  // The refinement has changed NLESQ and NCYCL by now: the values as read decide.
  const bool least_squares = c.NLESQIN == 0 || c.NLESQIN == 1;
  if (c.NUPDT == 1 && (c.MITER == 0 || (least_squares && c.NCYCLIN == 0)))
    stop("NUPDT", "Parameters should not be updated if NCYCL = 0 or MITER = 0");
  if (c.NFR < 0) stop("NFR", "NFR is negative");
  if (c.NMEM < 0) stop("NMEM", "NMEM is negative");
  if (c.NDA < 0) stop("NDA", "NDA is negative");
  if (c.NFR > c.NPHASE) stop("NFR", "NFR is not compatible with the number of phases");
  if (c.NMEM > c.NPHASE) stop("NMEM", "NMEM is not compatible with the number of phases");
  if (c.NDA > c.NPHASE) stop("NDA", "NDA is not compatible with the number of phases");
  if ((c.NMODE == 2 || c.NMODE == 3) && c.NMEM != 1) stop("NMEM", "MEM analysis can be applied to only the 1st phase");
  if (c.NMODE >= 4 && (c.NFR != 0 || c.NDA != 0)) stop("NFR", "NFR/NDA should be zero when NMODE >= 4");
}

}  // namespace

std::string read_output_controls(control::Model& m) {
  auto& c = m.controls();
  auto& o = m.output_data();
  std::ostringstream out;
  shared::read_named<shared::records::kOutputs>(m, c.NUPDT, c.NFR, c.NMEM, c.NDA);
  fortio::write(out, "(//11X,4(A,I2,5X))", "NUPDT =", c.NUPDT, "NFR =", c.NFR, "NMEM =", c.NMEM, "NDA =", c.NDA);
  check_output_controls(m, [&](std::string_view name, std::string_view message) {
    m.listing() << out.str();
    shared::refuse_value(m, name, message);
  });

  if (c.NFR > 0) {
    shared::read_named<shared::records::kFourier>(m, o.NFPX[1], o.NFPX[2],
                       o.NFPX[3], o.TSCAT);
    fortio::write(out,
                  "(/,/,11X,'Parameters related to the file for Fourier','/D synthesis',/,/,11X,3(A,I1,A,I4,5X),A,"
                  "1P,G13.6)",
                  "NFPX(", 1, ") =", o.NFPX[1], "NFPX(", 2, ") =", o.NFPX[2], "NFPX(", 3, ") =", o.NFPX[3],
                  "TSCAT =", o.TSCAT);
    // A grid count is a number of points along an axis of the Fourier map.
    for (int i = 1; i <= 3; ++i)
      if (o.NFPX[ix(i)] < 1 || o.NFPX[ix(i)] > kMaxGridCount) {
        m.listing() << out.str();
        shared::refuse_value(m, "NFPX",
                             "NFPX(" + std::to_string(i) + ") = " + std::to_string(o.NFPX[ix(i)]) +
                                 " is not a number of grid points along an axis (1 to " +
                                 std::to_string(kMaxGridCount) + ")");
      }
  }

  if (c.NMEM > 0) {
    auto& md = o.MEED;
    // The title is read whole: one longer than its field is kept cut at a character
    // (never inside a letter), with a warning.
    std::string title(kLineColumns, ' ');
    shared::read_named<shared::records::kMem>(m, fortio::Chars{&title, kLineColumns}, md[1],
                       md[4], md[5], md[6], md[7], md[8], o.EPSD, o.TSCAT1, o.TSCAT2);
    const std::string_view given = shared::trimmed(title);
    const std::string_view kept = shared::whole_chars(given, kMemTitle);
    o.TITMEM = shared::padded(kept, kMemTitle);
    fortio::Items items;
    items.add(o.TITMEM);
    items.add("MEED(1) =");
    items.add(md[1]);
    for (int k = 4; k <= 8; ++k) {
      items.add("MEED(");
      items.add(k);
      items.add(") =");
      items.add(md[ix(k)]);
    }
    for (const auto& [label, v] : {std::pair{"EPSD =", o.EPSD}, std::pair{"TSCAT1 =", o.TSCAT1},
                                   std::pair{"TSCAT2 =", o.TSCAT2}}) {
      items.add(label);
      items.add(v);
    }
    out << fortio::format_items(
        "(/,/,11X,'Parameters related to the file for MEM analysis',/,/,11X,'TITMEM : ',A,/,/,11X,A,I4,"
        "5(5X,A,I1,A,I4),/,/,9X,3(2X,A,1P,G13.6))",
        items);
    if (kept.size() < given.size())
      fortio::write(out, "(/11X,A)",
                    "Warning: TITMEM '" + std::string(given) + "'" + shared::value_line(m, "TITMEM") +
                        " is longer than " + shared::field_width_text(given, kMemTitle) + ": it is cut after '" +
                        std::string(kept) + "'");
    // EPSD bounds a difference of d spacings, which is never negative.
    if (!(o.EPSD >= 0.0)) {
      m.listing() << out.str();
      shared::refuse_value(m, "EPSD", "EPSD = " + shared::shortest_text(o.EPSD) +
                                          " is negative: it bounds a difference of d spacings");
    }
  }
  return out.str();
}

namespace {

// The drawing settings are the last records of the control input, read by the drawing
// file's writer after the work: they are read through now, so that a settings line the
// drawing file cannot take stops the job before its work, and the read position is put
// back at their start for the writer.
void check_drawing_settings_ahead(control::Model& m) {
  const auto& c = m.controls();
  if (c.NMODE == 1 || c.NDA < 1) return;
  auto& ins = m.ins();
  const std::size_t at = ins.position();
  output::check_drawing_settings(m);
  while (ins.position() > at) ins.backspace();
}

}  // namespace

void check_outputs(control::Model& m) {
  const auto& c = m.controls();
  std::vector<int> used;
  if (c.NMODE == 1) {
    if (c.NPAT >= 2) used.push_back(4);
  } else {
    if (c.NPAT >= 2 && c.NPAT <= 5) used.push_back(4);
    if (c.NFR >= 1) used.push_back(5);
    if (c.NDA >= 1) used.push_back(6);
    if (c.NMEM >= 1) used.push_back(7);
    if (c.NMODE == 4 || c.NMODE == 5) used.push_back(11);
    if (c.NUPDT == 1 || c.NUPDT == 2) used.push_back(1);
    // The visualisation file is rewritten when one is given.
    if (shared::names_a_file(m, 12)) used.push_back(12);
  }
  // Files the job reads by a fixed name: the reflection lists and layout 3's grid.
  std::vector<shared::ReadFile> others = database_files();
  for (int p = 1; p <= c.NPHASE; ++p) {
    const std::string list = crystal::reflection_list_name(p);
    std::error_code ec;
    if (std::filesystem::exists(list, ec)) others.push_back({list, "the reflection list file of phase " + std::to_string(p)});
  }
  if (c.NMODE != 1 && c.NPAT == 3) others.push_back({output::kGridFile, "the grid file of NPAT = 3"});
  shared::check_output_positions(m, used, others);
  if (c.NMODE != 1 && c.NPAT == 3) output::check_grid_file(m);
  if (c.NMODE != 1) output::check_plot_counts(m);
  if (c.NMODE != 1) output::check_fourier_head(m);
  // The visualisation file is rewritten at the end: one the update cannot take stops the
  // job now, not after the work.
  if (c.NMODE != 1) output::check_pqd(m);
}

void read_quantitative_controls(control::Model& m) {
  const auto& c = m.controls();
  if (c.NPHASE <= 1 || c.NMODE >= 4 || c.NBEAM == 0) return;
  auto& o = m.output_data();
  if (c.NBEAM == 1) {
    m.drivers().mucoef(m);
  } else if (c.NBEAM == 2) {
    fortio::InItems items;
    for (int s = 1; s <= m.species().NPURE; ++s) items.add(o.XMU[ix(s)]);
    shared::read_values(m, "the record XMU (one per pure species)", items);
  }
  o.EFFRAD.fill(0.0);
  fortio::InItems radii;
  for (int p = 1; p <= c.NPHASE; ++p) radii.add(o.EFFRAD[ix(p)]);
  constexpr std::string_view kRadii = "the record EFFRAD (one per phase)";
  const std::size_t first = m.ins().position();
  shared::read_values(m, kRadii, radii);
  // A radius is the effective radius of the phase's particles in micrometres, 0 for no
  // microabsorption correction. Brindley's correction is one for a fine powder: at 0.1
  // mm a powder has too few crystallites in the beam to give a powder pattern, and the
  // microabsorption table shows a radius up to 99.999 (before, -50 printed as asterisks
  // and corrected the mass fractions with it, and 1e308 ran every cycle before the
  // correction stopped naming no record).
  for (int p = 1; p <= c.NPHASE; ++p) {
    const double r = o.EFFRAD[ix(p)];
    const std::string name = "EFFRAD of phase #" + std::to_string(p);
    const std::string place = shared::read_value_line(m, first, p - 1);
    if (r < 0.0)
      shared::jobend(control_value(m, name, r, kRadii) +
                     " is negative: it is the effective radius of the phase's particles in micrometres, 0 for no "
                     "microabsorption correction" + place);
    if (!(r <= kMaxParticleRadius))
      shared::jobend(control_value(m, name, r, kRadii) + " is above " + shared::shortest_text(kMaxParticleRadius) +
                     " micrometres, the largest radius taken: particles of 0.1 mm give no powder pattern (too few "
                     "of them lie in the beam), and the microabsorption table shows R up to 99.999" + place);
  }
}

std::string read_closing_records(control::Model& m) {
  const std::string echo = m.controls().NMODE == 1 ? std::string() : read_output_controls(m);
  m.drivers().check_outputs(m);
  read_quantitative_controls(m);
  check_drawing_settings_ahead(m);
  return echo;
}

}  // namespace control
