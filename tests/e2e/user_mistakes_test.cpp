// Mistakes a user makes in a job: lines in the wrong order, a value out of range, a
// missing or malformed file, an output that cannot be written. Each ends the job with
// status 1 and a message on standard error that names the line or the file and the
// value; the job's folder is left as it was (no output written, no input changed), and
// a mistake in an output position stops the job before its first cycle, so no
// refinement is lost to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "folders.hpp"
#include "listing_text.hpp"
#include "tests/e2e/masked_listing.hpp"
#include "tests/e2e/run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

using e2e::kRefineDir;
using e2e::kDatabases;

// A text with the first `from` replaced by `to` (the test fails when there is none).
using e2e::edited;

// One row of the table behind the first test: the stored job it starts from, the edits that put
// the mistake in, the command line, and what the stop must say. The rows are brace lists in the
// order of the fields, so a new field belongs at the end and needs a default; put in the middle,
// it would shift the values of the rows already written. The first six fields have no default of
// their own; the rest serve rows that need more inputs or stricter checks than the common ones.
struct Mistake {
  // Printed by SCOPED_TRACE beside a failed check. Many rows start from the same stored job and
  // differ in one edit only, so this text is what tells them apart in the test's output.
  const char* name;
  // A file name within kRefineDir. The stored file is only read: the edited text goes to the job's
  // folder as job.ins, which is why the messages quote that name and not this one.
  const char* ins;                     // the control input the mistake is made in
  std::vector<std::pair<std::string, std::string>> ins_edits;
  std::vector<std::pair<std::string, std::string>> int_edits;  // in the intensity file
  // The control input is command-line position 1, so the first word here is position 2, the
  // intensity file. A "-" holds the place of a position not in use: in "job.int - plot.dat" the
  // plot file stands at position 4, and folder.sff follows eight of them to stand at position 11.
  std::string args;                    // after "job.ins"
  // Written without the program's prefix, which the checks add or test themselves. The text is
  // looked for in full on standard error and by its first 40 characters in the listing, so those
  // characters must be such that the listing holds them unbroken. A part shorter than that is
  // looked for whole in both.
  std::string message;                 // a part of the message on standard error
  // Adds the check that the listing holds no "Cycle #". Rows on site symmetry or on records near
  // the end of the input set it too, although no output file is at fault there: what it tests is
  // only that the stop comes before the first cycle.
  bool output = false;                 // a mistake in an output: stopped before any cycle
  // Written into the job's folder after job.int, so an entry named job.int takes the place of the
  // forsterite pattern, as the two rutile rows that get as far as the fit need. One row names its
  // file "-": a file of that name must not make the placeholder pass for a background file. The
  // files are removed when the row is done.
  std::vector<std::pair<std::string, std::string>> files = {};  // more inputs: name, text
  // Looked for on standard output besides the message, for things a user still needs after the
  // stop: the R factors the refinement had reached, say, or the two counts of a parameter block of
  // the wrong size. Only its presence is tested, not its place in the listing.
  std::string listing = "";  // a text the listing keeps from before the stop
  // When set, standard error must be the prefix, the message and one line end, so a warning or a
  // second message beside it fails the row. Without it, text around the quoted part goes
  // unnoticed, which suits a message that runs on into a computed number, such as the 1 - R**2 of
  // the nearly singular matrix.
  bool whole = false;        // `message` is the whole message
  // A database file of the job's own (a copy of the project's in a folder of the job's)
  // and the text appended to it: name, text.
  std::pair<std::string, std::string> database = {};
};

// Gives each test an empty folder to run jobs in and a way to compare the folder's contents before
// and after a run. GoogleTest builds a new object for each TEST_F, so dir_ carries nothing from
// test to test. Within one test, however, the runs share the folder under fixed file names, so
// each run has to overwrite or remove what the run before left.
class UserMistakes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes that run side by side out of each other's folders.
    // Tests within one process get the same name, which works because they run one after another
    // and each begins with an emptied folder.
    dir_ = fs::temp_directory_path() / ("vornik_mistakes_" + std::to_string(::getpid()));
    // A process that was killed never reaches TearDown, and its number can come round again, so
    // the folder may already hold old files. They would show up in the snapshots or be read as
    // inputs. When there is no such folder, remove_all just returns 0.
    fs::remove_all(dir_);
    // One call makes the job's folder and, in it, a folder named like an output file. The Le Bail
    // row that gives folder.sff as its list file needs it to exist, and it has to be there before
    // the snapshot is taken. In the other tests it lies unused.
    fs::create_directories(dir_ / "folder.sff");
  }
  // GoogleTest calls this after a failed ASSERT as well, so a test that ends early still leaves no
  // folder behind. To look at the inputs of a failing row, this removal has to be held back for
  // the time being.
  void TearDown() override { fs::remove_all(dir_); }

  // Maps each path below the job's folder to the full contents of the file. Two snapshots are
  // equal only if the same paths exist with the same bytes, so one comparison finds a file that
  // was created, removed, cut short or rewritten. Times and permissions are not part of it: a file
  // rewritten with its own contents counts as unchanged.
  std::map<std::string, std::string> snapshot() const {
    // A sorted map, because the order in which a directory iterator visits its entries is
    // unspecified: two listings of the same folder could otherwise differ by order alone.
    std::map<std::string, std::string> files;
    // The walk goes into subfolders, so a row's own database copies in db are watched as well.
    // Folders get a fixed text in place of contents; without an entry of their own, an empty
    // folder left behind by the program would not be seen.
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      files[fs::relative(e.path(), dir_).string()] = e.is_regular_file() ? read_file(e.path()) : "<folder>";
    return files;
  }

  // Set in SetUp, not in a constructor. The tests write their inputs by joining names to it and
  // hand it to run_in_folder, while the command lines and the messages carry bare names such as
  // job.int.
  fs::path dir_;
};

