#include "pattern/profpar.hpp"

#include <array>
#include <climits>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "crystal/metric.hpp"
#include "numlib/gamma.hpp"
#include "numlib/silup.hpp"
#include "pattern/model.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"
#include "shared/insread.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

constexpr std::size_t kMsgLen = 120;  // MSGTXT holds 120 characters

// A refusal: the message of one WRITE into MSGTXT (its first record, cut to 120).
template <class... Args>
void refuse(Model& m, int& IERR, std::string_view fmt, const Args&... args) {
  const auto records = fortio::format_records(fmt, fortio::Items(args...));
  std::string text = records.empty() ? std::string() : records.front();
  if (text.size() > kMsgLen) text = std::string(shared::whole_chars(text, kMsgLen));  // at a whole character
  m.profile_status().MSGTXT = text;
  m.profile_status().clear_widths();
  IERR = -1;
}

// The diagnosis lines of a refused reflection, written only when NPRINT > 0: the
// entry and its phase, then each value by name.
void diagnose(const Model& m, int k, int p, std::initializer_list<std::pair<const char*, double>> values) {
  if (m.controls().NPRINT <= 0) return;
  fortio::write(m.listing(), "(/11X,2(A,I5))", "I = ", k, ",  PHASE = ", p);
  for (const auto& v : values) fortio::write(m.listing(), "(11X,A,G12.6)", v.first, v.second);
}

// Where a width refused for reflection k fails: ": at 2-theta = X degrees (reflection
// h k l) FOUND".
std::string width_at(const Model& m, int k, const std::string& found) {
  const auto& r = m.reflections();
  const auto K = ix(k);
  return ": at 2-theta = " + shared::shortest_text(r.TWOTH[K] * shared::kDataRadToDeg, 6) + " degrees (reflection " +
         std::to_string(r.IH[K]) + " " + std::to_string(r.IK[K]) + " " + std::to_string(r.IL[K]) + ") " + found;
}

// "NAMES = v1 v2 ... are parameters i to j (label L, line N of the control input F)" for
// the values (in input units) of reflection k's phase whose first stands at `offset` of
// the phase's block; the parameters join the refused width's (ProfileStatus::WIDTHS),
// each with its term in the width at the reflection (`terms`, one per value).
std::string parameters_text(Model& m, int k, std::string_view names, std::span<const double> values,
                            std::span<const double> terms, int offset) {
  std::string text = std::string(names) + " = ";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? " " : "") + shared::shortest_text(values[i], 6);
  const int first = m.param_index().KPHBEG[ix(m.reflections().IPHASE[ix(k)])] + offset;
  const int last = first + static_cast<int>(values.size()) - 1;
  auto& status = m.profile_status();
  for (int j = first; j <= last; ++j) {
    status.WIDTHS.push_back(j);
    status.WIDTH_TERMS.push_back(terms[static_cast<std::size_t>(j - first)]);
  }
  const std::string place = shared::parameter_place(m, first);
  text += " are parameters " + std::to_string(first) + (values.size() == 2 ? " and " : " to ") + std::to_string(last);
  return place.empty() ? text : text + " (" + place + ")";
}

// The same with the width found and one group of four parameters.
std::string width_failure(Model& m, int k, const std::string& found, std::string_view names,
                          std::array<double, 4> values, std::array<double, 4> terms, int offset) {
  return width_at(m, k, found) + "; " + parameters_text(m, k, names, values, terms, offset);
}

// Reflection k and its phase.
struct Entry {
  Entry(Model& m, int entry) : r(m.reflections()), c(m.reflcols()), k(entry) {}
  shared::Reflections& r;
  ReflColumns& c;
  int k;
  std::size_t K = static_cast<std::size_t>(k);
  int p = r.IPHASE[K];
};

// The start of every profile's set-up of reflection k: its anisotropic-broadening
// cosine brought up to date (anisbr), and the tangent and cosine of its Bragg angle;
// taken apart by a structured binding (auto [r, c, K, p, theta, t, ct]).
struct Setup {
  Setup(Model& m, int entry) : r(m.reflections()), c(m.reflcols()), K(static_cast<std::size_t>(entry)) {
    anisbr(m, entry);
  }
  shared::Reflections& r;
  ReflColumns& c;
  std::size_t K;
  int p = r.IPHASE[K];
  double theta = r.THETA[K];
  double t = std::tan(theta);
  double ct = std::cos(theta);
};

// Parameter at `offset` of phase p's block (offset 0 is the scale factor).
double& phase_par(const Model& m, std::vector<double>& A, int p, int offset) {
  return A[ix(m.param_index().KPHBEG[ix(p)] + offset)];
}
double phase_par(const Model& m, const std::vector<double>& A, int p, int offset) {
  return A[ix(m.param_index().KPHBEG[ix(p)] + offset)];
}

