// Texts of the end-to-end jobs and their listings that several tests look for.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace e2e {

// The refinement records of the least-squares fixtures.
inline const std::string kLeastSquares = "0 0\n0 30 0.00001 2 0 0.0 0.0\n";
inline const std::string kFinalHeading =
    "*** R factors, final parameters, and their estimated standard deviations ***";

// The objective ("OF =") of the final report; NaN when the listing has none.
inline double final_objective(const std::string& listing) {
  const auto head = listing.find(kFinalHeading);
  if (head == std::string::npos) return std::nan("");
  const auto p = listing.find("OF =", head);
  return p == std::string::npos ? std::nan("") : std::atof(listing.c_str() + p + 4);
}

// The objective of the calculation from the initial parameters; NaN when the listing
// has none.
inline double starting_objective(const std::string& listing) {
  const auto head = listing.find("Calculation from initial parameters");
  if (head == std::string::npos) return std::nan("");
  const auto p = listing.find("OF =", head);
  return p == std::string::npos ? std::nan("") : std::atof(listing.c_str() + p + 4);
}

// The end of a listing, enough to show why a run failed.
inline std::string tail_of(const std::string& out) { return out.substr(out.size() > 3000 ? out.size() - 3000 : 0); }

// `text` with the first `from` replaced by `to` (a failure when there is none).
inline std::string edited(const std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

}  // namespace e2e
