// The generator against the brute force and against cctbx's unique sets for every record of the space-group database
// files: each setting with a generic cell of its crystal system, d >= 0.8 angstrom.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "genref_support.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/text.hpp"
#include "xtal_support.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using genref_test::GroupSpec;

// Every record with operations of a database file in the layout of the space-group
// reader (header "(5I3,3X,A)", condition line "(14I2)", operation lines).
struct Record {
  std::string key;  // "number setting"
  GroupSpec group;
};
// Walks the file by record: a header, a condition line and as many operation lines as the header
// announces. The first line that does not read as a header ends the walk, and the records found so
// far are returned.
std::vector<Record> read_database(const std::string& path) {
  std::vector<Record> out;
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string s; std::getline(f, s);) lines.push_back(s);
  std::size_t i = 0;
  while (i < lines.size()) {
    int num = 0, sett = 0, laue = 0, ncentr = 0, ns = 0;
    std::string sym;
    if (!fortio::read_fmt(lines[i], "(5I3,3X,A)", num, sett, laue, ncentr, ns, fortio::Chars{&sym, 10})) break;
    std::array<int, 15> ic{};
    if (i + 1 >= lines.size()) break;
    (void)fortio::read_fmt(lines[i + 1], "(14I2)", ic[1], ic[2], ic[3], ic[4], ic[5], ic[6], ic[7], ic[8], ic[9],
                           ic[10], ic[11], ic[12], ic[13], ic[14]);
    // In Laue classes 8 and 10 the class 7 code is not taken as a centring, since the axes are
    // rhombohedral and the cell is primitive. This matches place_group, which replaces that code
    // for the same two classes.
    GroupSpec g{std::string(shared::trimmed(sym)) + " " + std::to_string(num) + "-" + std::to_string(sett),
                num,
                laue,
                ncentr,
                sym,
                {},
                ic,
                genref_test::centring_of(laue == 8 || laue == 10 ? 0 : ic[7]),
                genref_test::generic_cell(laue)};
    for (int j = 0; j < ns && i + 2 + static_cast<std::size_t>(j) < lines.size(); ++j)
      g.ops.push_back(lines[i + 2 + static_cast<std::size_t>(j)].substr(0, 20));
    // A record without operations is left out of the result but still stepped over: the advance is
    // 2 + ns lines, so 6 for a record with four operations.
    if (ns > 0) out.push_back({std::to_string(num) + " " + std::to_string(sett), g});
    i += 2 + static_cast<std::size_t>(ns);
  }
  return out;
}

// The expected sets from cctbx (tools/genref_expected.py): count, sum of the
// multiplicities and an order-free checksum of (smallest equivalent, multiplicity).
struct Expected {
  int count = 0;
  long long mult_sum = 0;
  std::uint64_t checksum = 0;
};
// Keys are the file name, number and setting joined by blanks, as check_folder builds them. A file
// that cannot be opened gives an empty map, which then shows as a failure for each record.
std::map<std::string, Expected> read_expected() {
  std::map<std::string, Expected> m;
  std::ifstream f(std::string(VORNIK_TEST_DIR) + "/crystal/data/genref_expected.txt");
  std::string file, num, sett;
  Expected e;
  while (f >> file >> num >> sett >> e.count >> e.mult_sum >> e.checksum) m[file + " " + num + " " + sett] = e;
  return m;
}

// Scrambles all 64 bits so that the terms can be summed in any order without errors cancelling. In
// a plain sum, two reflections with their multiplicities swapped would go unnoticed. The expected
// checksums depend on these exact constants and shifts.
std::uint64_t mix(std::uint64_t v) {
  v ^= v >> 30;
  v *= 0xBF58476D1CE4E5B9ULL;
  v ^= v >> 27;
  v *= 0x94D049BB133111EBULL;
  v ^= v >> 31;
  return v;
}

Expected summarise_table() {
  Expected e;
  const auto& R = tm().reflections();
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    // The smallest equivalent stands for the whole set, so it does not matter which member the
    // generator chose.
    const auto key = genref_test::orbit_key({R.IH[uk], R.IK[uk], R.IL[uk]});
    const auto m = static_cast<std::uint64_t>(R.MULT[uk]);
    // Each index is shifted by 64 and given eight bits: (-2,-2,0) packs the values 62, 62 and 64.
    // The generic cells have axes up to 7.3, so at d = 0.8 no index goes beyond 9 and the fields
    // cannot overlap.
    const std::uint64_t v = (static_cast<std::uint64_t>(key[0] + 64) << 16) |
                            (static_cast<std::uint64_t>(key[1] + 64) << 8) | static_cast<std::uint64_t>(key[2] + 64);
    e.checksum += mix(v * 1000003ULL + m);
    e.mult_sum += static_cast<long long>(m);
    ++e.count;
  }
  return e;
}

class GenrefDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_); }

  // Runs every record of the files in `folder`; returns the number checked.
  int check_folder(const std::string& folder) {
    // The current directory is already the temporary one here, so a relative folder would be
    // looked up there. Every record is counted, including those that fail.
    int n = 0;
    const auto expected = read_expected();
    for (const char* file : {"spgri", "spgra"}) {
      for (const auto& [key, g] : read_database(folder + "/" + file)) {
        const double dmin = 0.8;
        genref_test::setup_phase(g, dmin);
        xtal_test::ListingCapture cap;
        genref_test::run_genref(g.number);
        EXPECT_EQ(genref_test::compare_with_brute_force(g.cell, g.centring, g.ncentr, dmin), "")
            << file << ": " << g.name;
        const auto it = expected.find(std::string(file) + " " + key);
        // A record without an expected set counts as a failure, so a setting added to the database
        // cannot go unchecked.
        if (it == expected.end()) {
          ADD_FAILURE() << "no cctbx set for " << file << " " << key << "; rerun tools/genref_expected.py";
        } else {
          const Expected got = summarise_table();
          EXPECT_EQ(got.count, it->second.count) << file << ": " << g.name;
          EXPECT_EQ(got.mult_sum, it->second.mult_sum) << file << ": " << g.name;
          EXPECT_EQ(got.checksum, it->second.checksum) << file << ": " << g.name;
        }
        ++n;
      }
    }
    return n;
  }

  xtal_test::TempDir dir_{"genref_db"};
  std::filesystem::path old_;
};

TEST_F(GenrefDatabase, EverySettingOfTheProjectDatabaseAgreesWithBruteForceAndCctbx) {
  const std::string folder = std::string(VORNIK_SOURCE_DIR) + "/data";
  if (!std::filesystem::exists(folder + "/spgri")) GTEST_SKIP() << "no database in " << folder;
  const int n = check_folder(folder);
  // A database file that is missing or cut short yields fewer records and no error from the
  // reader; this minimum is what catches a large loss.
  EXPECT_GT(n, 230);
  std::cout << "[ checked  ] " << n << " settings\n";
}

}  // namespace