// Thompson, Cox & Hastings, J. Appl. Cryst. 20 (1987) 79: coefficients of the
// FWHM combination and of the Lorentzian fraction.
constexpr std::array<double, 6> kTch = {1.0, 2.69269, 2.42843, 4.47163, 0.07842, 1.0};
constexpr std::array<double, 3> kEta = {1.36603, -0.47719, 0.11116};

constexpr double kGaussFwhm = 2.35482;      // Gaussian FWHM / standard deviation, 2 sqrt(2 ln 2)
constexpr double kGaussPeak = 0.9394373;    // unit-area Gaussian's height times its FWHM, 2 sqrt(ln 2 / pi)
constexpr double kLorentzPeak = 0.6366198;  // the same for the Lorentzian, 2 / pi
constexpr double kLn2 = 0.6931472;
constexpr double kSqrtPiLn2 = 1.4756646;    // Gaussian / Lorentzian peak height at equal FWHM
constexpr double kSqrtPi = 1.7724539;
constexpr double kTwoPi = 6.283185;

// A Simpson count beyond this would not fit an int; no usable profile comes near it.
constexpr int kMaxSimpsonHalf = (INT_MAX - 1) / 2;

// Largest accepted asymmetry ratio and Pearson VII exponent of the split profiles.
constexpr double kMaxAsym = 40.0;
constexpr double kMaxDecay = 35.0;

// The parameter offsets in a phase's block of the TCH Gaussian width (U, V, W, P) and
// of the split profiles' FWHM (U, V, W; Ue, Pe).
constexpr std::array<int, 4> kGaussianWidth = {1, 2, 3, 4};
constexpr std::array<int, 5> kSplitWidth = {1, 2, 3, 13, 14};

// Each parameter's factor in the Gaussian sigma**2 = U tan**2(theta) + V tan(theta) + W +
// P/cos**2(theta) (U, V, W, P) at a Bragg angle of tangent t and cosine ct: the width is
// linear in its parameters at a fixed angle, which the searches use to find where it
// reaches zero, and the sum of the terms' magnitudes is the scale of its cancellation.
std::array<double, 4> gaussian_terms(double t, double ct) { return {t * t, t, 1.0, 1.0 / (ct * ct)}; }

// The same for the split profiles' FWHM**2 = (U + Ue cos**2(phi)) tan**2(theta) +
// V tan(theta) + W + Pe cos**2(phi)/cos**2(theta) (U, V, W, Ue, Pe), phi from
// cosani = |cos(phi)|.
std::array<double, 5> split_terms(double t, double ct, double cosani) {
  return {t * t, t, 1.0, cosani * cosani * t * t, (cosani / ct) * (cosani / ct)};
}

// The magnitudes of a width's terms summed: values(i) times terms(i).
template <std::size_t N>
double terms_scale(const std::array<double, N>& values, const std::array<double, N>& terms) {
  double sum = 0.0;
  for (std::size_t i = 0; i < N; ++i) sum += std::fabs(values[i] * terms[i]);
  return sum;
}

// The Gaussian sigma**2 of phase p at a Bragg angle of tangent t and cosine ct.
WidthSquared gaussian_sigma2(const Model& m, const std::vector<double>& A, int p, double t, double ct) {
  const double U = phase_par(m, A, p, 1), V = phase_par(m, A, p, 2), W = phase_par(m, A, p, 3);
  const double P = phase_par(m, A, p, 4);
  return {(U * t + V) * t + W + P / (ct * ct), terms_scale<4>({U, V, W, P}, gaussian_terms(t, ct)), 1};
}

// The split profiles' FWHM**2 of phase p.
WidthSquared split_fwhm2(const Model& m, const std::vector<double>& A, int p, double t, double ct, double cosani) {
  const double U = phase_par(m, A, p, 1), V = phase_par(m, A, p, 2), W = phase_par(m, A, p, 3);
  const double Ue = phase_par(m, A, p, 13), Pe = phase_par(m, A, p, 14);
  return {((U + Ue * cosani * cosani) * t + V) * t + W + Pe * (cosani / ct) * (cosani / ct),
          terms_scale<5>({U, V, W, Ue, Pe}, split_terms(t, ct, cosani)), 2};
}

}  // namespace

WidthSquared width_squared(const Model& m, int k, const std::vector<double>& A) {
  const auto& r = m.reflections();
  const auto K = ix(k);
  const int nprfn = m.controls().NPRFN;
  const double theta = r.THETA[K];
  if (nprfn == 0) return gaussian_sigma2(m, A, r.IPHASE[K], std::tan(theta), std::cos(theta));
  if (nprfn < 1 || nprfn > 3 || r.IPK[K] > 0) return {};
  return split_fwhm2(m, A, r.IPHASE[K], std::tan(theta), std::cos(theta), m.reflcols().COSANI[K]);
}

