#include "pattern/rfactr.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string_view>

#include "pattern/model.hpp"
#include "shared/stage_marks.hpp"
#include "shared/files.hpp"
#include "pattern/integ.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/ycalpt.hpp"
#include "shared/params.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

// A quotient whose denominator vanishes (a perfect fit, no background above zero, no
// degrees of freedom, a phase without apportioned reflections) is printed as 0: the
// listing never shows a value that is not a number.
double quotient(double num, double den) {
  if (den == 0.0 || !std::isfinite(num / den)) return 0.0;
  return num / den;
}

struct PhaseSums {
  double ri_num = 0.0, ri_den = 0.0, rf_num = 0.0, rf_den = 0.0;
  double ratio = 0.0;  // sum of SUMP / IOBS
  int count = 0;
};

}  // namespace

PointIndices point_indices(const Model& m, const std::vector<double>& YCAL, const std::vector<double>& YOBS, int N) {
  const auto& pd = m.pattern_data();
  const bool unweighted = pd.WEIGHT[1] == 0.0;
  auto weight = [&](int i) { return unweighted ? 1.0 / YOBS[ix(i)] : pd.WEIGHT(i); };
  double s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0, s8 = 0, s9 = 0;
  for (int i = 1; i <= N; ++i) {
    const double w = weight(i);
    const double yo = YOBS[ix(i)];
    const double d = yo - YCAL[ix(i)];
    s1 += w * d * d;
    s2 += w * yo * yo;
    s3 += std::abs(d);
    s4 += std::abs(yo - pd.BKG(i));
    s5 += yo;
    if (i >= 2) {
      const double wp = weight(i - 1);
      const double dp = YOBS[ix(i - 1)] - YCAL[ix(i - 1)];
      const double e = std::sqrt(w) * d - std::sqrt(wp) * dp;
      s6 += e * e;
      s7 += (d - dp) * (d - dp);
      s8 += d * d;
      s9 += w * d * d;
    }
  }
  PointIndices r;
  r.Rwp = std::sqrt(quotient(s1, s2));
  r.Rp = unweighted ? quotient(s3, s2) : quotient(s3, s5);
  r.RR = quotient(s3, s4);
  r.Re = std::sqrt(std::max(quotient(static_cast<double>(N - m.params().NVAR), s2), 0.0));
  r.S = quotient(r.Rwp, r.Re);
  r.d1 = quotient(s6, s9);
  r.d2 = quotient(s7, s8);
  return r;
}

