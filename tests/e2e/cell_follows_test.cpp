// A cell length given code 0 holds its reciprocal element (a*²), not itself: where the
// refined angles enter the length too (a cell on rhombohedral axes, a monoclinic cell),
// the length moves during the fit and carries the s.u. of that motion in the final
// table, the cell report and the CIF. Where nothing refined enters it, it stays put and
// prints as fixed. The truth is a finite difference of the length as a function of the
// refined angle at a fixed reciprocal length: with one refined cell variable, s(a) =
// |da/dalpha| s(alpha).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "final_table.hpp"
#include "folders.hpp"
#include "tests/e2e/run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The rhombohedral length a at the angle alpha (degrees) for the reciprocal length a*.
double rhombohedral_a(double astar, double alpha) {
  const double c = std::cos(alpha * kDeg);
  return std::sin(alpha * kDeg) / (astar * std::sqrt(1.0 - 3.0 * c * c + 2.0 * c * c * c));
}

// The number of the final table's row named `name` ("Lattice parameter, a"), 0 if none.
int row_named(const std::string& listing, const std::string& name) {
  const auto head = listing.find("*** R factors, final parameters");
  for (auto at = listing.find(name + "\n", head); head != std::string::npos && at != std::string::npos;
       at = listing.find(name + "\n", at + 1)) {
    const auto begin = listing.rfind('\n', at) + 1;
    return std::atoi(listing.c_str() + begin);
  }
  return 0;
}

// The s.u. line under the cell report of the phase: the field of each constant.
std::string cell_su_line(const std::string& listing) {
  const auto head = listing.rfind("Lattice parameters (Angstrom or degree) and unit-cell volume");
  if (head == std::string::npos) return "";
  std::size_t at = head;
  for (int i = 0; i < 4 && at != std::string::npos; ++i) at = listing.find('\n', at + 1);
  if (at == std::string::npos) return "";
  return listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
}

// The field of a in that line (columns 11 to 20), without its blanks.
std::string a_field(const std::string& su) {
  const std::string f = su.substr(10, 11);
  const auto b = f.find_first_not_of(' ');
  return b == std::string::npos ? "" : f.substr(b, f.find_last_not_of(' ') - b + 1);
}

class CellFollows : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vornik_cell_follows_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The job `ins` with its CELLQ codes replaced, run on `data`.
  e2e::FolderRun run(const std::string& ins, const std::string& data, const std::string& codes_from,
                     const std::string& codes_to) {
    std::string text = read_file(e2e::kRefineDir + ins);
    const auto cell = text.find("\nCELLQ");
    const auto at = text.find(codes_from, cell);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, codes_from.size(), codes_to);
    std::ofstream(dir_ / "job.ins") << text;
    return e2e::run_in_folder(dir_, e2e::kDatabases, "job.ins '" + e2e::kRefineDir + data + "'");
  }
  fs::path dir_;
};

TEST_F(CellFollows, ARhombohedralLengthWithCodeZeroMovesWithAlphaAndCarriesItsSu) {
  // Bismuth on rhombohedral axes: a given code 0, alpha refined.
  const auto job = run("bismuth_neutron.ins", "bismuth_neutron.int", "1001000", "0001000");
  ASSERT_EQ(job.status, 0) << job.err;
  const auto table = e2e::final_table(job.out);
  const int a_no = row_named(job.out, "Lattice parameter, a");
  ASSERT_GT(a_no, 0);
  ASSERT_EQ(row_named(job.out, "Lattice parameter, alpha"), a_no + 3);
  const auto [a, sa] = table.at(a_no);
  const auto [alpha, salpha] = table.at(a_no + 3);
  ASSERT_GT(salpha, 0.0);
  // The length moved from its start with alpha, a* fixed at its start value.
  const double astar = rhombohedral_a(1.0, 57.25) / 4.7440;
  EXPECT_NEAR(a, rhombohedral_a(astar, alpha), 1e-5);
  EXPECT_GT(std::abs(a - 4.7440), 1e-4);
  const double h = 1e-4;
  const double slope = (rhombohedral_a(astar, alpha + h) - rhombohedral_a(astar, alpha - h)) / (2.0 * h);
  EXPECT_NEAR(sa, std::abs(slope) * salpha, 2e-3 * std::abs(slope) * salpha) << "a = " << a << ", alpha = " << alpha;
  // The cell report gives a its s.u. (b and c follow a and show "-", as a tied b does).
  const std::string su = cell_su_line(job.out);
  ASSERT_GE(su.size(), 50U) << job.out;
  EXPECT_NE(a_field(su).find_first_of("123456789"), std::string::npos) << su;
  // The CIF gives a (and b, c, which follow it) that s.u.
  std::ofstream(dir_ / "job.lst") << job.out;
  const std::string cmd = "cd '" + dir_.string() + "' && DATABASE='" + e2e::kDatabases.string() + "' '" +
                          VORNIK_BIN_DIR + "/tarsino' job.lst >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string cif = read_file(dir_ / "job.cif");
  const auto at = cif.find("_cell_length_a");
  ASSERT_NE(at, std::string::npos);
  const std::string line = cif.substr(at, cif.find('\n', at) - at);
  EXPECT_NE(line.find('('), std::string::npos) << line;
}

TEST_F(CellFollows, ALengthThatNothingRefinedEntersStaysFixed) {
  // Forsterite (orthorhombic): a given code 0, b and c refined: a keeps its value and
  // shows no s.u.
  const auto job = run("forsterite_rietveld.ins", "forsterite_xray.int", "1110000", "0110000");
  ASSERT_EQ(job.status, 0) << job.err;
  const auto table = e2e::final_table(job.out);
  const int a_no = row_named(job.out, "Lattice parameter, a");
  ASSERT_TRUE(table.count(a_no));
  EXPECT_EQ(table.at(a_no).first, 10.184);
  EXPECT_LT(table.at(a_no).second, 0.0) << "a has an s.u.";
  const std::string su = cell_su_line(job.out);
  ASSERT_GE(su.size(), 50U);
  EXPECT_EQ(a_field(su), "-") << su;
}

}  // namespace
