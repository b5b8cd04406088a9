#include "output/out20.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "output/model.hpp"
#include "output/plotfile.hpp"
#include "output/rflctn.hpp"
#include "pattern/abscor.hpp"
#include "pattern/integ.hpp"
#include "pattern/rfactr.hpp"
#include "pattern/ycalpt.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/fortio/file_text.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/records.hpp"
#include "shared/job_arrays.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace output {

namespace {

constexpr int kPlotFile = 4;        // command-line position of the plot file
constexpr int kMaxBreaks = 100;     // layout 2: at most 101 runs
constexpr int kOneDigitPhases = 9;  // layout 2 writes each phase number in one column

using shared::ix;

double deg(double radians) { return radians * shared::kDataRadToDeg; }

// Table indices of the reflections of each phase, in table order.
std::vector<std::vector<int>> reflections_by_phase(const output::Model& m, int NREFL, int nphase) {
  const auto& R = m.reflections();
  std::vector<std::vector<int>> list(ix(nphase + 1));
  for (int k = 1; k <= NREFL; ++k) {
    const int p = R.IPHASE[ix(k)];
    if (p >= 1 && p <= nphase) list[ix(p)].push_back(k);
  }
  return list;
}

// Whether the excluded region j holds the 2-theta mid (degrees), limits included.
bool in_region(const output::Model& m, int j, double mid) {
  const auto& r = m.pattern_data().EXREG[ix(j)];
  return r[0] <= mid && mid <= r[1];
}

// ---- Layout 2 -------------------------------------------------------------------------

void layout2(const output::Model& m, fortio::FileText& out, const std::vector<double>& XOBS,
             const std::vector<double>& YOBS, const std::vector<double>& YCAL, int NPTS, double DSTEP, int NREFL,
             const std::string& title) {
  const auto& R = m.reflections();
  const auto& BKG = m.pattern_data().BKG;
  const int nphase = m.controls().NPHASE;
  if (nphase > kOneDigitPhases)
    shared::jobend("NPAT = 2 writes each phase number in one column: it serves at most 9 phases, not " +
                   std::to_string(nphase));
  // A gap wider than two steps starts a new run; the step before the last point is not
  // tested.
  std::vector<std::pair<int, int>> runs{{1, NPTS}};
  for (int i = 2; i <= NPTS - 1; ++i) {
    if (XOBS[ix(i)] - XOBS[ix(i - 1)] > 2.0 * DSTEP) {
      runs.back().second = i - 1;
      runs.emplace_back(i, NPTS);
      if (static_cast<int>(runs.size()) > kMaxBreaks) break;
    }
  }
  out.write("(A)", shared::padded(title, 80));
  out.write("(I6,F10.4,2I6)", static_cast<int>(runs.size()), deg(DSTEP), NREFL, nphase);
  for (const auto& [first, last] : runs) {
    out.write("(I5,F10.3)", last - first + 1, deg(XOBS[ix(first)]));
    fortio::Items points;
    for (int i = first; i <= last; ++i) {
      points.add(nint_field(YOBS[ix(i)]));
      points.add(nint_field(YCAL[ix(i)]));
      points.add(nint_field(BKG[ix(i)]));
    }
    out.write_items("(7(2I7,I6:))", points);
  }
  fortio::Items positions, phases;
  for (int k = 1; k <= NREFL; ++k) {
    positions.add(deg(R.TWOTH[ix(k)]));
    phases.add(R.IPHASE[ix(k)]);
  }
  out.write_items("(17F8.3)", positions);
  out.write_items("(140I1)", phases);
}

// ---- Layout 3 -------------------------------------------------------------------------

struct Grid {
  int n = 0;
  double t0 = 0.0;  // first 2-theta, degrees
  double step = 0.0;
  std::vector<double> y;  // 1..n
};

// The grid file: record 1 the count, the first 2-theta and the step (degrees), record 2
// the intensities, as 32-bit values. The count must fit the point arrays, and the grid
// must place a point within the data's 2-theta range x1 to xn (radians) with numbers
// the plot file can print.
Grid read_grid(double x1, double xn) {
  fortio::BinaryRecordReader file;
  if (!file.open(kGridFile))
    shared::jobend(std::string("Cannot open the grid file of NPAT = 3: ") + kGridFile);
  std::vector<std::byte> bytes;
  Grid g;
  std::int32_t n = 0;
  float t0 = 0.0F, step = 0.0F;
  bool ok = file.read_record(bytes) == fortio::BinaryRecordReader::Status::ok;
  if (ok) {
    fortio::RecordUnpacker head(bytes);
    ok = head.i32(n) && head.f32(t0) && head.f32(step);
  }
  if (!ok) shared::jobend(std::string("Cannot read the count, start and step of the grid file ") + kGridFile);
  if (n < 0 || n > shared::kMaxPoints)
    shared::jobend(std::string("The grid file ") + kGridFile + " holds " + std::to_string(n) +
                   " points; at most " + std::to_string(shared::kMaxPoints) + " are allowed");
  // A grid that places no point, or places them nowhere, would fill the plot file with
  // nothing or with NaN.
  if (n == 0) shared::jobend(std::string("The grid file ") + kGridFile + " holds no point");
  if (!std::isfinite(t0))
    shared::jobend(std::string("The grid file ") + kGridFile + " has no finite first 2-theta: " +
                   fortio::format("(G14.6)", static_cast<double>(t0)));
  if (!std::isfinite(step) || !(step > 0.0F))
    shared::jobend(std::string("The grid file ") + kGridFile + " has a step that is not positive: " +
                   fortio::format("(G14.6)", static_cast<double>(step)));
  g.n = n;
  g.t0 = t0;
  g.step = step;
  g.y.assign(ix(n + 1), 0.0);
  ok = file.read_record(bytes) == fortio::BinaryRecordReader::Status::ok;
  if (ok) {
    fortio::RecordUnpacker body(bytes);
    for (int i = 1; i <= n && ok; ++i) {
      float v = 0.0F;
      ok = body.f32(v);
      g.y[ix(i)] = v;
    }
  }
  if (!ok)
    shared::jobend(std::string("Cannot read ") + std::to_string(n) + " intensities from the grid file " + kGridFile);
  // The plot file gives the step as F8.3 and each intensity as F8.0: a value those
  // cannot print (or no number at all) would stand there as asterisks.
  const auto prints = [](const char* fmt, double v) { return fortio::gives_number(fmt, v); };
  if (!prints("(F8.3)", g.step))
    shared::jobend(std::string("The grid file ") + kGridFile + " has a step too large for the plot file: " +
                   shared::shortest_text(g.step));
  for (int i = 1; i <= n; ++i)
    if (!prints("(F8.0)", g.y[ix(i)]))
      shared::jobend(std::string("The grid file ") + kGridFile + " holds the intensity " +
                     shared::shortest_text(g.y[ix(i)]) + " at point " + std::to_string(i) +
                     ", which the plot file cannot give as a number");
  // resample's test of the points against the data, without its calculation.
  const double tol = 1.0e-6 * std::max(std::abs(x1), std::abs(xn));
  bool meets = false;
  for (int i = 1; i <= n && !meets; ++i) {
    const double x = (g.t0 + (i - 1) * g.step) * shared::kDataDegToRad;
    if (x > xn + tol) break;
    meets = x >= x1 - tol;
  }
  // The grid's values as the 32-bit numbers the file holds, the data's to a thousandth.
  const auto held = [](double v) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), static_cast<float>(v)).ptr;
    return std::string(text.data(), end);
  };
  const auto degrees = [](double x) { return shared::shortest_text(std::round(x * shared::kDataRadToDeg * 1e3) / 1e3); };
  if (!meets)
    shared::jobend(std::string("The grid file ") + kGridFile + " places no point within the data's 2-theta range, " +
                   degrees(x1) + " to " + degrees(xn) + " degrees (its first point " + held(g.t0) + ", its step " +
                   held(g.step) + ")");
  return g;
}