void rfactr(Model& m, const std::vector<double>& A, const std::vector<double>& X, const std::vector<double>& YCAL,
            const std::vector<double>& YOBS, int N, int IWRITE) {
  auto& out = m.listing();
  const PointIndices fit = point_indices(m, YCAL, YOBS, N);
  if (IWRITE != 0) {
    fortio::write(out,
                  "(/,/,' ',10X,'Reliability factors, goodness-of-fit indicator,and Durbin-Watson statistic',/,/)");
  }
  // A value too wide for its field widens the line (tarsino reads each after its "="):
  // a strong pattern fitted badly has S above 100, and asterisks would be no number.
  using fortio::fixed_edit;
  fortio::write(out,
                "(' ',10X,'Rwp =',2P," + fixed_edit(fit.Rwp, 6, 2, 2) + ",5X,'Rp =',2P," + fixed_edit(fit.Rp, 6, 2, 2) +
                    ",5X,'RR =',2P," + fixed_edit(fit.RR, 6, 2, 2) + ",5X,'Re =',2P," + fixed_edit(fit.Re, 6, 2, 2) +
                    ",5X,'S =',0P," + fixed_edit(fit.S, 7, 4) + ",5X,'d1 =',0P," + fixed_edit(fit.d1, 7, 4) +
                    ",5X,'d2 =',0P," + fixed_edit(fit.d2, 7, 4) + ")",
                fit.Rwp, fit.Rp, fit.RR, fit.Re, fit.S, fit.d1, fit.d2);
  if (IWRITE == 0) return;

  const auto& c = m.controls();
  auto& pd = m.pattern_data();
  const bool igor = c.NPAT == 5;
  const bool markers = igor && pd.PLTOPT[27] == 1;
  // The plot file's text begins here; the curves of the reflections follow its head.
  if (igor) {
    m.plot_file() = shared::open_text_output(m, 4);
    auto& plot = m.plot_text().emplace();
    plot.put("IGOR\n");
    if (markers) plot.put("WAVES/O xrefl, yrefl\nBEGIN\n");
  }

  auto& r = m.reflections();
  auto& col = m.reflcols();
  {
    const shared::StageMark integrals("rfactor integrals");
    integrate_reflections(m, A, X, N, false);
  }

  const bool beyond = N >= 1 && data_end_before_region(m, X[ix(N)]);
  // The net areas and the statuses in one cheap pass over the reflections in 2-theta
  // order (the point cursor carries from one to the next), the profile sums SUMP of the
  // measured ones then on all threads. Where the reflections' curves go into the plot
  // file, or the profile routine is not the job's own, SUMP is formed in the pass.
  const bool parallel = !markers && profile_is_own(m);
  std::vector<AreaStep> steps;
  std::vector<NetAreas> areas;
  std::vector<int> measured, points;
  std::vector<std::size_t> begin{0};
  const MeasuredView pts{X, YOBS, YCAL, N, N};
  int icur = 1;
  for (int p = 1; p <= r.NREFL; ++p) {
    NetAreas a;
    const AreaStep step = parallel ? net_areas(m, p, pts, icur, beyond, a, A, 1, false, &points)
                                   : net_areas(m, p, pts, icur, beyond, a, A, 1);
    if (parallel) {
      if (step == AreaStep::measured) {
        measured.push_back(r.IORDER(p));
        begin.push_back(points.size());
      } else {
        points.resize(begin.back());
      }
    }
    steps.push_back(step);
    areas.push_back(a);
    if (step == AreaStep::end_of_data) break;
  }
  std::vector<double> sums;
  if (parallel) profile_sums(m, X, A, measured, begin, points, sums);

  std::array<PhaseSums, shared::kMaxPhases + 1> ph{};
  std::size_t next = 0;  // the next of `sums`
  for (int p = 1; p <= static_cast<int>(steps.size()); ++p) {
    const AreaStep step = steps[ix(p) - 1];
    if (step == AreaStep::end_of_data) break;
    if (step == AreaStep::excluded) continue;
    const int k = r.IORDER(p);
    const NetAreas& a = areas[ix(p) - 1];
    const double sumo = a.SUMO, sumc = a.SUMC, sump = parallel ? sums[next++] : a.SUMP;
    const double ical = col.ICAL(k);
    if (sumo <= 0.0) {
      col.IRSTAT(k) = 2;
      continue;
    }
    if (sumc <= 0.0 || ical <= 0.0) continue;
    const int iph = r.IPHASE(k);
    auto& s = ph[ix(iph)];
    const double iobs = ical * sumo / sumc;
    col.IOBS(k) = iobs;
    s.ratio += sump / iobs;
    s.count += 1;
    s.ri_num += std::abs(iobs - ical);
    s.ri_den += iobs;
    if (c.NMODE >= 4 && iph == 1) continue;
    const double tt = r.TWOTH(k);
    const double f = col.YINC(k) * factor_at(m, tt, pd.ABSFAC) * factor_at(m, tt, pd.WIDFAC) *
                     factor_at(m, tt, pd.SRFAC);
    // A reflection whose intensity factor vanishes carries no structure factor to compare.
    if (f == 0.0) continue;
    const double q = col.FSFF(k) / f;
    const double fo2 = iobs * q, fc2 = ical * q;
    if (fo2 > 0.0 && fc2 > 0.0) {
      s.rf_num += std::abs(std::sqrt(fo2) - std::sqrt(fc2));
      s.rf_den += std::sqrt(fo2);
    }
  }
  if (markers) m.plot_text()->put("END\n");

  const auto& phases = m.phases();
  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto& s = ph[ix(p)];
    const std::string name = phases[ix(p)].name_field();
    const double ri = quotient(s.ri_num, s.ri_den);
    const double rf = quotient(s.rf_num, s.rf_den);
    const double scio = quotient(s.ratio, s.count);
    const std::string ri_edit = "2P," + fortio::fixed_edit(ri, 6, 2, 2);
    if (c.NMODE < 4 || p >= 2) {
      fortio::write(out,
                    "(/,11X,A,/,11X,'RI ='," + ri_edit + ",5X,'RF =',2P," + fortio::fixed_edit(rf, 6, 2, 2) +
                        ",5X,'E(SCIO) = ',1P,G13.6)",
                    name, ri, rf, scio);
    } else {
      fortio::write(out, "(/,11X,A,/,11X,'RI ='," + ri_edit + ",5X,'E(SCIO) = ',1P,G13.6)", name, ri, scio);
    }
  }
}
}  // namespace pattern
