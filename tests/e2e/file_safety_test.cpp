// Nothing a run reads is destroyed and no input can exhaust the machine: the files read
// by a fixed name are held against the outputs, text inputs are read within bounds,
// and a file rewritten in place (the control input, the visualisation file) is
// replaced the way the outputs are. Each run is the built program in a folder of its
// own; after each, every input keeps its bytes and no temporary file is left.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/folder_snapshot.hpp"
#include "shared/sanitizer.hpp"
#include "folders.hpp"
#include "listing_text.hpp"
#include "tests/e2e/run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using e2e::stop_message;
using e2e::edited;

using e2e::kRefineDir;
using e2e::kResultsDir;
using e2e::kDatabases;

// Replaces line `n` (1-based) of `text` by `with` (which may hold several lines).
std::string with_line(const std::string& text, int n, const std::string& with) {
  std::string out;
  std::size_t start = 0;
  for (int line = 1; start < text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += line == n ? with : text.substr(start, end - start);
    out += '\n';
    start = end + 1;
  }
  return out;
}

// The rutile refinement: line 47 holds NPAT, line 51 the least-squares controls (NC
// fifth), line 53 NUPDT NFR NMEM NDA.
std::string rutile_ins(const std::string& npat, const std::string& lsq, const std::string& nupdt) {
  std::string ins = read_file(kRefineDir + "rutile_rietveld.ins");
  ins = with_line(ins, 53, nupdt);
  ins = with_line(ins, 51, lsq);
  return with_line(ins, 47, npat);
}

const std::string kLsq = "0 30 0.00001 2 0 0.0 0.0";
// The rutile background fixed at 1e-12 (line 26).
const std::string kBackground1e12 = "BKGD   1.0E-12 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  000000000000";
const std::string kLsqRestraints = "0 30 0.00001 2 1 0.0 0.0\n1 1.95 0.01\n}";

class FileSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vornik_filesafety_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void write(const std::string& name, const std::string& text) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream f(dir_ / name, std::ios::binary);
    f << text;
  }
  // A fresh folder for the next case.
  void clear() const {
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::error_code ec;
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
      fs::remove_all(e.path());
    }
  }

  // Every file of the folder with its bytes, and links with their targets.
  std::map<std::string, std::string> snapshot() const { return e2e::folder_snapshot(dir_); }

  e2e::FolderRun run(const std::string& args, const std::string& prefix = "") const {
    return e2e::run_in_folder(dir_, kDatabases, args, prefix);
  }

  fs::path dir_;
};

// ---- No input replaced --------------------------------------------------------------

TEST_F(FileSafety, FilesReadByAFixedNameAreHeldAgainstTheOutputs) {
  const std::string hklm = "(3I4,I6)\n   1   1   0     4\n   0   0   0     0\n";
  const struct {
    const char* name;
    std::string npat;
    std::string plot;  // position 4
    std::string message;
  } cases[] = {
      {"reflection list", "2", "hklm.ph1",
       "The pattern file for plotting (command-line position 4: hklm.ph1) would replace the reflection list file "
       "of phase 1 (hklm.ph1); give each output a file of its own"},
      {"reflection list through a link", "2", "plot.dat",
       "The pattern file for plotting (command-line position 4: plot.dat) would replace the reflection list file "
       "of phase 1 (hklm.ph1); give each output a file of its own"},
      {"grid file", "3", "fort.7",
       "The pattern file for plotting (command-line position 4: fort.7) would replace the grid file of NPAT = 3 "
       "(fort.7); give each output a file of its own"},
      {"grid file by another path", "3", "./fort.7",
       "The pattern file for plotting (command-line position 4: ./fort.7) would replace the grid file of NPAT = "
       "3 (fort.7); give each output a file of its own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    write("job.ins", rutile_ins(c.npat, kLsq, "0 0 0 0"));
    fs::copy_file(kRefineDir + "rutile_xray.int", dir_ / "job.int");
    write("hklm.ph1", hklm);
    write("fort.7", "a grid file\n");
    fs::create_symlink("hklm.ph1", dir_ / "plot.dat");
    const auto before = snapshot();
    const auto r = run("job.ins job.int '' " + c.plot);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(stop_message(r.out), c.message) << r.out;
    EXPECT_EQ(r.err, "VORNIK: " + c.message + "\n");
    EXPECT_EQ(snapshot(), before);
  }
}

// ---- No read without a bound ----------------------------------------------------------

// A run of `program` in `dir` with standard output and error kept and its exit status,
// under a watchdog: a run that has not ended after kWatchdogSeconds is killed (a read
// without a bound never ends, or takes minutes) and says so. The limit is far above
// what any of these runs takes on a loaded machine or under a sanitizer, so it never
// judges speed.
constexpr int kWatchdogSeconds = 300;
struct WatchedRun {
  e2e::FolderRun r;
  bool killed = false;  // by the watchdog
};

WatchedRun run_program(const fs::path& dir, const std::string& program, const std::string& args,
                       const std::string& prefix) {
  const fs::path err = dir.parent_path() / (dir.filename().string() + ".err");
  // timeout(1) sends TERM at the limit and KILL 5 s later, and then exits with 124 (137
  // after the KILL).
  const std::string cmd = "cd '" + dir.string() + "' && " + prefix + " VORNIK='" + kDatabases.string() +
                          "' DATABASE='" + kDatabases.string() + "' timeout -k 5 " +
                          std::to_string(kWatchdogSeconds) + " '" + VORNIK_BIN_DIR + "/" + program + "' " + args +
                          " 2>'" + err.string() + "'";
  WatchedRun t;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return t;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) t.r.out.append(buf.data(), n);
  const int st = pclose(p);
  t.r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  t.killed = t.r.status == 124 || t.r.status == 137;
  t.r.err = read_file(err);
  fs::remove(err);
  return t;
}

