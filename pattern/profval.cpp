#include "pattern/profval.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "pattern/asym.hpp"
#include "pattern/model.hpp"
#include "pattern/profile_store.hpp"
#include "pattern/profpar.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/ycalpt.hpp"
#include "shared/controls.hpp"
#include "shared/parallel.hpp"
#include "shared/params.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"

namespace pattern {

namespace {

constexpr double kDeg = shared::kDataRadToDeg;  // degrees per radian
constexpr double kDeg2 = 3282.806;               // its square, to seven digits
constexpr double kLn2 = 0.6931472;
constexpr double kLorPeak = 0.6366198;   // 2/pi: Lorentzian height times FWHM
constexpr double kGauPeak = 0.9394373;   // 2 sqrt(ln 2/pi): Gaussian height times FWHM
constexpr double kDslope = -0.4756646;   // dD/deta, D(eta) = eta + sqrt(pi ln 2) (1 - eta)

using Side = std::array<double, 17>;

double D(double eta) { return eta + 1.4756646 * (1.0 - eta); }

// One side's view of a split profile: its asymmetry ratio (ASYM on the low-angle side,
// 1/ASYM on the high-angle side), its own and the other side's Lorentzian fraction, and
// where its own and the other fraction's derivatives go. The high-angle side is the
// low-angle formula with these roles swapped.
struct SideView {
  double a, eta_s, eta_o;
  int own, other;  // PRFDRV members of d/d(eta_s), d/d(eta_o)
};

SideView side_view(int s, double asym, double etal, double etah) {
  if (s == 1) return {asym, etal, etah, 12, 13};
  return {1.0 / asym, etah, etal, 13, 12};
}

// d/d(ASYM) from d/da: a = ASYM on side 1, 1/ASYM on side 2.
double asym_chain(int s, double dVda, double asym) { return s == 1 ? dVda : -dVda / (asym * asym); }

// A split pseudo-Voigt at one point: X and X2 = X**2 as sidex gives them, the point's
// Lorentzian and Gaussian terms L0 and E, and S, their sum weighted by the side's
// mixing (the value is B(1) S).
struct SplitPoint {
  double X, X2, L0, E, S;
};

// Derivatives of the ordinary split pseudo-Voigt (common width W).
void dsplit1(const Side& B, double W, double asym, const SideView& v, int s, const SplitPoint& pt,
             std::array<double, 16>& d) {
  const auto [X, X2, L0, E, S] = pt;
  const double B0 = B[1], B1 = B[2], a = v.a;
  const double g = X * (1.2732395 * v.eta_s * L0 * L0 + 1.3023366 * (1.0 - v.eta_s) * E);
  d[7] = -B1 * B0 * g / W;
  const double aW = a * W;
  const double dVda = B0 * (X * (1.0 + a) * g / (aW * aW * aW) + S * (1.0 - B0) / (1.0 + a));
  d[9] = B0 * (g * B1 * X - (kGauPeak * (1.0 - v.eta_s) * E + kLorPeak * v.eta_s * L0)) / (W * W);
  const double c = kDslope / (a * D(v.eta_o) + D(v.eta_s));
  d[static_cast<std::size_t>(v.own)] = B0 * ((kLorPeak * L0 - kGauPeak * E) / W - c * S);
  d[static_cast<std::size_t>(v.other)] = ((1.0 + a) - a * B0) * c * S;
  d[8] = asym_chain(s, dVda, asym);
}

// Derivatives of the split pseudo-Voigt of a relaxed reflection (own Lorentzian and
// Gaussian widths WL, WG).
void dsplit2(const Side& B, double WL, double WG, double asym, const SideView& v, int s, const SplitPoint& pt,
             std::array<double, 16>& d) {
  const auto [X, X2, L0, E, S] = pt;
  const double B0 = B[1], B2 = B[3], a = v.a;
  const double g = v.eta_s * L0 * L0 / (shared::kPi * WL * WL * WL) + 0.32558414 * (1.0 - v.eta_s) * E / (WG * WG * WG);
  const double ra = (1.0 + a) / a;
  d[7] = -4.0 * ra * ra * B0 * X * g;
  const double dVda = B0 * (4.0 * g * X2 * (1.0 + a) / (a * a * a) + S * (1.0 - B0) / (1.0 + a));
  const double lx = 2.0 * L0 * X;
  d[10] = (lx * lx * B2 - 2.0 * L0) * B0 * v.eta_s / (shared::kPi * WL * WL);
  const double u = ra * X / WG;
  d[11] = B0 * (1.0 - v.eta_s) * 0.4697186 * (2.7725890 * u * u - 2.0) * E / (WG * WG);
  const double c = kDslope / (a * D(v.eta_o) + D(v.eta_s));
  d[static_cast<std::size_t>(v.own)] = B0 * (kLorPeak * L0 / WL - kGauPeak * E / WG - c * S);
  d[static_cast<std::size_t>(v.other)] = ((1.0 + a) - a * B0) * c * S;
  d[8] = asym_chain(s, dVda, asym);
}

// Derivatives of the split Pearson VII with value V = B1 / Q**m, Q = 1 + B8 X**2.
// Member 11 is the a-slope of B8 without its X**2 / W**2 (it is formed per reflection,
// before any point): the point supplies it here. By m the power gives -ln Q.
void dpears7(const Side& B, double W, double asym, int s, double X, double X2, double Q, double lnQ, double V,
             std::array<double, 16>& d) {
  d[7] = -V * B[9] * X / Q;
  d[8] = asym_chain(s, V * (B[10] + B[11] * X2 / (W * W * Q)), asym);
  d[9] = V * (X2 * B[12] / Q - 1.0 / W);
  d[14] = -V * (B[13] + lnQ - B[14] * X2 / Q);
  d[15] = -V * B[15];
}

// TCH pseudo-Voigt averaged by Simpson's rule over the parabolic displacement
// x0 + As cot(2 theta) t**2, t = 0 .. 1.
double simpson_tch(const Model& m, std::size_t k, double TT, const ReflColumns& C, const shared::Reflections& R,
                   std::array<double, 16>& d) {
  const auto& sp = C.SIMPAR[k];
  const double x0 = TT - R.TWOTH[k] + C.PSHIFT0[k];
  const int N = static_cast<int>(sp[2]);
  double sV = 0.0, sx = 0.0, ss = 0.0, sL = 0.0, sA = 0.0;
  const double rn2 = 1.0 / sp[4];
  for (int i = 1; i <= N; ++i) {
    const int j = i - 1;
    const double w = (i == 1 || i == N) ? 1.0 : (i % 2 == 0 ? 4.0 : 2.0);
    const double delta = j * j * rn2;
    double V = 0.0, dx = 0.0, ds2 = 0.0, dL = 0.0;
    tchpv(m, static_cast<int>(k), sp[1] * delta + x0, V, dx, ds2, dL);
    sV += w * V;
    sx += w * dx;
    ss += w * ds2;
    sL += w * dL;
    sA += delta * w * dx;
  }
  const double f = N < 1 ? 0.0 : sp[3];
  d[1] = f * sx;
  d[2] = f * ss;
  d[3] = f * sL;
  d[4] = N < 1 ? 0.0 : sA;
  return f * sV;
}

// The axial-divergence parameters of reflection k's phase and its peak position (degrees).
struct AxialInputs {
  double rs, rd, ttp;
};
AxialInputs axial_inputs(const Model& m, std::size_t k, const std::vector<double>& A, const ReflColumns& C,
                         const shared::Reflections& R) {
  const int base = m.param_index().KPHBEG[static_cast<std::size_t>(R.IPHASE[k])];
  return {A[static_cast<std::size_t>(base + 9)], A[static_cast<std::size_t>(base + 10)],
          (R.TWOTH[k] - C.PSHIFT0[k]) * kDeg};
}

// PRFDRV from fcjasym's derivatives: the widths H and eta both depend on sigma**2 and L
// (TCHDRV 3 to 7), as in tchpv. The value in profval's units.
[[gnu::always_inline]] inline double axial_derivatives(const ReflColumns& C, std::size_t k, const AsymProfile& a,
                                                       std::array<double, 16>& d) {
  d[1] = -kDeg2 * a.DPDTP;
  const double dG = kDeg2 * a.DPDGAM;
  const double dE = kDeg * a.DPDETA;
  d[2] = C.TCHDRV[k][7] * dG + (1.17741 / C.FWHMG[k]) * C.TCHDRV[k][4] * dE;
  d[3] = C.TCHDRV[k][5] * dG + C.TCHDRV[k][6] * dE;
  d[5] = kDeg * a.DPDRS;
  d[6] = kDeg * a.DPDRD;
  return kDeg * a.P;
}

// TCH pseudo-Voigt convolved with the axial-divergence weight (which works in degrees)
// from the set-up of reflection k's peak: its value alone (PRFDRV as it was) or with its
// derivatives, as out.values_only says.
[[gnu::always_inline]] inline double axial_at(const ReflColumns& C, std::size_t k, double TT, const AxialPeak& peak,
                                              ProfileDerivatives& out) {
  if (out.values_only) return kDeg * fcjasym_value(peak, C.ETA[k], TT * kDeg);
  return axial_derivatives(C, k, fcjasym_at(peak, C.ETA[k], TT * kDeg), out.PRFDRV);
}

// The same from the caller's set-ups, the peak's made first where it is not for its
// inputs. Apart from the other profiles: the passes call it for nearly every point of
// every reflection, a few dozen nodes each, and it needs nothing they set up.
[[gnu::noinline]] double axial_made(const Model& m, std::size_t k, double TT, const std::vector<double>& A,
                                    ProfileDerivatives& out) {
  const auto& C = m.reflcols();
  const auto [rs, rd, ttp] = axial_inputs(m, k, A, C, m.reflections());
  AxialPeak& peak = out.peaks->of(static_cast<int>(k));
  axial_peak(rs, rd, ttp, C.FWHM[k] * kDeg, peak);
  return axial_at(C, k, TT, peak, out);
}

// The same without set-ups of peaks, with the derivatives.
double axial_tch(const Model& m, std::size_t k, double TT, const std::vector<double>& A, const ReflColumns& C,
                 const shared::Reflections& R, std::array<double, 16>& d) {
  const auto [rs, rd, ttp] = axial_inputs(m, k, A, C, R);
  return axial_derivatives(C, k, fcjasym(C.ETA[k], C.FWHM[k] * kDeg, rs, rd, TT * kDeg, ttp, 1), d);
}

}  // namespace

void sidex(double T, double SHIFT, double& X, double& X2, int& ISIDE) {
  X = T + SHIFT;
  X2 = X * X;
  ISIDE = X <= 0.0 ? 1 : 2;
}

std::vector<int> stale_peaks(Model& m, const std::vector<double>& A) {
  const auto& ctl = m.controls();
  if (ctl.NPRFN != 0 || ctl.NASYM == 1 || !profile_is_own(m)) return {};
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  auto& S = m.profile_store();
  if (S.PEAKS.size() < static_cast<std::size_t>(R.NREFL) + 1) S.PEAKS.resize(static_cast<std::size_t>(R.NREFL) + 1);
  // The same inputs as axial_tch gives axial_peak: a pass at A then finds every set-up
  // made and writes none.
  std::vector<int> stale;
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto e = static_cast<std::size_t>(k);
    const auto [rs, rd, ttp] = axial_inputs(m, e, A, C, R);
    const double gam = C.FWHM[e] * kDeg;
    if (axial_peak_made(rs, rd, ttp, gam, S.PEAKS[e])) continue;
    stale.push_back(k);
    // Made for the first time: its room is taken here, before the threads make it.
    if (S.PEAKS[e].phi2.capacity() == 0) reserve_axial_peak(rs, rd, ttp, gam, S.PEAKS[e]);
  }
  return stale;
}

