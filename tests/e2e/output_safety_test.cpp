// No run destroys a file it does not own: an output position that names a file the job
// reads (or another output) by any route is refused before anything is written, and a
// failing write leaves the file it would replace as it was, with no partial file beside
// it. Each run is the built VORNIK on the periclase simulation in a folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "folders.hpp"
#include "tests/e2e/run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

using e2e::kDataDir;

using e2e::stop_message;

// A folder holding the control input (the periclase simulation writing its pattern with
// NPAT = 2), an intensity file, a background file and a copy of the databases.
class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vornik_outsafe_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "db");
    std::string ins = read_file(kDataDir + "/mgo_simulation.ins");
    ins = std::regex_replace(ins, std::regex("20\\.0 120\\.0 0\\.02 0\n"), "20.0 120.0 0.02 2\n8.0\n");
    write("job.ins", ins);
    write("job.int", "3 10.0 0.5\n100 200 300\n");
    write("job.bkg", "10.0 5.0\n20.0 6.0\n");
    for (const char* db : {"spgri", "spgra", "asfdc"})
      fs::copy_file(std::string(VORNIK_SOURCE_DIR) + "/data/" + db, dir_ / "db" / db);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream f(dir_ / name, std::ios::binary);
    f << text;
  }

  e2e::FolderRun run(const std::string& args, const std::string& prefix = "") {
    return e2e::run_in_folder(dir_, dir_ / "db", args, prefix);
  }

  // Every file of the folder (and of db/) with its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.is_regular_file()) files[fs::relative(e.path(), dir_).string()] = read_file(e.path());
    return files;
  }

  fs::path dir_;
};

