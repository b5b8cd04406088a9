// What the end-to-end refinements of simulated patterns compare a fit with: the values
// of the simulation that made the pattern (its control input's parameter block), the
// numbers of the noisy pattern and of its expected counts
// (tools/add_poisson_noise.py), and the reliability factor that the noise alone gives.
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

// The parameter values of a control input's parameter block, numbered as the program
// numbers them (the values of each label in order, the label's code digits left out).
// Meant for the simulation inputs, which hold no If blocks.
inline std::map<int, double> block_values(const std::string& ins_path) {
  std::ifstream in(ins_path);
  std::map<int, double> values;
  std::string line;
  bool inside = false;
  int n = 0;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line.rfind("Parameters {", 0) == 0;
      continue;
    }
    if (line.rfind("}", 0) == 0) break;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // The label, its values, then the code digits (one per value).
    for (std::size_t k = 1; k + 1 < w.size(); ++k) values[++n] = std::atof(w[k].c_str());
  }
  return values;
}

// Every number of a text file, in order (words that are not numbers are skipped).
inline std::vector<double> file_numbers(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> v;
  std::string w;
  while (in >> w) {
    char* end = nullptr;
    const double x = std::strtod(w.c_str(), &end);
    if (end != w.c_str() && *end == '\0') v.push_back(x);
  }
  return v;
}

// Rwp (per cent) of the expected counts against the observed ones, weights 1/y: what a
// fit reaches when it reaches the noise. `counts` holds a GENERAL intensity file's
// numbers (the count of points, then 2-theta and counts of each).
inline double noise_rwp(const std::vector<double>& counts, const std::vector<double>& expected) {
  if (counts.size() != 1 + 2 * expected.size()) return std::nan("");
  double num = 0.0, den = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double y = counts[2 + 2 * i];
    num += (y - expected[i]) * (y - expected[i]) / y;
    den += y;
  }
  return 100.0 * std::sqrt(num / den);
}

}  // namespace e2e