std::vector<int> width_squared_parameters(const Model& m, int p) {
  const int nprfn = m.controls().NPRFN;
  const std::span<const int> offsets = nprfn == 0                  ? std::span<const int>(kGaussianWidth)
                                       : nprfn >= 1 && nprfn <= 3 ? std::span<const int>(kSplitWidth)
                                                                   : std::span<const int>();
  std::vector<int> out;
  for (const int o : offsets) out.push_back(m.param_index().KPHBEG[ix(p)] + o);
  return out;
}

// ---------------------------------------------------------------------------------
// TCH pseudo-Voigt

void anisbr(Model& m, int k) {
  const Entry e(m, k);
  const auto& u = m.phases()[ix(e.p)].IANAX;
  const auto& g = m.metric().GREC[ix(e.p)];
  const int h1 = e.r.IH[e.K], h2 = e.r.IK[e.K], h3 = e.r.IL[e.K];
  const double s = g.form(h1, h2, h3, u[0], u[1], u[2]);
  const double anvsq = m.phase_refresh().ANVSQ[ix(e.p)];
  // A phase without a broadening axis has no direction to be broadened along.
  e.c.COSANI[e.K] = anvsq > 0.0 ? std::fabs(s / std::sqrt(anvsq)) * e.r.DSPAC[e.K] : 0.0;
}

void prede0(Model& m, int k, const std::vector<double>& A, int& IERR) {
  const auto [r, c, K, p, theta, t, ct] = Setup(m, k);
  auto& drv = c.TCHDRV[K];

  // cot 2-theta; the asymmetry vanishes at 2-theta = 90 degrees.
  double z = 0.0;
  if (std::fabs(theta * shared::kDataRadToDeg - 45.0) > 0.001) z = 1.0 / std::tan(r.TWOTH[K]);
  drv[1] = z;

  const double ds_term = m.radiation().NTRAN == 2 ? std::sin(theta) : ct;
  c.PSHIFT0[K] = A[1] + A[2] * ds_term + A[3] * std::sin(r.TWOTH[K]);

  const double U = phase_par(m, A, p, 1), V = phase_par(m, A, p, 2), W = phase_par(m, A, p, 3);
  const double P = phase_par(m, A, p, 4), X = phase_par(m, A, p, 5), Xe = phase_par(m, A, p, 6);
  const double Y = phase_par(m, A, p, 7), Ye = phase_par(m, A, p, 8), As = phase_par(m, A, p, 9);

  const double sig2 = gaussian_sigma2(m, A, p, t, ct).value;
  if (!(sig2 > 0.0)) {
    refuse(m, IERR, "(2A,I2)", "Inappropriate U, V, W, P for phase ", "No.", p);
    constexpr double d2 = shared::kDataDegToRad * shared::kDataDegToRad;
    m.profile_status().MSGTXT += width_failure(
        m, k, "the Gaussian sigma**2 = U tan**2(theta) + V tan(theta) + W + P/cos**2(theta) is " +
                  shared::shortest_text(sig2 / d2, 6) + " degrees**2, not above 0",
        "U, V, W, P", {U / d2, V / d2, W / d2, P / d2}, gaussian_terms(t, ct), 1);
    return;
  }

  const double cosani = c.COSANI[K];
  const double L = (X + Xe * cosani) / ct + (Y + Ye * cosani) * t;
  if (!(L >= 0.0)) {
    refuse(m, IERR, "(2A,I2)", "Inappropriate X, Xe, Y, Ye for ", "phase No.", p);
    constexpr double d1 = shared::kDataDegToRad;
    m.profile_status().MSGTXT += width_failure(
        m, k, "the Lorentzian FWHM = (X + Xe cos(phi))/cos(theta) + (Y + Ye cos(phi)) tan(theta) is " +
                  shared::shortest_text(L / d1, 6) + " degrees, negative",
        "X, Xe, Y, Ye", {X / d1, Xe / d1, Y / d1, Ye / d1}, {1.0 / ct, cosani / ct, t, cosani * t}, 5);
    return;
  }

  const double G0 = kGaussFwhm * std::sqrt(sig2);

  if (m.controls().NASYM == 1) {
    auto& sp = c.SIMPAR[K];
    sp[1] = z * As;
    // Enough Simpson intervals that the parabolic shift is sampled within ~FWHM/2.5.
    const double nn = std::fabs((1.0 / (L + G0)) * z * As) * 2.5;
    int n = nn < kMaxSimpsonHalf ? static_cast<int>(nn) : kMaxSimpsonHalf;  // NaN gives 1 below
    if (!(n >= 1)) n = 1;
    sp[2] = 2.0 * n + 1.0;
    sp[3] = 1.0 / (6.0 * n);
    sp[4] = (2.0 * n) * (2.0 * n);
  }

  double s = std::sqrt(sig2);
  if (!(s > 1.0e-7)) s = 1.0e-7;
  c.FWHMG[K] = s;
  const double G = kGaussFwhm * s;

  // H**5 = sum c_i G**(5-i) L**i and its partial derivatives.
  std::array<double, 6> gp{}, lp{};  // powers G**i, L**i
  gp[0] = lp[0] = 1.0;
  for (int i = 1; i <= 5; ++i) {
    gp[ix(i)] = gp[ix(i - 1)] * G;
    lp[ix(i)] = lp[ix(i - 1)] * L;
  }
  double h5 = 0.0, dh5g = 0.0, dh5l = 0.0;
  for (int i = 0; i <= 5; ++i) {
    h5 += kTch[ix(i)] * gp[ix(5 - i)] * lp[ix(i)];
    if (i < 5) dh5g += (5 - i) * kTch[ix(i)] * gp[ix(4 - i)] * lp[ix(i)];
    if (i > 0) dh5l += i * kTch[ix(i)] * gp[ix(5 - i)] * lp[ix(i - 1)];
  }
  const double H = std::exp(0.2 * std::log(h5));
  c.FWHM[K] = H;

  const double q = L / H;
  const double eta = (kEta[0] + (kEta[1] + kEta[2] * q) * q) * q;
  const double deta = kEta[0] + 2.0 * kEta[1] * q + 3.0 * kEta[2] * q * q;
  c.ETA[K] = eta;
  if (!(eta >= 0.0 && eta <= 1.0))
    return refuse(m, IERR, "(2A,I2)", "An invalid Lorentzian froction, eta,",
                  " resulted from profile parameters for phase No.", p);

  drv[2] = H * H * 0.18033689;
  const double dHdG = dh5g * 0.2 * H / h5;
  const double dHdL = dh5l * 0.2 * H / h5;
  drv[3] = dHdG;
  drv[5] = dHdL;
  drv[4] = -(1.0 / H) * dHdG * q * deta;
  drv[6] = deta * (1.0 / H) * (1.0 - q * dHdL);
  drv[7] = (1.0 / G0) * 2.7725887 * dHdG;
}

