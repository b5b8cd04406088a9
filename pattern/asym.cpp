#include "pattern/asym.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <utility>

namespace pattern {

namespace {

constexpr double kDeg = 57.29578;       // degrees per radian
constexpr double kRad = 1.0 / kDeg;     // radians per degree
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

const GaussLegendre& gauss_legendre() {
  static const GaussLegendre tables = [] {
    GaussLegendre g;
    const int total = g.GLOFF[GaussLegendre::kOrders] + g.GLORD[GaussLegendre::kOrders] / 2;
    g.GLNODE.assign(total + 1, 0.0);
    g.GLWGHT.assign(total + 1, 0.0);
    for (int k = 1; k <= GaussLegendre::kOrders; ++k) {
      const LegendreRule& r = legendre_rule_of(k);
      std::copy(r.node.begin(), r.node.end(), g.GLNODE.begin() + g.GLOFF[k] + 1);
      std::copy(r.weight.begin(), r.weight.end(), g.GLWGHT.begin() + g.GLOFF[k] + 1);
    }
    return g;
  }();
  return tables;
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

// What the weight function needs of one peak before its nodes: the contributing range
// and the slopes of its lower end.
struct AxialFrame {
  double TTP, RS, RD;
  double cosP, sinP, APB, tinfl, tmin, dmin, dminT;
  int half;
  const double* node;
  const double* wght;
};

AxialFrame axial_frame(double RS, double RD, double TTP) {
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
  if (RS == 0.0 || RD == 0.0) {
    f.tinfl = TTP;
  } else {
    const double A = cosP * std::sqrt(AMB * AMB + 1.0);
    f.tinfl = (std::abs(A) > 1.0 ? std::acos(cosP) : std::acos(A)) * kDeg;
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

  // 400 nodes per degree of extent, from the orders available, and never fewer than
  // 10: the weight function changes form at the inflection angle, which 3 nodes do not
  // follow. Above 90 degrees the smallest contributing angle lies above the peak: the
  // extent is its size either way.
  const long K = static_cast<long>(400.0 * std::abs(TTP - f.tmin));
  int ko = GaussLegendre::kOrders;
  for (int k = 2; k < GaussLegendre::kOrders; ++k) {
    if (K <= GaussLegendre::GLORD[k]) {
      ko = k;
      break;
    }
  }
  const LegendreRule& rule = legendre_rule_of(ko);
  f.half = GaussLegendre::GLORD[ko] / 2;
  f.node = rule.node.data();
  f.wght = rule.weight.data();
  return f;
}

// Node i of the weight function of a peak: where it takes the profile and the weight
// there with its derivatives, the quadrature weight folded in.
AxialNode axial_node(const AxialFrame& f, int i) {
  const double cosP = f.cosP, sinP = f.sinP, APB = f.APB, TTP = f.TTP;
  const double absCosP = std::abs(cosP);
  const double sgnCosP = cosP < 0.0 ? -1.0 : 1.0;
  const double dcosP = -sinP * kRad;  // d(cos P) by the peak position in degrees
  const double cosP2 = cosP * cosP;
  const double span = TTP - f.tmin;
  const double reach = std::abs(f.tinfl - f.tmin);
  const bool mIsRS = f.RD >= f.RS;
  const double m2 = 2.0 * (mIsRS ? f.RS : f.RD);

  // The weight grows as 1 / sqrt(2phi' - 2phi) towards the peak, which a polynomial
  // rule does not integrate well. With 2phi = 2phi' - (2phi' - 2phi_min) x**2 the
  // integrand becomes smooth: the nodes gather at the peak and each weight takes the
  // factor x of d(2phi) (the constant factor cancels in the normalised profile).
  const double x = f.node[i];
  const double w = f.wght[i] * x;
  const double phi2 = TTP - span * x * x;
  const double dd = x * x * f.dmin;  // d(2phi)/d(rs + rd) at the node
  // d(2phi)/d(2phi') at the node, in degrees per degree and in radians per degree.
  const double dphT = 1.0 - x * x * (1.0 - f.dminT);
  const double dphTr = dphT * kRad;
  double c = std::cos(phi2 * kRad);
  const double s2 = std::sin(phi2 * kRad);
  if (std::abs(c) < 1.0e-15) c = 1.0e-15;
  const double sec = 1.0 / c;
  const double t = s2 * sec;
  const double r = c * c - cosP2;
  double W = 0.0, dW = 0.0, dWT = 0.0;
  if (r > 0.0) {
    const double sr = std::sqrt(r);
    W = absCosP / sr;
    // d(|cos P| / sqrt(cos^2 2phi - cos^2 P)) by APB through 2phi: the modulus
    // belongs to the derivative as it does to W.
    dW = c * absCosP * s2 * dd / (sr * r);
    // By the peak position: through 2phi and through cos P, where
    // d(|cos P| / sqrt(r)) / d(cos P) = sign(cos P) cos^2 2phi / r**1.5.
    dWT = (c * absCosP * s2 * dphTr + sgnCosP * c * c * dcosP) / (sr * r);
  }
  double WG = 0.0, dWGdRS = 0.0, dWGdRD = 0.0, dWGdT = 0.0;
  if (std::abs(phi2 - f.tmin) <= reach) {
    WG = (APB * W - 1.0) * sec;
    dWGdRS = dWGdRD = (APB * dW + W - dd * t + APB * W * t * dd) * sec;
    dWGdT = (APB * dWT + (APB * W - 1.0) * t * dphTr) * sec;
  } else {
    WG = m2 * W * sec;
    const double base = m2 * sec * (dW + W * t * dd);
    dWGdRS = dWGdRD = base;
    (mIsRS ? dWGdRS : dWGdRD) += 2.0 * W * sec;
    dWGdT = m2 * sec * (dWT + W * t * dphTr);
  }
  return {phi2, dphT, dd, w * WG, w * dWGdRS, w * dWGdRD, w * dWGdT};
}

// The sums over the nodes that depend on the point.
struct PointSums {
  double SWGV = 0, SSV = 0, SDV = 0, ST = 0, SG = 0, SE = 0, SA = 0, SPV = 0;
};

inline void add_node(PointSums& s, const AxialNode& n, double TT, double TTP, double GAM, double ETAV) {
  // The symmetric profile taken at TT - 2phi.
  const double xp = TTP + TT - n.phi2;
  double dgt = 0.0, dgg = 0.0, dlt = 0.0, dlg = 0.0;
  const double G = gaupart(xp, TTP, GAM, dgt, dgg);
  const double L = lorpart(xp, TTP, GAM, dlt, dlg);
  const double V = ETAV * L + (1.0 - ETAV) * G;
  const double dVdT = ETAV * dlt + (1.0 - ETAV) * dgt;
  const double dVdG = ETAV * dlg + (1.0 - ETAV) * dgg;
  s.SWGV += n.wWG * V;
  s.SSV += n.wS * V;
  s.SDV += n.wD * V;
  s.ST += n.wWG * dVdT * n.dphT;  // the profile is taken at TT - 2phi, which moves by dphT
  s.SPV += n.wT * V;
  s.SG += n.wWG * dVdG;
  s.SE += n.wWG * (L - G);
  s.SA += n.wWG * dVdT * n.dd * kDeg;
}

// The profile and its derivatives from the point sums and the weight sums.
double finish(const PointSums& s, double SWG, double SS, double SD, double SP, double& DPDTP, double& DPDGAM,
              double& DPDETA, double& DPDRS, double& DPDRD) {
  if (SWG == 0.0) SWG = 1.0;
  const double rW = 1.0 / SWG;
  const double P = s.SWGV * rW;
  // Quotient rule as for rs and rd: the node positions and the weights move with the peak.
  DPDTP = (s.ST + s.SPV) * rW - s.SWGV * SP * rW * rW;
  DPDGAM = s.SG * rW;
  DPDETA = s.SE * rW;
  // Quotient rule for SWGV / SWG; SA already holds dV/dAPB through the node shift.
  DPDRS = (s.SSV + s.SA) * rW - s.SWGV * SS * rW * rW;
  DPDRD = (s.SDV + s.SA) * rW - s.SWGV * SD * rW * rW;
  return P;
}

bool symmetric(double RS, double RD, int IASY) { return (RS == 0.0 && RD == 0.0) || IASY == 0; }

}  // namespace

double fcjasym(double ETAV, double GAM, double RS, double RD, double TT, double TTP, double& DPDTP,
               double& DPDGAM, double& DPDETA, double& DPDRS, double& DPDRD, int IASY) {
  if (symmetric(RS, RD, IASY)) {
    DPDRS = 0.0;
    DPDRD = 0.0;
    return pvmix(TT, TTP, ETAV, GAM, DPDTP, DPDGAM, DPDETA);
  }
  const AxialFrame f = axial_frame(RS, RD, TTP);
  double SWG = 0, SS = 0, SD = 0, SP = 0;
  PointSums s;
  for (int i = 0; i < f.half; ++i) {
    const AxialNode n = axial_node(f, i);
    SWG += n.wWG;
    SS += n.wS;
    SD += n.wD;
    SP += n.wT;
    add_node(s, n, TT, TTP, GAM, ETAV);
  }
  return finish(s, SWG, SS, SD, SP, DPDTP, DPDGAM, DPDETA, DPDRS, DPDRD);
}

AxialPeak& PeakCache::of(int k) {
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
  const auto at = static_cast<std::size_t>(k < 0 ? 0 : k);
  if (at >= slot_.size() || slot_[at] < 0) return;
  free_.push_back(slot_[at]);
  slot_[at] = -1;
}

void PeakCache::release_all() {
  std::fill(slot_.begin(), slot_.end(), -1);
  free_.clear();
  for (std::size_t i = peaks_.size(); i-- > 0;) free_.push_back(static_cast<int>(i));
}

void axial_peak(double RS, double RD, double TTP, AxialPeak& peak) {
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  if (peak.ready && same(peak.TTP, TTP) && same(peak.RS, RS) && same(peak.RD, RD)) return;
  peak.TTP = TTP;
  peak.RS = RS;
  peak.RD = RD;
  peak.ready = true;
  peak.nodes.clear();
  peak.SWG = peak.SS = peak.SD = peak.SP = 0.0;
  if (symmetric(RS, RD, 1)) return;
  const AxialFrame f = axial_frame(RS, RD, TTP);
  peak.nodes.resize(static_cast<std::size_t>(f.half));
  for (int i = 0; i < f.half; ++i) {
    const AxialNode n = axial_node(f, i);
    peak.nodes[static_cast<std::size_t>(i)] = n;
    peak.SWG += n.wWG;
    peak.SS += n.wS;
    peak.SD += n.wD;
    peak.SP += n.wT;
  }
}

int axial_node_count(double RS, double RD, double TTP) {
  return symmetric(RS, RD, 1) ? 0 : axial_frame(RS, RD, TTP).half;
}

double fcjasym_at(const AxialPeak& peak, double ETAV, double GAM, double TT, double& DPDTP, double& DPDGAM,
                  double& DPDETA, double& DPDRS, double& DPDRD) {
  if (symmetric(peak.RS, peak.RD, 1)) {
    DPDRS = 0.0;
    DPDRD = 0.0;
    return pvmix(TT, peak.TTP, ETAV, GAM, DPDTP, DPDGAM, DPDETA);
  }
  PointSums s;
  for (const AxialNode& n : peak.nodes) add_node(s, n, TT, peak.TTP, GAM, ETAV);
  return finish(s, peak.SWG, peak.SS, peak.SD, peak.SP, DPDTP, DPDGAM, DPDETA, DPDRS, DPDRD);
}

}  // namespace pattern
