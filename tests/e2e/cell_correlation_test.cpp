// The correlation matrix of a refinement (NPRINT 2) against correlations found by
// refitting (tools/correlation_refits.py, tests/e2e/data/refine/cell_correlations.txt):
// each of two parameters held in turn, the other refitted, the two slopes giving their
// covariance. Zincite: the zero shift and a, -0.75, where the reciprocal-metric element
// a*^2 the refinement varies correlates +0.75 with the shift. Bismuth on rhombohedral
// axes: a and alpha, -0.60, where the elements a*^2 and b*c* cos alpha* correlate -0.89.
// Within 2 % beyond the rounding of the printed percentage (the refits see the
// objective's own curvature, the listing the normal matrix of its last cycle). The
// matrix keeps its layout: a header of parameter numbers in I6 after 13 columns, rows
// of the number in I5 after 8 columns and the percentages in I6.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "folders.hpp"
#include "run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::kRefineDir;

struct Expected {
  int first = 0, second = 0;
  double correlation = 0.0;
};

// The fixture's pair of each case.
std::map<std::string, Expected> fixture() {
  std::map<std::string, Expected> out;
  std::ifstream in(kRefineDir + "cell_correlations.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string name;
    Expected e;
    w >> name >> e.first >> e.second >> e.correlation;
    out[name] = e;
  }
  return out;
}

// Whether `field` is an integer right-justified in its width, as Iw writes it.
bool integer_field(const std::string& field) {
  static const std::regex i(R"( *-?\d+)");
  return std::regex_match(field, i);
}

// The printed correlations in per cent, (row, column) by parameter number; every line
// of the section is checked against its format on the way.
std::map<std::pair<int, int>, int> printed_matrix(const std::string& listing) {
  std::map<std::pair<int, int>, int> r;
  const auto head = listing.find("\n\n\n           Correlation matrix\n");
  EXPECT_NE(head, std::string::npos);
  if (head == std::string::npos) return r;
  std::istringstream in(listing.substr(head + 3));
  std::string line;
  std::getline(in, line);
  std::vector<int> columns;
  int blank = 0;
  while (std::getline(in, line)) {
    if (line.empty()) {
      ++blank;
      continue;
    }
    if (line == "1") break;  // the pattern table's first page
    if (blank == 2) {  // a block's header: 13 blanks, the parameter numbers in I6
      EXPECT_EQ(line.substr(0, 13), std::string(13, ' ')) << line;
      EXPECT_EQ((line.size() - 13) % 6, 0u) << line;
      columns.clear();
      for (std::size_t k = 13; k + 6 <= line.size(); k += 6) {
        EXPECT_TRUE(integer_field(line.substr(k, 6))) << line;
        columns.push_back(std::stoi(line.substr(k, 6)));
      }
    } else {  // a row: 8 blanks, the number in I5, the percentages in I6
      EXPECT_EQ(blank, 0) << line;
      EXPECT_EQ(line.substr(0, 8), std::string(8, ' ')) << line;
      EXPECT_EQ(line.size(), 13 + 6 * columns.size()) << line;
      EXPECT_TRUE(integer_field(line.substr(8, 5))) << line;
      const int number = std::stoi(line.substr(8, 5));
      for (std::size_t k = 0; k < columns.size() && 19 + 6 * k <= line.size(); ++k) {
        EXPECT_TRUE(integer_field(line.substr(13 + 6 * k, 6))) << line;
        r[{number, columns[k]}] = std::stoi(line.substr(13 + 6 * k, 6));
      }
    }
    blank = 0;
  }
  return r;
}

struct CorrelationCase {
  const char* name;  // the fixture's case
  const char* ins;
  const char* intensities;
};
void PrintTo(const CorrelationCase& c, std::ostream* os) { *os << c.name; }

class CellCorrelation : public ::testing::TestWithParam<CorrelationCase> {};

TEST_P(CellCorrelation, MatrixRowsOfTheCellAgreeWithRefitting) {
  const CorrelationCase& c = GetParam();
  const auto all = fixture();
  ASSERT_TRUE(all.count(c.name)) << c.name;
  const Expected& e = all.at(c.name);
  const fs::path dir = fs::temp_directory_path() / ("cell_correlation_" + std::to_string(::getpid()) + "_" + c.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string ins = test_support::read_file(kRefineDir + c.ins);
  const auto at = ins.find("NPRINT = 0");
  ASSERT_NE(at, std::string::npos);
  ins.replace(at, 10, "NPRINT = 2");
  std::ofstream(dir / "x.ins") << ins;
  const auto run = e2e::run_in_folder(dir, e2e::kDatabases, "x.ins '" + kRefineDir + c.intensities + "'");
  fs::remove_all(dir);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto r = printed_matrix(run.out);
  ASSERT_TRUE(r.count({e.first, e.second})) << e.first << " " << e.second;
  EXPECT_EQ(r.at({e.first, e.second}), r.at({e.second, e.first}));
  EXPECT_EQ(r.at({e.first, e.first}), 100);
  EXPECT_LE(std::abs(r.at({e.first, e.second}) - 100.0 * e.correlation), 2.5)
      << "printed " << r.at({e.first, e.second}) << " %, refitting " << e.correlation;
}

INSTANTIATE_TEST_SUITE_P(
    Refinements, CellCorrelation,
    ::testing::Values(CorrelationCase{"zincite", "zincite_neutron.ins", "zincite_neutron.int"},
                      CorrelationCase{"bismuth", "bismuth_neutron.ins", "bismuth_neutron.int"}),
    [](const ::testing::TestParamInfo<CorrelationCase>& c) { return std::string(c.param.name); });

}  // namespace