void make_peaks(Model& m, const std::vector<double>& A, const std::vector<int>& stale, int first, int last) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  auto& S = m.profile_store();
  for (int i = first; i <= last; ++i) {
    const auto e = static_cast<std::size_t>(stale[static_cast<std::size_t>(i)]);
    const auto [rs, rd, ttp] = axial_inputs(m, e, A, C, R);
    make_axial_peak(rs, rd, ttp, C.FWHM[e] * kDeg, S.PEAKS[e]);
  }
}

PeakCache* peak_table(Model& m, const std::vector<double>& A, bool make) {
  const auto& ctl = m.controls();
  if (ctl.NPRFN != 0 || ctl.NASYM == 1 || !profile_is_own(m)) return nullptr;
  auto& S = m.profile_store();
  if (make) {
    // Most calls find the table made (every pass, and the cycle's derivatives, at
    // parameters the last refresh made it for): the look costs less than waking the
    // threads, which are then asked only for the set-ups to be made.
    const std::vector<int> stale = stale_peaks(m, A);
    shared::parallel_chunks_uneven(0, static_cast<int>(stale.size()) - 1, kPeakGrain,
                                   [&](int first, int last, int) { make_peaks(m, A, stale, first, last); });
  } else if (S.PEAKS.size() < static_cast<std::size_t>(m.reflections().NREFL) + 1) {
    S.PEAKS.resize(static_cast<std::size_t>(m.reflections().NREFL) + 1);
  }
  S.TABLE.lend(S.PEAKS);
  return &S.TABLE;
}