// A per-point table of the measured points at 2-theta x (radians, within the data):
// linear between the measured points on either side, the point's own value where x is
// a measured angle.
double at_angle(const shared::Vec1<double>& v, const std::vector<double>& XOBS, int NPTS, double x) {
  const int n = std::min(NPTS, v.last());
  if (n < 1) return v.empty() ? 0.0 : v[0];
  const auto first = XOBS.begin() + 1, end = XOBS.begin() + 1 + n;
  const auto above = std::lower_bound(first, end, x);
  if (above == first) return v[1];
  if (above == end) return v[ix(n)];
  const auto j = static_cast<std::size_t>(above - XOBS.begin());
  const double t = (x - XOBS[j - 1]) / (XOBS[j] - XOBS[j - 1]);
  return v[j - 1] + t * (v[j] - v[j - 1]);
}

// The pattern resampled onto the grid between the first and the last measured point;
// the first grid point beyond the last one ends it. The calculated values are those of
// the grid's angles: the absorption and irradiated-width factors are computed there
// and the background read from a file is taken between the measured points around
// each (the values at the index of the written point belong to another angle unless
// the grid is the data's). The tables the calculation rewrites are put back
// afterwards, so the job's pattern is the measured one for every later writer.
struct Resampled {
  std::vector<double> x, yobs, ycal;  // 1..count
  int count = 0;
};