void tchpv(const Model& m, int k, double X, double& V, double& DVDX, double& DVDS2, double& DVDL) {
  const auto K = ix(k);
  const auto& c = m.reflcols();
  const double H = c.FWHM[K];
  const double eta = c.ETA[K];
  const auto& drv = c.TCHDRV[K];
  const double T2 = drv[2];

  const double D = X * X + (0.5 * H) * (0.5 * H);
  const double Lz = H / (kTwoPi * D);
  // Far tails keep the value at exp(-20): one bounded exponential per point.
  double e = -X * X * 0.5 / T2;
  if (e < -20.0) e = -20.0;
  const double Gs = kGaussPeak * std::exp(e) / H;

  V = eta * Lz + (1.0 - eta) * Gs;
  DVDX = -(2.0 * X / D) * Lz * eta - (1.0 - eta) * Gs * X / T2;
  const double dH = eta * (Lz / H - shared::kPi * Lz * Lz) - (1.0 - eta) * (1.0 / H) * 2.0 * (0.5 + e) * Gs;
  DVDS2 = (1.17741 / c.FWHMG[K]) * (dH * drv[3] + (Lz - Gs) * drv[4]);
  DVDL = dH * drv[5] + (Lz - Gs) * drv[6];
}

// ---------------------------------------------------------------------------------
// Split profiles: common part

