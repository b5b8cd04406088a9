// The built tarsino run on a listing in a scratch directory: the files it leaves, its
// terminal output and its exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cifconv/cif_syntax.hpp"
#include "tests/e2e/folder_snapshot.hpp"
#include "tests/e2e/folders.hpp"
#include "tests/e2e/listing_text.hpp"
#include "tests/e2e/masked_listing.hpp"
#include "tests/e2e/run_in_folder.hpp"
#include "tests/support/read_file.hpp"
#include "tests/e2e/vornik_run.hpp"

namespace {

namespace fs = std::filesystem;

struct Converted {
  std::string out;  // standard output: the terminal lines
  std::string err;  // standard error
  int status = -1;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

using test_support::read_file;

// The last line on standard error of a run that stops and leaves no file.
const std::string kLeavesNothing = "tarsino: NO CIF IS WRITTEN AND NO FILE IS LEFT\n";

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
  // standard output and error are caught in files beside the scratch directory.
  // `shell_before` runs in the same shell first (a limit, for example).
  Converted run(const std::string& args, const std::string& database = std::string(VORNIK_SOURCE_DIR) + "/data/",
                const std::string& shell_before = "") {
    const fs::path out = dir_.string() + ".out";
    const fs::path err = dir_.string() + ".err";
    const std::string cmd = "cd " + quoted(dir_.string()) + " && " + shell_before + "DATABASE=" + quoted(database) + " " +
                            quoted(std::string(VORNIK_BIN_DIR) + "/tarsino") + " " + args + " </dev/null >" +
                            quoted(out.string()) + " 2>" + quoted(err.string());
    const int st = std::system(cmd.c_str());
    Converted r;
    r.status = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  fs::path dir_;
};

TEST_F(Tarsino, SuccessfulRunLeavesTheCifAndNoIntermediateFile) {
  write_lines(dir_ / "x.lst", fixture_lines());
  // An older CIF is replaced; a file of the intermediate name that tarsino did not
  // write is the user's and stays as it was.
  write_lines(dir_ / "x.cif", {"old cif"});
  write_lines(dir_ / "x.tmp", {"the user's own file"});
  const Converted r = run("x.lst");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "x.lst"));
  EXPECT_EQ(read_file(dir_ / "x.tmp"), "the user's own file\n");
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
  // Nothing else is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

// The block identifiers of a CIF ("2026-12-15T15:04:35|PHASE_01.093a5a1c|...") and
// the CIF with their time and tag masked.
struct BlockIds {
  std::set<std::string> ids;
  std::string masked;
};
BlockIds block_ids(const std::string& cif) {
  static const std::regex id(R"('(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\|([A-Z]+_\d\d)\.([0-9a-f]{8})\|)");
  BlockIds r;
  for (auto it = std::sregex_iterator(cif.begin(), cif.end(), id); it != std::sregex_iterator(); ++it)
    r.ids.insert((*it)[1].str() + "|" + (*it)[2].str() + "." + (*it)[3].str());
  r.masked = std::regex_replace(cif, id, "'TIME|$2.TAG|");
  return r;
}

TEST_F(Tarsino, DatabaseDirectoryWithOrWithoutTrailingSlash) {
  write_lines(dir_ / "a.lst", fixture_lines());
  write_lines(dir_ / "b.lst", fixture_lines());
  const std::string data = std::string(VORNIK_SOURCE_DIR) + "/data";
  const Converted with = run("a.lst", data + "/");
  const Converted without = run("b.lst", data);
  EXPECT_EQ(with.status, 0) << with.out;
  EXPECT_EQ(without.status, 0) << without.out;
  EXPECT_EQ(block_ids(read_file(dir_ / "a.cif")).masked, block_ids(read_file(dir_ / "b.cif")).masked);
}

// Two CIFs written from one listing within the same second name their blocks apart;
// inside one CIF the phase blocks and the powder block name each other alike.
TEST_F(Tarsino, BlockIdentifiersDifferFromOneCifToTheNext) {
  write_lines(dir_ / "a.lst", fixture_lines());
  write_lines(dir_ / "b.lst", fixture_lines());
  const Converted a = run("a.lst");
  const Converted b = run("b.lst");
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  const BlockIds ia = block_ids(read_file(dir_ / "a.cif"));
  const BlockIds ib = block_ids(read_file(dir_ / "b.cif"));
  EXPECT_EQ(ia.ids.size(), 3u);  // two phases and the powder data, each named twice
  EXPECT_EQ(ib.ids.size(), 3u);
  for (const std::string& id : ia.ids) EXPECT_EQ(ib.ids.count(id), 0u) << id;
}

// The CIF goes beside the listing, named after the listing's file name cut at its last
// ".": dots in folder names and several dots in the file name.
TEST_F(Tarsino, CifGoesBesideTheListingNamedUpToTheLastDotOfTheFileName) {
  struct Case {
    std::string listing, cif;
  };
  const std::string long_base(150, 'n');  // names are taken whole
  const Case cases[] = {{"x.lst", "x.cif"},
                        {"./y.lst", "y.cif"},
                        {"dir.v2/x.lst", "dir.v2/x.cif"},
                        {"dir.v2/noext", "dir.v2/noext.cif"},
                        {"noext", "noext.cif"},
                        {"run.1.lst", "run.1.cif"},
                        {"a.b.c", "a.b.cif"},
                        {long_base + ".lst", long_base + ".cif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    fs::create_directories(dir_ / "dir.v2");
    write_lines(dir_ / c.listing, fixture_lines());
    const Converted r = run(quoted(c.listing));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir_ / c.cif));
    // Nothing but the listing and its CIF.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.is_regular_file()) left.push_back(fs::relative(e.path(), dir_).string());
    EXPECT_EQ(left.size(), 2u) << left.size();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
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

// An empty listing has no "*** End of job ***" line: it is refused as cut short before
// it is read, and leaves nothing beside it.
TEST_F(Tarsino, EmptyListingIsRefusedAsCutShort) {
  write_lines(dir_ / "e.lst", {});
  const Converted r = run("e.lst");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("     THE LISTING e.lst HAS NO \"*** End of job ***\" LINE"), std::string::npos) << r.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A write that fails part-way (here at a file-size limit) leaves the older CIF as it
// was and no partial file.
TEST_F(Tarsino, FailingWriteLeavesTheOldCifAndNoPartialFile) {
  write_lines(dir_ / "x.lst", fixture_lines());
  write_lines(dir_ / "x.cif", {"old cif"});
  const Converted r = run("x.lst", std::string(VORNIK_SOURCE_DIR) + "/data/", "ulimit -f 4 && ");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("     CANNOT WRITE THE CIF FILE x.cif (THE NEW TEXT COULD NOT BE WRITTEN)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(dir_ / "x.cif"), "old cif\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A listing whose CIF or intermediate name is the listing itself, by name or by a
// link, is refused before anything is written.
TEST_F(Tarsino, ListingThatIsItsOwnOutputIsRefused) {
  struct Case {
    std::string listing;
    std::function<void(const fs::path&)> prepare;
  };
  const std::vector<Case> cases = {
      {"y.cif", nullptr},
      {"z.tmp", nullptr},
      {"s.lst", [](const fs::path& d) { fs::create_symlink("s.lst", d / "s.cif"); }},
      {"h.lst", [](const fs::path& d) { fs::create_hard_link(d / "h.lst", d / "h.tmp"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    write_lines(dir_ / c.listing, fixture_lines());
    if (c.prepare) c.prepare(dir_);
    const std::string before = read_file(dir_ / c.listing);
    const auto files_before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    const Converted r = run(c.listing);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("     THE LISTING FILE " + c.listing + " IS ALSO THE OUTPUT FILE"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir_ / c.listing), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), files_before);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

// A failed run writes its intermediate file only under a free name: a file of that
// name that tarsino did not write is left as it was.
TEST_F(Tarsino, FailedRunNeverReplacesTheUsersFileOfTheIntermediateName) {
  std::vector<std::string> lines = fixture_lines();
  for (std::string& l : lines)
    if (l.find("Phase #") != std::string::npos) l.replace(l.find("Phase #"), 7, "Phase No");
  write_lines(dir_ / "x.lst", lines);
  write_lines(dir_ / "x.tmp", {"the user's own file"});
  const Converted r = run("x.lst");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" UNKNOWN NUMBER OF PHASES\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("     THE FILE x.tmp EXISTS: THE INTERMEDIATE FILE IS NOT WRITTEN"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir_ / "x.tmp"), "the user's own file\n");
  EXPECT_FALSE(fs::exists(dir_ / "x.cif"));
}

// Damaged refinement listings: each searched heading removed, and the final part cut
// short with the job's closing lines kept (a listing without them is refused before it
// is read: OnlyTheListingOfAJobThatEndedNormallyConverts). Each ends with its message
// and status 1; no CIF is written, and an existing CIF of that name stays byte for byte
// as it was.
TEST_F(Tarsino, DamagedRefinementListingsStopWithTheirMessageAndLeaveTheOldCif) {
  std::vector<std::string> full;
  {
    std::ifstream in(std::string(VORNIK_TEST_DIR) + "/cifconv/data/refined_xray2.lst");
    for (std::string l; std::getline(in, l);) full.push_back(l);
  }
  ASSERT_GT(full.size(), 100u);
  // The index of the last line starting with `prefix`, or of the n-th from the end.
  auto last = [&](const std::string& prefix, int from_end = 0) {
    for (std::size_t i = full.size(); i-- > 0;)
      if (full[i].rfind(prefix, 0) == 0 && from_end-- == 0) return i;
    ADD_FAILURE() << prefix;
    return std::size_t{0};
  };
  auto renamed = [&](std::size_t i, const std::string& from, const std::string& to) {
    std::vector<std::string> l = full;
    const std::size_t at = l[i].find(from);
    if (at == std::string::npos) ADD_FAILURE() << from;
    else l[i].replace(at, from.size(), to);
    return l;
  };
  auto all_renamed = [&](const std::string& from, const std::string& to) {
    std::vector<std::string> l = full;
    for (std::string& s : l)
      for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from)) s.replace(at, from.size(), to);
    return l;
  };
  // The first n lines, two empty lines (three would make the last text before them a
  // stop's message) and the closing lines from "*** End of job ***" on.
  auto cut = [&](std::size_t n) {
    std::vector<std::string> l(full.begin(), full.begin() + static_cast<long>(n));
    l.insert(l.end(), 2, "");
    l.insert(l.end(), full.begin() + static_cast<long>(last("       *** End of job ***")), full.end());
    return l;
  };
  const std::string lattice = "0          Lattice parameters";
  const std::string structure = "           Structure parameters";
  const std::string columns = "                        beta11  beta22  beta33";
  const std::string species = "           Number and mass of each species";
  const std::string final_r = "           Reliability factors, goodness-of-fit";
  const std::string rwp = "           Rwp =";
  struct Case {
    const char* name;
    std::vector<std::string> listing;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"run line", renamed(last("           NBEAM"), "NPRINT = ", "NPRINT: "), "  NPRINT(OUTPUT MODE) > 0"},
      {"description", all_renamed("X-ray and neutron diffraction", "powder diffraction"),
       " UNKNOWN RIETVELD ANALYSIS METHOD"},
      {"beam", renamed(last("           NBEAM"), "NBEAM = ", "NBEAM: "), " UNKNOWN BEAM TYPE"},
      {"wavelength", all_renamed("           Wavelength", "           Lambda"), " UNKNOWN WAVELENGTH"},
      {"species table", all_renamed("No. Atom", "No. Type"), " UNKNOWN NUMBER OF ATOMS"},
      {"phases", all_renamed("Phase #", "Phase No"), " UNKNOWN NUMBER OF PHASES"},
      {"final lattice heading of phase 2", renamed(last(lattice), "Lattice parameters", "Lattice"),
       " UNKNOWN UNIT CELL PARAMETERS FOR PHASE           2"},
      {"final structure table of phase 1", renamed(last(structure, 1), "Structure parameters", "Structure"),
       " UNKNOWN STRUCTURE PARAMETERS FOR PHASE           1"},
      {"final displacement table of phase 1", renamed(last(columns, 1), "beta22", "beta 2"),
       " UNKNOWN THERMAL PARAMETERS FOR PHASE           1"},
      {"final species table of phase 2", renamed(last(species), "Number and mass", "Number"),
       " UNKNOWN NUMBER OF SPECIES IN THE UNIT CELL"},
      {"final reliability factors", renamed(last(final_r), "Reliability factors", "Reliability"),
       " UNKNOWN R-FACTORS"},
      {"final Rwp line", renamed(last(rwp), "Rwp =", "Rwp:"), " UNKNOWN R-FACTORS"},
      {"cut after the final Rwp line", cut(last(rwp) + 1), " UNKNOWN UNIT CELL PARAMETERS FOR PHASE           1"},
      // The reader takes an empty line of the closing lines for the cell row.
      {"cut after the final lattice heading of phase 1", cut(last(lattice, 1) + 1),
       " UNREADABLE NUMBER IN LINE " + std::to_string(last(lattice, 1) + 5) +
           " OF THE LISTING: fewer than 7 values in ''"},
      {"cut inside the final site table of phase 1", cut(last(structure, 1) + 6),
       " UNKNOWN UNIT CELL PARAMETERS FOR PHASE           2"},
      {"cut inside the final site table of phase 2", cut(last(structure) + 7),
       " UNKNOWN STRUCTURE PARAMETERS FOR PHASE           2"},
      {"cut after the final site table of phase 2", cut(last(structure) + 11),
       " UNKNOWN NUMBER OF SPECIES IN THE UNIT CELL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_lines(dir_ / "x.lst", c.listing);
    write_lines(dir_ / "x.cif", {"old cif"});
    const Converted r = run("x.lst");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" WRONG INPUT FILE\n" + c.message + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir_ / "x.cif"), "old cif\n");
    EXPECT_EQ(r.out.find("BLOCK0"), std::string::npos);
    // The listing, the old CIF and the intermediate file; no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

// Listings of fits without a structure are refused before anything is written, with a
// message saying so on the terminal and on standard error: the listing line of the
// mode changed in the fixture, and the listing of a real Le Bail job.
TEST_F(Tarsino, LeBailAndProfileFitListingsHoldNoStructureToWrite) {
  struct Case {
    int nmode;
    const char* fit;
  };
  for (const Case& c : {Case{4, "A LE BAIL FIT"}, Case{5, "A LE BAIL FIT"}, Case{6, "A PROFILE FIT"}}) {
    SCOPED_TRACE(c.nmode);
    std::vector<std::string> lines = fixture_lines();
    int changed = 0;
    for (std::string& l : lines) {
      const auto at = l.find("NMODE = 0");
      if (at != std::string::npos && ++changed) l.replace(at, 9, "NMODE = " + std::to_string(c.nmode));
    }
    ASSERT_EQ(changed, 1);
    write_lines(dir_ / "x.lst", lines);
    const Converted r = run("x.lst");
    EXPECT_EQ(r.status, 1);
    const std::string what = "THE LISTING x.lst IS OF " + std::string(c.fit) + " (NMODE = " + std::to_string(c.nmode) +
                             "): IT HOLDS NO STRUCTURE TO WRITE AS A CIF";
    const std::string which = "LISTINGS OF RIETVELD REFINEMENTS (NMODE = 0) AND OF SIMULATIONS (NMODE = 1) CONVERT";
    EXPECT_NE(r.out.find("     " + what + "\n     " + which + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "tarsino: " + what + "; " + which + "\n" + kLeavesNothing);
    EXPECT_EQ(r.out.find("UNKNOWN"), std::string::npos) << r.out;
    // Nothing but the listing: no CIF, no intermediate file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
  // A Le Bail job run by VORNIK.
  const std::string refine = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  std::string args = quoted(refine + "forsterite_lebail.ins") + " " + quoted(refine + "forsterite_xray.int");
  for (int pos = 3; pos <= 11; ++pos) args += " " + quoted((dir_ / ("out" + std::to_string(pos))).string());
  const e2e::Job job = e2e::run_vornik_args(args);
  ASSERT_EQ(job.status, 0) << job.out.substr(0, 2000);
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  std::ofstream(dir_ / "lebail.lst") << job.out;
  const Converted r = run("lebail.lst");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("tarsino: THE LISTING lebail.lst IS OF A LE BAIL FIT (NMODE = 4)", 0), 0u) << r.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Every way tarsino stops writes its reason on standard error as one line and exits
// with status 1, as VORNIK does; a successful run writes nothing there.
TEST_F(Tarsino, EveryStopWritesItsReasonOnStandardError) {
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> prepare;  // returns the arguments
    std::string database;
    std::string shell_before;
    std::string reason;  // the standard-error line
  };
  const std::string data = std::string(VORNIK_SOURCE_DIR) + "/data/";
  auto listing = [](std::vector<std::string> lines) {
    return [lines](const fs::path& d) {
      write_lines(d / "x.lst", lines);
      return std::string("x.lst");
    };
  };
  std::vector<std::string> no_cell = fixture_lines();
  for (std::string& l : no_cell)
    if (l.find("Lattice parameters") != std::string::npos) l.replace(l.find("Lattice parameters"), 18, "Lattice");
  // The listing of VORNIK's iron job whose symmetry the user gave, its phase naming the
  // group `symbol`.
  const auto user_symmetry = [data](const std::string& symbol) {
    return [data, symbol](const fs::path& d) {
      const std::string jobs = std::string(VORNIK_TEST_DIR) + "/e2e/data/options_structure/";
      std::string ins = read_file(jobs + "bcc_iron_lspsym2.ins");
      const auto at = ins.find("1 'I m -3 m'");
      EXPECT_NE(at, std::string::npos);
      ins.replace(at, 12, "1 '" + symbol + "'");
      std::ofstream(d / "job.ins") << ins;
      setenv("VORNIK", data.c_str(), 1);
      std::string args = quoted((d / "job.ins").string()) + " " + quoted(jobs + "bcc_iron.int");
      for (int pos = 3; pos <= 11; ++pos) args += " " + quoted((d / ("out" + std::to_string(pos))).string());
      const e2e::Job job = e2e::run_vornik_args(args);
      EXPECT_EQ(job.status, 0) << job.out.substr(0, 2000);
      EXPECT_NE(job.out.find("Space group: " + symbol + "   (VOL. A, 221)"), std::string::npos);
      std::ofstream(d / "x.lst") << job.out;
      return std::string("x.lst");
    };
  };
  const std::string user_symmetry_refused =
      "tarsino: WRONG INPUT FILE: PHASE 1 (Iron) HAS SYMMETRY GIVEN BY THE USER (NON-STANDARD SYMMETRY CONDITIONS IN "
      "LINE 54 OF THE LISTING), WHICH A CIF OF tarsino CANNOT STATE; NO CIF IS WRITTEN";
  const std::vector<Case> cases = {
      {"missing listing", [](const fs::path&) { return std::string("nothere.lst"); }, data, "",
       "tarsino: CANNOT OPEN THE LISTING FILE nothere.lst"},
      {"no listing named", [](const fs::path&) { return std::string(""); }, data, "",
       "tarsino: NO LISTING FILE GIVEN (USAGE: tarsino name.lst)"},
      {"listing that is its own output", [](const fs::path& d) {
         write_lines(d / "y.cif", fixture_lines());
         return std::string("y.cif");
       }, data, "", "tarsino: THE LISTING FILE y.cif IS ALSO THE OUTPUT FILE y.cif: RENAME THE LISTING (FOR EXAMPLE TO name.lst)"},
      {"reader failure", listing(no_cell), data, "",
       "tarsino: WRONG INPUT FILE: UNKNOWN UNIT CELL PARAMETERS FOR PHASE 1"},
      {"writer failure", listing(fixture_lines()), "/nonexistent/", "",
       "tarsino: CANNOT OPEN THE SPACE-GROUP FILE /nonexistent/spgri (CHECK THE ENVIRONMENT VARIABLE DATABASE)"},
      {"CIF that cannot be written", listing(fixture_lines()), data, "ulimit -f 4 && ",
       "tarsino: CANNOT WRITE THE CIF FILE x.cif (THE NEW TEXT COULD NOT BE WRITTEN)"},
      // Iron in Im-3m given by the user on the record of Pm-3m (LSPSYM 2): the record's
      // name, Hall symbol, number and positions would contradict the group the listing
      // names, so the listing is not converted; nor under the record's own symbol, where
      // the listing's conditions tell.
      {"symmetry given by the user", user_symmetry("I m -3 m"), data, "", user_symmetry_refused},
      {"symmetry given by the user under the record's symbol", user_symmetry("P m -3 m"), data, "",
       user_symmetry_refused},
      // A space-group file of nothing but line ends is refused before it fills memory.
      {"space-group file past its bounds",
       [](const fs::path& d) {
         fs::create_directory(d / "db");
         std::ofstream(d / "db" / "spgri") << std::string(100001, '\n');
         write_lines(d / "x.lst", fixture_lines());
         return std::string("x.lst");
       },
       (dir_ / "db").string(), "",
       "tarsino: THE SPACE-GROUP FILE " + (dir_ / "db" / "spgri").string() +
           " (DIRECTORY FROM THE ENVIRONMENT VARIABLE DATABASE) HAS MORE THAN 100000 LINES, THE MOST A SPACE-GROUP "
           "FILE MAY HAVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Converted r = run(c.prepare(dir_), c.database, c.shell_before);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.reason) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.cif"));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  write_lines(dir_ / "x.lst", fixture_lines());
  const Converted ok = run("x.lst");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
}

// The fixture listing with the text `from` of its first line holding it replaced by
// `to`, and the number of that line.
struct EditedListing {
  std::vector<std::string> lines;
  int line = 0;
};
EditedListing listing_with(const std::string& from, const std::string& to) {
  EditedListing e{fixture_lines()};
  for (std::size_t k = 0; k < e.lines.size() && e.line == 0; ++k) {
    const std::size_t at = e.lines[k].find(from);
    if (at == std::string::npos) continue;
    e.lines[k].replace(at, from.size(), to);
    e.line = static_cast<int>(k) + 1;
  }
  return e;
}

// tarsino writes its CIF as VORNIK writes its files: a write-protected CIF (or a name
// that is a folder) is refused before the listing is read, a CIF that is a link is
// written through (the file behind it replaced, the link kept), and a number too long
// for the columns the reader takes is refused naming its line. Each refusal: status 1,
// the message naming the file or line and the value, the listing and an older CIF
// byte for byte as they were, and no file left beside them.
TEST_F(Tarsino, WritesItsCifAsVornikWritesItsFiles) {
  const EditedListing long_wavelength = listing_with("Wavelength(K_alpha1) = 1.540593     RADIUS",
                                                     "Wavelength(K_alpha1) = " + std::string(300, '9') + "     RADIUS");
  ASSERT_GT(long_wavelength.line, 0);
  const EditedListing long_step = listing_with("NSTEP = 5501", "NSTEP = 123456789012345");
  ASSERT_GT(long_step.line, 0);

  struct Case {
    const char* name;
    std::vector<std::string> listing;
    std::function<void(const fs::path&)> prepare;  // the older CIF x.cif, or what stands in its place
    int status;
    std::string message;  // the last terminal line and the standard-error line
    bool reader = false;  // a failure of the listing reader ("WRONG INPUT FILE")
  };
  // The listing of one job given twice in one file: its phases would be written twice.
  const std::vector<std::string> once = fixture_lines();
  const std::size_t one = once.size();
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  const std::vector<Case> cases = {
      {"write-protected CIF", fixture_lines(),
       [](const fs::path& d) {
         write_lines(d / "x.cif", {"old cif"});
         fs::permissions(d / "x.cif", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       1, "CANNOT WRITE THE CIF FILE x.cif (IT IS WRITE-PROTECTED)"},
      {"folder of the CIF's name", fixture_lines(), [](const fs::path& d) { fs::create_directory(d / "x.cif"); }, 1,
       "CANNOT WRITE THE CIF FILE x.cif (IT IS NOT A PLAIN FILE)"},
      {"link to a write-protected CIF", fixture_lines(),
       [](const fs::path& d) {
         fs::create_directory(d / "kept");
         write_lines(d / "kept" / "real.cif", {"old cif"});
         fs::permissions(d / "kept" / "real.cif", fs::perms::owner_read);
         fs::create_symlink("kept/real.cif", d / "x.cif");
       },
       1, "CANNOT WRITE THE CIF FILE x.cif (IT IS WRITE-PROTECTED)"},
      {"300-digit wavelength", long_wavelength.lines, [](const fs::path& d) { write_lines(d / "x.cif", {"old cif"}); }, 1,
       "UNREADABLE NUMBER IN LINE " + std::to_string(long_wavelength.line) +
           " OF THE LISTING: the wavelength '999999999999999999999999...' is longer than its field of 7 columns",
       true},
      {"15-digit NSTEP", long_step.lines, [](const fs::path& d) { write_lines(d / "x.cif", {"old cif"}); }, 1,
       "UNREADABLE NUMBER IN LINE " + std::to_string(long_step.line) +
           " OF THE LISTING: NSTEP '123456789012345' is longer than its field of 11 columns",
       true},
      {"CIF that is a link loop", fixture_lines(),
       [](const fs::path& d) {
         fs::create_symlink("y.cif", d / "x.cif");
         fs::create_symlink("x.cif", d / "y.cif");
       },
       1, "CANNOT WRITE THE CIF FILE x.cif (ITS SYMBOLIC LINKS FORM A LOOP)"},
      {"listing of one job given twice", twice, [](const fs::path& d) { write_lines(d / "x.cif", {"old cif"}); }, 1,
       "PHASE #1 IS LISTED AGAIN IN LINE " + std::to_string(one + 28) +
           " OF THE LISTING: IT HOLDS MORE THAN ONE JOB; CONVERT THE LISTING OF ONE JOB",
       true},
      {"link to the CIF", fixture_lines(),
       [](const fs::path& d) {
         fs::create_directory(d / "kept");
         write_lines(d / "kept" / "real.cif", {"old cif"});
         fs::create_symlink("kept/real.cif", d / "x.cif");
       },
       0, ""},
      {"link to a CIF not written yet", fixture_lines(),
       [](const fs::path& d) {
         fs::create_directory(d / "kept");
         fs::create_symlink("kept/real.cif", d / "x.cif");
       },
       0, ""},
  };
  const auto snapshot = [this] { return e2e::folder_snapshot(dir_); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_lines(dir_ / "x.lst", c.listing);
    c.prepare(dir_);
    const auto before = snapshot();
    const Converted r = run("x.lst");
    EXPECT_EQ(r.status, c.status) << r.out;
    const auto after = snapshot();
    if (c.status != 0) {
      EXPECT_NE(r.out.find(c.message + "\n"), std::string::npos) << r.out;
      const std::string reader = c.reader ? "WRONG INPUT FILE: " : "";
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "tarsino: " + reader + c.message);
      // The reader's failure keeps its intermediate file (a new name); nothing else changes.
      auto kept = after;
      kept.erase("x.tmp");
      EXPECT_EQ(kept, before);
    } else {
      // The link stays a link to the same file, and that file is the new CIF.
      EXPECT_EQ(after.at("x.cif"), "-> kept/real.cif");
      EXPECT_NE(after.at("kept/real.cif").find("data_VORNIK_publ"), std::string::npos);
      EXPECT_EQ(after.size(), 3u) << "a file left beside the CIF";  // x.lst, x.cif, kept/real.cif
    }
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

// A cell copied with the rounding of its source (a = 4.5935 and b = 4.59355 of a
// tetragonal cell as a CIF gives them, gamma = 119.9999 of a hexagonal one) is the cell
// of its crystal system: VORNIK runs the job as with the system's values, its listing
// that job's listing with a line for each value taken, and tarsino converts that
// listing to the same CIF, the new lines read past.
TEST_F(Tarsino, CellsGivenWithTheirSourcesRoundingRunAndConvertAsTheExactCells) {
  const std::string cifconv_data = std::string(VORNIK_TEST_DIR) + "/cifconv/data/";
  const auto taken = [](const std::string& value, const std::string& as, const std::string& system) {
    return value + " in the parameter line CELLQ of the control input job.ins is taken as " + as +
           ", which it equals within a relative 1E-4: the crystal system of phase #1, " + system +
           " (line 31 of the control input job.ins)";
  };
  const std::string hexagonal = "hexagonal: a = b, alpha = beta = 90, gamma = 120";
  struct Case {
    const char* name;
    std::string input;  // the control input
    std::string args;   // the command line after job.ins
    std::string cell;   // the start of the cell line in the input
    std::string exact;  // the cell line with the system's values
    std::string given;  // the cell line as copied
    std::vector<std::string> lines;  // the listing lines that say what was taken
  };
  const std::string refinement_files = " b3 p4 f5 d6";
  const std::vector<Case> cases = {
      {"rutile refined, b as a CIF rounds it", cifconv_data + "rutile.ins",
       " '" + cifconv_data + "rutile_xray.int'" + refinement_files, "CELLQ  4.590 4.590 2.960",
       "CELLQ  4.5935 4.5935 2.960",
       "CELLQ  4.5935 4.59355 2.960",
       {taken("The lattice constant b = 4.59355", "a = 4.5935", "tetragonal: a = b, alpha = beta = gamma = 90")}},
      {"zincite refined, b and gamma as a CIF rounds them", cifconv_data + "zincite.ins",
       " '" + cifconv_data + "zincite_xray.int'" + refinement_files,
       "CELLQ  3.245 3.245 5.200 90.0 90.0 120.0", "CELLQ  3.2497 3.2497 5.200 90.0 90.0 120.0",
       "CELLQ  3.2497 3.24974 5.200 90.0 90.0 119.9999",
       {taken("The lattice constant b = 3.24974", "a = 3.2497", hexagonal),
        taken("The angle gamma = 119.9999", "120", hexagonal)}},
      {"periclase simulated, alpha 90.0001 and c 4.21174", e2e::kDataDir + "/mgo_simulation.ins", "",
       "CELLQ  4.2117 4.2117 4.2117 90.0 90.0 90.0", "CELLQ  4.2117 4.2117 4.2117 90.0 90.0 90.0", "CELLQ  4.2117 4.2117 4.21174 90.0001 90.0 90.0",
       {taken("The lattice constant c = 4.21174", "a = 4.2117", "cubic: a = b = c, alpha = beta = gamma = 90"),
        taken("The angle alpha = 90.0001", "90", "cubic: a = b = c, alpha = beta = gamma = 90")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = read_file(c.input);
    std::map<std::string, std::string> listing, err, cif;
    for (const std::string& line : {c.exact, c.given}) {
      std::ofstream(dir_ / "job.ins") << e2e::edited(input, c.cell, line);
      const e2e::FolderRun job = e2e::run_in_folder(dir_, e2e::kDatabases, "job.ins" + c.args);
      ASSERT_EQ(job.status, 0) << job.out.substr(0, 3000) << job.err;
      listing[line] = e2e::masked_listing(job.out);
      err[line] = job.err;
      std::ofstream(dir_ / "x.lst") << job.out;
      const Converted r = run("x.lst");
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.err, "");
      cif[line] = block_ids(read_file(dir_ / "x.cif")).masked;
    }
    // The lines stand before the parameter list, which gives the cell as taken.
    std::string said;
    for (const std::string& l : c.lines) said += "           " + l + "\n\n";
    const std::string list = "\n\n\n           Information on profile and structure parameters";
    EXPECT_EQ(listing[c.given], e2e::edited(listing[c.exact], list, "\n\n" + said + list.substr(2)));
    EXPECT_EQ(err[c.given], err[c.exact]);
    EXPECT_EQ(cif[c.given], cif[c.exact]);
  }
}

// A phase name that is not ASCII (UTF-8 text, or Latin-1) no longer stops the
// conversion: the CIF holds it in ASCII, accented and Greek letters in the CIF's own code
// and any other character as "?", and standard error says what was replaced, with
// "WARNING" where a "?" was written. The CIF is that of the listing with the name
// "Copper" but for the name's line; a name that holds both quotes before a blank is
// a text field on lines of its own.
TEST_F(Tarsino, NamesThatAreNotAsciiAreWrittenInTheCifsOwnCode) {
  write_lines(dir_ / "x.lst", fixture_lines());
  ASSERT_EQ(run("x.lst").status, 0);
  const std::string plain = block_ids(read_file(dir_ / "x.cif")).masked;
  const std::string plain_line = "\n_pd_phase_name                         Copper\n";
  ASSERT_NE(plain.find(plain_line), std::string::npos);
  const std::string says = "tarsino: THE LISTING x.lst GIVES ";
  const std::string where = " IN LINE 129 OF THE CIF, WHICH HOLDS ASCII CHARACTERS ONLY: _pd_phase_name ";
  struct Case {
    const char* name;
    std::string phase;  // the name in the listing
    std::string lines;  // its CIF lines
    std::string err;    // standard error
  };
  // 25 characters of four bytes each pass the 81 columns of the heading the reader
  // took: the name is kept whole, never cut inside a letter.
  std::string wide = "Cu", wide_err, wide_cif = "Cu";
  for (int i = 0; i < 23; ++i) {
    wide += "\xF0\x9D\x9B\xBC";  // U+1D6FC, mathematical italic small alpha
    wide_err += std::string(i == 0 ? "" : ", ") + "U+1D6FC AS ? (THE CIF HAS NO CODE FOR IT)";
    wide_cif += "?";
  }
  const std::vector<Case> cases = {
      {"25 letters of four bytes", wide, "_pd_phase_name                         " + wide_cif,
       "tarsino: WARNING: THE LISTING x.lst GIVES " + wide_err + where + wide_cif + "\n"},
      {"UTF-8 e acute", "Rutil\xC3\xA9", "_pd_phase_name                         Rutil\\'e",
       says + "U+00E9 AS \\'e" + where + "Rutil\\'e\n"},
      {"Greek and a letter without a code", "\xCE\xB1-Cu \xC3\x86", "_pd_phase_name                         '\\a-Cu ?'",
       "tarsino: WARNING: THE LISTING x.lst GIVES U+03B1 AS \\a, U+00C6 AS ? (THE CIF HAS NO CODE FOR IT)" + where +
           "'\\a-Cu ?'\n"},
      {"Latin-1 byte", "Copp\xE9r", "_pd_phase_name                         Copp?r",
       "tarsino: WARNING: THE LISTING x.lst GIVES THE BYTE 0xE9 AS ? (NOT UTF-8 TEXT)" + where + "Copp?r\n"},
      {"both quotes before a blank", "Cu' \"a\" b", "_pd_phase_name\n;Cu' \"a\" b\n;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EditedListing listing = listing_with("Phase #1: Copper ", "Phase #1: " + c.phase + " ");
    ASSERT_GT(listing.line, 0);
    write_lines(dir_ / "x.lst", listing.lines);
    const Converted r = run("x.lst");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, c.err);
    const std::string cif = read_file(dir_ / "x.cif");
    std::string expected = plain;
    expected.replace(expected.find(plain_line) + 1, plain_line.size() - 2, c.lines);
    EXPECT_EQ(block_ids(cif).masked, expected);
    std::vector<std::string> lines;
    std::istringstream in(cif);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_EQ(cifconv_test::cif_syntax_fault(lines), "");
  }
}

// A ratio too wide for its field in the final block widens it (S = 316.2278 after a bad
// fit of strong data): the reader takes each value after its "=" and the CIF gives it,
// where "S =*******" stopped the conversion.
TEST_F(Tarsino, WideRatiosOfTheFinalBlockConvertAsTheListingGivesThem) {
  const std::string line =
      "Rwp = 12.34     Rp =  9.87     RR = 15.67     Re =  8.21     S = 1.5030     d1 = 0.9000     d2 = 1.1000";
  struct Case {
    const char* name;
    std::string rwp_line;               // the final "Rwp =" line from "Rwp"
    std::string phase_line;             // phase 1's RI line from "RI"
    std::vector<std::string> cif_lines;  // lines the CIF holds
  };
  const std::vector<Case> cases = {
      {"S of 100 or more",
       "Rwp = 12.34     Rp =  9.87     RR = 15.67     Re =  0.04     S =316.2278     d1 = 0.9000     d2 = 1.1000",
       "RI =  3.21     RF =  2.10", {"_pd_proc_ls_prof_wR_factor        0.1234", "_refine_ls_goodness_of_fit_all      316.2278"}},
      {"every ratio past its field",
       "Rwp =1234.56     Rp =1000.00     RR =2345.67     Re =  0.01     S =123456.0000     d1 =12.0000     d2 = 1.1000",
       "RI =1234.56     RF =999.99",
       {"_pd_proc_ls_prof_wR_factor        12.3456", "_pd_proc_ls_prof_R_factor         10.0000",
        "_pd_proc_ls_prof_wR_expected      0.0001", "_refine_ls_goodness_of_fit_all      123456.0000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditedListing listing = listing_with(line, c.rwp_line);
    ASSERT_GT(listing.line, 0);
    for (std::string& l : listing.lines)
      if (const auto at = l.find("RI =  3.21     RF =  2.10"); at != std::string::npos) l.replace(at, 25, c.phase_line);
    write_lines(dir_ / "x.lst", listing.lines);
    const Converted r = run("x.lst");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string cif = read_file(dir_ / "x.cif");
    for (const std::string& l : c.cif_lines) EXPECT_NE(cif.find("\n" + l + "\n"), std::string::npos) << l << "\n" << cif;
  }
}

}  // namespace

namespace {


// Only the listing of a job that ended normally converts: VORNIK's forsterite
// refinement converged, and stopped by its cycles ("not converged", exit status 0),
// converts. The same job stopped (exit status 1) is refused with the job's own message,
// as VORNIK gave it on standard error: stopped by a control-input mistake before any
// report, by a matrix stop in its first cycle, or after its final report (its drawing
// file could not be written). A listing without its closing lines, or cut to its first
// 300 bytes, is refused as cut short. The job's end is judged before the listing is read:
// the reader used to fail first on a listing without the final report ("UNKNOWN
// R-FACTORS", "NPRINT(OUTPUT MODE) > 0") and leave the intermediate file. A refusal
// writes neither a CIF nor the intermediate file.
TEST_F(Tarsino, OnlyTheListingOfAJobThatEndedNormallyConverts) {
  const std::string input = read_file(e2e::kRefineDir + "forsterite_rietveld.ins");
  const std::string args = "job.ins '" + e2e::kRefineDir + "forsterite_xray.int' b3 p4 f5 d6";
  enum class Outcome { converts, stopped, cut_short };
  struct Case {
    const char* name;
    std::string input;
    std::string limit;  // shell command before VORNIK
    std::string ending;  // a line of the listing; a stop's message begins so
    Outcome outcome;
    bool cut = false;                        // the listing's closing lines dropped
    std::size_t bytes = std::string::npos;  // the bytes of the listing kept
  };
  const std::string normally = "ONLY THE LISTING OF A JOB THAT ENDED NORMALLY CONVERTS";
  const std::string drawing = e2e::edited(input, "# ---- NUPDT NFR NMEM NDA ----\n0 0 0 0", "# ---- NUPDT NFR NMEM NDA ----\n0 0 0 1");
  const std::vector<Case> cases = {
      {"converged", input, "", "Refinement converged", Outcome::converts},
      {"not converged", e2e::edited(input, "0 30 0.00001 2 0 0.0 0.0", "0 2 0.00001 2 0 0.0 0.0"), "",
       "Refinement stopped after NCYCL =   2 cycles; not converged.", Outcome::converts},
      {"stopped by a control-input mistake", e2e::edited(input, "NTARG = 4", "NTARG = 99"), "",
       "NTARG out of range: NTARG = 99 names no X-ray target", Outcome::stopped},
      {"stopped by the matrix in a cycle", e2e::edited(input, "0.0040  0.0  1110", "0.0040  0.0  1111"), "",
       "The coefficient matrix is not positive definite: parameter 25 (Dummy, phase 1; label FWHM", Outcome::stopped},
      {"stopped after the final report", drawing, "ulimit -f 1;",
       "Cannot write the crystal-structure drawing file (command-line position 6): d6", Outcome::stopped},
      {"closing lines missing", input, "", "Refinement converged", Outcome::cut_short, true},
      {"cut to 300 bytes", input, "", "Refinement converged", Outcome::cut_short, false, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / "job.ins") << c.input;
    const e2e::FolderRun job = e2e::run_in_folder(dir_, e2e::kDatabases, args, c.limit);
    ASSERT_EQ(job.status, c.outcome == Outcome::stopped ? 1 : 0) << job.err;
    ASSERT_NE(job.out.find("\n           " + c.ending), std::string::npos);
    std::string listing = job.out;
    if (c.cut) listing = listing.substr(0, listing.find("       *** End of job ***"));
    listing = listing.substr(0, c.bytes);
    std::ofstream(dir_ / "x.lst") << listing;
    std::string refusal;
    if (c.outcome == Outcome::stopped) {
      // The stop's whole message, as VORNIK gave it in the last line of its standard
      // error (a job stopped after its final report gave its ending line before it).
      const std::size_t at = job.err.rfind("VORNIK: " + c.ending);
      ASSERT_NE(at, std::string::npos) << job.err;
      ASSERT_TRUE(at == 0 || job.err[at - 1] == '\n') << job.err;
      ASSERT_EQ(job.err.find('\n', at), job.err.size() - 1) << job.err;
      const std::string stop = job.err.substr(at + 8, job.err.size() - at - 9);
      refusal = "tarsino: THE LISTING x.lst IS OF A JOB THAT STOPPED: " + stop + "; " + normally + "\n";
    } else if (c.outcome == Outcome::cut_short) {
      refusal = "tarsino: THE LISTING x.lst HAS NO \"*** End of job ***\" LINE: ITS JOB STOPPED WITHOUT ITS CLOSING "
                "LINES, IS STILL RUNNING, OR THE LISTING IS CUT SHORT; " + normally + "\n";
    }
    const Converted r = run("x.lst");
    EXPECT_EQ(r.err, refusal.empty() ? refusal : refusal + kLeavesNothing);
    EXPECT_EQ(r.status, refusal.empty() ? 0 : 1);
    EXPECT_EQ(fs::exists(dir_ / "x.cif"), refusal.empty());
    EXPECT_FALSE(fs::exists(dir_ / "x.tmp"));
    fs::remove(dir_ / "x.cif");
    fs::remove(dir_ / "x.tmp");
  }
}

}  // namespace

namespace {

// A stop for the space-group files (DATABASE unset or empty, a folder without them)
// is no fault of the listing: it leaves neither a CIF nor the intermediate file, where a
// stop for the listing keeps the intermediate file (ReaderFailureLeavesNoCif...).
TEST_F(Tarsino, AStopForTheSpaceGroupFilesLeavesNoIntermediateFile) {
  struct Case {
    const char* name;
    std::string database;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"DATABASE empty", "", "tarsino: ENVIRONMENT VARIABLE DATABASE IS NOT SET: IT MUST NAME THE DIRECTORY OF spgri"},
      {"DATABASE blank", "  ", "tarsino: ENVIRONMENT VARIABLE DATABASE IS NOT SET: IT MUST NAME THE DIRECTORY OF spgri"},
      {"no space-group files", "/nonexistent/",
       "tarsino: CANNOT OPEN THE SPACE-GROUP FILE /nonexistent/spgri (CHECK THE ENVIRONMENT VARIABLE DATABASE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_lines(dir_ / "x.lst", fixture_lines());
    const Converted r = run("x.lst", c.database);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.reason + "\n" + kLeavesNothing);
    EXPECT_FALSE(fs::exists(dir_ / "x.cif"));
    EXPECT_FALSE(fs::exists(dir_ / "x.tmp"));
  }
  // Unset, not only empty.
  write_lines(dir_ / "x.lst", fixture_lines());
  const std::string cmd = "cd " + quoted(dir_.string()) + " && env -u DATABASE " +
                          quoted(std::string(VORNIK_BIN_DIR) + "/tarsino") + " x.lst </dev/null >/dev/null 2>&1";
  const int st = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
  EXPECT_FALSE(fs::exists(dir_ / "x.cif"));
  EXPECT_FALSE(fs::exists(dir_ / "x.tmp"));
}

}  // namespace

namespace {

// A number as printf's "%.<d>f" gives it.
std::string fixed(double v, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  return buf;
}

// Anisotropic fits in every crystal system convert: for each system, VORNIK simulates a
// pattern of four sites in general positions with every beta free, and refines the
// cell (its free lengths and angles), the betas, the scale and the background from a
// start 0.02 % off in the cell and 4 % off in the betas; tarsino converts each listing.
// The cell lengths end in a digit the listing's five decimals round up, and each U is
// set just below half of the digit the listing prints (U x 10**6 = n + 0.4985), so that
// the U and Beq the listing prints lie near the edge of their rounding from the printed
// betas and cell, as the PbSO4 listing that was refused did (a check that allowed only
// the printed U's half digit refused six of these eight listings).
TEST_F(Tarsino, AnisotropicFitsInEveryCrystalSystemConvert) {
  struct System {
    const char* name;
    const char* group;
    std::array<double, 6> cell;
    const char* cell_codes;
    int tied_lengths;  // b (1) or b and c (2) follow a
  };
  const std::vector<System> systems = {
      {"triclinic", "A-2", {5.392287, 6.958367, 7.481927, 81.23457, 76.54321, 68.91234}, "1111110", 0},
      {"monoclinic", "A-10", {8.478567, 5.392287, 6.958367, 90.0, 104.51237, 90.0}, "1110100", 0},
      {"orthorhombic", "A-47", {8.478567, 5.392287, 6.958367, 90.0, 90.0, 90.0}, "1110000", 0},
      {"tetragonal", "A-123", {5.392287, 5.392287, 6.958367, 90.0, 90.0, 90.0}, "1010000", 1},
      {"trigonal", "A-147", {5.392287, 5.392287, 6.958367, 90.0, 90.0, 120.0}, "1010000", 1},
      {"rhombohedral axes", "A-148-2", {5.392287, 5.392287, 5.392287, 72.81234, 72.81234, 72.81234}, "1001000", 2},
      {"hexagonal", "A-191", {5.392287, 5.392287, 6.958367, 90.0, 90.0, 120.0}, "1010000", 1},
      {"cubic", "A-221", {7.392287, 7.392287, 7.392287, 90.0, 90.0, 90.0}, "1000000", 2},
  };
  struct Site {
    const char* label;
    std::array<double, 3> xyz;
    std::array<double, 6> u;  // U11 U22 U33 U12 U13 U23
  };
  const std::vector<Site> sites = {
      {"Pb1/Pb", {0.1234, 0.2345, 0.3456}, {0.0680205, 0.0513457, 0.0587654, 0.0071234, -0.0051345, 0.0042345}},
      {"Pb2/Pb", {0.4123, 0.0876, 0.1987}, {0.0491234, 0.0728765, 0.0612345, -0.0085678, 0.0064567, 0.0053456}},
      {"O1/O", {0.3712, 0.1187, 0.2263}, {0.0851234, 0.0698765, 0.0912345, -0.0045678, 0.0034567, 0.0023456}},
      {"O2/O", {0.2288, 0.3813, 0.0737}, {0.0771234, 0.0898765, 0.0652345, 0.0065678, -0.0044567, 0.0073456}},
  };
  const double pi = std::acos(-1.0);
  const std::size_t ki[6] = {0, 1, 2, 0, 0, 1}, kj[6] = {0, 1, 2, 1, 2, 2};
  for (const System& sys : systems) {
    SCOPED_TRACE(sys.name);
    // beta_ij = 2 pi**2 a*_i a*_j U_ij with the reciprocal lengths of the cell.
    const auto& c = sys.cell;
    const double ca = std::cos(c[3] * pi / 180), cb = std::cos(c[4] * pi / 180), cg = std::cos(c[5] * pi / 180);
    const double v = c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
    const std::array<double, 3> rec = {c[1] * c[2] * std::sin(c[3] * pi / 180) / v,
                                       c[0] * c[2] * std::sin(c[4] * pi / 180) / v,
                                       c[0] * c[1] * std::sin(c[5] * pi / 180) / v};
    auto input = [&](bool simulation) {
      const double start = simulation ? 1.0 : 1.0002, beta_start = simulation ? 1.0 : 1.04;
      std::ostringstream in;
      in << sys.name << " anisotropic " << (simulation ? "simulation" : "refinement") << "\nNBEAM = 1\nNMODE = "
         << (simulation ? 1 : 0) << "\nNPRINT = 0\nNTARG = 4\nR12 = 0.5\nCTHM = 0.7998\nNSURFR = 0\nNTRAN = 0\n"
         << "'Pb' 'O' /\nPhases {\n  'Test' '" << sys.group << "' 0 0 1 0  1 0 0  0  0 0 1\n}\nNPRFN = 1\nNSHIFT = 0\n"
         << "Parameters {\nSHIFT  0.0 0.0 0.0 0.0  0000\nROUGH  0.0 0.0 0.0 0.0  0000\n"
         << (simulation ? "BKGD   40.0 -6.0 3.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  000000000000\nSCALE  0.0004  0\n"
                        : "BKGD   100.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  111000000000\nSCALE  0.001  1\n")
         << "FWHM   0.004 -0.002 0.003  0.0  0000\nASYM   1.0 0.0 0.0  0.0  0000\nETA    0.5 0.0 0.5 0.0  0000\n"
         << "ANISO  0.0 0.0  00\nPREF   0.0 0.0  00\nCELLQ ";
      for (std::size_t k = 0; k < 6; ++k) {
        const double length = k < 3 && static_cast<int>(k) <= sys.tied_lengths ? c[0] : c[k];
        in << ' ' << (k < 3 ? fixed(length * start, 7) : fixed(c[k], 5));
      }
      in << " 0.0  " << (simulation ? "0000000" : sys.cell_codes) << "\n";
      for (const Site& s : sites) {
        std::array<double, 6> beta{};
        for (std::size_t k = 0; k < 6; ++k) {
          const double edge = std::copysign((std::floor(std::fabs(s.u[k]) * 1e6) + 0.4985) / 1e6, s.u[k]);
          beta[k] = 2 * pi * pi * rec[ki[k]] * rec[kj[k]] * edge * beta_start;
        }
        in << s.label << "  1.0 " << s.xyz[0] << ' ' << s.xyz[1] << ' ' << s.xyz[2];
        for (std::size_t k = 0; k < 3; ++k) in << ' ' << fixed(beta[k], 9);
        in << "\n ";
        for (std::size_t k = 3; k < 6; ++k) in << ' ' << fixed(beta[k], 9);
        in << "  " << (simulation ? "0000000000" : "0000111111") << "\n";
      }
      in << "}\nConstraints {\n}\nNCUT = 0\n"
         << (simulation ? "20.0 120.0 0.02 4\n8.0\n" : "0\n0\n0\n8.0\n0 0\n0 30 0.00001 2 0 0.0 0.0\n0 0 0 0\n0.0\n");
      return in.str();
    };
    std::ofstream(dir_ / "sim.ins") << input(true);
    const e2e::FolderRun sim = e2e::run_in_folder(dir_, e2e::kDatabases, "sim.ins none none sim.dat");
    ASSERT_EQ(sim.status, 0) << sim.out.substr(0, 3000) << sim.err;
    // The plot file (2-theta and the intensity scaled to a maximum of 100 first on each
    // line) as counts of an intensity file, 1000 to the unit.
    std::vector<std::pair<std::string, long>> points;
    {
      std::ifstream plot(dir_ / "sim.dat");
      for (std::string line; std::getline(plot, line);) {
        std::istringstream fields(line);
        double two_theta = 0.0, y = 0.0;
        if (fields >> two_theta >> y) points.emplace_back(fixed(two_theta, 4), std::max(1L, std::lround(y * 1000)));
      }
    }
    ASSERT_EQ(points.size(), 5001U);
    {
      std::ofstream data(dir_ / "fit.int");
      data << "GENERAL\n" << points.size() << "\n";
      for (const auto& [t, n] : points) data << t << ' ' << n << "\n";
    }
    std::ofstream(dir_ / "fit.ins") << input(false);
    const e2e::FolderRun fit = e2e::run_in_folder(dir_, e2e::kDatabases, "fit.ins fit.int b3 p4 f5 d6");
    ASSERT_EQ(fit.status, 0) << fit.out.substr(0, 3000) << fit.err;
    ASSERT_EQ(fit.err, "VORNIK: Refinement converged: the objective function changed by less than CONV in NCONV cycles.\n");
    std::ofstream(dir_ / "x.lst") << fit.out;
    const Converted r = run("x.lst");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    // Every site is written anisotropic, with its row of U values.
    const std::string cif = read_file(dir_ / "x.cif");
    for (const std::string label : {"Pb1", "Pb2", "O1", "O2"}) {
      EXPECT_TRUE(std::regex_search(cif, std::regex("\n   " + label + " +[0-9]+ .* Uani "))) << label << "\n" << cif;
      EXPECT_TRUE(std::regex_search(cif, std::regex("\n   " + label + "( +-?0\\.[0-9]+\\([0-9]+\\)){6} *\n")))
          << label << "\n" << cif;
    }
    fs::remove(dir_ / "x.cif");
    fs::remove(dir_ / "x.tmp");
  }
}

}  // namespace

namespace {

// A site's s.u.s too wide for their fields in a finished job's listing convert: run into
// the number before (an older listing), widened with a blank before them, and too wide
// for the intermediate file's field as well; the CIF gives each as the listing does.
TEST_F(Tarsino, SiteSusTooWideForTheirFieldsConvert) {
  const std::string row = "                          -   0.0120   0.0480   0.00150   0.00140   0.00160   0.050   0.00063";
  struct Case {
    const char* name;
    std::string row;
    std::string cif;  // O1's row of the CIF, from the label on
  };
  const std::vector<Case> cases = {
      {"filling its field", "                          -   0.0120   0.0480   0.00150   0.00140  10.508521316.579  16.67487",
       "O1       4 0.95(1)   -0.250(2)    0.331(1)    0.3(105)   Biso  0.7(13166) O"},
      {"widened", "                          -   0.0120   0.0480   0.00150   0.00140  10.50852 1316.579  16.67487",
       "O1       4 0.95(1)   -0.250(2)    0.331(1)    0.3(105)   Biso  0.7(13166) O"},
      {"widened past the intermediate field",
       "                          -   0.0120   0.0480   0.00150   0.00140  10.50852 12345.678 156.35549",
       "O1       4 0.95(1)   -0.250(2)    0.331(1)    0.3(105)   Biso  0.7(123457) O"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EditedListing listing = listing_with(row, c.row);
    ASSERT_GT(listing.line, 0);
    write_lines(dir_ / "x.lst", listing.lines);
    const Converted r = run("x.lst");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const std::string cif = read_file(dir_ / "x.cif");
    EXPECT_TRUE(std::regex_search(cif, std::regex("\n   " + std::regex_replace(c.cif, std::regex("[().]"), "\\$&") + " *\n")))
        << cif;
  }
}

}  // namespace

namespace {

// The words of every line of a text.
std::vector<std::vector<std::string>> words_of_lines(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::vector<std::string> w;
    std::istringstream ls(l);
    for (std::string x; ls >> x;) w.push_back(x);
    out.push_back(std::move(w));
  }
  return out;
}

// The forsterite refinement with its sites renamed converts: labels of letters of two,
// three and four bytes whose cut at nine bytes falls at a whole letter (the site
// tables give "Tiééé", 8 of the 22 bytes of "Tiéééééééééé"; "Siabcdef" of
// "Siabcdefé"; "O1abc€" of "O1abc€€"; "O2abcd" of "O2abcd𝛼"), and labels whose first
// nine bytes agree, which the CIF gives whole so that each names one site (O3 is
// anisotropic: its U row follows). The CIF is that of the stored labels, word for word,
// but for the labels. A listing whose site and displacement rows pad a cut label to
// nine characters, so that the row stands in its columns as a reader sees it, converts
// to the same CIF.
TEST_F(Tarsino, SiteLabelsCutAtAWholeLetterConvertAndEveryCifLabelNamesOneSite) {
  const std::string input = read_file(e2e::kRefineDir + "forsterite_rietveld.ins");
  const std::string data = "'" + e2e::kRefineDir + "forsterite_xray.int'";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lines;  // site lines of the control input, as edited
    std::map<std::string, std::string> cif;    // stored label -> the new CIF label
    std::map<std::string, std::size_t> cut;    // the site tables' cut label -> bytes over its characters
    std::vector<std::string> notes;            // lines standard error holds
  };
  const std::string alpha = "\xF0\x9D\x9B\xBC";  // U+1D6FC, four bytes
  const std::string euro = "\xE2\x82\xAC";       // U+20AC, three bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  const std::string sub3 = "\xE2\x82\x83";       // U+2083, subscript three
  const std::vector<Case> cases = {
      {"letters of two, three and four bytes at the field's edge",
       {{"Mg2/Mg  1.0", "Tiéééééééééé/Mg  1.0"},
        {"Si/Si   1.0", "Siabcdefé/Si   1.0"},
        {"O1/O    1.0", "O1abc" + euro + euro + "/O    1.0"},
        {"O2/O    1.0", "O2abcd" + alpha + "/O    1.0"}},
       {{"Mg2", "Ti\\'e\\'e\\'e"}, {"Si", "Siabcdef"}, {"O1", "O1abc?"}, {"O2", "O2abcd"}},
       {{"Tiééé", 3}, {"O1abc" + euro, 2}},
       {}},
      // The anisotropic O3 written shorter, its values as they were.
      {"labels alike in their first nine characters",
       {{"O1/O    1.0", "Oxygen_siteA/O    1.0"},
        {"O2/O    1.0", "Oxygen_siteB/O    1.0"},
        {"O3/O    1.0 0.1650 0.0310 0.2800 0.0025 0.0055 0.0100 0.0 0.0 0.0  0111111111",
         "Oxygen_siteC/O 1 0.165 0.031 0.28 0.0025 0.0055 0.01 0 0 0 0111111111"}},
       {{"O1", "Oxygen_siteA"}, {"O2", "Oxygen_siteB"}, {"O3", "Oxygen_siteC"}},
       {},
       {}},
      // All three would be "O?" in the CIF's ASCII; the anisotropic O3's row follows.
      {"labels that differ only outside ASCII",
       {{"O1/O    1.0", "O" + euro + "/O    1.0"},
        {"O2/O    1.0", "O" + smile + "/O    1.0"},
        {"O3/O    1.0", "O" + sub3 + "/O    1.0"}},
       {{"O1", "OU+20AC"}, {"O2", "OU+1F600"}, {"O3", "OU+2083"}},
       {},
       {"tarsino: THE SITE O" + euro + " OF PHASE 1 IS WRITTEN OU+20AC IN THE CIF, EACH CHARACTER THE CIF HAS NO "
        "CODE FOR SPELLED AS ITS CODE POINT: O? WOULD NAME ANOTHER SITE TOO\n",
        "tarsino: THE SITE O" + smile + " OF PHASE 1 IS WRITTEN OU+1F600 IN THE CIF, EACH CHARACTER THE CIF HAS NO "
        "CODE FOR SPELLED AS ITS CODE POINT: O? WOULD NAME ANOTHER SITE TOO\n",
        "tarsino: THE SITE O" + sub3 + " OF PHASE 1 IS WRITTEN OU+2083 IN THE CIF, EACH CHARACTER THE CIF HAS NO "
        "CODE FOR SPELLED AS ITS CODE POINT: O? WOULD NAME ANOTHER SITE TOO\n"}},
  };
  // The CIF of the stored labels.
  auto convert = [&](const std::string& ins, const std::string& name) {
    std::ofstream(dir_ / "job.ins") << ins;
    const e2e::FolderRun job = e2e::run_in_folder(dir_, e2e::kDatabases, "job.ins " + data);
    EXPECT_EQ(job.status, 0) << job.err;
    std::ofstream(dir_ / name) << job.out;
    return job.out;
  };
  convert(input, "plain.lst");
  ASSERT_EQ(run("plain.lst").status, 0);
  const auto plain = words_of_lines(block_ids(read_file(dir_ / "plain.cif")).masked);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ins = input;
    for (const auto& [from, to] : c.lines) ins = e2e::edited(ins, "\n" + from, "\n" + to);
    const std::string listing = convert(ins, "x.lst");
    // The CIF expected: the stored one with the new labels.
    auto expected = plain;
    for (auto& w : expected)
      if (!w.empty() && c.cif.count(w[0])) w[0] = c.cif.at(w[0]);
    // The same listing with each cut label padded to nine characters in the site and
    // displacement rows.
    std::string columns;
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);) {
      for (const auto& [cut, extra] : c.cut)
        if (l.rfind(std::string(13, ' ') + cut + " ", 0) == 0) l.insert(13 + cut.size(), std::string(extra, ' '));
      columns += l + "\n";
    }
    if (!c.cut.empty()) {
      ASSERT_NE(columns, listing);
    }
    for (const std::string& text : {listing, columns}) {
      std::ofstream(dir_ / "x.lst") << text;
      const Converted r = run("x.lst");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "x.tmp"));
      EXPECT_EQ(words_of_lines(block_ids(read_file(dir_ / "x.cif")).masked), expected);
      for (const std::string& note : c.notes) EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
      fs::remove(dir_ / "x.cif");
    }
  }
}

}  // namespace

namespace {

// The last line of standard error says which file a stop leaves: the intermediate file
// after a listing the reader cannot follow (it is then on disk), none otherwise (a
// missing listing, a job that stopped, an intermediate name that a file of the user's
// holds, which stays as it was).
TEST_F(Tarsino, AStopSaysOnStandardErrorWhichFileItLeaves) {
  std::vector<std::string> no_cell = fixture_lines();
  int seen = 0;
  for (std::string& l : no_cell)
    if (const std::size_t at = l.find("Lattice parameters"); at != std::string::npos && ++seen == 2)
      l.replace(at, 18, "Lattice");
  std::vector<std::string> stopped = fixture_lines();
  stopped.insert(stopped.end() - 1, {"", "", "           NSF is too small", "", "", ""});
  const std::string kept = "tarsino: NO CIF IS WRITTEN; THE INTERMEDIATE FILE x.tmp IS LEFT, HOLDING WHAT WAS READ OF "
                           "THE LISTING\n";
  struct Case {
    const char* name;
    std::vector<std::string> listing;  // none: no listing
    bool user_tmp;                     // a file x.tmp of the user's stands beside it
    std::string last;                  // the last line of standard error
    bool tmp_left;                     // tarsino's intermediate file is on disk
  };
  const std::vector<Case> cases = {
      {"the reader stops", no_cell, false, kept, true},
      {"the reader stops beside the user's x.tmp", no_cell, true, kLeavesNothing, false},
      {"a job that stopped", stopped, false, kLeavesNothing, false},
      {"no listing", {}, false, kLeavesNothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (!c.listing.empty()) write_lines(dir_ / "x.lst", c.listing);
    if (c.user_tmp) std::ofstream(dir_ / "x.tmp") << "mine\n";
    const Converted r = run("x.lst");
    EXPECT_EQ(r.status, 1);
    const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    EXPECT_EQ(r.err.substr(last == std::string::npos ? 0 : last + 1), c.last) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.cif"));
    if (c.user_tmp) {
      EXPECT_EQ(read_file(dir_ / "x.tmp"), "mine\n");
    } else {
      EXPECT_EQ(fs::exists(dir_ / "x.tmp"), c.tmp_left);
    }
  }
}

// A job that ended normally may print last, at column 12, the count of the reflection
// files' groups or the warning that its control input is not rewritten: such a listing
// converts however many empty lines stand before that line, where a stop's message in
// the same place is refused.
TEST_F(Tarsino, TheLinesANormalEndPrintsLastAreNoStop) {
  const std::string warning =
      "The control input x.ins is not rewritten (NUPDT 1): the next run would stop on the refined values: "
      "FWHM U = -0.001200 makes the width negative at 2-theta = 150";
  const std::string groups = "NEXCLD =   0     NWEAK =   3     NHIEND =   0     NGRP =  12";
  const std::string stop = "Cannot write the crystal-structure drawing file (command-line position 6): d6";
  struct Case {
    const char* name;
    int empty_before;
    std::string line;
    bool converts;
  };
  const std::vector<Case> cases = {
      {"warning after one empty line", 1, warning, true},
      {"warning after two empty lines", 2, warning, true},
      {"warning after three empty lines", 3, warning, true},
      {"groups after two empty lines", 2, groups, true},
      {"stop after two empty lines", 2, stop, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = fixture_lines();
    ASSERT_EQ(lines.back(), "           *** End of job ***");
    while (lines[lines.size() - 2].find_first_not_of(' ') == std::string::npos) lines.erase(lines.end() - 2);
    std::vector<std::string> block(static_cast<std::size_t>(c.empty_before), "");
    block.push_back("           " + c.line);
    block.insert(block.end(), 3, "");
    lines.insert(lines.end() - 1, block.begin(), block.end());
    write_lines(dir_ / "x.lst", lines);
    const Converted r = run("x.lst");
    EXPECT_EQ(r.status, c.converts ? 0 : 1) << r.err;
    EXPECT_EQ(fs::exists(dir_ / "x.cif"), c.converts);
    if (!c.converts) {
      EXPECT_EQ(r.err, "tarsino: THE LISTING x.lst IS OF A JOB THAT STOPPED: " + stop +
                           "; ONLY THE LISTING OF A JOB THAT ENDED NORMALLY CONVERTS\n" + kLeavesNothing);
    }
    fs::remove(dir_ / "x.cif");
  }
}

}  // namespace