// Runs the whole table in one test. For each row it builds the inputs from a stored job, takes a
// snapshot, runs the program, checks status, standard error, listing and folder, and clears the
// row's extra files. The checks inside the loop are EXPECTs, so a row that fails does not keep the
// later ones from running. The texts built first are shared by several rows or too long to write
// out in one.
TEST_F(UserMistakes, EachStopsNamingItsLineOrFileBeforeAnythingIsWritten) {
  // The anchor of the rows that break this one line. It has no line end, so whatever follows it in
  // the file stays: replaced by "NCUT = 0 0 0", it gives a line of three values at the same line
  // number.
  const std::string ncut = "NCUT = 0";
  // Rietveld refinement records: NEXC, NBKGD, NPAT, PC, then NLESQ NESD.
  const std::string pattern_records = "0\n0\n0\n8.0\n";
  // A pattern from 5 to 6 degrees, below the first reflection of forsterite.
  std::string below_reflections = "GENERAL\n51\n";
  // The 51 points i = 0 to 50 run from 5.0 to 5.0 + 0.02 * 50 = 6.0 degrees, which the message
  // reports as the window 5 to 6. The count of 51 written above has to match the loop: one point
  // fewer and the job would stop on a file that ends early, before it ever looks for reflections.
  for (int i = 0; i <= 50; ++i) below_reflections += std::to_string(5.0 + 0.02 * i) + " 100\n";
  // A background of one value a line for the 4751 points of the forsterite pattern.
  std::string one_column;
  for (int i = 0; i < 4751; ++i) one_column += "25.0\n";
  // Fifty excluded regions, one a line from 20 degrees on: one more than the table holds.
  std::string fifty_regions;
  for (int k = 0; k < 50; ++k)
    fifty_regions += std::to_string(200 + k).insert(2, ".") + " " + std::to_string(2005 + 10 * k).insert(2, ".") + "\n";
  // A background table of 100 points, one a line after a blank line, ended by "/": the
  // 100th stands in line 101.
  std::string hundred_points = "\n";
  // The angles rise by one degree from 15.9 to 114.9, and i = 99 is the 100th point, so the
  // message must name 2-theta = 114.9. The blank line at the top is there to show that line
  // numbers count blank lines while point numbers do not: without it both would be 100 and a
  // mix-up would pass.
  for (int i = 0; i < 100; ++i) hundred_points += std::to_string(15 + i) + ".9 100\n";
  // The table is closed as it should be, so the number of points is its only mistake. A table that
  // ends without this sign is a mistake with a row and a message of its own.
  hundred_points += "/\n";
  // The last record of the two-phase job: the effective particle radii.
  const std::string radii_head = "one per phase ----\n";
  const std::string radii = radii_head + "0.0 0.0\n";
  // Replaces the record "0 0 0 0" that holds NUPDT NFR NMEM NDA: the third value becomes 1, which
  // asks for the maximum-entropy file, and the record needed with it follows on the next line. The
  // line ends at both sides of the anchor make it match a whole line and not four zeros inside a
  // longer one.
  const std::string mem_record = "\n0 0 1 0\n'Forsterite' 0 0 0 0 1 0 0.0001 283.0 3.3\n";
  // The messages quote line and parameter numbers of the edited job, so a line or value added to a
  // stored job changes them. Parameters are counted through the lines: in forsterite_rietveld.ins
  // SHIFT holds 1 to 4, ROUGH 5 to 8, BKGD 9 to 20, SCALE 21, FWHM 22 to 25, ASYM 26 to 29, ETA 30
  // to 33, ANISO 34 and 35, PREF 36 and 37, CELLQ 38 to 44, and Mg1 starts at 45. A site's y is
  // its third value, so Mg1's y is 47. Dropping ANISO moves CELLQ to 36 to 42.
  const std::vector<Mistake> cases = {
      {"R12 and CTHM lines swapped", "forsterite_rietveld.ins",
       {{"R12 = 0.5\nCTHM = 0.7998\n", "CTHM = 0.7998\nR12 = 0.5\n"}}, {}, "job.int",
       "The line 8 of the control input job.ins, \"CTHM = 0.7998\", gives CTHM where R12 is expected"},
      {"NBEAM and NMODE lines swapped", "forsterite_rietveld.ins",
       {{"NBEAM = 1\nNMODE = 0\n", "NMODE = 0\nNBEAM = 1\n"}}, {}, "job.int",
       "The line 3 of the control input job.ins, \"NMODE = 0\", gives NMODE where NBEAM is expected"},
      {"NPRFN and NSHIFT lines swapped", "forsterite_rietveld.ins",
       {{"NPRFN = 1   # split pseudo-Voigt\nNSHIFT = 0\n", "NSHIFT = 0\nNPRFN = 1\n"}}, {}, "job.int",
       "The line 18 of the control input job.ins, \"NSHIFT = 0\", gives NSHIFT where NPRFN is expected"},
      {"a line named for another variable", "forsterite_rietveld.ins", {{ncut, "NCYCL = 0"}}, {}, "job.int",
       "\"NCYCL = 0\", gives NCYCL where NCUT is expected"},
      {"CTHM out of range", "forsterite_rietveld.ins", {{"CTHM = 0.7998", "CTHM = 1.5"}}, {}, "job.int",
       "CTHM = 1.5 in the X-ray record of the control input job.ins lies outside [0, 1]"},
      {"target out of range", "forsterite_rietveld.ins", {{"NTARG = 4", "NTARG = 9"}}, {}, "job.int",
       "NTARG out of range: NTARG = 9 names no X-ray target; the targets are 1 Ag, 2 Mo, 3 Cu K-beta, 4 Cu, 5 Co, "
       "6 Fe, 7 Cr (K-alpha1 and K-alpha2 but for 3) (line 7 of the control input job.ins: NTARG = 9)"},
      {"least-squares method out of range", "forsterite_rietveld.ins", {{"\n0 0\n0 30 ", "\n3 0\n0 30 "}}, {},
       "job.int", "Bad NLESQ value (line 51 of the control input job.ins: 3 0)"},
      {"NPAT out of range", "forsterite_rietveld.ins", {{pattern_records, "0\n0\n7\n8.0\n"}}, {}, "job.int",
       "NPAT = 7 in the plot-file record NPAT of the control input job.ins is none of the plot-file layouts"},
      {"letters for a number", "forsterite_rietveld.ins", {{"\n0 0\n0 30 ", "\n0 abc\n0 30 "}}, {}, "job.int",
       "invalid integer value 'abc' (line 51 of the control input job.ins: 0 abc)"},
      {"a value left out of a parameter line", "forsterite_rietveld.ins", {{"SCALE  0.00033  1", "SCALE  1"}}, {},
       "job.int", "The label SCALE has 0 values and 1 refinement codes: SCALE  1"},
      {"background coefficients refined with a background file", "forsterite_rietveld.ins",
       {{pattern_records, "0\n2\n0\n8.0\n"}}, {}, "job.int job.bkg",
       "Background coefficients b0, b1, b2, b3 are refined, but with NBKGD = 2 the background polynomial is not "
       "used: give them code 0"},
      // Every occupancy with the scale: the scale and the occupancies scale the structure
      // factors alike. The occupancy is named as every site parameter is, not padded
      // as the parameter list stands it under its site.
      {"both occupancies of rutile refined with its scale", "rutile_rietveld.ins",
       {{"0.0 0.0 0.60  00001", "0.0 0.0 0.60  10001"}, {"0120121100", "1120121100"}}, {}, "job.int",
       "The coefficient matrix is not positive definite: parameter 50 (Occupation factor, g of the site O/O, phase 1; "
       "label O/O, line 35 of the control input job.ins) changes the pattern as parameter 21 (Scale factor, s, phase "
       "1; label SCALE, line 27 of the control input job.ins) and parameter 45 (Occupation factor, g of the site "
       "Ti/Ti, phase 1; label Ti/Ti, line 34 of the control input job.ins) do together",
       false, {{"job.int", read_file(fs::path(kRefineDir) / "rutile_xray.int")}}},
      {"a parameter refined that changes nothing", "forsterite_rietveld.ins",
       {{"0.0040  0.0  1110", "0.0040  0.0  1111"}}, {}, "job.int",
       "The coefficient matrix is not positive definite: parameter 25 (Dummy, phase 1; label FWHM, line 27 of the "
       "control input job.ins) does not change the pattern; give it code 0",
       false, {},
       "The parameters and R factors the refinement had reached:\n           Rwp = 82.53     Rp = 51.13"},
      // A cell angle that the crystal system holds, given code 1: the refinement would vary
      // its reciprocal metric element and leave the system (rutile's fit ended below the
      // tetragonal minimum with a != b in its rewrite, a cubic one "converged" to a cell
      // the next run refused). Refused before the first cycle, every such angle in one
      // stop, naming the line; hexagonal gamma is held at 120.
      {"right angles of a tetragonal cell refined", "rutile_rietveld.ins", {{"0.0  1010000", "0.0  1011110"}}, {},
       "job.int",
       "The crystal system of phase #1, tetragonal (a = b, alpha = beta = gamma = 90), holds its angle alpha at 90, "
       "yet alpha is refined (parameter 41, code 1; label CELLQ, line 33 of the control input job.ins): a refined "
       "angle would give the cell a metric its crystal system does not allow; give it code 0. It also holds its "
       "angle beta at 90, yet beta is refined (parameter 42, code 1): give it code 0. It also holds its angle gamma "
       "at 90, yet gamma is refined (parameter 43, code 1): give it code 0",
       true, {}, "", true},
      {"right angles of a cubic second phase refined", "mixture_rietveld.ins", {{"0.0  1000000", "0.0  1001110"}}, {},
       "job.int",
       "The crystal system of phase #2, cubic (a = b = c, alpha = beta = gamma = 90), holds its angle alpha at 90, "
       "yet alpha is refined (parameter 100, code 1; label CELLQ2, line 46 of the control input job.ins): a refined "
       "angle would give the cell a metric its crystal system does not allow; give it code 0. It also holds its "
       "angle beta at 90, yet beta is refined (parameter 101, code 1): give it code 0. It also holds its angle "
       "gamma at 90, yet gamma is refined (parameter 102, code 1): give it code 0",
       true, {}, "", true},
      {"gamma of a hexagonal cell refined", "zincite_neutron.ins", {{"0.0  1010000", "0.0  1010010"}}, {}, "job.int",
       "The crystal system of phase #1, hexagonal (a = b, alpha = beta = 90, gamma = 120), holds its angle gamma at "
       "120, yet gamma is refined (parameter 43, code 1; label CELLQ, line 30 of the control input job.ins): a "
       "refined angle would give the cell a metric its crystal system does not allow; give it code 0",
       true, {}, "", true},
      // Parameters the pattern cannot tell apart: the rounding of the elimination leaves a
      // pivot of some 1e-17 of its diagonal element, positive as often as not, and without
      // the test against the element's own scale these converged with s.u.s.
      // With a rewrite of the control input and a plot file asked for: neither is written.
      {"rs and rd refined together from equal starts", "forsterite_tch.ins",
       {{"AXIAL  0.018 0.015 0.0 0.0  1000", "AXIAL  0.01 0.01 0.0 0.0  1100"},
        {"\n0\n0\n0\n0.001\n", "\n0\n0\n2\n0.001\n"},
        {"\n0 0 0 0\n", "\n1 0 0 0\n"}},
       {}, "job.int - plot.dat",
       "The coefficient matrix is not positive definite: parameter 31 ((Detector width)/(detector distance), rd, "
       "phase 1; label AXIAL, line 29 of the control input job.ins) changes the pattern as parameter 30 ((Source "
       "width)/(detector distance), rs, phase 1; label AXIAL, line 29 of the control input job.ins) does, so the "
       "pattern cannot tell them apart; refine fewer of them (give one of them code 0)"},
      // t3 tan(theta) shifts every peak as a cell scaled alike in a, b and c does.
      {"a tan(theta) peak shift refined with the whole cell", "forsterite_rietveld.ins",
       {{"NSHIFT = 0", "NSHIFT = 1"}, {"SHIFT  0.0 0.0 0.0 0.0  1000", "SHIFT  0.0 0.0 0.0 0.0  1111"}}, {},
       "job.int",
       "The coefficient matrix is not positive definite: parameter 40 (Lattice parameter, c, phase 1; label CELLQ, "
       "line 32 of the control input job.ins) changes the pattern as parameter 4 (Peak-shift parameter, t3; label "
       "SHIFT, line 23 of the control input job.ins), parameter 38 (Lattice parameter, a, phase 1; label CELLQ, line "
       "32 of the control input job.ins) and parameter 39 (Lattice parameter, b, phase 1; label CELLQ, line 32 of "
       "the control input job.ins) do together"},
      // Conjugate directions move the variables one by one, singular or not; the e.s.d.s
      // after them invert the normal matrix, and stop there.
      {"the same with conjugate directions", "forsterite_rietveld.ins",
       {{"NSHIFT = 0", "NSHIFT = 1"},
        {"SHIFT  0.0 0.0 0.0 0.0  1000", "SHIFT  0.0 0.0 0.0 0.0  1111"},
        {"\n0 0\n0 30 0.00001 2 0 0.0 0.0\n", "\n2 0\n10 0.1 0.00001 0 0.0\n"}},
       {}, "job.int",
       "The coefficient matrix is not positive definite: parameter 40 (Lattice parameter, c, phase 1; label CELLQ, "
       "line 32 of the control input job.ins) changes the pattern as parameter 4 (Peak-shift parameter, t3; label "
       "SHIFT, line 23 of the control input job.ins), "},
      // Two reflections for the zero and cos 2theta shifts with a and c: the first step,
      // from a nearly singular matrix, moves the peaks out of the pattern, and the stop
      // names the near-dependence that made that step, not only t0 left without
      // influence.
      {"a step from a nearly singular matrix", "rutile_two_reflections.ins", {}, {}, "job.int",
       "The coefficient matrix is not positive definite: parameter 1 (Peak-shift parameter, t0; label SHIFT, line 25 "
       "of the control input job.ins) does not change the pattern; give it code 0; the step that led here came from "
       "a nearly singular normal matrix, in which parameter 40 (Lattice parameter, c, phase 1; label CELLQ, line 34 "
       "of the control input job.ins) changes the pattern nearly as parameter 1 (Peak-shift parameter, t0; label "
       "SHIFT, line 25 of the control input job.ins), parameter 2 (Peak-shift parameter, t1; label SHIFT, line 25 of "
       "the control input job.ins) and parameter 38 (Lattice parameter, a, phase 1; label CELLQ, line 34 of the "
       "control input job.ins) do together (1 - R**2 = ",
       false, {{"job.int", read_file(fs::path(kRefineDir) / "rutile_weak_xray.int")}}},
      // A coordinate that the site's symmetry holds: refused before the first cycle
      // (`output`), rather than given an s.u. at the end.
      {"a coordinate on a mirror plane refined", "forsterite_tch.ins",
       {{"Mg2/Mg  1.0 0.2790 0.25 0.9890 0.35  01011", "Mg2/Mg  1.0 0.2790 0.25 0.9890 0.35  01111"}}, {},
       "job.int",
       "The site Mg2/Mg of phase 1 lies on a special position, which holds its coordinate y at 0.25, yet y is "
       "refined (parameter 52, code 1; label Mg2/Mg, line 34 of the control input job.ins): the pattern cannot move "
       "it, and an s.u. given to it would mean nothing; give it code 0",
       true},
      {"a coordinate on an inversion centre refined", "forsterite_rietveld.ins",
       {{"Mg1/Mg  1.0 0.0 0.0 0.0 0.60  00001", "Mg1/Mg  1.0 0.0 0.0 0.0 0.60  00101"}}, {}, "job.int",
       "The site Mg1/Mg of phase 1 lies on a special position, which holds its coordinate y at 0, yet y is refined "
       "(parameter 47, code 1; label Mg1/Mg, line 33 of the control input job.ins)",
       true},
      // Every value the site's symmetry holds or ties that the job refines, in one stop,
      // site by site (the ties checked against cctbx's site and ADP constraints in the
      // crystal tests). Every site's x, y and z refined in Pnma: all of Mg1 on the centre,
      // and y of the four sites on the mirror.
      {"x, y and z of every site refined on a centre and on the mirrors of Pnma", "forsterite_rietveld.ins",
       {{"Mg1/Mg  1.0 0.0 0.0 0.0 0.60  00001", "Mg1/Mg  1.0 0.0 0.0 0.0 0.60  01111"},
        {"0.2790 0.25 0.9890 0.35  01011", "0.2790 0.25 0.9890 0.35  01111"},
        {"0.0960 0.25 0.4240 0.45  01011", "0.0960 0.25 0.4240 0.45  01111"},
        {"0.0890 0.25 0.7680 0.40  01011", "0.0890 0.25 0.7680 0.40  01111"},
        {"0.4450 0.25 0.2240 0.75  01011", "0.4450 0.25 0.2240 0.75  01111"}},
       {}, "job.int",
       "The site Mg1/Mg of phase 1 lies on a special position, which holds its coordinate x at 0, yet x is refined "
       "(parameter 46, code 1; label Mg1/Mg, line 33 of the control input job.ins): the pattern cannot move it, "
       "and an s.u. given to it would mean nothing; give it code 0. It also holds its coordinate y at 0, yet y is "
       "refined (parameter 47, code 1): give it code 0. It also holds its coordinate z at 0, yet z is refined "
       "(parameter 48, code 1): give it code 0. The site Mg2/Mg of phase 1 lies on a special position, which holds "
       "its coordinate y at 0.25, yet y is refined (parameter 52, code 1; label Mg2/Mg, line 34 of the control "
       "input job.ins): the pattern cannot move it, and an s.u. given to it would mean nothing; give it code 0. "
       "The site Si/Si of phase 1 lies on a special position, which holds its coordinate y at 0.25, yet y is "
       "refined (parameter 57, code 1; label Si/Si, line 35 of the control input job.ins): the pattern cannot move "
       "it, and an s.u. given to it would mean nothing; give it code 0. The site O1/O of phase 1 lies on a special "
       "position, which holds its coordinate y at 0.25, yet y is refined (parameter 62, code 1; label O1/O, line "
       "36 of the control input job.ins): the pattern cannot move it, and an s.u. given to it would mean nothing; "
       "give it code 0. The site O2/O of phase 1 lies on a special position, which holds its coordinate y at 0.25, "
       "yet y is refined (parameter 67, code 1; label O2/O, line 37 of the control input job.ins): the pattern "
       "cannot move it, and an s.u. given to it would mean nothing; give it code 0",
       true, {}, "", true},
      // Rutile, Ti on 2a (m.mm): beta13 = beta23 = 0, beta22 = beta11.
      {"a displacement parameter held at 0 refined", "rutile_rietveld.ins",
       {{"Ti/Ti  1.0 0.0 0.0 0.0 0.60  00001",
         "Ti/Ti  1.0 0.0 0.0 0.0 0.0072 0.0072 0.0170 0.0 0.0 0.0  0000121010"},
        {"A(O,6)=A(O,5)\n", "A(O,6)=A(O,5)\nA(Ti,beta22)=A(Ti,beta11)\n"}},
       {}, "job.int",
       "The site Ti/Ti of phase 1 lies on a special position, which holds its displacement parameter beta13 at 0, "
       "yet beta13 is refined (parameter 53, code 1; label Ti/Ti, line 34 of the control input job.ins): a value "
       "other than 0 gives the site a displacement tensor its symmetry does not allow; give it code 0",
       true, {}, "", true},
      {"a displacement parameter refined apart from the one the site ties it to", "rutile_rietveld.ins",
       {{"Ti/Ti  1.0 0.0 0.0 0.0 0.60  00001",
         "Ti/Ti  1.0 0.0 0.0 0.0 0.0072 0.0072 0.0170 0.0 0.0 0.0  0000111000"}},
       {}, "job.int",
       "The site Ti/Ti of phase 1 lies on a special position, which ties its displacement parameter beta22 to "
       "beta11, yet beta22 is refined apart from beta11 (parameter 50, code 1; label Ti/Ti, line 34 of the control "
       "input job.ins): refined apart they give the site a displacement tensor its symmetry does not allow; write "
       "A(Ti,beta22)=A(Ti,beta11) under Constraints and give beta22 code 2",
       true, {}, "", true},
      // Bismuth on (x, x, x) of R-3m on rhombohedral axes.
      {"coordinates the site ties refined apart", "bismuth_neutron.ins",
       {{"01221", "01111"}, {"A(Bi,3)=A(Bi,2)\nA(Bi,4)=A(Bi,2)\n", ""}}, {}, "job.int",
       "The site Bi/Bi of phase 1 lies on a special position, which ties its coordinate y to x, yet y is refined "
       "apart from x (parameter 47, code 1; label Bi/Bi, line 31 of the control input job.ins): refined apart they "
       "give a model that is neither the site nor a general position; write A(Bi,y)=A(Bi,x) under Constraints and "
       "give y code 2. It also ties its coordinate z to x, yet z is refined apart from x (parameter 48, code 1): "
       "write A(Bi,z)=A(Bi,x) under Constraints and give z code 2",
       true, {}, "", true},
      {"a coordinate refined while those the site ties to it stay", "bismuth_neutron.ins",
       {{"01221", "01001"}, {"A(Bi,3)=A(Bi,2)\nA(Bi,4)=A(Bi,2)\n", ""}}, {}, "job.int",
       "The site Bi/Bi of phase 1 lies on a special position, which ties its coordinate y to x, yet x is refined "
       "and y is not tied to it (parameter 47, code 0; label Bi/Bi, line 31 of the control input job.ins): refined "
       "apart they give a model that is neither the site nor a general position; write A(Bi,y)=A(Bi,x) under "
       "Constraints and give y code 2, or give x code 0. It also ties its coordinate z to x, yet x is refined and "
       "z is not tied to it (parameter 48, code 0): write A(Bi,z)=A(Bi,x) under Constraints and give z code 2, or "
       "give x code 0",
       true, {}, "", true},
      // Zincite, O on (1/3, 2/3, z) of P6_3mc: beta12 = beta11 / 2.
      {"a displacement parameter left while the one it is tied to is refined", "zincite_neutron.ins",
       {{"0001121200", "0001121000"}, {"A(O,8)=0.5*A(O,5)\n", ""}}, {}, "job.int",
       "The site O/O of phase 1 lies on a special position, which ties its displacement parameter beta12 to "
       "beta11, yet beta11 is refined and beta12 is not tied to it (parameter 57, code 0; label O/O, line 32 of "
       "the control input job.ins): refined apart they give the site a displacement tensor its symmetry does not "
       "allow; write A(O,beta12)=0.5*A(O,beta11) under Constraints and give beta12 code 2, or give beta11 code 0",
       true, {}, "", true},
      {"missing intensity file", "forsterite_rietveld.ins", {}, {}, "nothere.int",
       "Cannot open the intensity data file (command-line position 2): nothere.int"},
      // The README's placeholder where the job reads or writes: refused, naming the
      // position and the control that asks for it, however many runs before left a file
      // of that name.
      {"the placeholder at the position of a background file", "forsterite_rietveld.ins",
       {{pattern_records, "0\n2\n0\n8.0\n"}, {"  111100000000", "  000000000000"}}, {}, "job.int -",
       "The background file (command-line position 3) is given as \"-\", the placeholder for a position the job does "
       "not use, but NBKGD = 2 reads this file: give its name at position 3",
       false, {{"-", "a file an earlier run left\n"}}, "", true},
      {"the placeholder at the position of the MEM file", "forsterite_rietveld.ins", {{"\n0 0 0 0\n", mem_record}}, {},
       "job.int - - - - -",
       "The maximum-entropy reflection file (command-line position 7) is given as \"-\", the placeholder for a "
       "position the job does not use, but NMEM = 1 writes this file: give its name at position 7",
       true},
      {"\"none\" at the position of the Le Bail list", "forsterite_lebail.ins", {}, {},
       "job.int - - - - - - - - none",
       "The structure-factor list file (command-line position 11) is given as \"none\", the placeholder for a "
       "position the job does not use, but NMODE = 4 writes this file: give its name at position 11",
       true},
      // A background file of one value a line: the counts, the file and the line.
      {"a background file of one column", "forsterite_rietveld.ins",
       {{pattern_records, "0\n2\n0\n8.0\n"}, {"  111100000000", "  000000000000"}}, {}, "job.int one.bkg",
       "The total number of backgrounds is not equal to that of diffraction intensities: the background file one.bkg "
       "(command-line position 3) gives 2375 pairs of 2-theta and background where the intensity data give 4751 "
       "points; the file holds one line \"2-theta background\" per point of the intensity data (line 1 holds fewer "
       "than two values, so its pair ran on into line 2)",
       false, {{"one.bkg", one_column}}, "", true},
      // A second phase labelled like the first: both lines and a label of its own.
      {"a second phase's scale labelled like the first's", "mixture_rietveld.ins", {{"SCALE2 ", "SCALE  "}}, {},
       "job.int",
       "The same label has been input: SCALE (lines 27 and 40 of the control input job.ins): a label names one line "
       "in the whole job, whatever phase it belongs to; give the second one a label of its own, such as SCALE2",
       false, {}, "", true},
      {"a second phase's site named like the first's", "mixture_rietveld.ins", {{"\nMg/Mg ", "\nMg1/Mg "}}, {},
       "job.int",
       "The same label has been input: Mg1 (lines 34 and 47 of the control input job.ins): a label names one line in "
       "the whole job, whatever phase it belongs to, and a site is known by its name before \"/\"; give the second "
       "one a label of its own, such as Mg1_2/Mg",
       false, {}, "", true},
      {"missing background file", "forsterite_rietveld.ins",
       {{pattern_records, "0\n2\n0\n8.0\n"}, {"  111100000000", "  000000000000"}}, {},
       "job.int nothere.bkg",
       "Cannot open the background file (command-line position 3): nothere.bkg, which NBKGD = 2 (line 47 of the "
       "control input job.ins: 2) reads",
       false, {}, "", true},
      {"background file not named", "forsterite_rietveld.ins",
       {{pattern_records, "0\n2\n0\n8.0\n"}, {"  111100000000", "  000000000000"}}, {}, "job.int",
       "No file name was given for the background file (command-line position 3), which NBKGD = 2 (line 47 of the "
       "control input job.ins: 2) reads",
       false, {}, "", true},
      {"a background table of 100 points", "forsterite_rietveld.ins",
       {{pattern_records, "0\n1\n0\n8.0\n"}, {"  111100000000", "  000000000000"}}, {}, "job.int job.bkg",
       "The number of background specifications has reached the maximum value (point 100, 2-theta = 114.9, in line "
       "101 of the background file job.bkg; the table takes 99 points at most, ended by \"/\" or a negative 2-theta)",
       false, {{"job.bkg", hundred_points}}, "", true},
      // A header of start, step and end, read as the first point: the next line's one
      // intensity is no point of zero counts.
      {"a free-format file headed by start, step and end", "forsterite_rietveld.ins", {}, {}, "start_step_end.int",
       "Point 2 (line 2) of the intensity data file start_step_end.int gives no intensity, only \"153\": the "
       "free-format layout reads a 2-theta and its intensity on each line, or a header line of the number of points, "
       "the first 2-theta and the step, in that order, followed by the intensities; line 1 (15.0 0.02 110.0) is read "
       "as a point, not as such a header: its first value is not a whole number of points",
       false, {{"start_step_end.int", "15.0 0.02 110.0\n153\n148\n152\n"}}, "", true},
      {"zero intensity", "forsterite_rietveld.ins", {}, {{"15.0200 148\n", "15.0200 0\n"}}, "job.int",
       "A zero intensity has been found.  Delete it! (point 2 (line 4) of the intensity data file job.int, "
       "2-theta = 15.02)"},
      {"2-theta out of order", "forsterite_rietveld.ins", {}, {{"15.0400 152\n", "14.0400 152\n"}}, "job.int",
       "2-theta does not rise at point 3 (line 5) of the intensity data file job.int: 14.04 follows 15.02; the file "
       "is read in the GENERAL layout, chosen by its first line (GENERAL, IGOR, BT-1"},
      {"fewer points than the count", "forsterite_rietveld.ins", {}, {{"GENERAL\n4751\n", "GENERAL\n4752\n"}},
       "job.int", "The intensity data file job.int ends before its 4752 pairs of 2-theta and intensity"},
      // Data past a count would be dropped without a word.
      {"pairs past the count of a GENERAL file", "forsterite_rietveld.ins", {}, {{"GENERAL\n4751\n", "GENERAL\n4000\n"}},
       "job.int",
       "The intensity data file job.int holds 1502 more values after its 4000 pairs of 2-theta and intensity (counted "
       "in line 2), from line 4003: 95.0000 112; give the count of all the points, or remove the rest"},
      {"intensities past the count of a free-format header", "forsterite_rietveld.ins", {}, {}, "head.int",
       "The intensity data file head.int holds 2 more values after its 5 intensities (counted in line 1), from line "
       "3: 151 147; give the count of all the points, or remove the rest",
       false, {{"head.int", "5 15.0 0.02\n153 148 152 150 149\n151 147\n"}}},
      {"a background table without its closing /", "forsterite_rietveld.ins",
       {{pattern_records, "0\n1\n0\n8.0\n"}, {"  111100000000", "  000000000000"}}, {}, "job.int cut.bkg",
       "The background point table of cut.bkg ends with the file (line 2) without its closing \"/\" (2 points "
       "read): a table cut short would be read as complete; end it with \"/\"",
       false, {{"cut.bkg", "20.0 150\n60.0 120\n"}}},
      {"a cycle list's / beyond column 80", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n",
         "\n1 2 0.00001 2 0 0.0 0.0\nCycle lists {\nSCALE" + std::string(78, ' ') + "/\nSCALE CELLQ /\n}\n"}},
       {}, "job.int",
       "The line 54 of the control input job.ins goes on beyond column 80, where only remarks stand, with \"/\": a value "
       "or \"/\" there is not read (continue the record on the next line, or begin a remark with \"#\")"},
      // Beyond column 80 only what a record would have read stops the job.
      {"a record short of values at column 80", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\n0 30 0.00001 2 0 0.0" + std::string(61, ' ') + "0.0\n"}}, {}, "job.int",
       "The line 52 of the control input job.ins goes on beyond column 80, where only remarks stand, with \"0.0\": a "
       "value or \"/\" there is not read (continue the record on the next line, or begin a remark with \"#\")"},
      {"a species list whose / lies beyond column 80", "forsterite_rietveld.ins",
       {{"'Mg' 'Si' 'O' /", "'Mg' 'Si' 'O'" + std::string(67, ' ') + " /"}}, {}, "job.int",
       "The line 13 of the control input job.ins goes on beyond column 80, where only remarks stand, with \"/\""},
      {"a record short of values at column 80 as the last line of the file", "forsterite_rietveld.ins",
       {{"\n0 0 0 0\n", "\n0 0" + std::string(77, ' ') + "0 0\n"}}, {}, "job.int",
       "The control input ended before the output-file record NUPDT NFR NMEM NDA was read; line 54 of the control input job.ins "
       "goes on beyond column 80, where only remarks stand, with \"0 0\": a value or \"/\" there is not read "
       "(continue the record on the next line, or begin a remark with \"#\")",
       false, {}, "", true},
      // A parameter line is judged with the label's other lines.
      {"a parameter line's codes beyond column 80", "forsterite_rietveld.ins",
       {{"SCALE  0.00033  1", "SCALE  0.00033" + std::string(66, ' ') + "1"}}, {}, "job.int",
       "The line 26 of the control input job.ins goes on beyond column 80, where only remarks stand, with \"1\""},
      {"a number beyond column 80 of a line its label runs on from", "forsterite_rietveld.ins",
       {{"BKGD   115.0 -12.0 4.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  111100000000",
         "BKGD   115.0 -12.0 4.0 0.0 0.0 0.0" + std::string(46, ' ') + "from ICSD 12345\n"
         "       0.0 0.0 0.0 0.0 0.0 0.0  111100000000"}},
       {}, "job.int",
       "The line 25 of the control input job.ins goes on beyond column 80, where only remarks stand, with \"from ICSD "
       "12345\""},
      {"a constraint going on beyond column 80 with a signed number", "forsterite_rietveld.ins",
       {{"00001\nMg2", "00002\nMg2"},
        {"Constraints {\n}", "Constraints {\nA(Mg1,5)=A(Mg2,5)" + std::string(67, ' ') + "+0.05\n}"}},
       {}, "job.int",
       "The line 42 of the control input job.ins goes on beyond column 80, where only remarks stand, with \"+0.05\""},
      // Past column 80 of a constraint, a term a longer line would have read: begun by a
      // sign, or a "*" after the term the line ends with (each was dropped in silence).
      {"a constraint going on beyond column 80 with a term", "forsterite_rietveld.ins",
       {{"00001\nMg2", "00002\nMg2"},
        {"Constraints {\n}", "Constraints {\nA(Mg1,5)=A(Mg2,5)" + std::string(67, ' ') + "-0.5*A(Si,5)\n}"}},
       {}, "job.int",
       "The line 42 of the control input job.ins goes on beyond column 80, where only remarks stand, with "
       "\"-0.5*A(Si,5)\""},
      {"a constraint going on beyond column 80 with a reference", "forsterite_rietveld.ins",
       {{"00001\nMg2", "00002\nMg2"},
        {"Constraints {\n}", "Constraints {\nA(Mg1,5)=A(Mg2,5)" + std::string(67, ' ') + "+A(Si,5)\n}"}},
       {}, "job.int",
       "The line 42 of the control input job.ins goes on beyond column 80, where only remarks stand, with \"+A(Si,5)\""},
      {"a constraint's coefficient whose reference lies beyond column 80", "forsterite_rietveld.ins",
       {{"00001\nMg2", "00002\nMg2"},
        {"Constraints {\n}", "Constraints {\nA(Mg1,5)=0.5" + std::string(70, ' ') + "*A(Mg2,5)\n}"}},
       {}, "job.int",
       "The line 42 of the control input job.ins goes on beyond column 80, where only remarks stand, with \"*A(Mg2,5)\""},
      // Columns count bytes: a letter column 80 cuts is quoted whole, never from its
      // second byte.
      {"a letter outside ASCII across column 80", "forsterite_rietveld.ins",
       {{"\n0 0 0 0\n", "\n0 0 0 0" + std::string(72, ' ') + "\xc3\xa9" "5\n"}}, {}, "job.int",
       "The line 54 of the control input job.ins goes on beyond column 80, where only remarks stand, with "
       "\"\xc3\xa9" "5\": a value or \"/\" there is not read (continue the record on the next line, or begin a remark "
       "with \"#\")",
       false, {}, "", true},
      // In a cycle list that goes on, any word past column 80 would have been a reference
      // (the cell was once left out of the cycle).
      {"a cycle list's reference beyond column 80", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n",
         "\n1 2 0.00001 2 0 0.0 0.0\nCycle lists {\nSCALE" + std::string(78, ' ') + "CELLQ,1\n/\nSCALE CELLQ /\n}\n"}},
       {}, "job.int",
       "The line 54 of the control input job.ins goes on beyond column 80, where only remarks stand, with \"CELLQ,1\""},
      // Each names the line it stands on, and the line to mend, not the one before.
      {"a comma after the value of a NAME = value line", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\nNAUTO = 0\nNCYCL = 30,\n0.00001 2 0 0.0 0.0\n"}}, {}, "job.int",
       "Invalid real or integer value, ,, in: NCYCL = 30, (line 53 of the control input job.ins: NCYCL = 30,): a "
       "number holds digits, a sign, a point and an exponent only, and a remark after it follows a blank, \":\" or "
       "\"#\"",
       false, {}, "", true},
      {"a NAME = value line without its =", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\nNAUTO = 0\nNCYCL 30\n0.00001 2 0 0.0 0.0\n"}}, {}, "job.int",
       "Invalid value in the cycle record NAUTO NCYCL CONV NCONV NC T FINC: invalid integer value 'NCYCL' (line 53 of "
       "the control input job.ins: NCYCL 30): '=' is missing after NCYCL, so the line was read as values: an "
       "assignment is NAME = value (NCYCL = 30, say)",
       false, {}, "", true},
      {"a NAME = value line without its value", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\nNAUTO = 0\nNCYCL =\n0.00001 2 0 0.0 0.0\n"}}, {}, "job.int",
       "Invalid value in the cycle record NAUTO NCYCL CONV NCONV NC T FINC: invalid integer value 'NCYCL' (line 53 of "
       "the control input job.ins: NCYCL =): a value is missing after '=', so the line was read as values: an "
       "assignment is NAME = value",
       false, {}, "", true},
      // Named lines after the broken one stand one place late for that reason only: the
      // broken line is named, not the next (it once was: "gives CONV where NCONV is expected").
      {"a NAME = value line without its = before NAME = value lines", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\nNAUTO = 0\nNCYCL 30\nCONV = 0.00001\nNCONV = 2\nNC = 0\nT = 0.0\nFINC = 0.0\n"}},
       {}, "job.int",
       "Invalid value in the cycle record NAUTO NCYCL CONV NCONV NC T FINC: invalid integer value 'NCYCL' (line 53 of "
       "the control input job.ins: NCYCL 30): '=' is missing after NCYCL, so the line was read as values: an "
       "assignment is NAME = value (NCYCL = 30, say)",
       false, {}, "", true},
      {"a NAME = value line without its value before NAME = value lines", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\nNAUTO = 0\nNCYCL =\nCONV = 0.00001\nNCONV = 2\nNC = 0\nT = 0.0\nFINC = 0.0\n"}},
       {}, "job.int",
       "Invalid value in the cycle record NAUTO NCYCL CONV NCONV NC T FINC: invalid integer value 'NCYCL' (line 53 of "
       "the control input job.ins: NCYCL =): a value is missing after '=', so the line was read as values: an "
       "assignment is NAME = value",
       false, {}, "", true},
      {"the first line of a record without its = before NAME = value lines", "forsterite_rietveld.ins",
       {{"NBEAM = 1", "NBEAM 1"}}, {}, "job.int",
       "Invalid value in the run-switch record NBEAM NMODE NPRINT: invalid integer value 'NBEAM' (line 3 of the "
       "control input job.ins: NBEAM 1): '=' is missing after NBEAM, so the line was read as values: an assignment "
       "is NAME = value (NBEAM = 1, say)",
       false, {}, "", true},
      {"a middle line of a record without its = and a remark", "forsterite_rietveld.ins",
       {{"R12 = 0.5", "R12 0.5 # K-alpha2"}}, {}, "job.int",
       "Invalid value in the X-ray record NTARG R12 CTHM NSURFR NTRAN: invalid real value 'R12' (line 8 of the "
       "control input job.ins: R12 0.5 # K-alpha2): '=' is missing after R12, so the line was read as values: an "
       "assignment is NAME = value (R12 = 0.5, say)",
       false, {}, "", true},
      {"an integer value of 21 characters", "forsterite_rietveld.ins",
       {{"NBEAM = 1", "NBEAM = 000000000000000000001"}}, {}, "job.int",
       "Integer value out of range (line 3 of the control input job.ins: NBEAM = 000000000000000000001): the value of "
       "an integer variable is at most 9 characters long, 000000000000000000001 has 21",
       false, {}, "", true},
      {"a parameter that is no number", "forsterite_rietveld.ins", {{"CELLQ  10.184", "CELLQ  nan"}}, {}, "job.int",
       "A bad parameter nan in label CELLQ (line 32 of the control input job.ins)", false, {}, "", true},
      {"a name of a record given twice", "forsterite_rietveld.ins", {{"R12 = 0.5\n", "R12 = 0.5\nR12 = 0.5\n"}}, {},
       "job.int",
       "The line 9 of the control input job.ins, \"R12 = 0.5\", gives R12 where CTHM is expected (the X-ray record "
       "NTARG R12 CTHM NSURFR NTRAN)",
       false, {}, "", true},
      // A real value where an integer is read or tested.
      {"a real value for an integer the record reads", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\nNAUTO = 0\nNCYCL = 30.0\n0.00001 2 0 0.0 0.0\n"}}, {}, "job.int",
       "An real value is input for an integer variable: 30.0 (line 53 of the control input job.ins: NCYCL = 30.0): "
       "the cycle record NAUTO NCYCL CONV NCONV NC T FINC reads an integer there, so NCYCL takes a whole number, without a "
       "point or an exponent (a name beginning with I to N holds an integer where one is read or tested; a real value "
       "is taken under any name where its record reads a real)",
       false, {}, "", true},
      {"a real value for an integer a condition tests", "forsterite_rietveld.ins",
       {{"NTRAN = 0\n", "NTRAN = 0\nNSIZE@ = 0.5\nIf NSIZE@ = 1 then\nend if\n"}}, {}, "job.int",
       "An real value is input for an integer variable: 0.5 (line 12 of the control input job.ins: NSIZE@ = 0.5): a "
       "condition tests NSIZE@, so NSIZE@ takes a whole number"},
      {"zeros and another value past the count of a free-format header", "forsterite_rietveld.ins", {}, {}, "pad.int",
       "The intensity data file pad.int holds 3 more values after its 5 intensities (counted in line 1), from line "
       "2: 153 148 152 150 149 0 0 7; give the count of all the points, or remove the rest",
       false, {{"pad.int", "5 15.0 0.02\n153 148 152 150 149 0 0 7\n"}}},
      {"zeros on a line after the count of a free-format header", "forsterite_rietveld.ins", {}, {}, "pad.int",
       "The intensity data file pad.int holds 2 more values after its 5 intensities (counted in line 1), from line "
       "3: 0 0; give the count of all the points, or remove the rest",
       false, {{"pad.int", "5 15.0 0.02\n153 148 152 150 149\n0 0\n"}}},
      {"a comment line in the data", "forsterite_rietveld.ins", {}, {{"15.0000 153\n", "# scan 1\n15.0000 153\n"}},
       "job.int",
       "Error in line 3 of job.int: invalid real value '#'; this layout takes no comment lines (only the "
       "free-format layout does, starting with '*')"},
      {"plot file in a missing folder", "forsterite_rietveld.ins", {{pattern_records, "0\n0\n2\n8.0\n"}}, {},
       "job.int - nodir/plot.dat",
       "Cannot create the pattern file for plotting (command-line position 4): nodir/plot.dat (its folder nodir "
       "does not exist)",
       true},
      {"plot file over the data", "forsterite_rietveld.ins", {{pattern_records, "0\n0\n2\n8.0\n"}}, {},
       "job.int - ./job.int",
       "The pattern file for plotting (command-line position 4: ./job.int) would replace the intensity data file "
       "(command-line position 2: job.int)",
       true},
      {"plot file over a database", "forsterite_rietveld.ins", {{pattern_records, "0\n0\n2\n8.0\n"}}, {},
       "job.int - '" + (kDatabases / "spgra").string() + "'", "would replace the database file spgra", true},
      {"layout 3 without its grid file", "forsterite_rietveld.ins", {{pattern_records, "0\n0\n3\n8.0\n"}}, {},
       "job.int - plot.dat", "Cannot open the grid file of NPAT = 3: fort.7", true},
      {"Fourier file not named", "forsterite_rietveld.ins", {{"\n0 0 0 0\n", "\n0 1 0 0\n64 64 64 0.5\n"}}, {},
       "job.int",
       "No file name was given for the reflection file for Fourier or maximum-entropy analysis (command-line "
       "position 5), which NFR = 1 (line 54 of the control input job.ins: 0 1 0 0) writes",
       true},
      {"drawing file in a missing folder", "forsterite_rietveld.ins", {{"\n0 0 0 0\n", "\n0 0 0 1\n"}}, {},
       "job.int - - - nodir/draw.dat",
       "Cannot create the crystal-structure drawing file (command-line position 6): nodir/draw.dat (its folder "
       "nodir does not exist)",
       true},
      {"Le Bail without its structure-factor list", "forsterite_lebail.ins", {}, {}, "job.int",
       "No file name was given for the structure-factor list file (command-line position 11), which NMODE = 4 (line 4 "
       "of the control input job.ins: NMODE = 4) writes",
       true},
      {"Le Bail list is a folder", "forsterite_lebail.ins", {}, {}, "job.int - - - - - - - - folder.sff",
       "The structure-factor list file (command-line position 11: folder.sff) is a folder; an output needs a file "
       "name",
       true},
      {"Le Bail list over the control input", "forsterite_lebail.ins", {}, {}, "job.int - - - - - - - - ./job.ins",
       "The structure-factor list file (command-line position 11: ./job.ins) would replace the control input file "
       "(command-line position 1: job.ins)",
       true},
      {"Le Bail list and plot file one file", "forsterite_lebail.ins", {{pattern_records, "0\n0\n2\n8.0\n"}}, {},
       "job.int - out.dat - - - - - - ./out.dat",
       "The pattern file for plotting (command-line position 4: out.dat) would replace the structure-factor list "
       "file (command-line position 11: ./out.dat)",
       true},
      // Lines a reader took for another's: each names the line and what was wrong with it.
      {"space group written with '='", "forsterite_rietveld.ins", {{"'A-62'", "'A=62'"}}, {}, "job.int",
       "Bad imaginary species line or phase line (line 16 of the control input job.ins:   'Forsterite' 'A=62' 0 0 1 "
       "0  1 0 0  0  0 0 1): a phase line gives its space group as 'A-' or 'I-' and the number ('A=62' here), a "
       "virtual-atom line ends with \"/\""},
      {"species list without its \"/\"", "forsterite_rietveld.ins", {{"'Mg' 'Si' 'O' /", "'Mg' 'Si' 'O'"}}, {},
       "job.int",
       "The list of chemical species should end with \"/\"; without it the names run on into the next lines (line "
       "13 of the control input job.ins: 'Mg' 'Si' 'O')"},
      {"NBEAM and NMODE values swapped without their names", "forsterite_rietveld.ins",
       {{"NBEAM = 1\nNMODE = 0\n", "0\n1\n"}}, {}, "job.int",
       "The line 7 of the control input job.ins, \"NTARG = 4\", gives NTARG where WLEN/WLEN1 is expected (the "
       "neutron record WLEN RADIUS DENSITY (a negative DENSITY is -MUR))"},
      {"space-group number out of range", "forsterite_rietveld.ins", {{"'A-62'", "'A-262'"}}, {}, "job.int",
       "Number of space group out of range (line 16 of the control input job.ins:   'Forsterite' 'A-262' 0 0 1 0  1 "
       "0 0  0  0 0 1)"},
      {"refinement code 4", "forsterite_rietveld.ins", {{"  1110000\n", "  1114000\n"}}, {}, "job.int",
       "Bad ID values: 1114000 (label CELLQ, line 32 of the control input job.ins)"},
      // Codes past column 80 are a remark: the last value is taken for the codes.
      {"refinement codes beyond column 80", "forsterite_rietveld.ins",
       {{"FWHM   0.0050 -0.0020 0.0040  0.0  1110", "FWHM   0.0050 -0.0020 0.0040  0.0" + std::string(47, ' ') + "1110"}},
       {}, "job.int",
       "Bad ID values: 0.0 (label FWHM, line 27 of the control input job.ins): the codes stand beyond column 80, "
       "\"1110\", where nothing is read (lines are read to column 80), so the last value was read as the codes; "
       "continue the label on the next line",
       false, {}, "", true},
      // Code 3 takes an individual peak's value from its profile; anywhere else it would
      // hold the value, most likely typed for a 1.
      {"refinement code 3 on the scale factor", "forsterite_rietveld.ins",
       {{"SCALE  0.00033  1\n", "SCALE  0.00033  3\n"}}, {}, "job.int",
       "Bad ID values: 3 (label SCALE, line 26 of the control input job.ins): code 3 is taken only by the values of "
       "individual-peak lines, from their phase's profile; this line takes 0 (fixed), 1 (refined) and 2 (bound by a "
       "linear constraint)",
       false, {}, "", true},
      {"refinement code 3 on a site", "forsterite_rietveld.ins", {{"0.35  01011", "0.35  01013"}}, {}, "job.int",
       "Bad ID values: 01013 (label Mg2/Mg, line 34 of the control input job.ins): code 3 is taken only by the "
       "values of individual-peak lines, from their phase's profile; this line takes 0 (fixed), 1 (refined) and 2 "
       "(bound by a linear constraint)",
       false, {}, "", true},
      // The constraint block against the parameters of code 2: the constraint too many by
      // its line, the parameter left without one by its label.
      {"a constraint on a parameter of code 1", "rutile_rietveld.ins",
       {{"A(O,6)=A(O,5)\n", "A(O,6)=A(O,5)\nA(Ti,5)=0.5*A(O,5)\n"}}, {}, "job.int",
       "Missing '}' to indicate the end of linear constraints: the line 41 of the control input job.ins, "
       "\"A(Ti,5)=0.5*A(O,5)\", holds constraint 3, and 2 parameters have code 2 (parameters 52 and 55); each "
       "constraint sets one parameter of code 2: give the parameter it sets code 2, or remove the constraint",
       false, {}, "", true},
      {"a constraint on the same line as the last one", "rutile_rietveld.ins",
       {{"A(O,6)=A(O,5)\n", "A(O,6)=A(O,5); A(Ti,5)=0.5*A(O,5)\n"}}, {}, "job.int",
       "Too large number of linear constraints: the line 40 of the control input job.ins, \"A(O,6)=A(O,5); "
       "A(Ti,5)=0.5*A(O,5)\", holds more after the \";\" that ends constraint 2, and 2 parameters have code 2 "
       "(parameters 52 and 55); each constraint sets one parameter of code 2: give the parameter it sets code 2, or "
       "remove what follows the \";\"",
       false, {}, "", true},
      {"a parameter of code 2 without a constraint", "rutile_rietveld.ins", {{"A(O,6)=A(O,5)\n", ""}}, {}, "job.int",
       "The number of linear constraints is smaller than that expected from the ID values of parameters: the block "
       "(lines 39 to 40 of the control input job.ins) gives 1 constraint where 2 parameters have code 2 (parameters "
       "52 and 55); without one: parameter 55 (label O/O, line 35 of the control input job.ins); write a constraint "
       "for each, or give it code 0 or 1",
       false, {}, "", true},
      {"a constraint block run on into the next record", "rutile_rietveld.ins",
       {{"A(O,6)=A(O,5)\n}\n# ---- relaxed reflections: none ----\nNCUT = 0\n",
         "A(O,6)=A(O,5)\nNCUT = 0\n}\n"}},
       {}, "job.int",
       "Missing '}' to indicate the end of linear constraints: the block (lines 39 to 40 of the control input "
       "job.ins) gives 2 constraints, as 2 parameters have code 2 (parameters 52 and 55), yet the line after it is "
       "not \"}\" (line 41 of the control input job.ins: NCUT = 0)",
       false, {}, "", true},
      {"NUPDT out of range", "forsterite_rietveld.ins", {{"\n0 0 0 0\n", "\n3 0 0 0\n"}}, {}, "job.int",
       "NUPDT is too large (line 54 of the control input job.ins: 3 0 0 0)"},
      {"drawing-settings line without its numbers", "forsterite_rietveld.ins",
       {{"\n0 0 0 0\n", "\n0 0 0 1\nabc  12 drawing\n}\n"}}, {}, "job.int - - - draw.dat",
       "Columns 1-10 of a drawing-settings line are not two integers: line 55 of the control input job.ins: abc  12 "
       "drawing",
       true},
      {"a standard-deviation column in pairs", "forsterite_rietveld.ins", {}, {{"15.0000 153\n", "15.0000 153 12\n"}},
       "job.int",
       "Error in line 3 of job.int: 3 values; this layout reads pairs of 2-theta and intensity, so a third column "
       "would be read as the next 2-theta"},
      // Records written on one line, and blocks that do not fill their places: each names the
      // line, the record or label, and the counts given and taken.
      {"four records on one line", "forsterite_rietveld.ins", {{pattern_records, "0 0 0 8.0\n"}}, {}, "job.int",
       "The line 46 of the control input job.ins, \"0 0 0 8.0\", gives 4 values where the excluded-region record NEXC takes 1: "
       "each record begins on a line of its own"},
      {"a name line with three values", "forsterite_rietveld.ins", {{ncut, "NCUT = 0 0 0"}}, {}, "job.int",
       "The line 44 of the control input job.ins, \"NCUT = 0 0 0\", gives 3 values where NCUT takes 1: a NAME = "
       "value line sets one value"},
      // The same for a record of several values: the second radius is never lost, the
      // next line's value read in its place.
      {"a name line with the radii of two phases", "mixture_rietveld.ins", {{radii, radii_head + "EFFRAD = 1.0 7.0\n3.0\n"}}, {},
       "job.int",
       "The line 66 of the control input job.ins, \"EFFRAD = 1.0 7.0\", gives 2 values where EFFRAD takes 1: a "
       "NAME = value line sets one value",
       true},
      // A record the job uses only after its work, one value short: stopped before the
      // first cycle.
      {"the radius of the second phase left out", "mixture_rietveld.ins", {{radii, radii_head + "0.0\n"}}, {}, "job.int",
       "The control input ended before the record EFFRAD (one per phase) was read", true},
      {"the radii on one name line", "mixture_rietveld.ins", {{radii, radii_head + "EFFRAD = 0.0 0.0\n"}}, {}, "job.int",
       "\"EFFRAD = 0.0 0.0\", gives 2 values where EFFRAD takes 1", true},
      {"a profile line left out", "forsterite_rietveld.ins", {{"ANISO  0.0 0.0  00\n", ""}}, {}, "job.int",
       "; the lines give SHIFT 4, ROUGH 4, BKGD 12, SCALE 1, FWHM 4, ASYM 4, ETA 4, PREF 2, CELLQ 7, Mg1/Mg 5, "
       "Mg2/Mg 5, Si/Si 5, O1/O 5, O2/O 5, O3/O 10; the first line that runs from one group into the next is CELLQ "
       "(line 31 of the control input job.ins), whose values fall on parameters 36 to 42: from 2 "
       "preferred-orientation parameters of phase 1 (PREF) into 6 lattice constants and the overall B of phase 1",
       false, {},
       "The number of parameters input is too small: the parameter block gives 77 values where 79 are needed"},
      {"a site line with a value too many", "forsterite_rietveld.ins",
       {{"Mg1/Mg  1.0 0.0 0.0 0.0 0.60  00001", "Mg1/Mg  1.0 0.0 0.0 0.0 0.60 0.1  000010"}}, {}, "job.int",
       "the first line that runs from one group into the next is Mg1/Mg (line 33 of the control input job.ins), "
       "whose values fall on parameters 45 to 50",
       false, {},
       "The number of parameters input is too large: the parameter block gives 80 values where 79 are needed"},
      {"NAUTO 1 without its cycle lists", "forsterite_rietveld.ins", {{"\n0 30 0.00001", "\n1 30 0.00001"}}, {},
       "job.int",
       "Parameter number out of range: 0 (cycle list 1, line 54 of the control input job.ins: 0 0 0 0): NAUTO = 1 "
       "reads the "
       "parameters refined in each cycle from a block of lists after the cycle record NAUTO NCYCL CONV NCONV NC T FINC, "
       "one list per line ended by \"/\", the block closed by \"}\"; are the lists missing?"},
      {"NPRFN 0 with the split-profile lines", "forsterite_rietveld.ins",
       {{"NPRFN = 1   # split pseudo-Voigt\nNSHIFT = 0\n", "NPRFN = 0\nNASYM = 0\n"}}, {}, "job.int",
       "Check rd and the next parameter: with NPRFN = 0 and NASYM = 0 the profile parameters 9 and 10 of phase 1 are "
       "rs and rd (source width and detector width over the goniometer radius; rd above 0) and profile parameter 11 "
       "is unused (0); here rd is parameter 31 = 0 (label ETA, line 29 of the control input job.ins) and the next is "
       "parameter 32 = 0.5 (label ETA, line 29 of the control input job.ins)"},
      {"a negative rd", "forsterite_rietveld.ins",
       {{"NPRFN = 1   # split pseudo-Voigt\nNSHIFT = 0\n", "NPRFN = 0\nNASYM = 0\n"},
        {"ETA    0.5 0.0 0.5 0.0  0000", "ETA    0.5 -0.02 0.0 0.0  0000"}},
       {}, "job.int",
       "here rd is parameter 31 = -0.02 (label ETA, line 29 of the control input job.ins) and the next is parameter 32 "
       "= 0 (label ETA, line 29 of the control input job.ins)"},
      {"the displacement parameter of an empty site refined", "forsterite_rietveld.ins",
       {{"Mg1/Mg  1.0 0.0 0.0 0.0 0.60  00001", "Mg1/Mg  0.0 0.0 0.0 0.0 0.60  00001"}}, {}, "job.int",
       "The coefficient matrix is not positive definite: parameter 49 (Isotropic atomic displacement parameter, B of "
       "the site Mg1/Mg, phase 1; label Mg1/Mg, line 33 of the control input job.ins) does not change the pattern; "
       "give it code 0"},
      // Values out of their range.
      {"negative K-alpha2 ratio", "forsterite_rietveld.ins", {{"R12 = 0.5", "R12 = -0.5"}}, {}, "job.int",
       "R12 = -0.5 is no intensity ratio of K-alpha2 to K-alpha1 (0 or more) (line 8 of the control input job.ins: "
       "R12 = -0.5)"},
      {"profile cut-off 0", "forsterite_rietveld.ins", {{pattern_records, "0\n0\n0\n0.0\n"}}, {}, "job.int",
       "PC = 0 is no profile cut-off: it is a number of FWHMs (1 or more) or a fraction of the peak intensity (below "
       "1), above 0 (line 49 of the control input job.ins: 0.0)"},
      {"negative NPAT", "forsterite_rietveld.ins", {{pattern_records, "0\n0\n-1\n8.0\n"}}, {}, "job.int",
       "NPAT = -1 in the plot-file record NPAT of the control input job.ins is none of the plot-file layouts 2 to 5 (0 for "
       "none) (line 48 of the control input job.ins: -1)"},
      {"negative NCYCL", "forsterite_rietveld.ins", {{"\n0 30 0.00001", "\n0 -3 0.00001"}}, {}, "job.int",
       "NCYCL = -3 is no number of least-squares cycles (0 or more) (line 52 of the control input job.ins: 0 -3 "
       "0.00001 2 0 0.0 0.0)"},
      {"conjugate-direction STEP 1e308", "forsterite_rietveld.ins",
       {{"\n0 0\n0 30 0.00001 2 0 0.0 0.0\n", "\n2 0\n10 1e308 0.000001 0 0.0\n"}}, {}, "job.int",
       "STEP = 1e+308 lies outside (0, 1]: the first step along each variable is STEP times its value (line 52 of the "
       "control input job.ins: 10 1e308 0.000001 0 0.0)"},
      {"ACC 0 with 100000 iterations", "forsterite_rietveld.ins",
       {{"\n0 0\n0 30 0.00001 2 0 0.0 0.0\n", "\n2 0\n100000 0.1 0 0 0.0\n"}}, {}, "job.int",
       "ACC = 0 is met only when nothing changes: with MITER = 100000 the method would run 100000 iterations; give "
       "ACC above 0 (line 52 of the control input job.ins: 100000 0.1 0 0 0.0)"},
      {"negative ACC", "forsterite_rietveld.ins",
       {{"\n0 0\n0 30 0.00001 2 0 0.0 0.0\n", "\n2 0\n10 0.1 -1e-5 0 0.0\n"}}, {}, "job.int",
       "ACC = -1e-05 is no convergence accuracy (a relative change, 0 or more: 0 is met only when nothing changes) "
       "(line 52 of the control input job.ins: 10 0.1 -1e-5 0 0.0)"},
      {"negative restraint penalty", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\n0 30 0.00001 2 1 -1.0 0.0\n"}}, {}, "job.int",
       "T = -1 is no penalty parameter of the restraints (0 or more) (line 52 of the control input job.ins: 0 30 "
       "0.00001 2 1 -1.0 0.0)"},
      {"negative DEVDA", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\n0 30 0.00001 2 1 1.0 0.0\n1 2.0 -0.1\n}\n"}}, {}, "job.int",
       "DEVDA = -0.1 of restraint 1 is negative: it is the tolerated deviation from EXPCTD (line 53 of the control "
       "input job.ins: 1 2.0 -0.1)"},
      {"Fourier grid count 0", "forsterite_rietveld.ins", {{"\n0 0 0 0\n", "\n0 1 0 0\n64 0 64 0.5\n"}}, {},
       "job.int - f5",
       "NFPX(2) = 0 is not a number of grid points along an axis (1 to 9999) (line 55 of the control input job.ins: "
       "64 0 64 0.5)",
       true},
      {"the Fourier record under the listing's names NFPX(i)", "forsterite_rietveld.ins",
       {{"\n0 0 0 0\n", "\n0 1 0 0\nNFPX(1) = 32\nNFPX(2) = 32\nNFPX(3) = 32\nTSCAT = 280.0\n"}}, {}, "job.int - f5",
       "Invalid value in the Fourier-file record NFPX(1) NFPX(2) NFPX(3) TSCAT: invalid integer value 'NFPX(1)' (line "
       "55 of the control input job.ins: NFPX(1) = 32): NFPX(1) is no name, so the line was read as values: the name "
       "of a NAME = value line begins with a capital letter and holds capital letters, digits and \"@\" only (NFPX1 = "
       "32, say)",
       true},
      {"a name in small letters", "forsterite_rietveld.ins", {{"NPRINT = 0", "nprint = 0  # brief"}}, {}, "job.int",
       "Invalid value in the run-switch record NBEAM NMODE NPRINT: invalid integer value 'nprint' (line 5 of the control input "
       "job.ins: nprint = 0  # brief): nprint is no name, so the line was read as values: the name of a NAME = value "
       "line begins with a capital letter and holds capital letters, digits and \"@\" only (NPRINT = 0, say)",
       true},
      {"a name of 11 characters", "forsterite_rietveld.ins", {{"NBEAM = 1", "NBEAMNBEAMX = 1"}}, {}, "job.int",
       "Too long variable name: NBEAMNBEAMX (line 3 of the control input job.ins: NBEAMNBEAMX = 1): a variable name "
       "holds at most 10 characters, NBEAMNBEAMX has 11",
       true},
      {"an integer name set twice", "forsterite_rietveld.ins", {{"NPRINT = 0\n", "NPRINT = 0\nNTEST = 1\nNTEST = 2\n"}},
       {}, "job.int",
       "The same name of an integer variable has appeared again: NTEST (line 7 of the control input job.ins: NTEST = "
       "2): an integer variable is set only once (it is a condition flag); NTEST was set first in line 6 of the "
       "control input job.ins: NTEST = 1",
       true},
      {"two values on a NAME = value line of a record read on", "forsterite_rietveld.ins",
       {{"\n0 0\n0 30 ", "\nNLESQ = 0 0\n0 30 "}}, {}, "job.int",
       "The line 51 of the control input job.ins, \"NLESQ = 0 0\", gives 2 values where NLESQ takes 1: a NAME = value "
       "line sets one value (a record's values go on one line without a name, or on one NAME = value line each)",
       true},
      {"a remark on the line Phases {", "forsterite_rietveld.ins", {{"Phases {", "Phases {  # one phase"}}, {},
       "job.int",
       "The line 15 of the control input job.ins, \"Phases {  # one phase\", holds a remark after its \"{\": a block "
       "heading is a line whose \"{\" is followed by nothing but blanks, and the text before a \"#\" remark is read "
       "as a line of the block; put the remark on a line of its own",
       true},
      {"a remark on the line Parameters {", "forsterite_rietveld.ins", {{"Parameters {", "Parameters { # start"}}, {},
       "job.int", "The line 22 of the control input job.ins, \"Parameters { # start\", holds a remark after its \"{\""},
      {"a value of 21 characters", "forsterite_rietveld.ins", {{"SCALE  0.00033  1", "SCALE  0.0003300000000000000  1"}},
       {}, "job.int",
       "A too long parameter has been input: 0.0003300000000000000 (label SCALE, line 26 of the control input "
       "job.ins): a value holds at most 20 characters, this one 21",
       true},
      {"negative EPSD", "forsterite_rietveld.ins",
       {{"\n0 0 0 0\n", "\n0 0 1 0\n'mem title' 1 1 1 1 1 1 -0.01 0.0 0.0\n"}}, {}, "job.int - - - - m7",
       "EPSD = -0.01 is negative: it bounds a difference of d spacings (line 55 of the control input job.ins: 'mem "
       "title' 1 1 1 1 1 1 -0.01 0.0 0.0)",
       true},
      {"negative |F|^2 in the structure-factor file", "forsterite_lebail.ins", {{"\n0\n0 1.0\n", "\n1\n0\n"}}, {},
       "job.int - - - - - - - neg.sff out.sff", "A negative |F|^2 (-12.5) at line 2 in neg.sff", false,
       {{"neg.sff", "title\n   1   1   0         0.1000      -12.5000\n"}}},
      // No reflection to fit.
      {"a pattern below the first reflection", "forsterite_rietveld.ins", {}, {}, "low.int",
       "No reflection of phase 1 (Forsterite) lies in the 2-theta window 5 to 6 degrees, nor above it up to 6.125 "
       "degrees, from where a peak would reach it (the cell of phase 1: label CELLQ, line 32 of the control input "
       "job.ins)",
       false, {{"low.int", below_reflections}}, "", true},
      {"a simulation below the first reflection", "rutile_sim.ins", {{"20.0 100.0 0.04 4", "1.0 2.0 0.01 4"}}, {},
       "- - plot.dat",
       "No reflection of phase 1 (Rutile) lies in the 2-theta window 1 to 2 degrees, nor above it up to 2.3444 "
       "degrees, from where a peak would reach it (the cell of phase 1: label CELLQ, line 32 of the control input "
       "job.ins)",
       false, {}, "", true},
      // Each stop names the line, label or file it stops on.
      {"an If line in capitals before an end if", "forsterite_rietveld.ins",
       {{"NPRINT = 0\n", "NPRINT = 0\nIF NBEAM = 1 then\nNTEST = 1\nend if\n"}}, {}, "job.int",
       "'end if' without a corresponding 'If' or 'else' at Line #   8 (line 8 of the control input job.ins: end if); "
       "the line 6 of the control input job.ins, \"IF NBEAM = 1 then\", opens no block here: \"else\", \"else if\" "
       "and \"end if\" belong only to a block opened by a line that begins with \"If \" and holds \"then\", written "
       "so",
       false, {}, "", true},
      {"an If line without then", "forsterite_rietveld.ins",
       {{"NPRINT = 0\n", "NPRINT = 0\nIf NBEAM = 1\nNTEST = 1\nENDIF\n"}}, {}, "job.int",
       "'then' is missing after 'If' (line 6 of the control input job.ins: If NBEAM = 1)", false, {}, "", true},
      {"an If block opened inside another", "forsterite_rietveld.ins",
       {{"NPRINT = 0\n", "NPRINT = 0\nIf NBEAM = 1 then\nNTEST = 1\nIf NMODE = 0 then\nend if\nend if\n"}}, {},
       "job.int",
       "Nesting of if blocks has been detected: If NMODE = 0 then (line 8 of the control input job.ins: If NMODE = 0 "
       "then); the line 6 of the control input job.ins, \"If NBEAM = 1 then\", opened a block that no \"end if\" (nor "
       "\"END IF\", \"End if\", \"ENDIF\", \"Endif\", \"endif\") has closed: blocks do not nest",
       false, {}, "", true},
      {"Bijvoet pairs of a centrosymmetric phase", "forsterite_rietveld.ins",
       {{"'A-62' 0 0 1 0", "'A-62' 0 1 1 0"}}, {}, "job.int",
       "No Bijvoet pairs should be generated for a space group with an inversion center at the origin (line 16 of the "
       "control input job.ins:   'Forsterite' 'A-62' 0 1 1 0  1 0 0  0  0 0 1)",
       false, {}, "", true},
      {"a preferred-orientation vector of zeros", "forsterite_rietveld.ins",
       {{"1 0  1 0 0  0  0 0 1", "1 0  0 0 0  0  0 0 1"}}, {}, "job.int",
       "Invalid preferred-orientation vector: (0,0,0) (line 16 of the control input job.ins:   'Forsterite' 'A-62' 0 0 1 "
       "0  0 0 0  0  0 0 1)",
       false, {}, "", true},
      {"a broadening axis of zeros on the phase's second line", "forsterite_rietveld.ins",
       {{"1 0  1 0 0  0  0 0 1", "1 0  1 0 0  0\n  0 0 0"}}, {}, "job.int",
       "Invalid anisotropic-broadening axis: (0,0,0) (line 17 of the control input job.ins:   0 0 0)", false, {}, "",
       true},
      {"an unknown chemical symbol", "forsterite_rietveld.ins", {{"'Mg' 'Si' 'O' /", "'Mg' 'Xx' 'O' /"}}, {},
       "job.int", "Wrong chemical symbol(s) (line 13 of the control input job.ins: 'Mg' 'Xx' 'O' /) Xx", false, {}, "",
       true},
      {"p2 of the March-Dollase function", "forsterite_rietveld.ins",
       {{"'A-62' 0 0 1 0", "'A-62' 0 0 1 3"}, {"PREF   0.0 0.0  00", "PREF   1.0 0.5  00"}}, {}, "job.int",
       "Parameter p2 should be 0 when using the March-Dollase function (label PREF, line 31 of the control input "
       "job.ins)",
       false, {}, "", true},
      {"one excluded region more than the table holds", "forsterite_rietveld.ins",
       {{"\n0\n0\n0\n8.0\n", "\n1\n" + fifty_regions + "}\n0\n0\n8.0\n"}}, {}, "job.int",
       "The number of excluded regions has reached the maximum value (line 96 of the control input job.ins: 24.9 "
       "24.95)",
       false, {}, "", true},
      {"a 2-theta below 0.1 degrees in the data", "forsterite_rietveld.ins", {}, {{"15.0000 153", "0.0500 153"}},
       "job.int", "Bad diffraction angle(s) (2-theta from 0.05 to 110 in the intensity data file job.int)", false, {},
       "", true},
      {"a cell too large for the reflection generator", "forsterite_rietveld.ins",
       {{"CELLQ  10.184 5.982 4.751", "CELLQ  100.0 100.0 100.0"}}, {}, "job.int",
       "The value of NGEN (NB) is too small (the cell of phase 1: label CELLQ, line 32 of the control input job.ins): "
       "at most 20000 reflections are generated over all phases; narrow the 2-theta range (reflections are generated "
       "up to 2-theta = 110.21 degrees)",
       false, {}, "", true},
      {"a wavelength longer than twice the cell", "forsterite_rietveld.ins",
       {{"NBEAM = 1", "NBEAM = 2"},
        {"NTARG = 4\nR12 = 0.5\nCTHM = 0.7998\nNSURFR = 0\nNTRAN = 0\n",
         "WLEN = 99.99999\nPCOR = 0.01\nCTHM = 1.0\nMUR = 0.0\n"},
        {"'Mg' 'Si' 'O' /", "'Mg' 'Si' 'O' /\n0.05 0.04 0.05 0.04 0.01 0.006"}},
       {}, "job.int",
       "The wavelength 99.99999 (line 7 of the control input job.ins: WLEN = 99.99999) is beyond any Bragg angle of "
       "phase 1: it is more than twice the longest cell edge, 10.184 (the cell of phase 1: label CELLQ, line 32 of "
       "the control input job.ins), so no reflection of the phase can diffract",
       false, {}, "", true},
      {"a reflection-list file without reflections", "forsterite_rietveld.ins", {}, {}, "job.int",
       "No reflection of phase 1 (Forsterite) lies in the 2-theta window 15 to 110 degrees, nor above it up to "
       "110.213 degrees, from where a peak would reach it (the reflections of the file hklm.ph1)",
       false, {{"hklm.ph1", "(3I4,I6)\n"}}},
      // Linear constraints that no order of applying them can satisfy.
      {"two constraints in a circle", "forsterite_rietveld.ins",
       {{"00001\nMg2/Mg  1.0 0.2790 0.25 0.9890 0.35  01011", "00002\nMg2/Mg  1.0 0.2790 0.25 0.9890 0.35  01012"},
        {"Constraints {\n}", "Constraints {\nA(Mg1,5)=A(Mg2,5)\nA(Mg2,5)=A(Mg1,5)\n}"}},
       {}, "job.int", "Linear constraints refer to one another in a circle: A(Mg1,5)=A(Mg2,5); A(Mg2,5)=A(Mg1,5)"},
      // Widths that no reflection can take: the angle, the width and the line that gives it.
      {"a negative Gaussian width at low angles", "forsterite_tch.ins", {{"0.0035  0.0  1110", "-0.0035  0.0  1110"}},
       {}, "job.int",
       "Inappropriate U, V, W, P for phase No. 1: at 2-theta = 17.4017 degrees (reflection 2 0 0) the Gaussian "
       "sigma**2 = U tan**2(theta) + V tan(theta) + W + P/cos**2(theta) is -0.00376549 degrees**2, not above 0; U, V, "
       "W, P = 0.005 -0.0025 -0.0035 0 are parameters 22 to 25 (label UVWP, line 27 of the control input job.ins)",
       false, {}, "", true},
      {"a negative Lorentzian width at the highest angle", "forsterite_tch.ins", {{"XY     0.018", "XY     -0.018"}},
       {}, "job.int",
       "Negative FWHM(Gauss)**2 and/or FWHM(Lorentz) resulted from the current profileparameters at the highest "
       "angle: at 2-theta = 110 degrees U tan**2(theta) + V tan(theta) + W + P/cos**2(theta) = 0.0101277 degrees**2 "
       "and X/cos(theta) + Y tan(theta) = -0.0142443 degrees (U, V, W, P: label UVWP, line 27 of the control input "
       "job.ins; X, Xe, Y, Ye: label XY, line 28 of the control input job.ins)",
       false, {}, "", true},
      // The same for the split profiles (NPRFN 1): 0.01 tan**2(8.70085) - 0.004 =
      // -0.0037658 and -0.01 tan**2(55) + 0.004 = -0.0163961 degrees**2.
      {"a negative split-profile width at low angles", "forsterite_rietveld.ins",
       {{"FWHM   0.0050 -0.0020 0.0040", "FWHM   0.010 0.0 -0.004"}}, {}, "job.int",
       "Negative FWHM**2 resulted from U, V, W, Ue, Pe for phase No. 1: at 2-theta = 17.4017 degrees (reflection 2 0 "
       "0) the FWHM**2 = (U + Ue cos**2(phi)) tan**2(theta) + V tan(theta) + W + Pe cos**2(phi)/cos**2(theta) is "
       "-0.0037658 degrees**2, negative; U, V, W = 0.01 0 -0.004 are parameters 22 to 24 (label FWHM, line 27 of the "
       "control input job.ins); Ue, Pe = 0 0 are parameters 34 and 35 (label ANISO, line 30 of the control input "
       "job.ins)",
       false, {}, "", true},
      {"a negative split-profile width at the highest angle", "forsterite_rietveld.ins",
       {{"FWHM   0.0050 -0.0020 0.0040", "FWHM   -0.010 0.0 0.004"}}, {}, "job.int",
       "A Negative FWHM resulted from the current profile parameters at the highest angle: at 2-theta = 110 degrees "
       "FWHM**2 = U tan**2(theta) + V tan(theta) + W = -0.0163961 degrees**2 (U, V, W: label FWHM, line 27 of the "
       "control input job.ins)",
       false, {}, "", true},
      {"a constraint on itself", "forsterite_rietveld.ins",
       {{"00001\nMg2", "00002\nMg2"}, {"Constraints {\n}", "Constraints {\nA(Mg1,5)=0.5*A(Mg1,5)+0.1\n}"}}, {},
       "job.int", "A linear constraint refers to its own left-hand side: A(Mg1,5)=0.5*A(Mg1,5)+0.1"},
      // A mistake in a cycle list or a constraint names the reference, the list and the line.
      {"a fixed parameter in a cycle list", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\n1 30 0.00001 2 0 0.0 0.0\nSCALE /\nSCALE SHIFT,2 /\n}\n"}}, {}, "job.int",
       "A constant or constrained parameter was regarded as a variable one. Parameter number:   2 (reference SHIFT,2 "
       "in cycle list 2, line 54 of the control input job.ins: SCALE SHIFT,2 /)",
       false, {},
       "           Parameter number:   2\n           (reference SHIFT,2 in cycle list 2, line 54 of the control input "
       "job.ins: SCALE SHIFT,2 /)\n"},
      {"an unknown label in a constraint", "forsterite_rietveld.ins",
       {{"00001\nMg2", "00002\nMg2"}, {"Constraints {\n}", "Constraints {\nA(Mg1,5)=A(Mg9,5)\n}"}}, {}, "job.int",
       "Such a label has not been input: Mg9 (line 42 of the control input job.ins: A(Mg1,5)=A(Mg9,5))"},
      {"a fixed parameter on a constraint's left", "forsterite_rietveld.ins",
       {{"00001\nMg2", "00002\nMg2"}, {"Constraints {\n}", "Constraints {\nA(SHIFT,2)=A(SHIFT,1)\n}"}}, {}, "job.int",
       "Check the left hand side of the linear constraint: A(SHIFT,2) (line 42 of the control input job.ins: "
       "A(SHIFT,2)=A(SHIFT,1))"},
      // NAUTO beyond its codes was taken as one of them (4 ran as 2, -1 as 0).
      {"NAUTO 4", "forsterite_rietveld.ins", {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\n4 30 0.00001 2 0 0.0 0.0\n"}}, {},
       "job.int",
       "NAUTO = 4 is none of the stage codes: 0 none, 1 the user's per-cycle lists, 2 the automatic sequence, 3 the "
       "automatic sequence and then conjugate directions (line 52 of the control input job.ins: 4 30 0.00001 2 0 0.0 "
       "0.0)",
       false, {}, "", true},
      {"NAUTO -1 as a name", "forsterite_rietveld.ins",
       {{"\n0 30 0.00001 2 0 0.0 0.0\n", "\nNAUTO = -1\n30 0.00001 2 0 0.0 0.0\n"}}, {}, "job.int",
       "NAUTO = -1 is none of the stage codes: 0 none, 1 the user's per-cycle lists, 2 the automatic sequence, 3 the "
       "automatic sequence and then conjugate directions (line 52 of the control input job.ins: NAUTO = -1)",
       false, {}, "", true},
      // The stops of an If condition name its line, with their text as it stood.
      {"a value of three digits in a condition", "forsterite_rietveld.ins",
       {{"NTRAN = 0\n", "NTRAN = 0\nIf NBEAM = 100 then\nend if\n"}}, {}, "job.int",
       "Integer value out of range: 100 (line 12 of the control input job.ins: If NBEAM = 100 then)", false, {}, "",
       true},
      {"a condition on an unknown flag", "forsterite_rietveld.ins",
       {{"NTRAN = 0\n", "NTRAN = 0\nIf NBEAM = 1 and NOSUCH = 2 then\nend if\n"}}, {}, "job.int",
       "Invalid flagname: NOSUCH (line 12 of the control input job.ins: If NBEAM = 1 and NOSUCH = 2 then)", false, {},
       "", true},
      {"a condition joined by neither or nor and", "forsterite_rietveld.ins",
       {{"NTRAN = 0\n", "NTRAN = 0\nIf NBEAM = 1 nor NBEAM = 2 then\nend if\n"}}, {}, "job.int",
       "'then', 'or', or 'and' is missing (line 12 of the control input job.ins: If NBEAM = 1 nor NBEAM = 2 then)",
       false, {}, "", true},
      {"a letter for a value in a condition", "forsterite_rietveld.ins",
       {{"NTRAN = 0\n", "NTRAN = 0\nIf NBEAM = A then\nend if\n"}}, {}, "job.int",
       "Invalid integer value in a condition: A (line 12 of the control input job.ins: If NBEAM = A then)", false, {},
       "", true},
      // The fifth line of a label (blank lines between count for none).
      {"a label on five lines", "forsterite_rietveld.ins",
       {{"CELLQ  10.184 5.982 4.751 90.0 90.0 90.0 0.0  1110000\n",
         "CELLQ  10.184\n\n5.982\n4.751\n90.0 90.0\n90.0 0.0  1110000\n"}},
       {}, "job.int",
       "Continuation of lines is limited to 4 times.  Divide these lines using two or more labels (line 37 of the "
       "control input job.ins, \"90.0 0.0  1110000\", would be line 5 of the label that begins in line 32)",
       false, {}, "", true},
      // Each stop says what it found, at its line.
      {"an excluded region written upper limit first", "forsterite_rietveld.ins",
       {{pattern_records, "1\n30.0 20.0\n}\n0\n0\n8.0\n"}}, {}, "job.int",
       "The excluded region 30 to 20 (line 47 of the control input job.ins: 30.0 20.0) holds no 2-theta: its lower "
       "limit 30 is not below its upper limit 20; a region line gives the lower 2-theta first, then the upper one "
       "(degrees)",
       false, {}, "", true},
      {"an excluded region of one angle after a sound one", "forsterite_rietveld.ins",
       {{pattern_records, "1\n20.0 21.0\n25.5 25.5\n}\n0\n0\n8.0\n"}}, {}, "job.int",
       "The excluded region 25.5 to 25.5 (line 48 of the control input job.ins: 25.5 25.5) holds no 2-theta: its "
       "lower limit 25.5 is not below its upper limit 25.5; a region line gives the lower 2-theta first, then the "
       "upper one (degrees)",
       false, {}, "", true},
      {"CTHM = nan", "forsterite_rietveld.ins", {{"CTHM = 0.7998", "CTHM = nan"}}, {}, "job.int",
       "Invalid value in the X-ray record NTARG R12 CTHM NSURFR NTRAN: invalid real value 'CTHM' (line 9 of the "
       "control input job.ins: CTHM = nan): nan after '=' is not a number, so the line was read as values: an "
       "assignment is NAME = value, with a number (digits, a sign, a point and an exponent) or a text in apostrophes "
       "as the value",
       false, {}, "", true},
      {"CTHM = inf with a remark", "forsterite_rietveld.ins", {{"CTHM = 0.7998", "CTHM =   inf  # monochromator"}}, {},
       "job.int",
       "(line 9 of the control input job.ins: CTHM =   inf  # monochromator): inf after '=' is not a number, so the "
       "line was read as values"},
      {"a roughness parameter refined without a roughness model", "forsterite_rietveld.ins",
       {{"ROUGH  0.0 0.0 0.0 0.0  0000", "ROUGH  0.0 0.0 0.0 0.0  0200"}}, {}, "job.int",
       "Surface-roughness parameters should not be refined when NSURFR = 0 (label ROUGH, line 24 of the control input "
       "job.ins): q1 has code 2",
       false, {}, "", true},
      {"roughness codes 1 and 3 without a roughness model", "forsterite_rietveld.ins",
       {{"ROUGH  0.0 0.0 0.0 0.0  0000", "ROUGH  0.0 0.0 0.0 0.0  1030"}}, {}, "job.int",
       "Surface-roughness parameters should not be refined when NSURFR = 0 (label ROUGH, line 24 of the control input "
       "job.ins): q0 has code 1 and q2 has code 3",
       false, {}, "", true},
      {"q3 refined with NSURFR 3", "forsterite_rietveld.ins",
       {{"NSURFR = 0", "NSURFR = 3"}, {"ROUGH  0.0 0.0 0.0 0.0  0000", "ROUGH  0.0 0.0 0.0 0.0  1001"}}, {}, "job.int",
       "q2 and q3 should not be refined when NSURFR = 3 (label ROUGH, line 24 of the control input job.ins): q3 has "
       "code 1",
       false, {}, "", true},
      // Mg2's y follows Si's, which follows x of O1: the chain moves both off the mirror.
      {"a chain of constraints that moves two sites", "forsterite_rietveld.ins",
       {{"0.9890 0.35  01011", "0.9890 0.35  01211"},
        {"0.4240 0.45  01011", "0.4240 0.45  01211"},
        {"Constraints {\n", "Constraints {\nA(Mg2,y)=A(Si,y)\nA(Si,y)=0.5*A(O1,x)\n"}},
       {}, "job.int",
       "The site Mg2/Mg of phase 1 is given at (0.279, 0.25, 0.989), a special position with 4 positions in the cell, "
       "yet the constraint of its coordinate y (parameter 52, code 2; line 42 of the control input job.ins: "
       "A(Mg2,y)=A(Si,y)) sets y to 0.0445, where the site has 8 (label Mg2/Mg, line 34 of the control input "
       "job.ins): a constraint that moves it off the position given would change its multiplicity unseen; if the "
       "position the constraints set is meant, give the site those values on its line. The site Mg2/Mg of phase 1 "
       "lies on a special position, which holds its coordinate y at 0.25, yet the constraint of y moves it "
       "(parameter 52, code 2; label Mg2/Mg, line 34 of the control input job.ins): the pattern cannot move it, and "
       "an s.u. given to it would mean nothing; remove its constraint and give it code 0. The site Si/Si of phase 1 "
       "is given at (0.096, 0.25, 0.424), a special position with 4 positions in the cell, yet the constraint of its "
       "coordinate y (parameter 57, code 2; line 43 of the control input job.ins: A(Si,y)=0.5*A(O1,x)) sets y to "
       "0.0445, where the site has 8 (label Si/Si, line 35 of the control input job.ins): a constraint that moves "
       "it off the position given would change its multiplicity unseen; if the position the constraints set is "
       "meant, give the site those values on its line. The site Si/Si of phase 1 lies on a special position, which "
       "holds its coordinate y at 0.25, yet the constraint of y moves it (parameter 57, code 2; label Si/Si, line 35 "
       "of the control input job.ins): the pattern cannot move it, and an s.u. given to it would mean nothing; "
       "remove its constraint and give it code 0",
       false, {}, "", true},
      // Database files past their bounds: refused before they fill memory.
      {"a space-group file of nothing but line ends", "forsterite_rietveld.ins", {}, {}, "job.int",
       "/db/spgra (directory from the environment variable VORNIK) holds more than 100000 lines, the most such a file "
       "may have",
       false, {}, "", false, {"spgra", std::string(100001, '\n')}},
      {"an atomic-data file with a line of 2000 characters", "forsterite_rietveld.ins", {}, {}, "job.int",
       "/db/asfdc (directory from the environment variable VORNIK) is longer than 1000 characters, the most a line may "
       "have",
       false, {}, "", false, {"asfdc", std::string(2000, 'x') + "\n"}},
  };
  // A loop over an empty table would pass without checking anything. The bound is a floor far
  // below the size of the table, so rows can be added or dropped without touching it, while a
  // table lost in an edit fails here.
  ASSERT_GE(cases.size(), 20U);
  // All rows run in the same folder. Each pass writes job.ins and job.int anew and, at its end,
  // removes what else it put there, so a row does not depend on the rows above it and can be moved
  // or taken out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each row, so the edits of one row never reach the next, even where both start
    // from the same stored job.
    std::string ins = read_file(fs::path(kRefineDir) / c.ins);
    // An edit changes the first match in the text as the edits before it left it. An anchor has to
    // be long enough to be first where it is meant: "\n0 0\n0 30 " takes in the start of the next
    // record to single out the line with NLESQ and NESD. Where two edits of a row touch
    // neighbouring text, their order counts.
    for (const auto& [from, to] : c.ins_edits) ins = edited(ins, from, to);
    // The forsterite pattern is the default for rows on other jobs too. That does not matter to
    // stops that come from the control input alone, such as those on site symmetry or labels; a
    // row whose fit must run on its own pattern brings it in `files` under the name job.int.
    std::string data = read_file(fs::path(kRefineDir) / "forsterite_xray.int");
    for (const auto& [from, to] : c.int_edits) data = edited(data, from, to);
    // Binary mode writes the bytes as they are, which counts here since columns are counted in
    // bytes and one row puts a two-byte letter across column 80. The unnamed stream is closed at
    // the end of the statement, so the file is complete before the program starts.
    std::ofstream(dir_ / "job.ins", std::ios::binary) << ins;
    // Written for each row, also where the command line names another data file, such as
    // nothere.int or low.int. The missing file is then the only thing wrong: a good job.int lies
    // beside it and must not be taken in its place.
    std::ofstream(dir_ / "job.int", std::ios::binary) << data;
    // Has to come after job.int, so that an entry of that name replaces it, and before the
    // snapshot, so that these files count as inputs the program must leave alone.
    for (const auto& [name, text] : c.files) std::ofstream(dir_ / name, std::ios::binary) << text;

    // The project's own databases serve unless the row spoils one. The path is handed to
    // run_in_folder, so changing this variable is all it takes to switch the program to a copy.
    fs::path databases = kDatabases;
    // An empty file name means that the row leaves the databases alone. The text is not tested, so
    // a row that gives a name gets its own copy of the folder whatever it appends.
    if (!c.database.first.empty()) {
      // The copy lies inside the job's folder, so the snapshots cover it and the clean-up at the
      // end of the pass removes it. The messages end their paths in /db/spgra and /db/asfdc, so
      // the folder's name is part of what the rows expect.
      databases = dir_ / "db";
      fs::create_directory(databases);
      // The copy stands in for the whole database folder, so the two files the row does not spoil
      // have to be there as well; otherwise the job could stop on a missing file first. By default
      // copy_file refuses to write over an existing file, so db must be gone from the row before.
      for (const char* name : {"spgri", "spgra", "asfdc"}) fs::copy_file(kDatabases / name, databases / name);
      // Appending keeps the stored contents as they are, so the file is good up to the added text
      // and breaks one bound only: 100001 line ends pass the limit of 100000 lines, and a line of
      // 2000 characters passes the limit of 1000.
      std::ofstream(databases / c.database.first, std::ios::binary | std::ios::app) << c.database.second;
    }
    // Taken after the last input is written and before the program starts, so any difference found
    // later is the program's doing. Moved further up, it would report the test's own files as
    // changes.
    const auto before = snapshot();
    // Keeps the exit status, standard output, which is the listing, and standard error. The
    // control input is named here once for all rows, so the rows' own words begin at command-line
    // position 2.
    const auto r = e2e::run_in_folder(dir_, databases, "job.ins " + c.args);
    // Exactly 1 is asked for, so neither a run that succeeds nor one that ends with some other
    // status passes for a clean stop. On failure the last 2000 characters of the listing are
    // shown, where its reason stands. The size is compared first because the subtraction is
    // unsigned: 5000 characters start at 3000, while 500 would wrap round and must start at 0.
    EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    // rfind with start position 0 can match only at the very beginning, so this asks that standard
    // error starts with the prefix, without searching the rest of the text. A warning starts with
    // the same prefix and would pass, which is why rows with `whole` are checked more closely
    // below.
    EXPECT_EQ(r.err.rfind("VORNIK: ", 0), 0U) << r.err;
    // Standard error is printed with a failure, so after a change of wording the new text can be
    // compared with the row directly.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The equality is an addition to the search above, not a replacement for it: when both fail,
    // the output shows the difference between the two texts as well.
    if (c.whole) {
      EXPECT_EQ(r.err, "VORNIK: " + c.message + "\n");
    }
    // The listing ends with the same reason.
    EXPECT_NE(r.out.find(c.message.substr(0, 40)), std::string::npos);
    // Compares the folder with its state before the run: no plot file, list or rewritten control
    // input may have appeared, and no input may have changed. This also holds for rows that stop
    // after some cycles, such as the one with rs and rd refined together, which asks for a rewrite
    // and a plot file.
    EXPECT_EQ(snapshot(), before);
    // Only rows that promise an early stop are tested. Others reach the cycles on purpose, for
    // example those on a matrix that is not positive definite, which can be found only once the
    // normal matrix has been built.
    if (c.output) {
      EXPECT_EQ(r.out.find("Cycle #"), std::string::npos) << "stopped only after the refinement";
    }
    // Tested on standard output alone, since these texts belong to the listing and not to the
    // message. The text is printed with a failure because the trace gives the row's name but not
    // what it looked for.
    EXPECT_NE(r.out.find(c.listing), std::string::npos) << c.listing;
    // The next row must not find these files. hklm.ph1 shows why: its row's command line does not
    // name it, and yet the job reads its reflections from it, so left in the folder it would
    // change later forsterite rows. An entry named job.int is removed too and written again by the
    // next pass.
    for (const auto& [name, text] : c.files) fs::remove(dir_ / name);
    // Done for each row without asking whether it made a copy, since removing a path that does not
    // exist is no error. Copying the databases for a later row relies on it.
    fs::remove_all(dir_ / "db");
  }
}

