#include "pattern/asym.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <utility>

#include "numlib/bisect.hpp"
#include "numlib/small_angle.hpp"
#include "shared/sanitizer.hpp"
#include "shared/units.hpp"

namespace pattern {

namespace {

constexpr double kDeg = shared::kDataRadToDeg;  // degrees per radian
constexpr double kRad = 1.0 / kDeg;             // radians per degree
constexpr double kGaussC = 1.6651092;   // 2 sqrt(ln 2)
constexpr double kGaussN = 0.9394373;   // 2 sqrt(ln 2 / pi)
constexpr double kLorN = 0.6366197;     // 2 / pi

// Positive nodes (ascending) and weights of the n-point Gauss-Legendre rule, by Newton's
// method on P_n from the asymptotic guesses (Numerical Recipes, gauleg).
void legendre_rule(int n, double* node, double* weight) {
  const int half = n / 2;
  for (int i = 1; i <= half; ++i) {
    double z = std::cos(std::numbers::pi * (i - 0.25) / (n + 0.5));
    double dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p1 = 1.0, p2 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
      }
      dp = n * (z * p1 - p2) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-16) break;
    }
    // i = 1 is the largest root: store ascending.
    node[half - i] = z;
    weight[half - i] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
}

}  // namespace

namespace {

// One function-local constant per order: computed at first use, once, and safely when
// several threads ask at the same time.
template <int K>
const LegendreRule& rule_of_order() {
  static const LegendreRule rule = [] {
    const int half = GaussLegendre::GLORD[K] / 2;
    LegendreRule r{std::vector<double>(static_cast<std::size_t>(half)),
                   std::vector<double>(static_cast<std::size_t>(half))};
    legendre_rule(GaussLegendre::GLORD[K], r.node.data(), r.weight.data());
    return r;
  }();
  return rule;
}

template <int... K>
constexpr std::array<const LegendreRule& (*)(), sizeof...(K)> rule_table(std::integer_sequence<int, K...>) {
  return {&rule_of_order<K + 1>...};
}

}  // namespace

const LegendreRule& legendre_rule_of(int k) {
  static constexpr auto table = rule_table(std::make_integer_sequence<int, GaussLegendre::kOrders>{});
  return table[static_cast<std::size_t>(k - 1)]();
}

double gaupart(double T, double TP, double GAM, double& DGDTP, double& DGDG) {
  const double d = T - TP;
  const double rg = 1.0 / GAM;
  if (std::abs(d) * rg > 6.0) {
    DGDTP = 0.0;
    DGDG = 0.0;
    return 0.0;
  }
  const double u = kGaussC * d * rg;
  const double a = u * u;
  const double g = kGaussN * std::exp(-a) * rg;
  DGDG = (2.0 * a - 1.0) * g * rg;
  DGDTP = 2.0 * kGaussC * kGaussC * d * g * rg * rg;
  return g;
}

double lorpart(double T, double TP, double GAM, double& DLDTP, double& DLDG) {
  const double d = T - TP;
  const double d2 = 4.0 * d * d;
  const double D = GAM * GAM + d2;
  const double rD2 = 1.0 / (D * D);
  DLDTP = 8.0 * kLorN * GAM * d * rD2;
  DLDG = kLorN * (d2 - GAM * GAM) * rD2;
  return kLorN * GAM / D;
}

double pvmix(double T, double TP, double ETAV, double GAM, double& DPDTP, double& DPDGAM, double& DPDETA) {
  double dgt = 0.0, dgg = 0.0, dlt = 0.0, dlg = 0.0;
  const double g = gaupart(T, TP, GAM, dgt, dgg);
  const double l = lorpart(T, TP, GAM, dlt, dlg);
  DPDTP = ETAV * dlt + (1.0 - ETAV) * dgt;
  DPDGAM = ETAV * dlg + (1.0 - ETAV) * dgg;
  DPDETA = l - g;
  return ETAV * l + (1.0 - ETAV) * g;
}

