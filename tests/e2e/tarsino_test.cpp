// The built tarsino run on a listing in a scratch directory: the files it leaves, its
// terminal output and its exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/read_file.hpp"
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Converted {
  std::string out;
  int status = -1;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

using test_support::read_file;

std::vector<std::string> fixture_lines() {
  std::ifstream in(std::string(VORNIK_TEST_DIR) + "/cifconv/data/listing.lst");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
  std::ofstream out(p);
  for (const std::string& l : lines) out << l << '\n';
}

class Tarsino : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("tarsino_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // tarsino started in the scratch directory with `args`, standard input empty; its
  // terminal output is caught in a file beside the scratch directory.
  Converted run(const std::string& args, const std::string& database = std::string(VORNIK_SOURCE_DIR) + "/data/") {
    const fs::path out = dir_.string() + ".out";
    const std::string cmd = "cd " + quoted(dir_.string()) + " && DATABASE=" + quoted(database) + " " +
                            quoted(std::string(VORNIK_BIN_DIR) + "/tarsino") + " " + args + " </dev/null >" +
                            quoted(out.string()) + " 2>&1";
    const int st = std::system(cmd.c_str());
    Converted r;
    r.status = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(out);
    fs::remove(out);
    return r;
  }

  fs::path dir_;
};

TEST_F(Tarsino, SuccessfulRunLeavesTheCifAndRemovesTheIntermediateFile) {
  write_lines(dir_ / "x.lst", fixture_lines());
  // Older files of both names are replaced.
  write_lines(dir_ / "x.cif", {"old cif"});
  write_lines(dir_ / "x.tmp", {"old tmp"});
  const Converted r = run("x.lst");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "x.lst"));
  EXPECT_FALSE(fs::exists(dir_ / "x.tmp"));
  ASSERT_TRUE(fs::exists(dir_ / "x.cif"));
  const std::string cif = read_file(dir_ / "x.cif");
  EXPECT_EQ(cif.find("old cif"), std::string::npos);
  EXPECT_NE(cif.find("data_VORNIK_publ"), std::string::npos);
  // Banner first, then one progress line per block; the question is never asked.
  EXPECT_EQ(r.out.substr(0, 52), " " + std::string(50, '*') + "\n");
  EXPECT_NE(r.out.find(" **                   tarsino                    **\n"), std::string::npos);
  for (int b = 0; b <= 6; ++b) EXPECT_NE(r.out.find("BLOCK" + std::to_string(b)), std::string::npos) << b;
  EXPECT_EQ(r.out.find("LATTICE TRANSLATIONS"), std::string::npos);
  EXPECT_EQ(r.out.find("WRONG INPUT FILE"), std::string::npos);
}

TEST_F(Tarsino, DatabaseDirectoryWithOrWithoutTrailingSlash) {
  write_lines(dir_ / "a.lst", fixture_lines());
  write_lines(dir_ / "b.lst", fixture_lines());
  const std::string data = std::string(VORNIK_SOURCE_DIR) + "/data";
  const Converted with = run("a.lst", data + "/");
  const Converted without = run("b.lst", data);
  EXPECT_EQ(with.status, 0) << with.out;
  EXPECT_EQ(without.status, 0) << without.out;
  EXPECT_EQ(read_file(dir_ / "a.cif"), read_file(dir_ / "b.cif"));
}

TEST_F(Tarsino, FileNamesFollowTheFirstDotOfTheListingName) {
  struct Case {
    std::string listing, cif;
  };
  const std::string long_base(150, 'n');  // names are taken whole
  const Case cases[] = {{"run.1.lst", "run.cif"}, {"noext", "cif"}, {long_base + ".lst", long_base + ".cif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    write_lines(dir_ / c.listing, fixture_lines());
    const Converted r = run(quoted(c.listing));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir_ / c.cif));
    fs::remove(dir_ / c.cif);
    fs::remove(dir_ / c.listing);
  }
}

TEST_F(Tarsino, ReaderFailureLeavesNoCifAndKeepsTheIntermediateFile) {
  std::vector<std::string> lines = fixture_lines();
  // Without its second "Lattice parameters" heading the listing lacks the cell of phase 2.
  int seen = 0;
  for (std::string& l : lines) {
    const std::size_t at = l.find("Lattice parameters");
    if (at != std::string::npos && ++seen == 2) l.replace(at, 18, "Lattice");
  }
  write_lines(dir_ / "x.lst", lines);
  const Converted r = run("x.lst");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" WRONG INPUT FILE\n UNKNOWN UNIT CELL PARAMETERS FOR PHASE           2\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "x.cif"));
  ASSERT_TRUE(fs::exists(dir_ / "x.tmp"));
  const std::string tmp = read_file(dir_ / "x.tmp");
  EXPECT_EQ(tmp.substr(0, 14), "GENERAL_BEGIN\n");
  EXPECT_NE(tmp.find("PHASE_END\nCELL_BEGIN\nPhase # 1\n"), std::string::npos);
  EXPECT_EQ(tmp.find("CELL_END"), std::string::npos);
  EXPECT_EQ(r.out.find("BLOCK0"), std::string::npos);
}

TEST_F(Tarsino, UnreadableNumberEndsWithAMessageAndStatusOne) {
  std::vector<std::string> lines = fixture_lines();
  for (std::string& l : lines) {
    const std::size_t at = l.find("Rwp = 12.34");
    if (at != std::string::npos) l.replace(at, 11, "Rwp = 12.3%");
  }
  write_lines(dir_ / "x.lst", lines);
  const Converted r = run("x.lst");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" WRONG INPUT FILE\n UNREADABLE NUMBER IN LINE "), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "x.cif"));
}

TEST_F(Tarsino, MissingOrUnnamedListingStopsWithoutWritingAnything) {
  const Converted missing = run("nothere.lst");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("     CANNOT OPEN THE LISTING FILE nothere.lst\n"), std::string::npos) << missing.out;
  const Converted none = run("");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("     NO LISTING FILE GIVEN"), std::string::npos) << none.out;
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Tarsino, EmptyListingIsAWrongInputFile) {
  write_lines(dir_ / "e.lst", {});
  const Converted r = run("e.lst");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" WRONG INPUT FILE\n  NPRINT(OUTPUT MODE) > 0\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "e.cif"));
  EXPECT_TRUE(fs::exists(dir_ / "e.tmp"));
}

}  // namespace