void splitcom(Model& m, int k, const std::vector<double>& A, double& H2, int& IERR) {
  const auto [r, c, K, p, theta, t, ct] = Setup(m, k);
  const double t0 = A[1], t1 = A[2], t2 = A[3], t3 = A[4];

  // Legendre series summed by the Clenshaw recurrence.
  auto legendre = [&](double x) {
    const std::array<double, 4> tn = {t0, t1, t2, t3};
    double b1 = t3, b2 = 0.0;
    for (int n = 2; n >= 0; --n) {
      const double b0 = tn[ix(n)] + ((2.0 * n + 1.0) / (n + 1.0)) * x * b1 - ((n + 1.0) / (n + 2.0)) * b2;
      b2 = b1;
      b1 = b0;
    }
    return b1;
  };
  const double tt = r.TWOTH[K];
  switch (m.controls().NSHIFT) {
    case 0: c.PSHIFT1[K] = t0; break;
    case 1: c.PSHIFT1[K] = t0 + t1 * std::cos(tt) + t2 * std::sin(tt) + t3 * t; break;
    case 2: c.PSHIFT1[K] = t0 + (t1 + (t2 + t3 * tt) * tt) * tt; break;
    case 3: c.PSHIFT1[K] = t0 + (t1 + (t2 + t3 * t) * t) * t; break;
    case 4: c.PSHIFT1[K] = legendre(r.X2TH[K]); break;
    case 5: c.PSHIFT1[K] = legendre(r.XTANT[K]); break;
    default: break;
  }

  const double U = phase_par(m, A, p, 1), V = phase_par(m, A, p, 2), W = phase_par(m, A, p, 3);
  const double Ue = phase_par(m, A, p, 13), Pe = phase_par(m, A, p, 14);
  const double cosani = c.COSANI[K];
  H2 = split_fwhm2(m, A, p, t, ct, cosani).value;
  if (!(H2 >= 0.0)) {
    diagnose(m, k, p, {{"H**2 = ", H2}});
    refuse(m, IERR, "(2A,I2)", "Negative FWHM**2 resulted from ", "U, V, W, Ue, Pe for phase No.", p);
    // U, V and W in degrees**2 as the control input gives them; Ue and Pe as given.
    constexpr double d2 = shared::kDataDegToRad * shared::kDataDegToRad;
    const std::array<double, 3> uvw = {U / d2, V / d2, W / d2};
    const std::array<double, 2> anis = {Ue, Pe};
    const std::array<double, 5> terms = split_terms(t, ct, cosani);
    m.profile_status().MSGTXT +=
        width_at(m, k,
                 "the FWHM**2 = (U + Ue cos**2(phi)) tan**2(theta) + V tan(theta) + W + Pe cos**2(phi)/cos**2(theta) "
                 "is " + shared::shortest_text(H2 / d2, 6) + " degrees**2, negative") +
        "; " + parameters_text(m, k, "U, V, W", uvw, std::span(terms).first<3>(), 1) + "; " +
        parameters_text(m, k, "Ue, Pe", anis, std::span(terms).last<2>(), 13);
    return;
  }
  c.FWHMSP[K] = std::sqrt(H2);

  const double a0 = phase_par(m, A, p, 5), a1 = phase_par(m, A, p, 6), a2 = phase_par(m, A, p, 7);
  const double sn = std::sin(theta);
  // Both brackets vanish at 2-theta = 90 degrees, where the asymmetry is a0.
  c.ASYM[K] = a0 + a1 * (1.4142136 - 1.0 / sn) + a2 * (2.0 - 1.0 / (sn * sn));
}

void splitfil(Model& m, int k, std::vector<double>& A) {
  const Entry e(m, k);
  auto& r = e.r;
  auto& c = e.c;
  const auto K = e.K;
  const int nprfn = m.controls().NPRFN;

  // Pointers to the columns the relaxed reflection's own parameters stand for, in
  // the order of its parameter line.
  std::array<double*, 5> cols{};
  int ncol = 0;
  switch (nprfn) {
    case 1: cols = {&c.FWHMSP[K], &c.ASYM[K], &c.ETAL[K], &c.ETAH[K], nullptr}; ncol = 4; break;
    case 2: cols = {&c.FWHMRL[K], &c.FWHMRG[K], &c.ASYM[K], &c.ETAL[K], &c.ETAH[K]}; ncol = 5; break;
    case 3: cols = {&c.FWHMSP[K], &c.ASYM[K], &c.PRFSIDE[K][1][7], &c.PRFSIDE[K][2][7], nullptr}; ncol = 4; break;
    default: return;
  }

  const int kp = r.KA1REF[K];
  if (kp != 0) {
    // A K-alpha2 entry has its K-alpha1 partner's profile.
    const auto KP = ix(kp);
    const std::array<const double*, 5> from =
        nprfn == 1   ? std::array<const double*, 5>{&c.FWHMSP[KP], &c.ASYM[KP], &c.ETAL[KP], &c.ETAH[KP], nullptr}
        : nprfn == 2 ? std::array<const double*, 5>{&c.FWHMRL[KP], &c.FWHMRG[KP], &c.ASYM[KP], &c.ETAL[KP], &c.ETAH[KP]}
                     : std::array<const double*, 5>{&c.FWHMSP[KP], &c.ASYM[KP], &c.PRFSIDE[KP][1][7],
                                                    &c.PRFSIDE[KP][2][7], nullptr};
    for (int i = 0; i < ncol; ++i) *cols[ix(i)] = *from[ix(i)];
    return;
  }

  // Phase-derived values: the width of a relaxed NPRFN 2 reflection starts from
  // the common FWHM for both its Lorentzian and Gaussian parts.
  std::array<double, 5> derived{};
  for (int i = 0; i < ncol; ++i) derived[ix(i)] = *cols[ix(i)];
  if (nprfn == 2) derived[0] = derived[1] = c.FWHMSP[K];

  const int j = m.relaxed_reflections().JPK[ix(r.IPK[K])];
  const auto& IDIN = m.params().IDIN;
  for (int i = 0; i < ncol; ++i) {
    double& own = A[ix(j + i)];
    if (own == 0.0 || IDIN[ix(j + i)] == shared::kFromProfile) own = derived[ix(i)];
    *cols[ix(i)] = own;
  }
}