namespace {

// What the weight function needs of one peak before its nodes: the contributing range,
// the slopes of its lower end and the split of the quadrature variable x (2phi = TTP -
// (TTP - 2phi_min) x**2) at the inflection angle.
struct AxialFrame {
  double TTP, RS, RD;
  double cosP, sinP, APB, tinfl, tmin, dmin, dminT;
  double xinfl;        // x at the inflection angle: 0 when it is the peak itself
  // Its slopes by TTP, RS and RD: the nodes on either side move with it, which the
  // derivatives of the quadrature's sums must follow to be the slopes of its values.
  double dxinflT = 0.0, dxinflS = 0.0, dxinflD = 0.0;
  int nearNodes = 0;   // nodes on [0, xinfl], between the peak and the inflection angle
  int farNodes = 0;    // nodes on [xinfl, 1], from there to the smallest angle
};

// Gauss-Legendre nodes that a stretch of the quadrature variable needs: the profile
// taken at TT - 2phi has the width GAM in 2phi, so GAM / (2 |TTP - 2phi_min| x) in x,
// narrowest at the stretch's far end `xhi`. kPerWidth nodes per such width and kFloor
// for the weight's own shape keep every value and derivative within 1e-5 of the
// largest of its kind against the converged integral (tests/pattern/asym_test.cpp),
// the derivatives by the asymmetry parameters, which carry the profile's slope, being
// the last to converge. Every even order up to kSmallOrders, then the tabulated ones,
// then pieces of the largest.
constexpr double kPerWidth = 8.0;
constexpr int kFloor = 4;
constexpr int kSmallOrders = 64;
int stretch_nodes(double length, double xhi, double span, double GAM) {
  if (length <= 0.0) return 0;
  const double need = kFloor + kPerWidth * length * 2.0 * std::abs(span) * xhi / GAM;
  if (need <= kSmallOrders) return 2 * static_cast<int>(std::ceil(0.5 * need));
  for (int k = 1; k <= GaussLegendre::kOrders; ++k)
    if (need <= GaussLegendre::GLORD[k]) return GaussLegendre::GLORD[k];
  const int top = GaussLegendre::GLORD[GaussLegendre::kOrders];
  return top * static_cast<int>(std::ceil(need / top));
}

// The rule of an even order up to kSmallOrders, computed once, on first use.
const LegendreRule& small_rule(int order) {
  static const std::vector<LegendreRule> rules = [] {
    std::vector<LegendreRule> r(kSmallOrders / 2 + 1);
    for (int n = 2; n <= kSmallOrders; n += 2) {
      LegendreRule& q = r[static_cast<std::size_t>(n / 2)];
      q.node.resize(static_cast<std::size_t>(n / 2));
      q.weight.resize(static_cast<std::size_t>(n / 2));
      legendre_rule(n, q.node.data(), q.weight.data());
    }
    return r;
  }();
  return rules[static_cast<std::size_t>(order / 2)];
}

const LegendreRule& rule_of_order(int order) {
  if (order <= kSmallOrders) return small_rule(order);
  int k = 1;
  while (GaussLegendre::GLORD[k] != order) ++k;
  return legendre_rule_of(k);
}

AxialFrame axial_frame(double RS, double RD, double TTP, double GAM) {
  AxialFrame f{};
  f.TTP = TTP;
  f.RS = RS;
  f.RD = RD;
  f.cosP = std::cos(TTP * kRad);
  f.sinP = std::sin(TTP * kRad);
  const double cosP = f.cosP, sinP = f.sinP;
  const double APB = RS + RD;
  const double AMB = RS - RD;
  f.APB = APB;

  // Inflection angle of the weight function: there the detector edge meets the cone.
  // Equal widths put it at the peak itself, which acos would place a rounding error
  // away: the quadrature's split must not come and go as the peak moves.
  // Slopes of the inflection angle by TTP (degrees per degree) and by RS - RD (degrees).
  double dinflT = 1.0, dinflA = 0.0;
  if (RS == 0.0 || RD == 0.0 || RS == RD) {
    f.tinfl = TTP;
  } else {
    const double q = std::sqrt(AMB * AMB + 1.0);
    const double A = cosP * q;
    f.tinfl = (std::abs(A) > 1.0 ? std::acos(cosP) : std::acos(A)) * kDeg;
    const double sinI = std::sin(f.tinfl * kRad);
    if (std::abs(A) <= 1.0 && sinI != 0.0) {
      dinflT = sinP * q / sinI;
      dinflA = -cosP * AMB / (q * sinI) * kDeg;
    }
  }

  // Smallest angle that still contributes, and its slope by APB (radians).
  const double B = cosP * std::sqrt(APB * APB + 1.0);
  // The slope of the smallest angle by the peak position (degrees per degree) moves every
  // node with the peak, and so the weight as well as the profile taken there.
  if (std::abs(B) <= 1.0) {
    f.tmin = std::acos(B) * kDeg;
    const double F = (1.0 - cosP * cosP * (APB * APB + 1.0)) * (APB * APB + 1.0);
    if (F > 0.0) {
      f.dmin = -APB * cosP / std::sqrt(F);
      f.dminT = sinP * (APB * APB + 1.0) / std::sqrt(F);
    }
  } else {
    f.tmin = B > 0.0 ? 0.0 : 180.0;
  }

  // The weight changes form at the inflection angle (its slope jumps), which no single
  // polynomial rule follows: one rule on each side. Above 90 degrees the smallest angle
  // lies above the peak; the extent is its size either way.
  const double span = TTP - f.tmin;
  const double toInfl = std::abs(TTP - f.tinfl);
  f.xinfl = span == 0.0 ? 0.0 : std::min(1.0, std::sqrt(toInfl / std::abs(span)));
  if (f.xinfl > 0.0 && f.xinfl < 1.0) {
    // xinfl**2 = toInfl / |span|: d ln xinfl = (d toInfl / toInfl - d|span| / |span|) / 2.
    const double sI = TTP >= f.tinfl ? 1.0 : -1.0, sS = span >= 0.0 ? 1.0 : -1.0;
    const double aS = std::abs(span);
    const double spanA = -f.dmin * kDeg;  // d span / d(RS + RD), degrees
    f.dxinflT = 0.5 * f.xinfl * (sI * (1.0 - dinflT) / toInfl - sS * (1.0 - f.dminT) / aS);
    f.dxinflS = 0.5 * f.xinfl * (-sI * dinflA / toInfl - sS * spanA / aS);
    f.dxinflD = 0.5 * f.xinfl * (sI * dinflA / toInfl - sS * spanA / aS);
  }
  f.nearNodes = stretch_nodes(f.xinfl, f.xinfl, span, GAM);
  f.farNodes = stretch_nodes(1.0 - f.xinfl, 1.0, span, GAM);
  return f;
}

// How a node moves with TTP, RS and RD in the quadrature variable x, and the relative
// change of its quadrature weight: both follow the inflection angle where a stretch
// ends there.
struct NodeMotion {
  double xT = 0, xS = 0, xD = 0;  // dx / d(TTP, RS, RD)
  double wT = 0, wS = 0, wD = 0;  // d ln(quadrature weight) / d(TTP, RS, RD)
};

// A node of a peak: where it takes the profile and the weight there with its
// derivatives, each times the node's quadrature weight `w`, into entry `at`. `near`
// picks the form between the peak and the inflection angle.
void put_node(const AxialFrame& f, double x, double w, const NodeMotion& mv, bool near, AxialPeak& p,
              std::size_t at) {
  const double cosP = f.cosP, APB = f.APB, TTP = f.TTP;
  const double absCosP = std::abs(cosP);
  const double sgnCosP = cosP < 0.0 ? -1.0 : 1.0;
  const double span = TTP - f.tmin;
  const bool mIsRS = f.RD >= f.RS;
  const double m2 = 2.0 * (mIsRS ? f.RS : f.RD);

  // The weight grows as 1 / sqrt(2phi' - 2phi) towards the peak, which a polynomial
  // rule does not integrate well. With 2phi = 2phi' - (2phi' - 2phi_min) x**2 the
  // integrand becomes smooth: the nodes gather at the peak and each weight takes the
  // factor x of d(2phi) (the constant factor cancels in the normalised profile).
  const double phi2 = TTP - span * x * x;
  const double slope = -2.0 * span * x;  // d(2phi)/dx, degrees
  // d(2phi) by rs and by rd (radians): through the smallest angle and the node's move.
  const double ddS = x * x * f.dmin + slope * mv.xS * kRad;
  const double ddD = x * x * f.dmin + slope * mv.xD * kRad;
  // d(2phi)/d(2phi') at the node, in degrees per degree and in radians per degree.
  const double dphT1 = -x * x * (1.0 - f.dminT) + slope * mv.xT;  // dphT - 1
  const double dphT = 1.0 + dphT1;
  const double dphTr = dphT * kRad;
  // Every angle of the node from the peak's (cos P, sin P) and the half distance
  // (2phi' - 2phi) / 2 from the peak: one sine and cosine per node, not four.
  const double back = span * x * x * kRad;  // 2phi' - 2phi, radians
  double sh = 0.0, ch = 0.0;
  numlib::sin_cos(0.5 * back, sh, ch);  // below 0.1 radian but for the widest weights
  const double sinBack = 2.0 * sh * ch, cosBack = 1.0 - 2.0 * sh * sh;
  double c = cosP * cosBack + f.sinP * sinBack;         // cos 2phi
  const double s2 = f.sinP * cosBack - cosP * sinBack;  // sin 2phi
  // Next to the peak cos 2phi and cos P agree in many digits: their difference, and
  // so the weight, from the distance itself: cos 2phi - cos P = 2 sin(P - back / 2)
  // sin(back / 2).
  const double cosDiff = 2.0 * (f.sinP * ch - cosP * sh) * sh;
  const double r = cosDiff * (c + cosP);
  if (std::abs(c) < 1.0e-15) c = 1.0e-15;
  const double sec = 1.0 / c;
  const double t = s2 * sec;
  double W = 0.0, Wphi = 0.0, dWT = 0.0;
  if (r > 0.0) {
    const double sr = std::sqrt(r);
    W = absCosP / sr;
    // d(|cos P| / sqrt(cos^2 2phi - cos^2 P)) by 2phi (radians): the modulus belongs
    // to the derivative as it does to W.
    Wphi = c * absCosP * s2 / (sr * r);
    // By the peak position, through 2phi and through cos P:
    // c |cos P| s2 dphT - sign(cos P) c**2 sin P = sign(cos P) c (cos P s2 dphT - c sin P),
    // where cos P s2 - c sin P = sin(2phi - 2phi') is taken whole.
    dWT = sgnCosP * c * (cosP * s2 * dphT1 - sinBack) * kRad / (sr * r);
  }
  double WG = 0.0, dS = 0.0, dD = 0.0, dT = 0.0;
  if (!near) {
    WG = (APB * W - 1.0) * sec;
    dS = (APB * Wphi * ddS + W + (APB * W - 1.0) * t * ddS) * sec;
    dD = (APB * Wphi * ddD + W + (APB * W - 1.0) * t * ddD) * sec;
    dT = (APB * dWT + (APB * W - 1.0) * t * dphTr) * sec;
  } else {
    WG = m2 * W * sec;
    dS = m2 * sec * (Wphi * ddS + W * t * ddS);
    dD = m2 * sec * (Wphi * ddD + W * t * ddD);
    (mIsRS ? dS : dD) += 2.0 * W * sec;
    dT = m2 * sec * (dWT + W * t * dphTr);
  }
  p.phi2[at] = phi2;
  p.wWG[at] = w * WG;
  p.wS[at] = w * (dS + WG * mv.wS);
  p.wD[at] = w * (dD + WG * mv.wD);
  p.wT[at] = w * (dT + WG * mv.wT);
  p.wWGdphT[at] = w * WG * dphT;
  p.wWGddS[at] = w * WG * ddS * kDeg;
  p.wWGddD[at] = w * WG * ddD * kDeg;
}

// Puts the `count` nodes of the Gauss-Legendre rule(s) on [xlo, xhi] into the peak's
// columns from entry `at` on, x ascending, each weight times x (the Jacobian of x**2).
// The ends move by (loT, loS, loD) and (hiT, hiS, hiD) with TTP, RS, RD.
void place_stretch(const AxialFrame& f, double xlo, double xhi, const std::array<double, 3>& dlo,
                   const std::array<double, 3>& dhi, int count, bool near, AxialPeak& p, std::size_t at) {
  if (count <= 0) return;
  const int top = GaussLegendre::GLORD[GaussLegendre::kOrders];
  const int pieces = count > top ? count / top : 1;
  const int order = count / pieces;
  const LegendreRule& rule = rule_of_order(order);
  const int half = order / 2;
  const double h = (xhi - xlo) / pieces;
  for (int piece = 0; piece < pieces; ++piece) {
    const double mid = xlo + (piece + 0.5) * h, rad = 0.5 * h;
    // The piece's ends, a fixed fraction of the stretch apart, move in proportion.
    const double a0 = static_cast<double>(piece) / pieces, a1 = static_cast<double>(piece + 1) / pieces;
    std::array<double, 3> pmid{}, prad{};
    for (std::size_t q = 0; q < 3; ++q) {
      const double e0 = dlo[q] + a0 * (dhi[q] - dlo[q]), e1 = dlo[q] + a1 * (dhi[q] - dlo[q]);
      pmid[q] = 0.5 * (e0 + e1);
      prad[q] = 0.5 * (e1 - e0);
    }
    for (int j = 0; j < order; ++j) {
      // Ascending: the negative nodes from the outermost in, then the positive ones.
      const int i = j < half ? half - 1 - j : j - half;
      const double z = j < half ? -rule.node[static_cast<std::size_t>(i)] : rule.node[static_cast<std::size_t>(i)];
      const double x = mid + rad * z;
      const double w = rad * rule.weight[static_cast<std::size_t>(i)] * x;
      NodeMotion mv;
      mv.xT = pmid[0] + prad[0] * z;
      mv.xS = pmid[1] + prad[1] * z;
      mv.xD = pmid[2] + prad[2] * z;
      mv.wT = (rad > 0.0 ? prad[0] / rad : 0.0) + mv.xT / x;
      mv.wS = (rad > 0.0 ? prad[1] / rad : 0.0) + mv.xS / x;
      mv.wD = (rad > 0.0 ? prad[2] / rad : 0.0) + mv.xD / x;
      put_node(f, x, w, mv, near, p, at);
      ++at;
    }
  }
}

// The kernel takes the nodes of a peak kLanes at a time, in the vectors of the compiler's
// language extension: each lane's operations are those of plain arithmetic on one node
// (no fused multiply-add: the C++ standard mode contracts nothing), so the results are
// the same bits whatever vectors the processor has, and the sums and constants stay in
// registers. Vectors pass between these inline routines by reference only (their
// calling convention depends on the processor).
static_assert(AxialPeak::kLanes == 4);
using Vec = double __attribute__((vector_size(AxialPeak::kLanes * sizeof(double))));
using Bits = std::uint64_t __attribute__((vector_size(AxialPeak::kLanes * sizeof(double))));

// Entries i .. i + kLanes - 1 of a column.
[[gnu::always_inline]] inline void load(const std::vector<double>& column, std::size_t i, Vec& v) {
  std::memcpy(&v, column.data() + i, sizeof v);
}

// exp(-a) for a >= 0, a few units in the last place from the library's: 2**-k exp(r) with
// r = k ln 2 - a in [-ln2 / 2, ln2 / 2] and the Taylor series of exp(r) to r**12.
// For 0 <= a <= 700 (the exponent field of 2**-k must not run out).
[[gnu::always_inline]] inline void exp_minus(const Vec& a, Vec& out) {
  constexpr double kLog2e = 1.4426950408889634;
  constexpr double kLn2Hi = 6.93147180369123816490e-01, kLn2Lo = 1.90821492927058770002e-10;
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2**52: adding it rounds to an integer
  const Vec shifted = a * kLog2e + kShift;
  const Vec kd = shifted - kShift;
  const Vec r = (kd * kLn2Hi - a) + kd * kLn2Lo;
  constexpr double kTop = 1.0 / 479001600.0;  // 1 / 12!
  Vec p = {kTop, kTop, kTop, kTop};
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  // The low bits of `shifted` hold k: 2**-k has the exponent field 1023 - k.
  const Bits kbits = (Bits)shifted << 52;
  const Bits scale = (std::uint64_t{1023} << 52) - kbits;
  out = p * (Vec)scale;
}

// The sums over a peak's nodes that depend on the point, with V the symmetric profile
// taken at TT - 2phi, VT and VG its derivatives by the peak position and the width and
// E = L - G its derivative by eta: the sums of wWG V, wS V, wD V, wT V, wWGdphT VT,
// wWG VG, wWGddS VT, wWGddD VT and wWG E. Each lane of a group of nodes has sums of its
// own, added up at the end. kDerivatives false forms the first sum alone (the value),
// with the same operations in the same order as the full sums, so the same bits.
struct PointSums {
  double V = 0, SV = 0, DV = 0, TV = 0, PT = 0, G = 0, AS = 0, AD = 0, E = 0;
};
// The symmetric profile at a group of nodes: value, derivatives by the peak position
// and the width, and by eta.
struct NodeValues {
  Vec v, vT, vG, e;
};
// The derivative sums by lane: none for the value alone.
struct DerivativeLanes {
  Vec SV{}, DV{}, TV{}, PT{}, G{}, AS{}, AD{}, E{};
};
struct NoLanes {};
template <bool kDerivatives>
struct LaneSums {
  Vec V{};
  [[no_unique_address]] std::conditional_t<kDerivatives, DerivativeLanes, NoLanes> d;
  PointSums total() const {
    auto sum = [](const Vec& l) {
      double s = 0.0;
      for (std::size_t k = 0; k < AxialPeak::kLanes; ++k) s += l[k];
      return s;
    };
    if constexpr (kDerivatives)
      return {sum(V), sum(d.SV), sum(d.DV), sum(d.TV), sum(d.PT), sum(d.G), sum(d.AS), sum(d.AD), sum(d.E)};
    else
      return {sum(V)};
  }
  // Adds the nodes from entry i on, one a lane.
  [[gnu::always_inline]] void add(const AxialPeak& p, std::size_t i, const NodeValues& n) {
    Vec w;
    load(p.wWG, i, w);
    V += w * n.v;
    if constexpr (kDerivatives) {
      d.G += w * n.vG;
      d.E += w * n.e;
      auto weighted = [&](Vec& sum, const std::vector<double>& column, const Vec& f) __attribute__((always_inline)) {
        Vec c;
        load(column, i, c);
        sum += c * f;
      };
      weighted(d.SV, p.wS, n.v);
      weighted(d.DV, p.wD, n.v);
      weighted(d.TV, p.wT, n.v);
      weighted(d.PT, p.wWGdphT, n.vT);
      weighted(d.AS, p.wWGddS, n.vT);
      weighted(d.AD, p.wWGddD, n.vT);
    }
  }
};

// lorpart(TT - 2phi + TTP, TTP, GAM) at d = TT - 2phi, with its derivatives.
[[gnu::always_inline]] inline void lorentz_at(const Vec& d, double GAM, Vec& f, Vec& fT, Vec& fG) {
  const Vec d2 = 4.0 * d * d;
  const Vec D = GAM * GAM + d2;
  const Vec rD = 1.0 / D;
  const Vec q = kLorN * rD;
  f = GAM * q;
  fT = 8.0 * GAM * d * q * rD;
  fG = (d2 - GAM * GAM) * q * rD;
}

// How far from a point the quadrature takes the Gaussian part at a node, in widths.
// gaupart is zero beyond six, but from 3.5 on it is below exp(-(3.5 kGaussC)**2) = 1.7e-15
// of its peak, under the rounding of the sums it would enter: each node it reaches
// costs an exponential, and half of them lay beyond 3.5 widths.
constexpr double kGaussReach = 3.5;

// gaupart(TT - 2phi + TTP, TTP, GAM) at d = TT - 2phi within kGaussReach widths.
[[gnu::always_inline]] inline void gauss_at(const Vec& d, double rg, Vec& f, Vec& fT, Vec& fG) {
  const Vec u = kGaussC * d * rg;
  const Vec a = u * u;  // at most (kGaussReach kGaussC)**2 for the nodes of the run
  Vec e;
  exp_minus(a, e);
  const Vec g = kGaussN * e * rg;
  f = g;
  fT = 2.0 * kGaussC * kGaussC * d * g * rg * rg;
  fG = (2.0 * a - 1.0) * g * rg;
}

// The entries [lo, hi) whose nodes lie within kGaussReach widths from TT: a run, as 2phi
// is monotonic in the columns.
[[gnu::always_inline]] inline std::pair<std::size_t, std::size_t> gauss_run(const AxialPeak& p, double TT) {
  const double reach = kGaussReach * p.GAM;
  const auto count = static_cast<std::size_t>(p.count);
  const double ends[] = {p.phi2.front(), p.phi2[count - 1]};
  const double low = std::min(ends[0], ends[1]), high = std::max(ends[0], ends[1]);
  if (high <= TT + reach && low >= TT - reach) return {0, count};
  // Beyond the reach of every node: the bisections below would find an empty run.
  if (low > TT + reach || high < TT - reach) return {0, 0};
  auto at = [&](auto pred) { return numlib::partition_count(p.phi2.data(), count, pred); };
  if (ends[0] > ends[1])  // descending
    return {at([&](double v) { return v > TT + reach; }), at([&](double v) { return v >= TT - reach; })};
  return {at([&](double v) { return v < TT - reach; }), at([&](double v) { return v <= TT + reach; })};
}

// Made twice, for processors with 256-bit vectors and for the rest, chosen at start-up.
// Both take the same operations lane by lane (no fused multiply-add: the C++ standard
// mode contracts nothing), so the sums are the same bits on either. A sanitized build
// makes the generic one only: the start-up choice would run before the sanitizer's own
// start-up, and crash there.
#ifdef VORNIK_SANITIZED
#define VORNIK_VECTOR_CLONES
#else
#define VORNIK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
template <bool kDerivatives>
[[gnu::always_inline]] inline PointSums point_sums_of(const AxialPeak& p, double ETAV, double TT) {
  const double GAM = p.GAM, rg = 1.0 / GAM, eL = ETAV, eG = 1.0 - ETAV;
  const auto groups = static_cast<std::size_t>((p.count + AxialPeak::kLanes - 1) / AxialPeak::kLanes);
  const auto [lo, hi] = gauss_run(p, TT);
  const Vec at = {TT, TT, TT, TT};
  LaneSums<kDerivatives> s;
  NodeValues n;
  if (lo == 0 && hi == static_cast<std::size_t>(p.count)) {
    // Every node within the Gaussian's reach (the padding too: it sits on the last node).
    for (std::size_t i = 0; i < groups * AxialPeak::kLanes; i += AxialPeak::kLanes) {
      Vec d;
      load(p.phi2, i, d);
      d = at - d;
      Vec L, LT, LG, G, GT, GG;
      lorentz_at(d, GAM, L, LT, LG);
      gauss_at(d, rg, G, GT, GG);
      n.v = eL * L + eG * G;
      n.vT = eL * LT + eG * GT;
      n.vG = eL * LG + eG * GG;
      n.e = L - G;
      s.add(p, i, n);
    }
    return s.total();
  }
  // The Lorentzian's tails reach every node; the Gaussian only the run.
  for (std::size_t i = 0; i < groups * AxialPeak::kLanes; i += AxialPeak::kLanes) {
    Vec d, L, LT, LG;
    load(p.phi2, i, d);
    lorentz_at(at - d, GAM, L, LT, LG);
    n.v = eL * L;
    n.vT = eL * LT;
    n.vG = eL * LG;
    n.e = L;
    s.add(p, i, n);
  }
  // The run in groups of lanes; the last group may hold fewer, its other lanes zero
  // (their nodes, beyond the run but within the padding, are computed and dropped).
  auto gauss_group = [&](std::size_t i, std::size_t used) __attribute__((always_inline)) {
    Vec d, G, GT, GG;
    load(p.phi2, i, d);
    gauss_at(at - d, rg, G, GT, GG);
    const Bits lane{0, 1, 2, 3};
    const Bits keep = (Bits)(lane < used);
    n.v = (Vec)((Bits)(eG * G) & keep);
    n.vT = (Vec)((Bits)(eG * GT) & keep);
    n.vG = (Vec)((Bits)(eG * GG) & keep);
    n.e = (Vec)((Bits)(-G) & keep);
    s.add(p, i, n);
  };
  std::size_t i = lo;
  for (; i + AxialPeak::kLanes <= hi; i += AxialPeak::kLanes) gauss_group(i, AxialPeak::kLanes);
  if (i < hi) gauss_group(i, hi - i);
  return s.total();
}

bool symmetric(double RS, double RD, int IASY) { return (RS == 0.0 && RD == 0.0) || IASY == 0; }

}  // namespace