Resampled resample(output::Model& m, const std::vector<double>& XOBS, int NPTS, const std::vector<double>& A,
                   const Grid& g) {
  auto& pd = m.pattern_data();
  Resampled r;
  r.x.assign(ix(g.n + 2), 0.0);
  r.yobs.assign(ix(g.n + 2), 0.0);
  r.ycal.assign(ix(g.n + 2), 0.0);
  r.x[1] = XOBS[1];
  if (NPTS < 1) return r;
  const double x1 = XOBS[1], xn = XOBS[ix(NPTS)];
  // Everything written here or by the calculation (the background, its abscissa and
  // the geometry factors at each written point) goes back to what it was; tables
  // shorter than the grid are lengthened for the while with their neutral values.
  const shared::PatternData saved = pd;
  for (auto* v : {&pd.WEIGHT, &pd.BKG, &pd.BKGF, &pd.BKGX}) v->hold(g.n, 0.0);
  for (auto* v : {&pd.ABSFAC, &pd.WIDFAC, &pd.SRFAC}) v->hold(g.n, 1.0);
  pattern::ReflectionWalk walk;
  // The grid's start and step are 32-bit values (0.05 is held as 0.0500000007): a grid
  // point meant for the first or the last measured angle misses it by that rounding
  // and is still that point.
  const double tol = 1.0e-6 * std::max(std::abs(x1), std::abs(xn));
  int K = 1;
  for (int i = 1; i <= g.n; ++i) {
    const double x = (g.t0 + (i - 1) * g.step) * shared::kDataDegToRad;  // as the data were read
    r.x[ix(K)] = x;
    if (x > xn + tol) break;
    if (x < x1 - tol) continue;
    pd.BKGX[ix(K)] = xn > x1 ? (x - (x1 + xn) / 2.0) * 2.0 / (xn - x1) : 0.0;
    pd.BKG[ix(K)] = at_angle(saved.BKG, XOBS, NPTS, x);
    pd.BKGF[ix(K)] = at_angle(saved.BKGF, XOBS, NPTS, x);
    r.yobs[ix(K)] = g.y[ix(i)];
    ++K;
  }
  r.count = K - 1;
  pattern::abscor(m, r.count, r.x);
  for (int k = 1; k <= r.count; ++k) r.ycal[ix(k)] = pattern::ycalpt(m, r.x, k, A, walk);
  pd = saved;
  return r;
}

void layout3(output::Model& m, fortio::FileText& out, const std::vector<double>& XOBS, int NPTS, int NREFL,
             const std::string& title, const std::vector<double>& A) {
  const Grid g = read_grid(XOBS[1], XOBS[ix(std::max(NPTS, 1))]);
  const Resampled r = resample(m, XOBS, NPTS, A, g);
  const int nphase = m.controls().NPHASE;
  const auto by_phase = reflections_by_phase(m, NREFL, nphase);
  const auto& R = m.reflections();
  out.write("(A)", shared::padded(title, 80));
  // Every count on the one line after the text, however many phases there are.
  fortio::Items counts;
  counts.add(nphase);
  for (int p = 1; p <= nphase; ++p) counts.add(static_cast<int>(by_phase[ix(p)].size()));
  out.write_items("(1X,'NO. OF PHASESZ',2X,I4,/,1X,' NO. OF REFLECTIONS IN EACH PHASEQ',2X,16I4)", counts);
  out.write("(1X,A)", "BRAGG POSITIONSZ");
  for (int p = 1; p <= nphase; ++p) {
    out.write("(/1X,A,I2,3X,A)", "PHASE", p, m.phases()[ix(p)].name_field());
    for (int k : by_phase[ix(p)]) out.write("(1X,F8.3)", deg(R.TWOTH[ix(k)]));
  }
  out.write("(1X,'NPTSZ',I5,/,1X,'THMINZ',F8.3,/,1X,'STEPZ',F8.3,/,1X,'YOBS',4X,'YCALCZ')", r.count, deg(r.x[1]),
            g.step);
  for (int i = 1; i <= r.count; ++i) out.write("(1X,2F8.0)", r.yobs[ix(i)], r.ycal[ix(i)]);
}