TEST_F(FileSafety, TextInputsAreReadWithinTheirBounds) {
  const std::string line_ends(20u << 20, '\n');
  const std::string token = "GENERAL\n" + std::string(10u << 20, '7') + "\n";
  const struct {
    const char* name;
    const char* program;
    std::string args;
    std::string message;  // the line on standard error
  } cases[] = {
      {"intensity data: /dev/zero", "VORNIK", "job.ins /dev/zero",
       "VORNIK: Line 1 of the intensity data file (command-line position 2): /dev/zero is longer than 1000000 "
       "characters, the most a line may have"},
      {"intensity data: line ends", "VORNIK", "job.ins ends.txt",
       "VORNIK: The intensity data file (command-line position 2): ends.txt holds more than 161000 lines, the most "
       "such a file may have"},
      {"intensity data: a 10 MB token", "VORNIK", "job.ins token.int",
       "VORNIK: Line 2 of the intensity data file (command-line position 2): token.int is longer than 1000000 "
       "characters, the most a line may have"},
      {"restraint listing: /dev/zero", "VORNIK", "restr.ins job.int '' '' '' '' '' /dev/zero",
       "VORNIK: Line 1 of the distance/angle listing file (command-line position 8): /dev/zero is longer than "
       "1000000 characters, the most a line may have"},
      {"restraint listing: line ends", "VORNIK", "restr.ins job.int '' '' '' '' '' ends.txt",
       "VORNIK: The distance/angle listing file (command-line position 8): ends.txt holds more than 1000000 lines, "
       "the most such a file may have"},
      {"control input: line ends", "VORNIK", "long.ins job.int",
       "VORNIK: Too many lines in *.ins: at most 100000 lines are read"},
      {"control input: a 10 MB line", "VORNIK", "wide.ins job.int",
       "VORNIK: Line 54 of the control input file wide.ins is longer than 1000000 characters, the most a line may "
       "have"},
      {"visualisation file: line ends", "VORNIK", "update.ins job.int '' '' '' '' '' '' '' '' '' ends.txt",
       "VORNIK: The visualisation file (command-line position 12): ends.txt holds more than 1000000 lines, the "
       "most such a file may have"},
      {"tarsino listing: /dev/zero", "tarsino", "/dev/zero",
       "tarsino: LINE 1 OF THE LISTING FILE /dev/zero IS LONGER THAN 10000 CHARACTERS, THE MOST A LINE OF A "
       "LISTING MAY HAVE\ntarsino: NO CIF IS WRITTEN AND NO FILE IS LEFT"},
      {"tarsino listing: line ends", "tarsino", "ends.txt",
       "tarsino: THE LISTING FILE ends.txt HAS MORE THAN 2000000 LINES, THE MOST A LISTING MAY HAVE\ntarsino: NO CIF "
       "IS WRITTEN AND NO FILE IS LEFT"},
  };
  write("job.ins", rutile_ins("0", kLsq, "0 0 0 0"));
  write("restr.ins", rutile_ins("0", kLsqRestraints, "0 0 0 0"));
  write("long.ins", rutile_ins("0", kLsq, "0 0 0 0") + line_ends);
  write("wide.ins", rutile_ins("0", kLsq, "0 0 0 0") + std::string(10u << 20, ' ') + "\n");
  write("update.ins", rutile_ins("0", kLsq, "1 0 0 0"));
  fs::copy_file(kRefineDir + "rutile_xray.int", dir_ / "job.int");
  write("ends.txt", line_ends);
  write("token.int", token);
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the bounds each of these took gigabytes: 1 GB of address space is ample.
    // (A sanitizer's shadow memory reserves terabytes of address space, so under one only
    // the watchdog catches a read without a bound.)
#ifdef VORNIK_SANITIZED
    const char* bound = "";
#else
    const char* bound = "ulimit -v 1000000;";
#endif
    const auto t = run_program(dir_, c.program, c.args, bound);
    EXPECT_FALSE(t.killed) << "still reading after " << kWatchdogSeconds << " s: killed";
    EXPECT_EQ(t.r.status, 1) << t.r.out;
    EXPECT_EQ(t.r.err, c.message + "\n");
    EXPECT_EQ(snapshot(), before);
  }
}

// ---- Values of a file with messages of their own ------------------------------------

TEST_F(FileSafety, AReflectionListMultiplicityPastTheLimitIsNamed) {
  write("job.ins", rutile_ins("0", kLsq, "0 0 0 0"));
  fs::copy_file(kRefineDir + "rutile_xray.int", dir_ / "job.int");
  write("hklm.ph1", "(3I4,I12)\n   1   1   0  2147483647\n   1   0   1           8\n   0   0   0           0\n");
  const auto before = snapshot();
  const auto r = run("job.ins job.int");
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string message =
      "The multiplicity 2147483647 of reflection 1 1 0 (record 2) in the reflection list file hklm.ph1 is larger "
      "than 1000000, the most a reflection may have";
  EXPECT_EQ(stop_message(r.out), message);
  EXPECT_EQ(r.err, "VORNIK: " + message + "\n");
  EXPECT_EQ(snapshot(), before);
}

