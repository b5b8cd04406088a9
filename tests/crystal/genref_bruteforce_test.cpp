// The generator against a brute-force enumeration: for every group of the table,
// exactly one reflection per set of equivalents inside the d range, none absent, each
// with the size of its set as multiplicity.
#include <gtest/gtest.h>

#include <filesystem>

#include "genref_support.hpp"
#include "xtal_support.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using genref_test::GroupSpec;

// Classes that are not named keep code 0, meaning no condition. The class is used directly as the
// index, so it must lie in 1 to 14.
std::array<int, 15> codes(std::initializer_list<std::pair<int, int>> class_code) {
  std::array<int, 15> c{};
  for (auto [cls, code] : class_code) c[static_cast<std::size_t>(cls)] = code;
  return c;
}

// The order matters: groups() takes the first twelve (identity, three twofold and eight threefold
// rotations) as the operations of the m-3 groups. The last twelve add the fourfold and diagonal
// twofold rotations. The inversion comes from ncentr, which brings the 24 to 48.
const std::vector<std::string> kCubicRotations = {
    "x,y,z",  "-x,-y,z", "-x,y,-z", "x,-y,-z", "z,x,y",  "z,-x,-y", "-z,-x,y", "-z,x,-y",
    "y,z,x",  "-y,z,-x", "y,-z,-x", "-y,-z,x", "y,x,-z", "-y,-x,-z", "y,-x,z", "-y,x,z",
    "x,z,-y", "-x,z,y",  "-x,-z,-y", "x,-z,y", "z,y,-x", "z,-y,x",  "-z,y,x", "-z,-y,-x"};
// Only the twelve proper rotations are listed; ncentr = 1 supplies the other half of the 24.
const std::vector<std::string> kHexagonal6mmm = {"x,y,z",     "-y,x-y,z", "-x+y,-x,z", "-x,-y,z",  "y,-x+y,z",  "x-y,x,z",
                                                 "y,x,-z",    "x-y,-y,-z", "-x,-x+y,-z", "-y,-x,-z", "-x+y,y,-z", "x,x-y,-z"};