AsymProfile fcjasym(double ETAV, double GAM, double RS, double RD, double TT, double TTP, int IASY) {
  if (symmetric(RS, RD, IASY)) {
    AsymProfile r;
    r.P = pvmix(TT, TTP, ETAV, GAM, r.DPDTP, r.DPDGAM, r.DPDETA);
    return r;
  }
  // A caller that asks point after point of one peak makes its set-up once.
  thread_local AxialPeak peak;
  axial_peak(RS, RD, TTP, GAM, peak);
  return fcjasym_at(peak, ETAV, TT);
}

AxialPeak& PeakCache::own(int k) {
  const auto at = static_cast<std::size_t>(k < 0 ? 0 : k);
  if (slot_.size() <= at) slot_.resize(at + 1, -1);
  if (slot_[at] < 0) {
    if (free_.empty()) {
      slot_[at] = static_cast<int>(peaks_.size());
      peaks_.emplace_back();
    } else {
      slot_[at] = free_.back();
      free_.pop_back();
    }
  }
  return peaks_[static_cast<std::size_t>(slot_[at])];
}

void PeakCache::release(int k) {
  if (table_ != nullptr) return;
  const auto at = static_cast<std::size_t>(k < 0 ? 0 : k);
  if (at >= slot_.size() || slot_[at] < 0) return;
  free_.push_back(slot_[at]);
  slot_[at] = -1;
}