// ---- Layout 4 -------------------------------------------------------------------------

void layout4(const output::Model& m, fortio::FileText& out, const std::vector<double>& XOBS,
             const std::vector<double>& YOBS, const std::vector<double>& YCAL, int NPTS, int NREFL, int exclsw) {
  const auto& R = m.reflections();
  const auto& pd = m.pattern_data();
  const int nphase = m.controls().NPHASE;
  const auto by_phase = reflections_by_phase(m, NREFL, nphase);
  // 36 columns per phase after the 46 of the pattern: every phase has its columns.
  const std::size_t width = ix(36 * std::max(nphase, 8) + 46);
  for (int i = 1; i <= NPTS; ++i) {
    std::string line(width, ' ');
    bool excluded = false;
    if (exclsw == 1 && i >= 2) {
      const double mid = (XOBS[ix(i)] + XOBS[ix(i - 1)]) * shared::kDataRadToDeg * 0.5;
      for (int j = 1; j <= pd.NEXREG && !excluded; ++j) excluded = in_region(m, j, mid);
    }
    if (!excluded) {
      const std::string f =
          out.record("(1P,E10.5E1,3E12.5E1)", fortio::Items(deg(XOBS[ix(i)]), YOBS[ix(i)], YCAL[ix(i)], pd.BKG[ix(i)]));
      line.replace(0, f.size(), f);
    }
    for (int p = 1; p <= nphase; ++p) {
      const auto& list = by_phase[ix(p)];
      if (static_cast<int>(list.size()) < i) continue;
      const int k = list[ix(i - 1)];
      const std::string f = out.record("(3I4,2F8.3,F8.4)", fortio::Items(R.IH[ix(k)], R.IK[ix(k)], R.IL[ix(k)],
                                                                         posdiff(m, k), deg(R.TWOTH[ix(k)]),
                                                                         R.DSPAC[ix(k)]));
      line.replace(ix(36 * p + 10), f.size(), f);
    }
    const auto end = line.find_last_not_of(' ');
    line.resize(end == std::string::npos ? 1 : end + 1);
    out.put(line);
    out.put("\n");
  }
}

// ---- Layout 5 -------------------------------------------------------------------------

// The difference wave: 0 yobs - ycalc, 1 weighted, 2 relative weighted, else 0. A
// weighted kind has no value where the weight is not positive or yobs is 0: it is 0
// there.
double delta(int kind, double yobs, double ycal, double w) {
  const double d = yobs - ycal;
  if (kind == 0) return d;
  if (kind != 1 && kind != 2) return 0.0;
  if (!(w > 0.0) || !std::isfinite(w)) return 0.0;
  if (kind == 1) return d * std::sqrt(w);
  return yobs != 0.0 ? d / yobs * std::sqrt(w) : 0.0;
}