std::vector<GroupSpec> groups() {
  using genref_test::generic_cell;
  const std::vector<std::string> first12(kCubicRotations.begin(), kCubicRotations.begin() + 12);
  // Each entry gives its absences twice: the condition codes drive the generator, while the
  // translations in the operations and the centring list drive the brute force. The two must
  // describe the same setting. In P21/c, for example, -x,y+1/2,-z+1/2 leaves (0,1,0) unchanged
  // with phase 1/2, so the brute force drops it and the codes must too. Entries with Laue class 8
  // or 10 leave class 7 at zero because place_group sets it itself.
  return {
      {"P-1 oblique", 2, 1, 1, "P-1", {"x,y,z"}, codes({}), {}, generic_cell(1)},
      {"P-1 strongly oblique", 2, 1, 1, "P-1", {"x,y,z"}, codes({}), {}, {4.0, 9.0, 5.5, 62.0, 118.0, 71.0}},
      {"P2/m unique c oblique", 10, 4, 1, "P2/m", {"x,y,z", "-x,-y,z"}, codes({}), {}, generic_cell(4)},
      {"P21/c unique b", 14, 3, 1, "P21/c", {"x,y,z", "-x,y+1/2,-z+1/2"}, codes({{2, 2}, {5, 3}}), {}, generic_cell(3)},
      {"P1121/b unique c", 14, 4, 1, "P1121/b", {"x,y,z", "-x,-y+1/2,z+1/2"}, codes({{1, 3}, {6, 2}}), {},
       generic_cell(4)},
      {"P21/b11 unique a", 14, 2, 1, "P21/b11", {"x,y,z", "x+1/2,-y+1/2,-z"}, codes({{4, 1}, {3, 2}}), {},
       generic_cell(2)},
      {"P211 unique a", 3, 2, 0, "P211", {"x,y,z", "x,-y,-z"}, codes({}), {}, generic_cell(2)},
      {"C2/c unique b", 15, 3, 1, "C2/c", {"x,y,z", "-x,y,-z+1/2"}, codes({{7, 6}, {5, 28}}),
       genref_test::centring_of(6), generic_cell(3)},
      {"Pnma", 62, 5, 1, "Pnma", {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z", "x+1/2,-y+1/2,-z+1/2"},
       codes({{3, 4}, {6, 1}}), {}, generic_cell(5)},
      {"P4/m", 83, 6, 1, "P4/m", {"x,y,z", "-x,-y,z", "-y,x,z", "y,-x,z"}, codes({}), {}, generic_cell(6)},
      {"I41/a origin 2", 88, 6, 1, "I41/a",
       {"x,y,z", "-x+1/2,-y,z+1/2", "-y+3/4,x+1/4,z+1/4", "y+3/4,-x+3/4,z+3/4"},
       codes({{7, 13}, {6, 26}, {1, 19}}), genref_test::centring_of(13), generic_cell(6)},
      {"P42/mnm", 136, 7, 1, "P42/mnm",
       {"x,y,z", "-x,-y,z", "-y+1/2,x+1/2,z+1/2", "y+1/2,-x+1/2,z+1/2", "-x+1/2,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z+1/2",
        "y,x,-z", "-y,-x,-z"},
       codes({{3, 4}, {5, 5}, {1, 3}, {4, 1}, {2, 2}}), {}, generic_cell(7)},
      {"P-3", 147, 9, 1, "P-3", {"x,y,z", "-y,x-y,z", "-x+y,-x,z"}, codes({}), {}, generic_cell(9)},
      {"P-3m1", 164, 11, 1, "P-3m1", {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "x-y,-y,-z", "-x,-x+y,-z", "y,x,-z"}, codes({}),
       {}, generic_cell(11)},
      {"P-31m", 162, 11, 1, "P-31m", {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "-y,-x,-z", "-x+y,y,-z", "x,x-y,-z"}, codes({}),
       {}, generic_cell(11)},
      {"P3121", 152, 11, 0, "P3121",
       {"x,y,z", "-y,x-y,z+1/3", "-x+y,-x,z+2/3", "y,x,-z", "x-y,-y,-z+2/3", "-x,-x+y,-z+1/3"}, codes({{1, 18}}), {},
       generic_cell(11)},
      {"R-3 hexagonal axes", 148, 9, 1, "R-3", {"x,y,z", "-y,x-y,z", "-x+y,-x,z"}, codes({{7, 14}}),
       genref_test::centring_of(14), generic_cell(9)},
      {"R-3m hexagonal axes", 166, 11, 1, "R-3m", {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "y,x,-z", "x-y,-y,-z", "-x,-x+y,-z"},
       codes({{7, 14}}), genref_test::centring_of(14), generic_cell(11)},
      {"R3 rhombohedral axes", 146, 8, 0, "R3", {"x,y,z", "z,x,y", "y,z,x"}, codes({}), {}, generic_cell(8)},
      {"R-3 rhombohedral axes", 148, 8, 1, "R-3", {"x,y,z", "z,x,y", "y,z,x"}, codes({}), {}, generic_cell(8)},
      {"R-3m rhombohedral axes", 166, 10, 1, "R-3m", {"x,y,z", "z,x,y", "y,z,x", "-z,-y,-x", "-y,-x,-z", "-x,-z,-y"},
       codes({}), {}, generic_cell(10)},
      {"R-3c rhombohedral axes", 167, 10, 1, "R-3c",
       {"x,y,z", "z,x,y", "y,z,x", "-z+1/2,-y+1/2,-x+1/2", "-y+1/2,-x+1/2,-z+1/2", "-x+1/2,-z+1/2,-y+1/2"},
       codes({{10, 3}, {12, 1}, {13, 2}, {14, 1}}), {}, generic_cell(10)},
      {"P6/m", 175, 12, 1, "P6/m", {"x,y,z", "x-y,x,z", "-y,x-y,z", "-x,-y,z", "-x+y,-x,z", "y,-x+y,z"}, codes({}), {},
       generic_cell(12)},
      {"P63/mmc", 194, 13, 1, "P63/mmc",
       {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "-x,-y,z+1/2", "y,-x+y,z+1/2", "x-y,x,z+1/2", "y,x,-z", "x-y,-y,-z",
        "-x,-x+y,-z", "-y,-x,-z+1/2", "-x+y,y,-z+1/2", "x,x-y,-z+1/2"},
       codes({{10, 3}, {1, 3}}), {}, generic_cell(13)},
      {"P6/mmm", 191, 13, 1, "P6/mmm", kHexagonal6mmm, codes({}), {}, generic_cell(13)},
      {"Pm-3", 200, 14, 1, "Pm-3", first12, codes({}), {}, generic_cell(14)},
      {"Pa-3", 205, 14, 1, "Pa-3",
       {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z", "z,x,y", "z+1/2,-x+1/2,-y",
        "-z+1/2,-x,y+1/2", "-z,x+1/2,-y+1/2", "y,z,x", "-y,z+1/2,-x+1/2", "y+1/2,-z+1/2,-x", "-y+1/2,-z,x+1/2"},
       codes({{3, 2}, {5, 3}, {6, 1}}), {}, generic_cell(14)},
      {"Im-3", 204, 14, 1, "Im-3", first12, codes({{7, 13}}), genref_test::centring_of(13), generic_cell(14)},
      {"Fm-3m", 225, 15, 1, "Fm-3m", kCubicRotations, codes({{7, 7}}), genref_test::centring_of(7), generic_cell(15)},
      {"Im-3m", 229, 15, 1, "Im-3m", kCubicRotations, codes({{7, 13}}), genref_test::centring_of(13), generic_cell(15)},
  };
}

}  // namespace