// ---------------------------------------------------------------------------------
// Split pseudo-Voigt

double p12frac(double a, double e1, double e2) {
  auto D = [](double e) { return e + kSqrtPiLn2 * (1.0 - e); };
  return (1.0 + a) * D(e2) / (D(e1) + a * D(e2));
}

namespace {

// A split profile whose width is not positive has no shape (zero width) or a
// negative one (a relaxed reflection's own width refined below zero): refused.
bool width_refused(Model& m, int k, int p, std::initializer_list<std::pair<const char*, double>> widths,
                   int& IERR) {
  bool bad = false;
  for (const auto& w : widths) bad = bad || !(w.second > 0.0);
  if (!bad) return false;
  diagnose(m, k, p, widths);
  refuse(m, IERR, "(2A,I2)", "A non-positive FWHM resulted from profile ", "parameters for phase No.", p);
  // Where, and the widths found there in degrees ("the FWHM = 0 degrees").
  std::string found;
  for (const auto& w : widths) {
    std::string name = w.first;
    name = name.substr(0, name.find(" ="));
    found += (found.empty() ? "the " : " and the ") + name + " = " +
             shared::shortest_text(w.second * shared::kDataRadToDeg, 6) + " degrees";
  }
  m.profile_status().MSGTXT += width_at(m, k, found + ", not above 0");
  return true;
}

void refuse_asym(Model& m, int& IERR, int p) {
  // "assymetry" is kept as it reads: users' scripts match the message.
  refuse(m, IERR, "(2A,I2)", "An invalid assymetry parameter, A", ", resulted from profile parameters for phase No.",
         p);
}

}  // namespace

void prede12(Model& m, int k, std::vector<double>& A, int& IERR) {
  const Entry e(m, k);
  auto& r = e.r;
  auto& c = e.c;
  const int p = e.p;
  const auto K = e.K;
  const bool relaxed = r.IPK[K] > 0;
  const bool own_widths = m.controls().NPRFN == 2 && relaxed;

  double H2 = 0.0;
  splitcom(m, k, A, H2, IERR);
  if (IERR == -1) return;

  c.ETAL[K] = phase_par(m, A, p, 9) + phase_par(m, A, p, 10) * r.TWOTH[K];
  c.ETAH[K] = phase_par(m, A, p, 11) + phase_par(m, A, p, 12) * r.TWOTH[K];
  if (relaxed) splitfil(m, k, A);

  if (own_widths ? width_refused(m, k, p, {{"FWHMRL = ", c.FWHMRL[K]}, {"FWHMRG = ", c.FWHMRG[K]}}, IERR)
                 : width_refused(m, k, p, {{"FWHM = ", c.FWHMSP[K]}}, IERR))
    return;

  const double a = c.ASYM[K], etal = c.ETAL[K], etah = c.ETAH[K];
  const bool asym_ok = a > 0.0 && a <= kMaxAsym;
  const bool low_ok = etal >= 0.0 && etal <= 1.0;
  const bool high_ok = etah >= 0.0 && etah <= 1.0;
  if (!(asym_ok && low_ok && high_ok)) {
    diagnose(m, k, p, {{"ASYM = ", a}, {"ETAL = ", etal}, {"ETAH = ", etah}});
    if (!asym_ok) return refuse_asym(m, IERR, p);
    if (!low_ok)
      return refuse(m, IERR, "(3A,I2)", "An invalid Lorentzian fraction, ",
                    "eta, for a lower-angle side resulted from profile ", "parameters for phase No.", p);
    return refuse(m, IERR, "(3A,I2)", "An invalid Lorentzian fraction, ",
                  "eta, for a higher-angle side resulted from profile ", "parameters for phase No.", p);
  }

  auto& lo = c.PRFSIDE[K][1];
  auto& hi = c.PRFSIDE[K][2];
  lo[1] = p12frac(a, etal, etah);
  hi[1] = p12frac(1.0 / a, etah, etal);
  // Side s has half width h_s: a W / (1 + a) on the low-angle side, W / (1 + a) on
  // the high-angle side.
  auto inv_h2 = [a](double w, bool low) {
    const double f = low ? (1.0 + a) / (a * w) : (1.0 + a) / w;
    return f * f;
  };
  if (!own_widths) {
    const double W = c.FWHMSP[K];
    lo[2] = inv_h2(W, true);
    hi[2] = inv_h2(W, false);
    lo[5] = etal * kLorentzPeak / W;
    hi[5] = etah * kLorentzPeak / W;
    lo[6] = (1.0 - etal) * kGaussPeak / W;
    hi[6] = (1.0 - etah) * kGaussPeak / W;
  } else {
    const double WL = c.FWHMRL[K], WG = c.FWHMRG[K];
    lo[3] = inv_h2(WL, true);
    hi[3] = inv_h2(WL, false);
    lo[4] = -kLn2 * inv_h2(WG, true);
    hi[4] = -kLn2 * inv_h2(WG, false);
    lo[5] = etal * kLorentzPeak / WL;
    hi[5] = etah * kLorentzPeak / WL;
    lo[6] = (1.0 - etal) * kGaussPeak / WG;
    hi[6] = (1.0 - etah) * kGaussPeak / WG;
  }
}