void PeakCache::release_all() {
  if (table_ != nullptr) return;
  std::fill(slot_.begin(), slot_.end(), -1);
  free_.clear();
  for (std::size_t i = peaks_.size(); i-- > 0;) free_.push_back(static_cast<int>(i));
}

namespace {

// Every column of a set-up.
std::array<std::vector<double>*, 8> columns_of(AxialPeak& p) {
  return {&p.phi2, &p.wWG, &p.wS, &p.wD, &p.wT, &p.wWGdphT, &p.wWGddS, &p.wWGddD};
}

// The entries of each column for `count` nodes: whole groups of lanes, and one more for
// a group that starts anywhere (the Gaussian part's run).
std::size_t column_entries(int count) {
  return (static_cast<std::size_t>(count) + 2 * AxialPeak::kLanes - 1) / AxialPeak::kLanes * AxialPeak::kLanes;
}

// Room for n entries in every column, with room to spare: a refinement's first cycles
// narrow the peaks, and each set-up made again with a few more nodes would otherwise
// take new room for every column, on every thread at once from the one heap.
void column_room(AxialPeak& peak, std::size_t n) {
  for (auto* c : columns_of(peak))
    if (c->capacity() < n) c->reserve(n + n / 2);
}

}  // namespace

void reserve_axial_peak(double RS, double RD, double TTP, double GAM, AxialPeak& peak) {
  if (symmetric(RS, RD, 1)) return;
  const AxialFrame f = axial_frame(RS, RD, TTP, GAM);
  column_room(peak, column_entries(f.nearNodes + f.farNodes));
}