// NPAT 1, a layout no longer supported, writes no plot file: a simulation stops on it, a
// refinement goes on and says so (it once wrote none without a word).
TEST_F(UserMistakes, NpatOneInARefinementSaysNoPlotFileIsWritten) {
  std::string ins = read_file(fs::path(kRefineDir) / "forsterite_rietveld.ins");
  // The four lines are NEXC, NBKGD, NPAT and PC, and the third zero becomes 1. The anchor takes in
  // the lines around it because a lone "0" is found in many places of the file, while the 8.0 of
  // PC pins down this group.
  ins = edited(ins, "\n0\n0\n0\n8.0\n", "\n0\n0\n1\n8.0\n");
  std::ofstream(dir_ / "job.ins", std::ios::binary) << ins;
  // SetUp has just emptied the folder, so there is no older job.int for copy_file to stumble over.
  // The data need no edit here, hence a plain copy in place of reading and writing.
  fs::copy_file(fs::path(kRefineDir) / "forsterite_xray.int", dir_ / "job.int");
  const auto r = e2e::run_in_folder(dir_, kDatabases, "job.ins job.int p4");
  // The opposite of the table above: an unsupported layout costs the user the plot file but not
  // the refinement, so the job has to end with success.
  EXPECT_EQ(r.status, 0) << r.err;
  // Kept in one string because the same text is expected twice, on standard error behind a prefix
  // and in the listing behind an indent. The two outputs cannot drift apart in wording without
  // failing one of the checks.
  const std::string warning =
      "NPAT = 1 in the plot-file record NPAT of the control input job.ins (line 48 of the control input job.ins: 1) "
      "writes no plot file: the layout NPAT = 1 is no longer supported (2 to 5 write one, 0 none); the job goes on "
      "without it";
  // Position 0 makes the warning the first text on standard error, and the line end in the search
  // text makes sure that nothing is added to the sentence. Further lines after it are allowed.
  EXPECT_EQ(r.err.find("VORNIK: warning: " + warning + "\n"), 0U) << r.err;
  // Also fixes the place in the listing: two blank lines after the one that echoes the value, so
  // the user meets the warning beside the setting it is about.
  EXPECT_NE(r.out.find("\n           NPAT = 1\n\n\n           " + warning + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "p4"));
}