// ---------------------------------------------------------------------------------
// Split Pearson VII

namespace {

// The run's gamma table: Gamma(0.1 + 0.0025 i), i = 0..13960, up to the largest
// accepted exponent, so that Gamma'(m) costs one interpolation.
struct GammaTable {
  static constexpr int kSize = 13961;
  bool built = false;
  std::vector<double> GAMTBL;
  std::array<double, 2> XT{0.1, 0.0025};
};
const GammaTable& gamma_table(pattern::Model& m) {
  // A constant of the program, computed on first use; read-only afterwards, so threads
  // may share it.
  static const GammaTable t = [&m] {
    GammaTable g;
    g.GAMTBL.resize(GammaTable::kSize);
    for (int i = 0; i < GammaTable::kSize; ++i)
      g.GAMTBL[ix(i)] = numlib::SGAMMA(m, 0.1 + 0.0025 * i).value_or(std::numeric_limits<double>::quiet_NaN());
    g.built = true;
    return g;
  }();
  return t;
}

double sgamma(pattern::Model& m, double x) { return numlib::SGAMMA(m, x).value_or(std::numeric_limits<double>::quiet_NaN()); }

// Digamma psi(x) for x > 0: recurrence up to x >= 6, then the asymptotic series
// (Abramowitz & Stegun 6.3.18).
double digamma(double x) {
  double acc = 0.0;
  while (x < 6.0) {
    acc -= 1.0 / x;
    x += 1.0;
  }
  const double f = 1.0 / (x * x);
  return acc + std::log(x) - 0.5 / x -
         f * (1.0 / 12.0 - f * (1.0 / 120.0 - f * (1.0 / 252.0 - f * (1.0 / 240.0 - f / 132.0))));
}

// 2**(1/pm) - 1: the Pearson VII width constant (half height at x = h).
double pvii_p(double pm) { return std::exp2(1.0 / pm) - 1.0; }

// G(pm) = Gamma(pm - 1/2) / (Gamma(pm) sqrt(2**(1/pm) - 1)): twice the area of one
// Pearson VII side of unit height and unit half width, over sqrt(pi).
double gfun(pattern::Model& m, double pm) { return sgamma(m, pm - 0.5) / (sgamma(m, pm) * std::sqrt(pvii_p(pm))); }

}  // namespace

double gamtab(pattern::Model& m, double pm) {
  const auto& t = gamma_table(m);
  int lup = 3;  // equally spaced table; a fresh copy on every call
  std::array<int, 5> iopt{0, 3, 2, 1, 0};
  std::array<double, 3> eopt{};
  double y = 0.0;
  numlib::SILUP(m, pm, y, GammaTable::kSize, t.XT, t.GAMTBL, 3, lup, iopt, eopt);
  return eopt[1];
}

double dgamrat(pattern::Model& m, double pm, double T) {
  const double g1 = sgamma(m, pm - 0.5), g2 = sgamma(m, pm);
  const double q = std::exp2(1.0 / pm);
  const double p = q - 1.0;
  // d ln G / dm = psi(pm - 1/2) - psi(pm) + ln 2 2**(1/pm) / (2 pm**2 (2**(1/pm) - 1)).
  return (g1 / (T * g2 * std::sqrt(p))) * (digamma(pm - 0.5) + kLn2 * q / (2.0 * pm * pm * p) - gamtab(m, pm) / g2);
}

double p7aux7(pattern::Model& m, double a, double W, double m_own, double m_other, double& T) {
  T = a * gfun(m, m_own) + gfun(m, m_other);
  return 2.0 * (1.0 + a) / (kSqrtPi * W * T);
}

