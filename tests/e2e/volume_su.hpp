// The standard uncertainty of the cell volume that numpy propagates through the
// covariance of the refined cell lengths of the end-to-end refinements
// (tools/check_volume_su.py, fixture tests/e2e/data/refine/cell_volume_su.txt), and the
// one the listing prints under V.
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace e2e {

struct VolumeSu {
  double covariance = 0.0;   // through the full covariance of the refined lengths
  double independent = 0.0;  // as if the lengths were uncorrelated
};

// The rows "case key covariance independent" of a fixture under tests/e2e/data/refine/
// written by a numpy script: (case, key) -> the two s.u.s.
inline std::map<std::pair<std::string, std::string>, VolumeSu> su_fixture(const std::string& name) {
  std::map<std::pair<std::string, std::string>, VolumeSu> out;
  std::ifstream in(std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/" + name);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string c, key;
    VolumeSu v;
    if (f >> c >> key >> v.covariance >> v.independent) out[{c, key}] = v;
  }
  return out;
}

// (case, phase) -> the two s.u.s of the cell volume.
inline std::map<std::pair<std::string, std::string>, VolumeSu> volume_su_fixture() {
  return su_fixture("cell_volume_su.txt");
}

// The s.u. printed under V (columns 72-83) in the last lattice report of `phase`; NaN
// when there is none.
inline double listed_volume_su(const std::string& listing, const std::string& phase) {
  const auto p =
      listing.rfind("Lattice parameters (Angstrom or degree) and unit-cell volume (Angstrom**3) in " + phase);
  if (p == std::string::npos) return std::nan("");
  const auto head = listing.find("alpha     beta      gamma        V", p);
  if (head == std::string::npos) return std::nan("");
  const auto values = listing.find('\n', head) + 1;
  const auto su = listing.find('\n', values) + 1;
  const auto end = listing.find('\n', su);
  const std::string line = listing.substr(su, end - su);
  if (line.size() < 83) return std::nan("");
  return std::atof(line.substr(71, 12).c_str());
}

// Whether a printed s.u. (four decimals) agrees with numpy's within 2 %, beyond the
// half unit of its last digit.
inline bool agrees_within_two_percent(double printed, double expected) {
  return std::abs(printed - expected) <= 0.02 * expected + 0.00005;
}

}  // namespace e2e