int profile_cost(const Model& m, int K, const std::vector<double>& A) {
  const auto& ctl = m.controls();
  if (ctl.NPRFN != 0 || ctl.NASYM == 1) return 1;
  const auto k = static_cast<std::size_t>(K);
  const auto [rs, rd, ttp] = axial_inputs(m, k, A, m.reflcols(), m.reflections());
  const double gam = m.reflcols().FWHM[k] * kDeg;
  // A pass asks after its table is made: the set-up has the count, which otherwise
  // takes the peak's frame (a few inverse cosines) for every reflection, every pass.
  const auto& peaks = m.profile_store().PEAKS;
  if (k < peaks.size() && axial_peak_made(rs, rd, ttp, gam, peaks[k])) return std::max(1, peaks[k].count);
  return std::max(1, axial_node_count(rs, rd, ttp, gam));
}

namespace {

// Every profile but the axial-divergence value from set-ups of peaks.
[[gnu::noinline]] double any_profile(const Model& m, double TT, int K, const std::vector<double>& A,
                                     ProfileDerivatives& out) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto& ctl = m.controls();
  const auto k = static_cast<std::size_t>(K);
  auto& d = out.PRFDRV;

  switch (ctl.NPRFN) {
    case 0:
      if (ctl.NASYM == 1) return simpson_tch(m, k, TT, C, R, d);
      return out.peaks != nullptr ? axial_made(m, k, TT, A, out) : axial_tch(m, k, TT, A, C, R, d);
    case 1:
    case 2: {
      double X = 0.0, X2 = 0.0;
      int s = 1;
      sidex(TT - R.TWOTH[k], C.PSHIFT1[k], X, X2, s);
      const Side& B = C.PRFSIDE[k][static_cast<std::size_t>(s)];
      const SideView v = side_view(s, C.ASYM[k], C.ETAL[k], C.ETAH[k]);
      if (ctl.NPRFN == 2 && R.IPK[k] > 0) {
        const double L0 = 1.0 / (1.0 + B[3] * X2);
        const double E = std::exp(B[4] * X2);
        const SplitPoint pt{X, X2, L0, E, B[5] * L0 + B[6] * E};
        if (!out.values_only) dsplit2(B, C.FWHMRL[k], C.FWHMRG[k], C.ASYM[k], v, s, pt, d);
        return B[1] * pt.S;
      }
      const double L0 = 1.0 / (1.0 + B[2] * X2);
      const double E = std::exp(-kLn2 * B[2] * X2);
      const SplitPoint pt{X, X2, L0, E, B[5] * L0 + B[6] * E};
      if (!out.values_only) dsplit1(B, C.FWHMSP[k], C.ASYM[k], v, s, pt, d);
      return B[1] * pt.S;
    }
    case 3: {
      double X = 0.0, X2 = 0.0;
      int s = 1;
      sidex(TT - R.TWOTH[k], C.PSHIFT1[k], X, X2, s);
      const Side& B = C.PRFSIDE[k][static_cast<std::size_t>(s)];
      const double Q = 1.0 + B[8] * X2;
      const double lnQ = std::log(Q);
      const double V = B[1] * std::exp(-B[7] * lnQ);
      if (!out.values_only) dpears7(B, C.FWHMSP[k], C.ASYM[k], s, X, X2, Q, lnQ, V, d);
      return V;
    }
    default:
      return 0.0;
  }
}

}  // namespace

double axial_profile_of(const Model& m, double TT, int K, PeakCache& table, ProfileDerivatives& out) {
  return axial_at(m.reflcols(), static_cast<std::size_t>(K), TT, table.of(K), out);
}

// Two calls, so that the passes' value of the axial-divergence profile sets up nothing
// the others need.
double profval(const Model& m, double TT, int K, const std::vector<double>& A, ProfileDerivatives& out) {
  if (out.values_only && out.peaks != nullptr && m.controls().NPRFN == 0 && m.controls().NASYM != 1)
    return axial_made(m, static_cast<std::size_t>(K), TT, A, out);
  return any_profile(m, TT, K, A, out);
}
}  // namespace pattern