// The constraints a site-symmetry stop asks for, written as it says, tie the values as
// the stored jobs' own constraints do: the same fit, the same listing but for the
// constraint lines.
TEST_F(UserMistakes, TheConstraintsASiteSymmetryStopAsksForTieAsTheStoredOnes) {
  // Each case can be written in two ways that should mean the same: with the stored job's own
  // constraints by number, or with those the stop asks for by name. `stored` and `asked` run in
  // parallel, entry i of one standing for entry i of the other, and the comparison of the listings
  // below relies on that.
  const struct {
    const char* name;
    const char* ins;   // the stored job, its values tied by its own constraints
    const char* data;  // its intensity file
    // One digit per value of the site: occupancy, x, y, z, then B or the six beta values. In 01221
    // x has code 1 while y and z have code 2; without the ties they become 01111, refined apart.
    // For zincite the eighth digit, beta12, goes from 2 to 0, so it stays while beta11 is refined.
    // The two cases thus bring out both wordings of the stop. The text must be the first such run
    // of digits in the file.
    std::string codes, untied_codes;  // the site's codes in the stored job and without the ties
    // Each entry has to be the full text of a line in the stored job, since it is removed together
    // with its line end. The numbers count the site's values from the occupancy on: 2, 3 and 4 are
    // x, y and z, 5 is beta11 and 8 is beta12.
    std::vector<std::string> stored;  // the stored job's constraints that the stop asks for
    std::vector<std::string> asked;   // the same, as the stop writes them
  } cases[] = {
      {"y and z of bismuth on (x, x, x)", "bismuth_neutron.ins", "bismuth_neutron.int", "01221", "01111",
       {"A(Bi,3)=A(Bi,2)", "A(Bi,4)=A(Bi,2)"}, {"A(Bi,y)=A(Bi,x)", "A(Bi,z)=A(Bi,x)"}},
      {"beta12 of zincite's O on a threefold axis", "zincite_neutron.ins", "zincite_neutron.int", "0001121200",
       "0001121000", {"A(O,8)=0.5*A(O,5)"}, {"A(O,beta12)=0.5*A(O,beta11)"}},
  };
  // Writes both inputs afresh and runs them, so the three runs of a case differ only in the
  // control input passed in. Status and outputs come back by value and stay valid after the next
  // run has overwritten the files.
  const auto run = [&](const std::string& ins, const std::string& data) {
    std::ofstream(dir_ / "job.ins", std::ios::binary) << ins;
    std::ofstream(dir_ / "job.int", std::ios::binary) << data;
    return e2e::run_in_folder(dir_, kDatabases, "job.ins job.int");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays unchanged through the pass: it is the source of the untied text and, at the end, the
    // job that gives the listing to compare with.
    const std::string stored = read_file(fs::path(kRefineDir) / c.ins);
    const std::string data = read_file(fs::path(kRefineDir) / c.data);
    // The codes and the constraint lines have to be changed together. A constraint left in place
    // for a value that no longer has code 2 would stop the job on the number of constraints, and
    // the site-symmetry stop this test is about would not be reached.
    std::string untied = edited(stored, c.codes, c.untied_codes);
    // The line end is removed with the line, so no blank line stays in the block. Other
    // constraints of the job are left, such as the one that gives beta22 of zincite's O, whose
    // code 2 is kept as well.
    for (const auto& line : c.stored) untied = edited(untied, line + "\n", "");
    const auto stop = run(untied, data);
    // An ASSERT, because the rest of the pass is built from this message: after a run that
    // succeeded there would be no constraints to read from standard error.
    ASSERT_EQ(stop.status, 1) << stop.err;
    // Each "write ... under Constraints" of the stop, in its order.
    std::vector<std::string> asked;
    // The 6 is the length of "write ": the constraint begins right after it and ends at the next
    // blank, as it holds none itself. From "write A(Bi,y)=A(Bi,x) under Constraints" the text
    // A(Bi,y)=A(Bi,x) is taken. Moving on by 6 after each find keeps the loop from finding the
    // same place again.
    for (std::size_t at = 0; (at = stop.err.find("write ", at)) != std::string::npos; at += 6)
      asked.push_back(stop.err.substr(at + 6, stop.err.find(' ', at + 6) - at - 6));
    // Checks number, wording and order at once. It has to be an ASSERT: the constraints read here
    // are written into the next job, and the loop over the listing further down uses their index
    // to look into c.stored, which has as many entries as c.asked.
    ASSERT_EQ(asked, c.asked) << stop.err;

    // Follows the advice of the stop, which asks for code 2 on the tied values. That makes the
    // codes those of the stored job again, so the two jobs differ in the wording of the
    // constraints alone.
    std::string tied = edited(untied, c.untied_codes, c.codes);
    std::string block;
    // One constraint to a line, each with its line end, so the closing brace stays on a line of
    // its own when the block is put in before it.
    for (const auto& line : asked) block += line + "\n";
    // At the end of the block, where the stored job has them.
    const auto end = tied.find('}', tied.find("Constraints {") + 13);
    // The search for the brace starts 13 characters after the start of "Constraints {", which is
    // just past the heading, so it finds the end of this block and not of an earlier one. If there
    // were none, the insert below would throw; this check gives a plain failure in its place.
    ASSERT_NE(end, std::string::npos);
    // Put in before the brace, the new lines follow any constraint the block still holds. The
    // order matters for the comparison, as the listing echoes the constraint lines in the order of
    // the input.
    tied.insert(end, block);
    const auto r = run(tied, data);
    // The core of the test: a user who does what the message says must get a job that runs.
    // Standard error is shown on failure, since a second stop would say what is still wrong.
    ASSERT_EQ(r.status, 0) << r.err;
    // The reference is computed by the same program in the same folder instead of being read from
    // a stored listing, so a change in the layout of the listing touches both sides and does not
    // fail this test.
    const auto plain = run(stored, data);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Before the comparison the asked spelling in the listing is put back to the stored one, with
    // the blanks made up so that the line keeps its width. A(O,beta12)=0.5*A(O,beta11) has 27
    // characters and A(O,8)=0.5*A(O,5) has 17, so 27 - 17 + 1 = 11 blanks take the place of the
    // one found. The asked form must not be the shorter one, as the difference is unsigned.
    std::string listing = e2e::masked_listing(r.out);
    // The listing echoes each constraint line padded to its 80 columns.
    for (std::size_t i = 0; i < asked.size(); ++i)
      listing = edited(listing, asked[i] + " ",
                       c.stored[i] + std::string(asked[i].size() - c.stored[i].size() + 1, ' '));
    // Equal listings mean equal printed parameters, s.u.s and R factors, so the named constraints
    // tie the same values with the same coefficients as the numbered ones. A wrong coefficient or
    // a wrong reference would show up in the fit.
    EXPECT_EQ(listing, e2e::masked_listing(plain.out));
  }
}