TEST_F(OutputSafety, AnOutputNamingAFileOfTheJobIsRefusedBeforeAnythingIsWritten) {
  fs::create_symlink("job.bkg", dir_ / "link.dat");
  fs::create_hard_link(dir_ / "job.int", dir_ / "hard.dat");
  fs::create_directories(dir_ / "folder");
  write("plot.dat", "earlier plot\n");
  write("job.pqd", "a visualisation file\n");
  const std::string db = (dir_ / "db" / "asfdc").string();
  const struct {
    const char* name;
    std::string args;
    std::string message;
  } cases[] = {
      {"same name", "job.ins job.int job.bkg job.ins",
       "The pattern file for plotting (command-line position 4: job.ins) would replace the control input file "
       "(command-line position 1: job.ins); give each output a file of its own"},
      {"./name", "job.ins job.int job.bkg ./job.int",
       "The pattern file for plotting (command-line position 4: ./job.int) would replace the intensity data "
       "file (command-line position 2: job.int); give each output a file of its own"},
      {"symbolic link", "job.ins job.int job.bkg link.dat",
       "The pattern file for plotting (command-line position 4: link.dat) would replace the background file "
       "(command-line position 3: job.bkg); give each output a file of its own"},
      {"hard link", "job.ins job.int job.bkg hard.dat",
       "The pattern file for plotting (command-line position 4: hard.dat) would replace the intensity data "
       "file (command-line position 2: job.int); give each output a file of its own"},
      {"database folder", "job.ins job.int job.bkg " + db,
       "The pattern file for plotting (command-line position 4: " + db +
           ") would replace the database file asfdc (" + db + "); give each output a file of its own"},
      {"existing file at an unused read position", "job.ins '' '' job.pqd '' '' '' '' '' '' '' job.pqd",
       "The pattern file for plotting (command-line position 4: job.pqd) would replace the visualisation file "
       "(command-line position 12: job.pqd); give each output a file of its own"},
      {"folder", "job.ins job.int job.bkg folder",
       "The pattern file for plotting (command-line position 4: folder) is a folder; an output needs a file "
       "name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot();
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(stop_message(r.out), c.message) << r.out;
    EXPECT_EQ(r.err, "VORNIK: " + c.message + "\n");
    // Refused once the controls say which outputs the job writes, before its work:
    // nothing was written.
    EXPECT_EQ(snapshot(), before);
  }
}

// A name at an output position the job does not write is not held against the others:
// a simulation writes no structure-factor list (position 11) and rewrites no
// visualisation file it is not given as a file.
TEST_F(OutputSafety, UnusedPositionsAreNotHeldAgainstTheOthers) {
  const auto r = run("job.ins - - new.dat - - - - - - ./new.dat -");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(read_file(dir_ / "new.dat").empty());
  EXPECT_FALSE(fs::exists(dir_ / "-"));
}

// A placeholder is never a file, even where an earlier run left a file of that name: at
// an unused position it is not compared with the outputs (the simulation reads neither
// position 2 nor 3), and at a position the job writes it is refused before anything is
// written, naming the position and the control that asks for it.
TEST_F(OutputSafety, APlaceholderIsNeverAFile) {
  write("-", "an earlier run's file named -\n");
  write("none", "an earlier run's file named none\n");
  const auto ran = run("job.ins - none plot.dat");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_FALSE(read_file(dir_ / "plot.dat").empty());
  for (const char* placeholder : {"-", "none"}) {
    SCOPED_TRACE(placeholder);
    const auto before = snapshot();
    const auto r = run(std::string("job.ins - - ") + placeholder);
    const std::string message = std::string("The pattern file for plotting (command-line position 4) is given as \"") +
                                placeholder +
                                "\", the placeholder for a position the job does not use, but NPAT = 2 writes this "
                                "file: give its name at position 4";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(stop_message(r.out), message) << r.out;
    EXPECT_EQ(r.err, "VORNIK: " + message + "\n");
    EXPECT_EQ(snapshot(), before);
  }
  // Nor is a placeholder at the position of the visualisation file, which a refinement
  // rewrites when one is given: the file named "none" is neither read nor rewritten.
  write("rutile.ins", read_file(kDataDir + "/refine/rutile_rietveld.ins"));
  fs::copy_file(kDataDir + "/refine/rutile_xray.int", dir_ / "rutile.int");
  const auto refined = run("rutile.ins rutile.int - - - - - - - - - none");
  EXPECT_EQ(refined.status, 0) << refined.err;
  EXPECT_EQ(read_file(dir_ / "none"), "an earlier run's file named none\n");
  // Nor is a placeholder the control input, which every job reads: not even a file of
  // that name that holds one is read.
  write("-", read_file(dir_ / "job.ins"));
  for (const char* placeholder : {"-", "none"}) {
    SCOPED_TRACE(placeholder);
    const auto before = snapshot();
    const auto r = run(std::string(placeholder) + " - - plot.dat");
    const std::string message = std::string("The control input file (command-line position 1) is given as \"") +
                                placeholder +
                                "\", the placeholder for a position the job does not use, but every job reads this "
                                "file: give its name at position 1";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(stop_message(r.out), message) << r.out;
    EXPECT_EQ(r.err, "VORNIK: " + message + "\n");
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(OutputSafety, TheControlInputMayNotBeAFolder) {
  const auto r = run("db");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stop_message(r.out), "The control input db is a folder, not a file: VORNIK name.ins [name.int ...]");
}

TEST_F(OutputSafety, ACompleteOutputReplacesTheOldFileAndLeavesNothingBeside) {
  write("plot.dat", "earlier plot\n");
  const auto r = run("job.ins '' '' plot.dat");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  const auto after = snapshot();
  ASSERT_EQ(after.count("plot.dat"), 1U);
  EXPECT_NE(after.at("plot.dat"), "earlier plot\n");
  EXPECT_GT(after.at("plot.dat").size(), 1000U);
  // Only the inputs, the databases and the plot file.
  EXPECT_EQ(after.size(), 7U);
}

TEST_F(OutputSafety, AFailingWriteLeavesTheOldFileAndNoPartialFile) {
  write("plot.dat", "earlier plot\n");
  fs::create_symlink("gone/deeper/plot.dat", dir_ / "dangling.dat");
  const struct {
    const char* name;
    std::string prefix;
    std::string position4;
    std::string message;
  } cases[] = {
      {"file-size limit", "ulimit -f 4;", "plot.dat",
       "Cannot write the pattern file for plotting (command-line position 4): plot.dat"},
      {"full device", "", "/dev/full",
       "Cannot write the pattern file for plotting (command-line position 4): /dev/full"},
      {"missing folder", "", "nodir/plot.dat",
       "Cannot create the pattern file for plotting (command-line position 4): nodir/plot.dat (its folder nodir "
       "does not exist)"},
      // The folder named is the one the link leads into, not the link's own.
      {"dangling link into a missing folder", "", "dangling.dat",
       "Cannot create the pattern file for plotting (command-line position 4): dangling.dat (its folder gone/deeper "
       "does not exist)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot();
    const auto r = run("job.ins '' '' " + c.position4, c.prefix);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(stop_message(r.out), c.message) << r.out;
    EXPECT_EQ(r.err, "VORNIK: " + c.message + "\n");
    EXPECT_EQ(snapshot(), before);
  }
}

// In a read-only folder only what would be written there is refused, before the work:
// the plot file, and the control input where NUPDT asks for it to be brought up to date.
TEST_F(OutputSafety, AReadOnlyFolderLeavesTheOldFile) {
  write("plot.dat", "earlier plot\n");
  std::string rutile = read_file(kDataDir + "/refine/rutile_rietveld.ins");
  const auto nupdt = rutile.find("\n0 0 0 0\n");
  ASSERT_NE(nupdt, std::string::npos);
  write("kept.ins", rutile);
  write("updated.ins", rutile.replace(nupdt, 9, "\n1 0 0 0\n"));
  fs::copy_file(kDataDir + "/refine/rutile_xray.int", dir_ / "rutile.int");
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The superuser writes into a read-only folder all the same.
  if (::access(dir_.c_str(), W_OK) == 0) GTEST_SKIP() << "running with permission to write anywhere";
  const struct {
    const char* name;
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"plot file", "job.ins '' '' plot.dat", 1,
       "Cannot create the pattern file for plotting (command-line position 4): plot.dat (its folder . is "
       "write-protected)"},
      {"control input to be brought up to date", "updated.ins rutile.int", 1,
       "Cannot rewrite the control input file (command-line position 1): updated.ins (its folder . is "
       "write-protected); NUPDT = 0 runs the job without rewriting it"},
      {"control input left as it is", "kept.ins rutile.int", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot();
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out.substr(0, 3000);
    if (c.status != 0) {
      EXPECT_EQ(stop_message(r.out), c.message);
    }
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
