// The pattern beside main's point arrays: its 2-theta range and step, the excluded
// regions, the background point table, the per-point tables of the pattern model, and
// the copy of the per-point arrays that the objective function restores at each call.
// Also the values main reads for its result files and the quantitative analysis.
//
// Point i = 1..NSTEP, region j = 1..NEXREG, background point n = 1..NBP, relaxed
// reflection m = 1..NRLX, pure species s and phase p are all 1-based (slot 0 unused).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "shared/phases.hpp"
#include "shared/species.hpp"
#include "shared/vec1.hpp"

namespace shared {

class Model;

inline constexpr int kMaxPoints = 80000;
inline constexpr int kMaxSimPoints = 79998;   // a simulated range is spread over at most this
inline constexpr int kMaxExcluded = 50;       // region slots; 49 regions are accepted
inline constexpr int kMaxBackgroundPoints = 100;  // table slots; 99 points are accepted

struct PatternData {
  template <class T>
  using PerPoint = Vec1<T>;

  double TTMIN = 0.0;   // lowest and highest 2-theta of the pattern, radians
  double TTMAX = 0.0;
  double DSTEP = 0.0;   // step width, radians
  // First eight characters of line 1 of the intensity file: its layout keyword, which
  // the integration over overlap regions reads again ("OVLP" or a "$" in column 8).
  std::string INTFMT = std::string(8, ' ');
  double BKGSCL = 0.0;  // maps [TTMIN, TTMAX] onto [-1, 1]: (2-theta + BKGOFF) * BKGSCL
  double BKGOFF = 0.0;

  // Relaxed reflections' own 2-theta ranges (NCUT 1), radians: RLXRNG[m] = {lower, upper}.
  std::array<std::array<double, 2>, kMaxRelaxed + 1> RLXRNG{};

  // Excluded regions, degrees as read: EXREG[j] = {lower, upper}.
  int NEXREG = 0;
  std::array<std::array<double, 2>, kMaxExcluded + 1> EXREG{};
  // Lowest and highest 2-theta (degrees) of the intensity file's points, those in the
  // excluded regions included: what a region is judged against.
  std::array<double, 2> data_range{};

  // Background point table (NBKGD 1): 2-theta (degrees as read, radians once smint has
  // run) and background (smoothing points replaced by their values by smint).
  int NBP = 0;
  std::array<double, kMaxBackgroundPoints + 1> TB{};
  std::array<double, kMaxBackgroundPoints + 1> BB{};

  // Plot options; PLTOPT[27] is the marker option (MARKOP).
  std::array<int, 27 + 1> PLTOPT{};

  // Per-point tables of the pattern model, grown with the pattern (hold_points). They
  // start with point 1: WEIGHT(1) = 0 tells that the weights are 1/yobs.
  PerPoint<double> WEIGHT = PerPoint<double>(2, 0.0);
  PerPoint<double> BKG = PerPoint<double>(2, 0.0);
  PerPoint<double> BKGF = PerPoint<double>(2, 0.0);
  PerPoint<double> BKGX = PerPoint<double>(2, 0.0);
  PerPoint<double> ABSFAC = PerPoint<double>(2, 1.0);
  PerPoint<double> WIDFAC = PerPoint<double>(2, 1.0);
  PerPoint<double> SRFAC = PerPoint<double>(2, 1.0);

  // Makes room for points 1..n (new points 0, the correction factors 1); never shrinks.
  void hold(int n);
};

// The per-point record written once when NBKGD is 1, held in memory: for each point
// XOBS, YOBS, WEIGHT (left out when WEIGHT(1) is 0), BKG, BKGX, ABSFAC, WIDFAC, SRFAC.
struct PointRecord {
  bool written = false;
  int nstep = 0;
  int per_point = 0;  // 8, or 7 without the weights
  std::vector<double> values;
};

// Writes the record from the per-point tables and main's arrays (x, y: points 1..nstep).
void write_point_record(shared::Model& m, const std::vector<double>& x, const std::vector<double>& y, int nstep);
// Restores the arrays from the record, the layout chosen by the current WEIGHT(1) as it
// was when writing; false when no record has been written.
bool read_point_record(shared::Model& m, std::vector<double>& x, std::vector<double>& y);

// The number of points of a range covered with a given step: the integer part of
// range/step plus 1, the quotient taken with a relative tolerance of 1e-6 so that
// decimal steps that divide the range exactly give their count in binary arithmetic.
// Returns a negative value when the count would not fit in an int.
long long count_points(double range, double step);

// What main reads for its result files and the quantitative analysis.
struct OutputData {
  // Fourier file header.
  std::array<int, 3 + 1> NFPX{};
  double TSCAT = 0.0;
  // Maximum-entropy file.
  std::string TITMEM = std::string(70, ' ');
  std::array<int, 8 + 1> MEED{};  // MEED[1], MEED[4..8] are read
  double EPSD = 0.0;
  double TSCAT1 = 0.0;
  double TSCAT2 = 0.0;
  // Quantitative analysis: mass attenuation coefficient of each pure species (cm**2/g)
  // and effective particle radius of each phase.
  std::array<double, kMaxSpecies + 1> XMU{};
  std::array<double, kMaxPhases + 1> EFFRAD{};
};

}  // namespace shared
