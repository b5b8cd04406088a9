// Axial-divergence asymmetry of the pseudo-Voigt profile: the symmetric profile
// convolved with the weight that finite source and detector widths put on the
// diffraction cone (Finger, Cox & Jephcoat, J. Appl. Cryst. 27 (1994) 892), the
// convolution done by Gauss-Legendre quadrature in the square root of the distance
// from the peak, on each side of the weight's inflection angle, with as many nodes as
// the profile's width in that variable needs. Everything here works in degrees; values
// have unit area per degree.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pattern {

// The orders GLORD[1..14] of the Gauss-Legendre rules the profile takes.
struct GaussLegendre {
  static constexpr int kOrders = 14;
  static constexpr std::array<int, kOrders + 1> GLORD{0, 6, 10, 20, 40, 60, 80, 100, 150, 200, 300, 400, 600, 800, 1000};
};

// The GLORD[k]/2 positive nodes (ascending) and weights of the rule of order GLORD[k],
// k = 1..kOrders, from the Legendre polynomials (Newton's method in double). Each order
// is computed once, at its first use: a job pays only for the orders its peaks need.
struct LegendreRule {
  std::vector<double> node, weight;  // 0-based, GLORD[k]/2 entries
};
const LegendreRule& legendre_rule_of(int k);

// Unit-area Gaussian of FWHM GAM at T - TP, with its derivatives by TP and GAM; zero
// (with zero derivatives) beyond six FWHM.
double gaupart(double T, double TP, double GAM, double& DGDTP, double& DGDG);
// Unit-area Lorentzian of FWHM GAM at T - TP, with its derivatives by TP and GAM.
double lorpart(double T, double TP, double GAM, double& DLDTP, double& DLDG);
// ETAV * Lorentzian + (1 - ETAV) * Gaussian, with the derivatives by TP, GAM and ETAV.
double pvmix(double T, double TP, double ETAV, double GAM, double& DPDTP, double& DPDGAM, double& DPDETA);

// The value of the asymmetric pseudo-Voigt at a point and its derivatives by the
// peak's position TTP, width GAM, Lorentzian fraction ETAV and asymmetry RS, RD.
struct AsymProfile {
  double P = 0.0;
  double DPDTP = 0.0, DPDGAM = 0.0, DPDETA = 0.0, DPDRS = 0.0, DPDRD = 0.0;
};

// The asymmetric pseudo-Voigt at TT of a peak at TTP (FWHM GAM, Lorentzian fraction
// ETAV, asymmetry parameters RS = source width / distance and RD = detector width /
// distance). IASY 0, or RS = RD = 0, gives the symmetric profile (pvmix) with zero
// asymmetry derivatives.
AsymProfile fcjasym(double ETAV, double GAM, double RS, double RD, double TT, double TTP, int IASY);

// The part of fcjasym that depends on the peak alone (position TTP, width GAM, RS, RD;
// IASY 1): the quadrature nodes where the profile is taken and the weight there with
// its derivatives (each times the node's quadrature weight), and the sums of the
// weights. Made once per peak, it serves every point of the peak's range. The nodes
// stand in columns (one array per quantity, 2phi descending below 90 degrees and
// ascending above), padded with weightless nodes to a whole number of kLanes, so that
// a point's sums run over many nodes at once.
struct AxialPeak {
  static constexpr int kLanes = 4;
  bool ready = false;
  double TTP = 0.0, RS = 0.0, RD = 0.0, GAM = 0.0;  // what the set-up was made for
  int count = 0;  // nodes, without the padding; 0 for the symmetric profile (RS = RD = 0)
  std::vector<double> phi2;     // 2phi of the node (degrees)
  std::vector<double> wWG;      // weight
  std::vector<double> wS, wD;   // its derivatives by RS and RD
  std::vector<double> wT;       // its derivative by TTP
  std::vector<double> wWGdphT;  // weight times d(2phi)/d(TTP)
  std::vector<double> wWGddS;   // weight times d(2phi)/d(RS), in degrees
  std::vector<double> wWGddD;   // weight times d(2phi)/d(RD), in degrees
  double SWG = 0.0, SS = 0.0, SD = 0.0, SP = 0.0;
};
// Set-ups of the peaks of the reflections a caller is working on, by reflection entry:
// held by whoever evaluates many points of the same reflections (a pass's walk, an
// integration), never shared between threads. A released entry's room serves the next.
// Lent a table of every entry's set-up (lend), it reads the table and releases nothing:
// with every set-up made beforehand, several threads may then use it at once.
class PeakCache {
 public:
  // Inline: a pass asks for every reflection at every point.
  AxialPeak& of(int k) {
    if (table_ != nullptr) return (*table_)[static_cast<std::size_t>(k < 0 ? 0 : k)];
    return own(k);
  }
  void release(int k);
  // Releases every entry, keeping the room (and the node tables) for the next ones.
  void release_all();
  // Serves the set-ups from `table` (by entry) from now on.
  void lend(std::vector<AxialPeak>& table) { table_ = &table; }

 private:
  AxialPeak& own(int k);

  std::vector<int> slot_;  // by entry; -1 none
  std::vector<AxialPeak> peaks_;
  std::vector<int> free_;
  std::vector<AxialPeak>* table_ = nullptr;
};
// Makes `peak` the set-up of (RS, RD, TTP, GAM).
void make_axial_peak(double RS, double RD, double TTP, double GAM, AxialPeak& peak);
// Takes, on the calling thread, the room make_axial_peak will need for (RS, RD, TTP,
// GAM), with its room to spare, and makes nothing: a caller that is about to make many
// set-ups on several threads for the first time takes their room first, one thread
// from the one heap (every thread taking it at once waited on the heap's lock most of
// the time, and the job's first set-ups cost many times their making).
void reserve_axial_peak(double RS, double RD, double TTP, double GAM, AxialPeak& peak);
// `peak` already is the set-up of (RS, RD, TTP, GAM), to the bit.
inline bool axial_peak_made(double RS, double RD, double TTP, double GAM, const AxialPeak& peak) {
  auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  return peak.ready && same(peak.TTP, TTP) && same(peak.RS, RS) && same(peak.RD, RD) && same(peak.GAM, GAM);
}
// The same, unless `peak` already is that set-up (the same bits). Inline: a pass asks at
// every point of every peak, and the set-up is almost always made.
inline void axial_peak(double RS, double RD, double TTP, double GAM, AxialPeak& peak) {
  if (!axial_peak_made(RS, RD, TTP, GAM, peak)) make_axial_peak(RS, RD, TTP, GAM, peak);
}
// The number of nodes axial_peak makes for (RS, RD, TTP, GAM), without making them: 0
// for the symmetric profile. The work of a point of the peak grows with it.
int axial_node_count(double RS, double RD, double TTP, double GAM);
// fcjasym(ETAV, peak.GAM, RS, RD, TT, TTP, 1) from the peak's set-up: the same bits.
AsymProfile fcjasym_at(const AxialPeak& peak, double ETAV, double TT);
// Its value alone, without the derivative sums: the same bits as fcjasym_at's value.
double fcjasym_value(const AxialPeak& peak, double ETAV, double TT);

}  // namespace pattern