void layout5(const output::Model& m, fortio::FileText& out, const std::vector<double>& XOBS,
             const std::vector<double>& YOBS, const std::vector<double>& YCAL, int NPTS, int NREFL, int exclsw) {
  const auto& R = m.reflections();
  const auto& pd = m.pattern_data();
  const auto& o = pd.PLTOPT;
  const int nphase = m.controls().NPHASE;
  const auto by_phase = reflections_by_phase(m, NREFL, nphase);
  const auto line = [&out](const std::string& text) {
    out.put(text);
    out.put("\n");
  };
  // A phase number in a wave name: phases 10 to 16 keep both digits.
  const auto ph = [](int p) { return std::to_string(p); };

  line("WAVES/O twoth, yobs, ycal, delta, bg");
  line("BEGIN");
  for (int i = 1; i <= NPTS; ++i) {
    const double w = pd.WEIGHT[1] == 0.0 ? (YOBS[ix(i)] != 0.0 ? 1.0 / YOBS[ix(i)] : 0.0) : pd.WEIGHT[ix(i)];
    out.write("(1P,5E12.5E1)", deg(XOBS[ix(i)]), YOBS[ix(i)], YCAL[ix(i)], delta(o[6], YOBS[ix(i)], YCAL[ix(i)], w),
              pd.BKG[ix(i)]);
    if (exclsw == 1 && i < NPTS) {
      const double mid = (XOBS[ix(i)] + XOBS[ix(i + 1)]) * shared::kDataRadToDeg * 0.5;
      for (int j = 1; j <= pd.NEXREG; ++j)
        if (in_region(m, j, mid)) line("NaN NaN NaN NaN NaN");
    }
  }
  line("END");

  for (int p = 1; p <= nphase; ++p) {
    const std::string n = ph(p);
    line("WAVES/O xphase_" + n + ", x0phase_" + n + ", yphase_" + n + ", d_" + n);
    line("BEGIN");
    for (int k : by_phase[ix(p)])
      out.write("(F7.3,F8.3,A,F7.4)", posdiff(m, k), deg(R.TWOTH[ix(k)]), " 0 ", R.DSPAC[ix(k)]);
    line("END");
    line("WAVES/B/O h_" + n + ", k_" + n + ", l_" + n);
    line("BEGIN");
    for (int k : by_phase[ix(p)]) out.write("(I3,2I4)", R.IH[ix(k)], R.IK[ix(k)], R.IL[ix(k)]);
    line("END");
    line("WAVES/O xppp_" + n + ", x0ppp_" + n + ", yppp_" + n);
    line("BEGIN");
    for (int k : by_phase[ix(p)])
      if (R.IPK[ix(k)] > 0) out.write("(F7.3,F8.3,A)", posdiff(m, k), deg(R.TWOTH[ix(k)]), " 0");
    line("END");
  }

  line("X Display ycal,delta vs twoth");
  if (o[5] == 1) {
    line("X AppendToGraph bg vs twoth");
    line("X ModifyGraph rgb(bg)=(0,0,0),lsize(bg)=0.7");
  }
  line("X AppendToGraph yobs vs twoth");
  if (NPTS >= 1)
    out.write("(2(A,F7.2))", "X SetAxis bottom", deg(XOBS[1]), ",", deg(XOBS[ix(NPTS)]));
  if (o[3] != 0 && o[4] != 0) line("X SetAxis left" + igor_number(o[3], 8) + "," + igor_number(o[4], 8));
  for (int p = 1; p <= nphase; ++p) {
    line("X AppendToGraph yphase_" + ph(p) + " vs xphase_" + ph(p));
    line("X AppendToGraph yppp_" + ph(p) + " vs xppp_" + ph(p));
  }
  line("X ModifyGraph lsize(ycal)=0.7,rgb(ycal)=(1,26214,26214)");
  line("X ModifyGraph mode(yobs)=3,msize(yobs)=1,mrkThick(yobs)=0.4,rgb(yobs)=(39321,1,1)");
  line("X ModifyGraph offset(delta)={0," + igor_number(o[7], 7) + "},lsize(delta)=0.7,rgb(delta)=(1,16019,65535)");
  for (int p = 1; p <= nphase; ++p) {
    const std::string offset = igor_number(o[ix(10 + p)], 7);
    const std::string size = igor_number(o[8], 1);
    for (const auto& [wave, colour] : {std::pair<std::string, const char*>{"yphase_" + ph(p), "(1,39321,19939)"},
                                       std::pair<std::string, const char*>{"yppp_" + ph(p), "(29524,1,58982)"}})
      line("X ModifyGraph offset(" + wave + ")={0," + offset + "},mode(" + wave + ")=3,marker(" + wave +
           ")=10,msize(" + wave + ")=" + size + ",mrkThick(" + wave + ")=0.6,rgb(" + wave + ")=" + colour);
  }
  line("X ModifyGraph tick=2,mirror=0,font=\"Times\",fSize=" + igor_number(o[9], 2) + ",width=" +
       igor_number(o[1], 4) + ",height=" + igor_number(o[2], 4) + ",standoff=0,btLen=3,stLen=2");
  line("X ModifyGraph width=0,height=0,margin(top)=6,margin(right)=14,mirror=2,nticks(bottom)=15,minor=0,manTick=0");
  line("X ModifyGraph highTrip(left)=999999,notation(left)=1,nticks(left)=7,tickEnab(left)={-0.1,INF}");
  if (o[27] == 1) {
    line("X AppendToGraph yrefl vs xrefl");
    line("X ModifyGraph rgb(yrefl)=(64000,0,64000)");
  }
  igor_axis_labels(out, o[10]);
}