void make_axial_peak(double RS, double RD, double TTP, double GAM, AxialPeak& peak) {
  peak.TTP = TTP;
  peak.RS = RS;
  peak.RD = RD;
  peak.GAM = GAM;
  peak.ready = true;
  peak.count = 0;
  peak.SWG = peak.SS = peak.SD = peak.SP = 0.0;
  const auto columns = columns_of(peak);
  if (symmetric(RS, RD, 1)) {
    for (auto* c : columns) c->clear();
    return;
  }
  const AxialFrame f = axial_frame(RS, RD, TTP, GAM);
  peak.count = f.nearNodes + f.farNodes;
  const std::size_t n = column_entries(peak.count);
  column_room(peak, n);
  for (auto* c : columns) c->assign(n, 0.0);
  const std::array<double, 3> fixed{0.0, 0.0, 0.0}, infl{f.dxinflT, f.dxinflS, f.dxinflD};
  place_stretch(f, 0.0, f.xinfl, fixed, infl, f.nearNodes, true, peak, 0);
  place_stretch(f, f.xinfl, 1.0, infl, fixed, f.farNodes, false, peak, static_cast<std::size_t>(f.nearNodes));
  // Padding: weightless nodes at the last one's place, so that the Gaussian part's run
  // stays monotonic.
  for (std::size_t i = static_cast<std::size_t>(peak.count); i < n; ++i) peak.phi2[i] = peak.phi2[i - 1];
  for (int i = 0; i < peak.count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    peak.SWG += peak.wWG[at];
    peak.SS += peak.wS[at];
    peak.SD += peak.wD[at];
    peak.SP += peak.wT[at];
  }
}