double p7aux6(double pm, double a, double W) {
  const double f = (1.0 + a) / (a * W);
  return 2.0 * pm * pvii_p(pm) * f * f;
}

double p7aux5(pattern::Model& m, double pm, double a, double T) { return 1.0 / (1.0 + a) - gfun(m, pm) / T; }

double p7aux4(double pm, double a) { return 2.0 * pm * pvii_p(pm) * (1.0 + a) / (a * a * a); }

double p7aux3(double pm, double a, double W) {
  const double f = (1.0 + a) / a;
  return 2.0 * pm * pvii_p(pm) * f * f / (W * W * W);
}

double p7aux2(pattern::Model& m, double pm, double a, double T) { return a * dgamrat(m, pm, T); }

double p7aux1(double pm, double a, double W) {
  const double f = (1.0 + a) / (a * W);
  return kLn2 * std::exp2(1.0 / pm) * f * f / pm;
}

void prede(Model& m, int k, std::vector<double>& A, int& IERR) {
  switch (m.controls().NPRFN) {
    case 0: prede0(m, k, A, IERR); break;
    case 1:
    case 2: prede12(m, k, A, IERR); break;
    case 3: prede3(m, k, A, IERR); break;
    default: break;
  }
}

void prede3(Model& m, int k, std::vector<double>& A, int& IERR) {
  const Entry e(m, k);
  auto& r = e.r;
  auto& c = e.c;
  const int p = e.p;
  const auto K = e.K;

  double H2 = 0.0;
  splitcom(m, k, A, H2, IERR);
  if (IERR == -1) return;

  auto& lo = c.PRFSIDE[K][1];
  auto& hi = c.PRFSIDE[K][2];
  // Decay values to Pearson VII exponents; member 16 keeps the conversion's slope.
  const double mL = phase_par(m, A, p, 9) + phase_par(m, A, p, 10) * r.TWOTH[K];
  const double mH = phase_par(m, A, p, 11) + phase_par(m, A, p, 12) * r.TWOTH[K];
  lo[16] = 0.98 - 1.578 / (mL * mL);
  lo[7] = 0.98 * mL + 1.578 / mL - 1.517;
  hi[16] = 0.98 - 1.578 / (mH * mH);
  hi[7] = 0.98 * mH + 1.578 / mH - 1.517;

  if (r.IPK[K] > 0) splitfil(m, k, A);

  if (width_refused(m, k, p, {{"FWHM = ", c.FWHMSP[K]}}, IERR)) return;

  const double Aa = c.ASYM[K], ML = lo[7], MH = hi[7];
  // A Pearson VII side has a finite area only for exponents above 1/2.
  auto decay_ok = [](double mu) { return mu > 0.5 && mu <= kMaxDecay; };
  const bool asym_ok = Aa > 0.0 && Aa <= kMaxAsym;
  if (!(asym_ok && decay_ok(ML) && decay_ok(MH))) {
    diagnose(m, k, p, {{"ASYM = ", Aa}, {"ML   = ", ML}, {"MH   = ", MH}});
    if (!asym_ok) return refuse_asym(m, IERR, p);
    if (!decay_ok(ML))
      return refuse(m, IERR, "(3A,I2)", "An invalid decay parameter, m, ",
                    "for a lower-angle side resulted from profile parameters", " for phase No.", p);
    return refuse(m, IERR, "(3A,I2)", "An invalid decay parameter, m, ",
                  "for a higher-angle side resulted from profile parameters", " for phase No.", p);
  }

  const double W = c.FWHMSP[K];
  lo[2] = ((1.0 + Aa) / (Aa * W)) * ((1.0 + Aa) / (Aa * W));
  lo[8] = lo[2] * pvii_p(ML);
  hi[2] = ((1.0 + Aa) / W) * ((1.0 + Aa) / W);
  hi[8] = hi[2] * pvii_p(MH);

  double T1 = 0.0, T2 = 0.0;
  lo[1] = p7aux7(m, Aa, W, ML, MH, T1);
  hi[1] = p7aux7(m, 1.0 / Aa, W, MH, ML, T2);

  struct Side {
    std::array<double, 17>& m;
    double a, own, other, T;
  };
  for (const Side& s : {Side{lo, Aa, ML, MH, T1}, Side{hi, 1.0 / Aa, MH, ML, T2}}) {
    s.m[9] = p7aux6(s.own, s.a, W);
    s.m[10] = p7aux5(m, s.own, s.a, s.T);
    s.m[11] = p7aux4(s.own, s.a);
    s.m[12] = p7aux3(s.own, s.a, W);
    s.m[13] = p7aux2(m, s.own, s.a, s.T);
    s.m[14] = p7aux1(s.own, s.a, W);
    s.m[15] = dgamrat(m, s.other, s.T);
  }
}

}  // namespace pattern