// A name on a NAME = value line is the user's label, and text beyond column 80 after a
// record complete within the 80 columns is a remark: each such form runs as the plain
// form does (status 0, the same listing but for the clock lines), as it ran before names
// and remarks were checked. Zeros that fill out the last line of a counted intensity
// file are taken with a warning.
TEST_F(UserMistakes, LabelsRemarksAndPaddingRunAsThePlainForm) {
  // A simulation needs no intensity file and is the base for the forms that only concern the
  // control input. The refinement further down serves for constraints, cycle lists and intensity
  // data, which a simulation does not use.
  const std::string sim = read_file(fs::path(e2e::kDataDir) / "mgo_simulation.ins");
  // The five lines of the X-ray record exactly as the stored inputs have them. The helpers below
  // replace them as one block, since the records of the other radiations have other values and
  // another number of lines.
  const std::string tube = "NTARG = 4\nR12 = 0.5\nCTHM = 0.7998\nNSURFR = 0\nNTRAN = 0\n";
  // The simulation with another radiation block.
  const auto synchrotron = [&](const std::string& record) {
    // The calls work from the inside out: NBEAM first, then the record that belongs to the
    // radiation, then a line of numbers after the species list. That line holds two numbers for
    // each species, so four here for Mg and O, where the forsterite row with three species has
    // six.
    return edited(edited(edited(sim, "NBEAM = 1", "NBEAM = 2"), tube, record), "'Mg' 'O' /",
                  "'Mg' 'O' /\n0.05 0.04 0.01 0.006");
  };
  const auto neutrons = [&](const std::string& record) {
    // Neutrons change more of the input than the radiation record: each symbol of the species list
    // is followed by a number, and the phase line has one value fewer after the space group. All
    // of it has to change together, or a value would be read in the place of another.
    return edited(edited(edited(edited(sim, "NBEAM = 1", "NBEAM = 0"), tube, record), "'Mg' 'O' /",
                         "'Mg' 1.0 'O' 1.0 /"),
                  "'A-225' 0 0 1 0", "'A-225' 0 1 0");
  };
  // Puts the NTRAN line and the record that goes with its value in the place of the single line
  // NTRAN = 0. The anchor includes the line end, so each text passed in must end with one, or the
  // next record would be joined to it.
  const auto ntran = [&](const std::string& records) { return edited(sim, "NTRAN = 0\n", records); };
  const auto remark = [&](const std::string& line, const std::string& text) {
    // Pads the line to 84 characters, so the remark starts at column 85, or further right where
    // the line is indented in the file; either way it lies beyond column 80. "20.0 120.0 0.02 0"
    // has 17 characters and gets 67 blanks. The line passed in must reach to the end of its line
    // in the file and be no longer than 84 characters.
    return edited(sim, line, line + std::string(84 - line.size(), ' ') + text);
  };
  // The refinement's data as a free-format header and ten intensities a line, the last
  // line filled out with zeros or not.
  const std::string general = read_file(fs::path(kRefineDir) / "forsterite_xray.int");
  // The intensities are kept as text and not as numbers, so they go into the other layout digit
  // for digit and the two files describe the same pattern.
  std::vector<std::string> counts;
  {
    // Takes the stored file apart: two lines are skipped, the layout word and the count, and then
    // only the second value of each pair is kept. The angles can be dropped because the
    // free-format header gives the first angle and the step.
    std::istringstream in(general);
    std::string line, x, y;
    std::getline(in, line);
    std::getline(in, line);
    while (in >> x >> y) counts.push_back(y);
  }
  ASSERT_EQ(counts.size() % 10, 1U);
  // Makes the same pattern with or without the padding. Both forms come from one function, so the
  // zeros on the last line are the only difference between the two runs.
  const auto header_form = [&](bool padded) {
    // Number of points, first angle and step, in that order. 15.0 + 4750 * 0.02 gives 110.0, so
    // the points fall on the angles of the stored pairs.
    std::string text = std::to_string(counts.size()) + " 15.0 0.02\n";
    // A line end follows each tenth value, where i % 10 is 9, and a blank follows the others. The
    // last value has i = 4750 and gets a blank, so its line is still open when the loop ends.
    for (std::size_t i = 0; i < counts.size(); ++i) text += counts[i] + (i % 10 == 9 ? "\n" : " ");
    // The zeros go on in the line the loop left open, and that is the point: zeros on a line of
    // their own after the count are a mistake, with a row in the table of the first test.
    return text + (padded ? "0 0 0 0 0 0 0 0 0\n" : "\n");
  };
  const std::string rietveld = read_file(fs::path(kRefineDir) / "forsterite_rietveld.ins");
  // The refinement with `line` in place of `from` (a constraint added to the block with
  // it), `text` from column 85 of its last line on.
  struct Edit {
    // `from` is the text in the stored refinement and `line` what takes its place. `line` may hold
    // several lines; the remark is then put behind the last one, where the label or the constraint
    // is complete.
    std::string from, line;
  };
  // Called twice for each edit, with the remark and without it, so that the run and its plain form
  // share the edit and differ in the remark alone.
  const auto refined = [&](const Edit& e, const std::string& text) {
    std::string to = e.line;
    // Only the part after the last line end counts towards the width. "Constraints
    // {\nA(Mg1,5)=A(Mg2,5)" ends in a line of 17 characters, so 67 blanks bring the remark to
    // column 85. With no line end rfind gives npos, and the unsigned sum wraps round to the full
    // length, so an edit of one line needs no case of its own.
    if (!text.empty()) to += std::string(84 - (to.size() - to.rfind('\n') - 1), ' ') + text;
    // A constraint needs a parameter of code 2 to set, so Mg1's B gets that code in the same step;
    // "\nMg2" in the anchor makes sure that the codes changed are those of the line before Mg2.
    // The line end is added here because `from` ends with one and `line` does not, and the closing
    // brace must stay on its own line.
    if (e.from == "Constraints {\n") return edited(edited(rietveld, "00001\nMg2", "00002\nMg2"), e.from, to + "\n");
    return edited(rietveld, e.from, to);
  };
  // The same twelve values and codes as the stored line, six values to a line and the codes at the
  // end of the second. The values are left as they are, so a difference in the listing can come
  // only from how the lines are read.
  const Edit bkgd_two_lines = {"BKGD   115.0 -12.0 4.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  111100000000",
                               "BKGD   115.0 -12.0 4.0 0.0 0.0 0.0\n       0.0 0.0 0.0 0.0 0.0 0.0  111100000000"};
  // The ten values of an anisotropic site broken after the seventh; the codes again close the
  // second line, and it is there that the label is complete and a remark may follow.
  const Edit o3_two_lines = {"O3/O    1.0 0.1650 0.0310 0.2800 0.0025 0.0055 0.0100 0.0 0.0 0.0  0111111111",
                             "O3/O    1.0 0.1650 0.0310 0.2800 0.0025 0.0055 0.0100\n        0.0 0.0 0.0  0111111111"};
  // The sign before B goes with ten codes in place of five, the fifth of them still 1. The reader
  // has to know from this form how many codes complete the line, or it would take the remark for
  // more of the label.
  const Edit plus_b = {"Mg1/Mg  1.0 0.0 0.0 0.0 0.60  00001", "Mg1/Mg  1.0 0.0 0.0 0.0 +0.60  0000100000"};
  // `from` is just the heading with its line end, so the new constraint becomes the first line of
  // the block. This exact text is also what `refined` looks for to give Mg1 its code 2, so the two
  // have to be changed together.
  const Edit constraint = {"Constraints {\n", "Constraints {\nA(Mg1,5)=A(Mg2,5)"};
  // Each case pairs an unusual but valid form with the plain form of the same job. The fields
  // after the two inputs have defaults, so a simulation gives only its name and its texts, and a
  // refinement adds its data.
  const struct {
    const char* name;
    std::string ins, plain_ins;
    std::string data = "", plain_data = "";  // an intensity file, for both runs when plain_data is empty
    std::string warning = "";                // a line only the first run's listing holds
    // Joined to the command line as it stands, so it has to begin with a blank: " - - f5 - m7"
    // leaves positions 3, 4 and 6 unused and names the files of positions 5 and 7.
    std::string args = "";                   // after "job.ins job.int"
  } cases[] = {
      {"the synchrotron record under names of the user's",
       synchrotron("WLEN = 1.52904\nPCOR = 0.01\nCTHM = 1.0\nXMUR = 0.0\n"), synchrotron("1.52904 0.01 1.0 0.0\n")},
      {"the synchrotron record as the reference writes it, MUR a real",
       synchrotron("WLEN = 1.52904\nPCOR = 0.01\nCTHM = 1.0\nMUR = 0.5\n"), synchrotron("1.52904 0.01 1.0 0.5\n")},
      {"the neutron wavelength as WAVE", neutrons("WAVE = 1.909\nRADIUS = 0.0\nDENSITY = 0.0\n"),
       neutrons("1.909 0.0 0.0\n")},
      {"the slit record with SLIT", ntran("NTRAN = 1\nSLIT = 1.0\nRGON = 185\nSWIDTH = 20\n"),
       ntran("NTRAN = 1\n1.0 185 20\n")},
      {"the cylinder record as MUR = 0.5", ntran("NTRAN = 3\nMUR = 0.5\n"), ntran("NTRAN = 3\n0.5\n")},
      {"the cylinder record as XMUR = 0.5", ntran("NTRAN = 3\nXMUR = 0.5\n"), ntran("NTRAN = 3\n0.5\n")},
      {"the cylinder record as MUR = 1", ntran("NTRAN = 3\nMUR = 1\n"), ntran("NTRAN = 3\n1.0\n")},
      {"a parameter line with a remark holding a number", remark("CELLQ  4.2117 4.2117 4.2117 90.0 90.0 90.0 0.0  0000000", "from ICSD 12345"), sim},
      {"a site line with a remark holding a fraction", remark("O/O    1.0 0.5 0.5 0.5 0.45  00000", "site occupancy 1/2"), sim},
      {"a phase line with a remark holding a year", remark("'Periclase' 'A-225' 0 0 1 0  1 0 0  0  0 0 1", "Baur 1956"), sim},
      {"a record with a remark holding numbers", remark("20.0 120.0 0.02 0", "Baur 1956 p. 12"), sim},
      // A label is complete on the line that ends with its codes, and a constraint line at
      // its end.
      {"a two-line background with a remark holding a number", refined(bkgd_two_lines, "from ICSD 12345"),
       refined(bkgd_two_lines, ""), general},
      {"a two-line site with a remark holding a fraction", refined(o3_two_lines, "site occupancy 1/2"),
       refined(o3_two_lines, ""), general},
      {"a site in the +B form with a remark holding a number", refined(plus_b, "from ICSD 12345"),
       refined(plus_b, ""), general},
      {"a constraint with a remark holding a number", refined(constraint, "from ICSD 12345"),
       refined(constraint, ""), general},
      // A cycle list closed within the 80 columns takes any remark beyond them.
      {"a closed cycle list with a remark holding a reference",
       edited(rietveld, "\n0 30 0.00001 2 0 0.0 0.0\n",
              "\n1 2 0.00001 2 0 0.0 0.0\nCycle lists {\nSCALE/" + std::string(78, ' ') + "CELLQ,1 next\nSCALE CELLQ /\n}\n"),
       edited(rietveld, "\n0 30 0.00001 2 0 0.0 0.0\n",
              "\n1 2 0.00001 2 0 0.0 0.0\nCycle lists {\nSCALE/\nSCALE CELLQ /\n}\n"),
       general},
      {"blanks and a tab before the layout word of the intensity file", rietveld, rietveld,
       " \t" + general, general},
      {"zeros filling out the last line of a counted intensity file", rietveld, rietveld, header_form(true),
       header_form(false),
       "Line 477 of job.int holds 9 zeros after its 4751 intensities (counted in line 1): taken as the padding of "
       "the last line, not as points"},
      // A tab is a blank wherever a blank parts words: after a label, between values,
      // before the codes, before a label, in a NAME = value line, and a line of blanks and
      // tabs is a blank line in every block (the whole line was once taken as the label,
      // and a line of tabs as values).
      {"tabs in the parameter lines of a refinement",
       edited(edited(edited(edited(edited(rietveld, "SCALE  0.00033  1", "SCALE\t0.00033\t1"),
                                   "FWHM   0.0050 -0.0020 0.0040  0.0  1110", "FWHM\t0.0050\t-0.0020 0.0040 0.0\t1110"),
                            "ASYM   1.0", "\tASYM 1.0"),
                     "ETA    0.5 0.0 0.5 0.0  0000\n", "ETA    0.5 0.0 0.5 0.0  0000\n \t\t \n"),
              "  'Forsterite' 'A-62'", "\t\n\t'Forsterite'\t'A-62'"),
       rietveld, general},
      // A "#" ends a value on a NAME = value line as on a record line.
      {"remarks right after the values of NAME = value lines",
       edited(edited(edited(rietveld, "NBEAM = 1", "NBEAM = 1#r"), "R12 = 0.5", "R12 = 0.5# K-alpha2 2.0"),
              "NPRFN = 1   # split", "NPRFN = 1#"),
       rietveld, general},
      {"tabs in NAME = value lines and a line of tabs among the records",
       edited(edited(rietveld, "NPRFN = 1   # split", "NPRFN\t=\t1\t# split"), "NCUT = 0\n", "NCUT = 0\t\n\t\t\n"),
       rietveld, general},
      {"tabs in the parameter lines of a simulation, the codes left out",
       edited(edited(sim, "FWHM   0.003 -0.002 0.004  0.0  0000", "FWHM\t0.003\t-0.002 0.004\t0.0\n\t"),
              "SCALE  0.001  0", "SCALE\t0.001"),
       edited(edited(sim, "FWHM   0.003 -0.002 0.004  0.0  0000", "FWHM 0.003 -0.002 0.004 0.0"), "SCALE  0.001  0",
              "SCALE 0.001")},
      // The names the docs give these values: the listing's NFPX(1) and MEED(4) are no names.
      {"the Fourier and maximum-entropy records under names of the user's",
       edited(rietveld, "\n0 0 0 0\n",
              "\n0 1 1 0\nNFPX1 = 32\nNFPX2 = 32\nNFPX3 = 32\nTSCAT = 280.0\nTITMEM = 'Forsterite'\nMEED1 = 0\n"
              "MEED4 = 0\nMEED5 = 0\nMEED6 = 0\nMEED7 = 1\nMEED8 = 0\nEPSD = 0.0001\nTSCAT1 = 283.0\nTSCAT2 = 3.3\n"),
       edited(rietveld, "\n0 0 0 0\n", "\n0 1 1 0\n32 32 32 280.0\n'Forsterite' 0 0 0 0 1 0 0.0001 283.0 3.3\n"),
       general, "", "", " - - f5 - m7"},
  };
  // Without data neither job.int is written nor its name put on the command line, which is how a
  // simulation is run. A job.int left by an earlier case may still lie in the folder then, but the
  // command line does not name it.
  const auto run = [&](const std::string& ins, const std::string& data, const std::string& args = "") {
    std::ofstream(dir_ / "job.ins", std::ios::binary) << ins;
    if (!data.empty()) std::ofstream(dir_ / "job.int", std::ios::binary) << data;
    // The conditional is in parentheses because + binds more tightly than ?: and the arguments
    // would otherwise be joined only to the second of the two command lines.
    return e2e::run_in_folder(dir_, kDatabases, (data.empty() ? "job.ins" : "job.ins job.int") + args);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.ins, c.data, c.args);
    // An EXPECT, so that after a failure the plain form is still run and the two listings are
    // compared, which shows how far the unusual form got.
    EXPECT_EQ(r.status, 0) << r.err;
    // Takes the same arguments, and the case's own data unless another file is given for the plain
    // form. The outputs of the first run are overwritten, which does no harm because what is
    // compared is the text already held in r.
    const auto plain = run(c.plain_ins, c.plain_data.empty() ? c.data : c.plain_data, c.args);
    // The plain form must itself be a job that runs. If it stopped, the two listings could agree
    // just because both jobs stopped in the same way, and the comparison would prove nothing.
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string listing = e2e::masked_listing(r.out);
    // Where a form is accepted with a warning, the warning is checked in both outputs and then cut
    // out of the listing. What is left has to equal the plain listing, so the warning is the only
    // trace the form may leave.
    if (!c.warning.empty()) {
      // The warning as the listing sets it: a blank line before it, its indent and its line end.
      // All of this is cut out together, since a blank line left behind would make the comparison
      // fail.
      const std::string line = "\n\n           " + c.warning + "\n";
      // Has to hold before the text can be cut out. The listing is long, so only its first 3000
      // characters are printed.
      ASSERT_NE(listing.find(line), std::string::npos) << listing.substr(0, 3000);
      listing = edited(listing, line, "");
      EXPECT_EQ(r.err.find("VORNIK: warning: " + c.warning + "\n"), 0U) << r.err;
    }
    // The masked listings cover the values read and the results printed from them, so a name,
    // remark or tab that changed how a value was read would show here even though the job ends
    // with status 0.
    EXPECT_EQ(listing, e2e::masked_listing(plain.out));
  }
}