int axial_node_count(double RS, double RD, double TTP, double GAM) {
  if (symmetric(RS, RD, 1)) return 0;
  const AxialFrame f = axial_frame(RS, RD, TTP, GAM);
  return f.nearNodes + f.farNodes;
}

// The two entries below are the ones made twice (VORNIK_VECTOR_CLONES): a pass calls one
// of them for every point of every peak, and a call less is a fair part of a peak of a
// dozen nodes.
VORNIK_VECTOR_CLONES AsymProfile fcjasym_at(const AxialPeak& peak, double ETAV, double TT) {
  AsymProfile r;
  if (symmetric(peak.RS, peak.RD, 1)) {
    r.P = pvmix(TT, peak.TTP, ETAV, peak.GAM, r.DPDTP, r.DPDGAM, r.DPDETA);
    return r;
  }
  const PointSums s = point_sums_of<true>(peak, ETAV, TT);
  const double SWG = peak.SWG == 0.0 ? 1.0 : peak.SWG;
  const double rW = 1.0 / SWG;
  const double SWGV = s.V;
  // Quotient rule for SWGV / SWG: the node positions and the weights move with the peak
  // and with rs, rd; the profile's own slope enters through the nodes' shifts.
  r.DPDTP = (s.PT + s.TV) * rW - SWGV * peak.SP * rW * rW;
  r.DPDGAM = s.G * rW;
  r.DPDETA = s.E * rW;
  r.DPDRS = (s.SV + s.AS) * rW - SWGV * peak.SS * rW * rW;
  r.DPDRD = (s.DV + s.AD) * rW - SWGV * peak.SD * rW * rW;
  r.P = SWGV * rW;
  return r;
}

VORNIK_VECTOR_CLONES double fcjasym_value(const AxialPeak& peak, double ETAV, double TT) {
  if (symmetric(peak.RS, peak.RD, 1)) {
    double dtp = 0.0, dgam = 0.0, deta = 0.0;
    return pvmix(TT, peak.TTP, ETAV, peak.GAM, dtp, dgam, deta);
  }
  const double SWG = peak.SWG == 0.0 ? 1.0 : peak.SWG;
  return point_sums_of<false>(peak, ETAV, TT).V * (1.0 / SWG);
}

}  // namespace pattern