// The grid file of NPAT = 3 (fort.7): a count, the first 2-theta and the step, then
// the intensities, each record framed by its byte count, 32-bit little-endian values.
std::string grid_file(std::int32_t n, float t0, float step, const std::vector<float>& y) {
  const auto bytes = [](const auto& v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  const auto framed = [&](const std::string& body) {
    const auto count = static_cast<std::int32_t>(body.size());
    return bytes(count) + body + bytes(count);
  };
  std::string values;
  for (const float v : y) values += bytes(v);
  return framed(bytes(n) + bytes(t0) + bytes(step)) + framed(values);
}

// A grid whose numbers the plot file cannot print, or that meets none of the data,
// is refused naming the file before the work; the control input (to be rewritten) and
// the grid stay as they were.
TEST_F(FileSafety, AGridFileWithoutPrintableNumbersIsRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    std::string grid;
    std::string message;
  } cases[] = {
      {"a NaN intensity", grid_file(3, 20.0F, 0.05F, {10.0F, nan, 12.0F}),
       "The grid file fort.7 holds the intensity nan at point 2, which the plot file cannot give as a number"},
      {"an infinite intensity", grid_file(3, 20.0F, 0.05F, {10.0F, 11.0F, inf}),
       "The grid file fort.7 holds the intensity inf at point 3, which the plot file cannot give as a number"},
      {"an intensity too wide for its field", grid_file(3, 20.0F, 0.05F, {1.0e9F, 11.0F, 12.0F}),
       "The grid file fort.7 holds the intensity 1e+09 at point 1, which the plot file cannot give as a number"},
      {"start 1e30", grid_file(3, 1.0e30F, 0.05F, {10.0F, 11.0F, 12.0F}),
       "The grid file fort.7 places no point within the data's 2-theta range, 20 to 100 degrees (its first point "
       "1e+30, its step 0.05)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    write("job.ins", rutile_ins("3", kLsq, "1 0 0 0"));
    fs::copy_file(kRefineDir + "rutile_xray.int", dir_ / "job.int");
    write("fort.7", c.grid);
    const auto before = snapshot();
    const auto r = run("job.ins job.int '' plot.dat");
    EXPECT_EQ(r.status, 1) << r.out.substr(0, 2000);
    EXPECT_EQ(stop_message(r.out), c.message) << r.out.substr(0, 2000);
    EXPECT_EQ(r.err, "VORNIK: " + c.message + "\n");
    EXPECT_EQ(r.out.find("Rwp"), std::string::npos);  // before the work
    EXPECT_EQ(snapshot(), before);
  }
}

// ---- Safe replacement of a file in place --------------------------------------------

// The parameter line of SCALE as the rewrite leaves it.
std::string scale_line(const std::string& text) {
  const auto b = text.find("\nSCALE");
  if (b == std::string::npos) return "";
  return text.substr(b + 1, text.find('\n', b + 1) - b - 1);
}

TEST_F(FileSafety, AFileRewrittenInPlaceIsReplacedSafely) {
  const std::string ins = rutile_ins("0", kLsq, "1 0 0 0");
  const std::string pqd = read_file(kResultsDir + "forsterite.pqd");
  const std::string long248(244, 'j'), long255(251, 'k');
  const std::string planted_target = "precious.txt";
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string args;
    std::string changed;  // the file that must change (the one behind a link)
    int status;
    std::string message;  // the stop's message, when the run stops
  };
  const auto plain = [&] { write("job.ins", ins); };
  const std::string forsterite_args =
      "fo.ins fo.int '' '' '' '' '' '' '' '' '' ";
  const auto forsterite = [&] {
    write("fo.ins", read_file(kRefineDir + "forsterite_rietveld.ins"));
    write("fo.int", read_file(kRefineDir + "forsterite_xray.int"));
  };
  const std::vector<Case> cases = {
      {"control input behind a link",
       [&] {
         write("real/job.ins", ins);
         fs::create_symlink("real/job.ins", dir_ / "job.ins");
       },
       "job.ins job.int", "real/job.ins", 0, ""},
      {"planted temporary names",
       [&] {
         plain();
         write(planted_target, "the user's own file\n");
         fs::create_symlink(planted_target, dir_ / ".job.ins.tmp0");
         for (int k = 1; k < 100; ++k) write(".job.ins.tmp" + std::to_string(k), "user file " + std::to_string(k));
         fs::create_symlink(planted_target, dir_ / ".job.ins.XXXXXX");
       },
       "job.ins job.int", "job.ins", 0, ""},
      {"write-protected control input",
       [&] {
         plain();
         fs::permissions(dir_ / "job.ins", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       "job.ins job.int", "", 1,
       "Cannot rewrite the control input file (command-line position 1): job.ins (it is write-protected)"},
      {"name of 248 characters", [&] { write(long248 + ".ins", ins); },
       long248 + ".ins job.int", long248 + ".ins", 0, ""},
      {"name of 255 characters", [&] { write(long255 + ".ins", ins); },
       long255 + ".ins job.int", long255 + ".ins", 0, ""},
      {"visualisation file behind a link",
       [&] {
         forsterite();
         write("keep/x.pqd", pqd);
         fs::create_symlink("keep/x.pqd", dir_ / "x.pqd");
       },
       forsterite_args + "x.pqd", "keep/x.pqd", 0, ""},
      {"write-protected visualisation file",
       [&] {
         forsterite();
         write("x.pqd", pqd);
         fs::permissions(dir_ / "x.pqd", fs::perms::owner_read);
       },
       forsterite_args + "x.pqd", "", 1,
       "Cannot rewrite the visualisation file (command-line position 12): x.pqd (it is write-protected)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    fs::copy_file(kRefineDir + "rutile_xray.int", dir_ / "job.int");
    c.setup();
    const auto before = snapshot();
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    const auto after = snapshot();
    if (c.status != 0) {
      EXPECT_EQ(stop_message(r.out), c.message);
      EXPECT_EQ(r.err, "VORNIK: " + c.message + "\n");
      EXPECT_EQ(after, before);
      continue;
    }
    // Only the file behind the name changed; links, planted files and every input
    // kept their bytes, and nothing new is left in the folder.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) {
      SCOPED_TRACE(name);
      ASSERT_EQ(after.count(name), 1U);
      if (name == c.changed)
        EXPECT_NE(after.at(name), bytes);
      else
        EXPECT_EQ(after.at(name), bytes);
    }
  }
}

// A run that ends with status 1 leaves every input as it was: what the rewrites of the
// control input and the visualisation file need is checked before the work, and the
// files are replaced only once the listing and every output are written whole.
TEST_F(FileSafety, AFailedRunLeavesEveryInputAsItWas) {
  const std::string pqd =
      "Rutile\nCELLP\n  4.59  4.59  2.961  90.0  90.0  90.0\n  0.0  0.0  0.0  0.0  0.0  0.0\nSTRUC\n"
      "  Ti        Ti    1.0000    0.00000    0.00000    0.00000\n    0.0  0.0  0.0\n"
      "  O         O     1.0000    0.30200    0.30200    0.00000\n    0.0  0.0  0.0\n  0 0 0\n";
  // A lost listing says which output files the job wrote, those being in place.
  const std::string lost =
      "VORNIK: the listing could not be written to standard output; the job's results are lost (it wrote no output "
      "file)\n";
  const std::string lost_but_plot =
      "VORNIK: the listing could not be written to standard output; the job's results are lost but for the files it "
      "wrote: the pattern file for plotting (command-line position 4): plot.dat\n";
  const auto pqd_block = [](const std::string& fault) {
    return fault +
           ": the block of phase 1 is CELLP, two lines of lattice parameters, STRUC, then for each of its 2 sites a "
           "line of name (columns 1-14), g, x, y, z and a line of s.u.s; the file is left unchanged";
  };
  const struct {
    const char* name;
    std::string npat;
    std::string pqd;
    std::string args;  // after "job.ins job.int"
    int status;
    std::string message;  // the stop's message ("" where the listing is lost; ending in
                          // "..." where only its beginning is known)
    std::string err;      // standard error
    std::vector<std::pair<int, std::string>> ins_lines = {};  // lines of job.ins replaced
    std::pair<int, std::string> int_line = {0, ""};           // a line of job.int replaced
  } cases[] = {
      {"no CELLP line", "0", "Rutile\nSTRUC\n", " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       "*.pqd does not include the line of CELLP", ""},
      {"empty visualisation file", "0", "", " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       "*.pqd does not include the line of CELLP", ""},
      {"one line", "0", "CELLP\n", " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       "*.pqd ends inside the CELLP block (the visualisation file x.pqd); it is left unchanged", ""},
      {"cut inside STRUC", "0", pqd.substr(0, pqd.find("  O ")), " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       "*.pqd ends inside the STRUC block (the visualisation file x.pqd); it is left unchanged", ""},
      // A site block that does not match phase 1's sites would move names onto other sites' values.
      {"a site too few", "0", pqd.substr(0, pqd.find("  O ")) + "  0 0 0\n", " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       pqd_block("Line 8 of the visualisation file x.pqd, \"0 0 0\", is no line of site 2"), ""},
      {"a site too many", "0",
       edited(pqd, "  0 0 0\n", "  Ti2       Ti    1.0000    0.50000    0.50000    0.50000\n    0.0  0.0  0.0\n"),
       " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       pqd_block("Line 10 of the visualisation file x.pqd, \"Ti2       Ti    1.0000    0.50000    0.50000    "
                 "0.50000\", is a site line after the last site"),
       ""},
      {"no STRUC line", "0", edited(pqd, "STRUC\n", ""), " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       pqd_block("Line 5 of the visualisation file x.pqd, \"Ti        Ti    1.0000    0.00000    0.00000    "
                 "0.00000\", is not the STRUC line"),
       ""},
      {"two CELLP lines", "0", edited(pqd, "CELLP\n", "CELLP\nCELLP\n"), " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       pqd_block("Line 3 of the visualisation file x.pqd, \"CELLP\", is no line of lattice parameters"), ""},
      {"a plot file that cannot be written", "2", pqd, " '' /dev/full '' '' '' '' '' '' '' x.pqd", 1,
       "Cannot write the pattern file for plotting (command-line position 4): /dev/full", ""},
      {"listing on a full disk", "0", pqd, " '' '' '' '' '' '' '' '' '' x.pqd >/dev/full", 1, "", lost},
      {"listing on a closed standard output", "0", pqd, " '' '' '' '' '' '' '' '' '' x.pqd >&-", 1, "", lost},
      {"listing on a full disk, a plot file written", "2", pqd, " '' plot.dat '' '' '' '' '' '' '' x.pqd >/dev/full", 1,
       "", lost_but_plot},
      {"a sound job rewrites both", "0", pqd, " '' '' '' '' '' '' '' '' '' x.pqd", 0, "", ""},
      // Numbers a file cannot give in its fields: one the control input or the data
      // give stops the job before the work, naming it; a result of the fit drops the
      // file, and with it every rewrite.
      {"an unrefined x too wide for the visualisation file", "0", pqd, " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       "The x of Ti/Ti = 99999999999 given in the control input job.ins does not fit its field F11.5 in the "
       "visualisation file (command-line position 12): x.pqd (line 34 of the control input job.ins)",
       "", {{34, "Ti/Ti  1.0 99999999999 0.0 0.0 0.60  00001"}}},
      {"counts too wide for the plot file", "2", pqd, " '' plot.dat '' '' '' '' '' '' '' x.pqd", 1,
       "The observed intensity 12345678 at point 2 (2-theta 20.040) of the intensity data file job.int does not fit "
       "its field I7 in the pattern file for plotting (NPAT = 2)",
       "", {}, {4, "20.0400 12345678"}},
      // The count the field would be given is held to the integer range: the message
      // quotes the intensity read.
      {"an intensity of 1.0E30 for the plot file's counts", "2", pqd, " '' plot.dat '' '' '' '' '' '' '' x.pqd", 1,
       "The observed intensity 1e+30 at point 2 (2-theta 20.040) of the intensity data file job.int does not fit "
       "its field I7 in the pattern file for plotting (NPAT = 2)",
       "", {}, {4, "20.0400 1.0E30"}},
      {"an unrefined background coefficient too wide for the plot file", "2", pqd,
       " '' plot.dat '' '' '' '' '' '' '' x.pqd", 1,
       "The pattern file for plotting (command-line position 4): plot.dat is not written: its field I7 cannot give "
       "the value ...",
       "", {{26, "BKGD   115.0 -12.0 4.0 0.0 2147483648 0.0 0.0 0.0 0.0 0.0 0.0 0.0  111100000000"}}},
      // A fixed background of 1e-12 fits no E12.5E1 column of the layouts 4 and 5, the
      // IGOR layout's pattern wave included.
      {"a background too small for the plot file, layout 4", "4", pqd, " '' plot.dat '' '' '' '' '' '' '' x.pqd", 1,
       "The pattern file for plotting (command-line position 4): plot.dat is not written: its field E12.5E1 cannot "
       "give the value 1e-12",
       "", {{26, kBackground1e12}}},
      {"a background too small for the plot file, layout 5", "5\n500 300 0 0 1 0 -2000 3 12 0 0 /", pqd,
       " '' plot.dat '' '' '' '' '' '' '' x.pqd", 1,
       "The pattern file for plotting (command-line position 4): plot.dat is not written: its field E12.5E1 cannot "
       "give the value 1e-12",
       "", {{26, kBackground1e12}}},
      {"a total scattering too wide for the Fourier file", "0", pqd, " '' '' fourier.dat '' '' '' '' '' '' x.pqd", 1,
       "TSCAT = 1e+308 of the control input job.ins does not fit its field F12.3 in the Fourier file (line 54 of the "
       "control input job.ins: 16 16 16 1e308)",
       "", {{53, "1 1 0 0\n16 16 16 1e308"}}},
      // A damaged point puts the objective above the value that marks refused parameters:
      // stopped before the first cycle.
      {"an observed intensity of 1.0E30", "0", pqd, " '' '' '' '' '' '' '' '' '' x.pqd", 1,
       "The objective function at the start parameters is 1.000000E+30, not below 1.000000E+20, the value that "
       "marks parameters the pattern model refuses; ...",
       "", {}, {4, "20.0400 1.0E30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    std::string ins = rutile_ins(c.npat, kLsq, "1 0 0 0");
    for (const auto& [n, text] : c.ins_lines) ins = with_line(ins, n, text);
    write("job.ins", ins);
    std::string data = read_file(kRefineDir + "rutile_xray.int");
    if (c.int_line.first > 0) data = with_line(data, c.int_line.first, c.int_line.second);
    write("job.int", data);
    write("x.pqd", c.pqd);
    const auto before = snapshot();
    const auto r = run("job.ins job.int" + c.args);
    EXPECT_EQ(r.status, c.status) << r.out.substr(0, 2000) << r.err;
    const auto after = snapshot();
    if (c.status == 0) {
      // Both files rewritten, nothing else new in the folder.
      EXPECT_NE(after.at("job.ins"), before.at("job.ins"));
      EXPECT_NE(after.at("x.pqd"), before.at("x.pqd"));
      EXPECT_EQ(after.size(), before.size());
      continue;
    }
    // The last line on standard error (a refinement's ending may come before it).
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    if (c.err == lost_but_plot) {
      // The plot file it names is there, complete (its last point's line), and nothing
      // else changed.
      auto written = after;
      ASSERT_EQ(written.count("plot.dat"), 1U);
      EXPECT_GT(written.at("plot.dat").size(), 1000U);
      written.erase("plot.dat");
      EXPECT_EQ(written, before);
      EXPECT_EQ(last, lost_but_plot);
      continue;
    }
    EXPECT_EQ(after, before);  // every byte as it was, and no temporary file beside
    if (c.err == lost) {
      EXPECT_EQ(last, lost);
      continue;
    }
    const bool prefix = c.message.size() > 3 && c.message.ends_with("...");
    const std::string known = prefix ? c.message.substr(0, c.message.size() - 3) : c.message;
    const std::string message = stop_message(r.out);
    EXPECT_EQ(prefix ? message.substr(0, known.size()) : message, known) << r.out.substr(0, 2000);
    EXPECT_EQ(last, "VORNIK: " + message + "\n");
    // What the control input or the data give is refused before the work; a result of
    // the fit (a file that cannot be written or given its numbers) only after it.
    const bool after_work = known.starts_with("Cannot write") || known.find(" is not written") != std::string::npos ||
                            known.find(" is not rewritten") != std::string::npos;
    if (!after_work) {
      EXPECT_EQ(r.out.find("Rwp"), std::string::npos);
    }
  }
}

// A remark beyond column 80 of a parameter line and CRLF line ends are the user's: the
// rewrite keeps both.
TEST_F(FileSafety, TheRewriteKeepsRemarksAndLineEnds) {
  std::string ins = rutile_ins("0", kLsq, "1 0 0 0");
  const std::string scale = scale_line(ins);
  ASSERT_FALSE(scale.empty());
  const std::string remark = "# from the run of 3 May";
  ins.replace(ins.find(scale), scale.size(), scale + std::string(80 - scale.size(), ' ') + remark);
  const std::string crlf = std::regex_replace(ins, std::regex("\n"), "\r\n");
  fs::copy_file(kRefineDir + "rutile_xray.int", dir_ / "job.int");
  write("job.ins", crlf);
  const auto r = run("job.ins job.int");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string after = read_file(dir_ / "job.ins");
  EXPECT_NE(after, crlf);
  // Every line ends in CRLF.
  std::size_t lf = 0, crlfs = 0;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i] == '\n') {
      ++lf;
      crlfs += i > 0 && after[i - 1] == '\r';
    }
  EXPECT_GT(lf, 40U);
  EXPECT_EQ(crlfs, lf);
  const std::string new_scale = scale_line(after);
  EXPECT_NE(new_scale.substr(0, 80), scale_line(crlf).substr(0, 80));
  ASSERT_GE(new_scale.size(), 81U);
  EXPECT_EQ(new_scale.substr(80), remark + "\r");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 2U);  // job.ins and job.int: no temporary left
}

// A run ended at any moment by a signal that ends the program (an interrupt, a
// termination request, a hang-up, a quit), or whose listing is read through a pipe that
// closes early, leaves each file it writes or rewrites either as it was or complete, and
// no temporary file beside them; a file it had put in place is named on standard error,
// and a file whose rename into place the signal interrupted is put in place all the same
// (signals wait over that step, which ends as it would have). A closed pipe fails
// the job (status 1) saying the listing is lost, with every file as it was. The moments
// are set by the job's own progress, not by the clock:
// - read from its listing: its first lines (the input read), its first cycle, its final
//   table (the outputs then written and the rewrites staged) and its last line (the
//   rewrites put in place, or already); the listing is block-buffered, so only the
//   first is sure to come while the job still works. (Sent after sleeps of 1 ms to 2 s, the signals
//   fell where the machine's speed put them, and a signal between the making of a
//   temporary file and its entry for removal left the file.)
// - a file call of the output phase: the job, linked against the shared C library, runs
//   with slow_file_calls before it, whose file calls are slow and whose call of a given
//   number sends the signal. Every call of the output phase is a moment, the creation
//   of each temporary file, each write, rename, link and removal: a handler that
//   returns there (signals held over a step) fails the call with EINTR. At every other
//   one the calling thread blocks the signal as it comes, as a thread does while it
//   starts another: the system then gives it to any other thread that takes it. (The
//   handler once ran on an idle thread of the parallel loops, beside the main thread
//   that went on making the next temporary file or renaming the one it removed.)
TEST_F(FileSafety, AnInterruptedRunLeavesNoPartialOrTemporaryFile) {
  // Forsterite refined with every output: the plot file, the Fourier, drawing and
  // maximum-entropy files, the control input and the visualisation file rewritten.
  std::string ins = with_line(read_file(kRefineDir + "forsterite_rietveld.ins"), 54,
                              "1 1 1 1\n32 32 32 280.0\n'Forsterite' 0 0 0 0 1 0 0.0001 283.0 3.3");
  ins = with_line(ins, 48, "2");
  const std::string pqd = read_file(kResultsDir + "forsterite.pqd");
  const struct {
    const char* name;
    const char* what;  // as a message names it
    bool input;        // one of the two rewritten inputs
  } kFiles[] = {
      {"fo.ins", "the control input file (command-line position 1): fo.ins", true},
      {"plot.dat", "the pattern file for plotting (command-line position 4): plot.dat", false},
      {"four.dat", "the reflection file for Fourier or maximum-entropy analysis (command-line position 5): four.dat",
       false},
      {"draw.dat", "the crystal-structure drawing file (command-line position 6): draw.dat", false},
      {"mem.dat", "the maximum-entropy reflection file (command-line position 7): mem.dat", false},
      {"fo.pqd", "the visualisation file (command-line position 12): fo.pqd", true},
  };
  const std::string kNotice =
      "VORNIK: the job was ended by a signal; every file it writes is as it was but for the files it wrote: ";
  const int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  // The listing's text after which the signal is sent: its first bytes (the listing's
  // first flush, while the input is read: the cycles then run), its first cycle, its
  // final table (the outputs then written and the rewrites staged) and its last line
  // (the rewrites then put in place, or already). The listing is block-buffered: each
  // text comes with the flush that holds it, the job's last one maybe (the count below).
  const char* const kMoments[] = {"", "Cycle # 1", "*** R factors, final parameters", "*** End of job ***"};
  struct Ending {
    int sig;             // the signal sent, or 0: the listing's pipe closed
    std::string moment;  // the signal: sent once the listing has shown this text
    int bytes;           // the pipe: bytes of the listing read before it closes
    long call = 0;       // the signal: sent by the slowed job's file call of this number
    bool elsewhere = false;  // while the calling thread blocks it
    std::string call_text = "";  // that call as the complete run's log gives it
  };
  const fs::path err = dir_.parent_path() / (dir_.filename().string() + ".err");
  const fs::path log = dir_.parent_path() / (dir_.filename().string() + ".calls");
  // The job in a fresh folder, each output holding an earlier run's text; its listing
  // read as `e` says. Returns the wait status.
  const auto run_job = [&](const Ending& e, bool slowed, bool logged) {
    clear();
    write("fo.ins", ins);
    write("fo.int", read_file(kRefineDir + "forsterite_xray.int"));
    write("fo.pqd", pqd);
    for (const auto& f : kFiles)
      if (!f.input) write(f.name, std::string("an earlier run's ") + f.name + "\n");
    int listing[2] = {-1, -1};
    if (::pipe(listing) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      // The job takes each signal as a terminal gives it, whatever this process inherited:
      // under nohup a hang-up is ignored, an ignored signal stays ignored across exec,
      // and the job then rightly lets it pass.
      struct sigaction by_default {};
      by_default.sa_handler = SIG_DFL;
      for (const int sig : kSignals) ::sigaction(sig, &by_default, nullptr);
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      ::setenv("VORNIK", kDatabases.c_str(), 1);
      if (slowed) {
        ::setenv("LD_PRELOAD", SLOW_FILE_CALLS, 1);
        ::setenv("SLOW_FILE_CALLS_US", "20", 1);
        if (logged) ::setenv("SLOW_FILE_CALLS_LOG", log.c_str(), 1);
        ::setenv("SLOW_FILE_CALLS_SIGNAL", std::to_string(e.sig).c_str(), 1);
        ::setenv("SLOW_FILE_CALLS_SIGNAL_AT", std::to_string(e.call).c_str(), 1);
        ::setenv("SLOW_FILE_CALLS_SIGNAL_ELSEWHERE", e.elsewhere ? "1" : "0", 1);
      }
      // A quit would leave a core file in the folder.
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::close(listing[0]);
      if (::dup2(listing[1], STDOUT_FILENO) < 0) ::_exit(127);
      ::close(listing[1]);
      if (std::freopen(err.c_str(), "w", stderr) == nullptr) ::_exit(127);
      const std::string program = slowed ? VORNIK_SHARED_PROGRAM : std::string(VORNIK_BIN_DIR) + "/VORNIK";
      ::execl(program.c_str(), program.c_str(), "fo.ins", "fo.int", "", "plot.dat", "four.dat", "draw.dat", "mem.dat",
              "", "", "", "", "fo.pqd", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(listing[1]);
    std::array<char, 4096> buf{};
    if (e.sig != 0) {
      // The whole listing is read, so the job never waits on a full pipe; the signal goes
      // once the text of the moment has come (the text may span two reads).
      std::string seen;
      bool sent = e.call != 0;
      for (;;) {
        const ssize_t n = ::read(listing[0], buf.data(), buf.size());
        if (n <= 0) break;
        if (sent) continue;
        seen.append(buf.data(), static_cast<std::size_t>(n));
        if (seen.find(e.moment) == std::string::npos) {
          seen.erase(0, seen.size() > e.moment.size() ? seen.size() - e.moment.size() : 0);
          continue;
        }
        ::kill(child, e.sig);
        sent = true;
      }
    } else {
      // Read what the pager shows, then quit it.
      std::size_t got = 0;
      while (got < static_cast<std::size_t>(e.bytes)) {
        const ssize_t n = ::read(listing[0], buf.data(), std::min(buf.size(), static_cast<std::size_t>(e.bytes) - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    ::close(listing[0]);
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
  };

  // The complete run: every file's new text and, slowed, its file calls.
#ifdef VORNIK_SANITIZED
  // The sanitizers' runtime must come first among the libraries: the job is not slowed.
  const bool slowed = false;
#else
  const bool slowed = true;
#endif
  fs::remove(log);
  const int whole = run_job({0, "", 1 << 30}, slowed, true);
  ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << whole << " " << read_file(err);
  const auto complete = snapshot();
  for (const auto& f : kFiles) ASSERT_EQ(complete.count(f.name), 1U) << f.name;
  EXPECT_NE(complete.at("fo.ins"), ins);
  EXPECT_NE(complete.at("fo.pqd"), pqd);

  std::vector<Ending> endings;
  for (const char* moment : kMoments)
    for (const int sig : kSignals) endings.push_back({sig, moment, 0});
  // Within what the job lists before its work.
  for (const int bytes : {0, 1, 2000, 4000}) endings.push_back({0, "", bytes});
  // Every file call from the making of the first temporary file on, but the writes of
  // the listing and of standard error.
  std::size_t slowed_endings = 0;
  if (slowed) {
    std::istringstream calls(read_file(log));
    std::string line;
    bool output_phase = false;
    for (long k = 1; std::getline(calls, line); ++k) {
      output_phase = output_phase || line.starts_with("mkstemp ");
      if (!output_phase || line == "write 1" || line == "write 2") continue;
      endings.push_back({kSignals[slowed_endings % 4], "", 0, k, slowed_endings % 2 == 1, line});
      ++slowed_endings;
    }
    // The output phase: six temporaries made, written, renamed or removed.
    EXPECT_GT(slowed_endings, 30U);
    std::printf("%zu file calls of the output phase\n", slowed_endings);
  }
  fs::remove(log);

  int interrupted = 0;
  for (const auto& e : endings) {
    SCOPED_TRACE(e.call != 0   ? "signal " + std::to_string(e.sig) + " at file call " + std::to_string(e.call) +
                                   (e.elsewhere ? ", which blocks it" : "")
                 : e.sig != 0 ? "signal " + std::to_string(e.sig) + " after \"" + e.moment + "\""
                              : "pipe closed after " + std::to_string(e.bytes) + " bytes");
    const int status = run_job(e, e.call != 0, false);
    const auto after = snapshot();
    const std::string said = read_file(err);
    fs::remove(err);
    std::string names;
    for (const auto& [name, bytes] : after) names += " " + name;
    EXPECT_EQ(after.size(), 7U) << "the folder holds" << names;  // no temporary file
    // Each file as it was or complete; the two inputs together.
    std::vector<std::string> written;
    for (const auto& f : kFiles) {
      SCOPED_TRACE(f.name);
      if (after.count(f.name) == 0) continue;
      const std::string& now = after.at(f.name);
      const std::string before = f.name == std::string("fo.ins")   ? ins
                                 : f.name == std::string("fo.pqd") ? pqd
                                                                   : std::string("an earlier run's ") + f.name + "\n";
      if (now == complete.at(f.name))
        written.push_back(f.what);
      else
        EXPECT_EQ(now, before) << "neither as it was nor complete";
    }
    EXPECT_EQ(after.count("fo.ins") && after.at("fo.ins") == complete.at("fo.ins"),
              after.count("fo.pqd") && after.at("fo.pqd") == complete.at("fo.pqd"));
    // A rename into place is made while signals are held: the signal that interrupts it
    // waits, and the rename is made again, so the file is complete (not left as it was)
    // when the signal ends the job.
    if (e.call_text.starts_with("rename ")) {
      const std::string renamed = fs::path(e.call_text.substr(7)).filename().string();
      if (complete.count(renamed) != 0) {
        EXPECT_EQ(after.count(renamed) != 0 && after.at(renamed) == complete.at(renamed), true)
            << renamed << " was not put in place by the interrupted rename";
      }
    }
    EXPECT_EQ(said.find("Cannot"), std::string::npos) << said;
    if (e.sig != 0) {
      if (WIFSIGNALED(status)) {
        ++interrupted;
        EXPECT_EQ(WTERMSIG(status), e.sig);
        // The files put in place are named, and no other.
        const auto at = said.find(kNotice);
        if (written.empty()) {
          EXPECT_EQ(at, std::string::npos) << said;
        } else {
          ASSERT_NE(at, std::string::npos) << said;
          const std::string notice = said.substr(at);
          for (const auto& f : kFiles)
            EXPECT_EQ(notice.find(f.what) != std::string::npos,
                      std::find(written.begin(), written.end(), f.what) != written.end())
                << f.name << " in " << notice;
        }
      } else {
        // After its first lines the job still has all its cycles to run: a signal sent
        // then always finds it at work, and a file call's signal always comes.
        EXPECT_TRUE(!e.moment.empty() && e.call == 0) << "the job ended before a signal sent after its first lines";
        // Too late: the job had ended and written every file.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(written.size(), std::size(kFiles));
      }
    } else {
      // The job runs on without its listing; the output files it writes are named, and
      // the inputs are not rewritten.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      const auto last = said.rfind("VORNIK: ");
      ASSERT_NE(last, std::string::npos) << said;
      const std::string lost = said.substr(last);
      const std::string kLost = "VORNIK: the listing could not be written to standard output; the job's results are lost";
      if (written.empty())
        EXPECT_EQ(lost, kLost + " (it wrote no output file)\n");
      else
        EXPECT_TRUE(lost.starts_with(kLost + " but for the files it wrote: ")) << lost;
      for (const auto& f : kFiles)
        EXPECT_EQ(lost.find(f.what) != std::string::npos,
                  std::find(written.begin(), written.end(), f.what) != written.end())
            << f.name << " in " << lost;
      EXPECT_EQ(after.at("fo.ins"), ins);
    }
  }
  // The first bytes of the listing come while the job has all its cycles to run, and each
  // file call's signal comes inside the job: those are counted. The later moments come
  // with the block-buffered listing's flushes, which may hold the cycles, the final
  // table and the end together a few tens of milliseconds before the job ends: such a
  // moment falls inside the job or after it, as the machine's load has it, and is checked
  // either way but not counted.
  EXPECT_GE(interrupted, static_cast<int>(std::size(kSignals) + slowed_endings));
}

}  // namespace