void write_new_file(output::Model& m, const fortio::FileText& text) {
  const auto file = shared::open_text_output(m, kPlotFile);
  *file << text.str();
  file->close();  // completes the file, or stops naming its position
}

}  // namespace

void check_plot_counts(const output::Model& m) {
  const int npat = m.controls().NPAT;
  if (npat != 2 && npat != 4 && npat != 5) return;
  const auto& J = m.job_arrays();
  // The field of an observed intensity in each layout.
  const char* const field = npat == 2 ? "(I7)" : "(1P,E12.5E1)";
  for (int i = 1; i <= J.NSTEP; ++i) {
    const double y = J.YOBS[ix(i)];
    fortio::FileText point;
    if (npat == 2)
      point.write(field, nint_field(y));
    else
      point.write(field, y);
    // The count the field is given is y rounded, and held to the integer range: the
    // message quotes y as read.
    if (const auto& o = point.first_unprintable())
      shared::jobend("The observed intensity " + shared::shortest_text(y) + " at point " + std::to_string(i) + " (2-theta " +
                     fortio::format_records("(F0.3)", fortio::Items(deg(J.XOBS[ix(i)]))).at(0) + ") of the intensity data file " +
                     shared::openfile(m, 2) + " does not fit its field " + o->descriptor +
                     " in the pattern file for plotting (NPAT = " + std::to_string(npat) + ")");
  }
}

void check_grid_file(const output::Model& m) {
  const auto& J = m.job_arrays();
  (void)read_grid(J.XOBS[1], J.XOBS[ix(std::max(J.NSTEP, 1))]);
}

void out20(output::Model& m, const pattern::MeasuredView& d, double DSTEP, int NREFL, const std::string& title,
           const std::vector<double>& A, int exclsw) {
  const auto& XOBS = d.XOBS;
  const auto& YOBS = d.YOBS;
  const auto& YCAL = d.YCAL;
  const int NPTS = d.NPTS;
  const int npat = m.controls().NPAT;
  if (npat < 2 || npat > 5) shared::jobend("An invalid NPAT value");
  // Every number of the file fits its column, or the file is refused.
  fortio::FileText text;
  if (npat == 5) {
    // Layout 5 follows the head (and the reflections' curves) the final reliability-
    // factor report began the file with; without that head (no such report ran) the
    // file starts here, with its own.
    auto& head = m.plot_text();
    if (head) {
      text = std::move(*head);
      head.reset();
    } else {
      text.put("IGOR\n");
    }
  }
  if (npat == 2) layout2(m, text, XOBS, YOBS, YCAL, NPTS, DSTEP, NREFL, title);
  if (npat == 3) layout3(m, text, XOBS, NPTS, NREFL, title, A);
  if (npat == 4) layout4(m, text, XOBS, YOBS, YCAL, NPTS, NREFL, exclsw);
  if (npat == 5) layout5(m, text, XOBS, YOBS, YCAL, NPTS, NREFL, exclsw);
  shared::refuse_unprintable(m, kPlotFile, text);
  auto& file = m.plot_file();
  if (npat != 5 || !file) {
    write_new_file(m, text);
    return;
  }
  *file << text.str();
  // The report opened it as one of the job's outputs: closing that completes it.
  bool failed = false;
  if (auto* output = dynamic_cast<shared::OutputFile*>(file.get())) {
    output->close();
  } else {
    file->close();
    failed = file->fail();
  }
  file.reset();
  if (failed)
    shared::jobend("Cannot write the pattern file for plotting (command-line position 4): " +
                   shared::openfile(m, kPlotFile));
}

void out20_job(output::Model& m) {
  const auto& J = m.job_arrays();
  out20(m, pattern::points_in_use(J, m.tables().NPTS), m.pattern_data().DSTEP, m.reflections().NREFL,
        m.radiation().title, m.params().A, m.controls().NEXC);
}

}  // namespace output