namespace genref_test {
// GoogleTest finds this function through the namespace of GroupSpec, so it has to stand outside
// the unnamed namespace. Without it, a parameter would be shown as raw bytes.
void PrintTo(const GroupSpec& g, std::ostream* os) { *os << g.name; }
}  // namespace genref_test

namespace {

// Each case runs in a temporary directory, so that the generator cannot pick up a reflection file
// from wherever the tests were started. TearDown goes back to the old directory before the members
// are destroyed, so dir_ is never the current directory when its destructor runs.
class GenrefBruteForce : public ::testing::TestWithParam<GroupSpec> {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());  // no hklm.ph files here
  }
  void TearDown() override { std::filesystem::current_path(old_); }
  xtal_test::TempDir dir_{"genref_bf"};
  std::filesystem::path old_;
};

TEST_P(GenrefBruteForce, OneReflectionPerSetOfEquivalentsWithItsMultiplicity) {
  const GroupSpec& g = GetParam();
  // The same limit has to go to the generator and to the brute force; otherwise reflections
  // between the two limits would be reported as missing or extra.
  const double dmin = 0.8;
  genref_test::setup_phase(g, dmin);
  xtal_test::ListingCapture cap;
  genref_test::run_genref(g.number);
  // The comparison alone would accept an empty table against an empty expected set, so a minimum
  // is asked for first.
  EXPECT_GT(tm().reflections().NREFL, 10);
  // The brute force reads the decoded operations from phase 1 of the current job, so it must run
  // before another group is set up. An empty string means agreement; otherwise the text counts the
  // faults and describes the first ten.
  EXPECT_EQ(genref_test::compare_with_brute_force(g.cell, g.centring, g.ncentr, dmin), "") << g.name;
}

INSTANTIATE_TEST_SUITE_P(Groups, GenrefBruteForce, ::testing::ValuesIn(groups()),
                         [](const auto& p) {
                           std::string n;
                           // GoogleTest allows only letters, digits and underscores here, so "P-1
                           // oblique" becomes "P_1_oblique". Names in groups() must still differ
                           // after this replacement. The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (char c : p.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
