// Reading the results of a refinement back from VORNIK's listing: the final parameter
// table and the last reliability-factor line.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace e2e {

// The rows of the final parameter table: number -> (value, standard deviation); rows of
// parameters that were not refined have no standard deviation (-1).
inline std::map<int, std::pair<double, double>> final_table(const std::string& listing) {
  std::map<int, std::pair<double, double>> rows;
  const auto head = listing.find("*** R factors, final parameters, and their estimated standard deviations ***");
  if (head == std::string::npos) return rows;
  std::istringstream in(listing.substr(head));
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("            No.        A            SIGMA", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.empty()) break;
    std::istringstream f(line);
    int i = 0;
    double a = 0.0, s = -1.0;
    if (!(f >> i >> a)) break;
    const std::string rest = line.substr(std::min<std::size_t>(line.size(), 31), 15);
    std::istringstream g(rest);
    if (!(g >> s)) s = -1.0;
    rows[i] = {a, s};
  }
  return rows;
}

// The value of "NAME =" on the last reliability-factor line of the listing.
inline double last_factor(const std::string& listing, const std::string& name) {
  const auto p = listing.rfind(name + " =");
  if (p == std::string::npos) return std::nan("");
  return std::atof(listing.c_str() + p + name.size() + 2);
}

}  // namespace e2e