// Each spelling of the closing line closes its block, after "If ... then" and after "IF
// ... THEN": the block's line is kept, the next If block is read as one of its own (it
// was once taken for a block nested in the first), and the job runs as the plain form.
TEST_F(UserMistakes, EveryClosingClosesItsBlockAndTheNextIfBlockRuns) {
  // Both inputs are read once, ahead of the loops; each run changes a copy of the control input,
  // so the spellings are tested independently of each other.
  const std::string rietveld = read_file(fs::path(kRefineDir) / "forsterite_rietveld.ins");
  const std::string data = read_file(fs::path(kRefineDir) / "forsterite_xray.int");
  const auto run = [&](const std::string& ins) {
    std::ofstream(dir_ / "job.ins", std::ios::binary) << ins;
    std::ofstream(dir_ / "job.int", std::ios::binary) << data;
    return e2e::run_in_folder(dir_, kDatabases, "job.ins job.int");
  };
  // One run of the unchanged job is the reference for the eleven pairs that follow: two openings
  // times six closings, less the one pair that is skipped.
  const auto plain = run(rietveld);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The two spellings that open a block. They differ in their second letter, which is what the
  // inner loop looks at to leave out the pair that does not belong together.
  for (const std::string opening : {"If NBEAM = 1 then", "IF NBEAM = 1 THEN"}) {
    for (const std::string closing : {"ENDIF", "END IF", "Endif", "endif", "End if", "end if"}) {
      // "end if" closes only the block that "If ... then" opens.
      if (opening[1] == 'F' && closing == "end if") continue;
      // Names opening and closing, since the pairs share the checks below and a failure would not
      // otherwise say which spelling it was.
      SCOPED_TRACE(opening + " ... " + closing);
      // NPRINT kept by the first block, NMODE = 7 dropped by the second.
      const auto r = run(edited(rietveld, "NPRINT = 0\n",
                                opening + "\nNPRINT = 0\n" + closing +
                                    "\nIf NBEAM = 0 then\nNMODE = 7\nend if\n"));
      // The job has NBEAM = 1, so the first block is kept and the second, for NBEAM = 0, is
      // dropped. A closing that was not recognised would leave the first block open and the second
      // If would stop the job as nested; with an ASSERT the test ends at the first such pair.
      ASSERT_EQ(r.status, 0) << r.err;
      // Status 0 alone would not do: had NPRINT been lost or NMODE = 7 let through, the job might
      // read its records otherwise. An equal listing shows that the blocks left just the lines of
      // the plain job.
      EXPECT_EQ(e2e::masked_listing(r.out), e2e::masked_listing(plain.out));
    }
  }
}

// A region beside the data excludes nothing: the job runs and says so, naming the
// region's line; one that reaches into the data is no news.
TEST_F(UserMistakes, AnExcludedRegionBesideTheDataIsSaid) {
  const std::string rietveld = read_file(fs::path(kRefineDir) / "forsterite_rietveld.ins");
  // Written once for both runs, as only the regions in the control input change between them.
  std::ofstream(dir_ / "job.int", std::ios::binary) << read_file(fs::path(kRefineDir) / "forsterite_xray.int");
  const auto run = [&](const std::string& regions) {
    std::ofstream(dir_ / "job.ins", std::ios::binary)
        << edited(rietveld, "\n0\n0\n0\n8.0\n", "\n1\n" + regions + "}\n0\n0\n8.0\n");
    return e2e::run_in_folder(dir_, kDatabases, "job.ins job.int");
  };
  const std::string above =
      "The excluded region 150 to 160 (line 48 of the control input job.ins: 150.0 160.0) lies wholly above the data "
      "(2-theta 15 to 110 in the intensity data file job.int): it excludes no point";
  // 14.99 lies just under the first point at 15, so this tests the edge from outside; the second
  // run tests it with a region that ends at 15.0 itself.
  const std::string below =
      "The excluded region 5 to 14.99 (line 47 of the control input job.ins: 5.0 14.99) lies wholly below the data "
      "(2-theta 15 to 110 in the intensity data file job.int): it excludes no point";
  // Two regions in one run show that each is judged by itself and that one warning does not keep
  // the other from being given.
  const auto r = run("5.0 14.99\n150.0 160.0\n");
  // Regions without effect are no mistake of the kind that stops a job; compare the regions in the
  // first test with their limits swapped, which end with status 1.
  ASSERT_EQ(r.status, 0) << r.err;
  // Both warnings open standard error in the order of the regions in the input, each on a line of
  // its own and with nothing between them.
  EXPECT_EQ(r.err.find("VORNIK: warning: " + below + "\nVORNIK: warning: " + above + "\n"), 0U) << r.err;
  // The listing must hold each warning too, so that the record of the job tells of the region
  // without standard error. Here the order is not tested.
  EXPECT_NE(r.out.find("           " + below + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("           " + above + "\n"), std::string::npos);
  // Regions that reach the data's first and last points, or lie on them.
  const auto inside = run("5.0 15.0\n100.0 160.0\n");
  // The first region ends at 15.0, on the first point, and so excludes it; the second begins
  // inside the data and reaches past their end at 110. Both do something, however much of them
  // lies outside.
  ASSERT_EQ(inside.status, 0) << inside.err;
  // Searches for the bare word, so any warning fails the test, not only the two about regions.
  EXPECT_EQ(inside.err.find("warning"), std::string::npos) << inside.err;
}

}  // namespace
