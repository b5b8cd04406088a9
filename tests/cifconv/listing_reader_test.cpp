// The listing reader on a hand-made listing excerpt (tests/cifconv/data/listing.lst)
// holding every section it searches for, laid out as VORNIK prints them. The expected
// intermediate records were computed by hand from the column rules of the reader
// and the record formats of the intermediate file.
#include "cifconv/listing_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cifconv/intermediate.hpp"

namespace {

using Lines = std::vector<std::string>;

// A failed load is recorded as a test failure and gives an empty listing instead of dereferencing
// an empty optional; the edits that then look for their text add failures of their own.
Lines fixture() {
  auto loaded = fortio::RecordFile::load(std::string(VORNIK_TEST_DIR) + "/cifconv/data/listing.lst");
  EXPECT_TRUE(loaded.has_value());
  return loaded ? loaded->records() : Lines{};
}

struct ReaderRun {
  Lines records;
  std::string terminal;
  std::string error;  // standard error
  // Neither of the reader's two results, 1 and 0, so a run that leaves it unset fails both kinds
  // of check.
  int success = -1;
};

// Runs the reader on a listing held in memory and collects all it gives back: the records, both
// message streams and the success flag.
ReaderRun read(const Lines& listing_lines) {
  fortio::RecordFile listing(listing_lines);
  fortio::RecordFile tmp;
  std::ostringstream term, err;
  cifconv::set_terminal(&term);
  cifconv::set_error_stream(&err);
  ReaderRun r;
  cifconv::readlst(listing, tmp, r.success);
  // Both streams are locals of this function and are registered by address, so they must be
  // unregistered before it returns.
  cifconv::set_terminal(nullptr);
  cifconv::set_error_stream(nullptr);
  r.records = tmp.records();
  r.terminal = term.str();
  r.error = err.str();
  return r;
}

// Finds the first line at or after `from` that contains the text. A miss is a test failure and
// returns lines.size(), which is no valid index, so a caller must check it before using it as one.
std::size_t index_of(const Lines& lines, const std::string& text, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  ADD_FAILURE() << "fixture lacks " << text;
  return lines.size();
}

// Replaces `from` by `to` in the n-th line (counting from 0) that holds it.
Lines replaced(Lines lines, const std::string& from, const std::string& to, int nth = 0) {
  std::size_t i = index_of(lines, from);
  // Each further search starts one line below the last hit, so nth counts lines and not
  // occurrences. After a miss the index stays at the end, and the check below then leaves the
  // listing unchanged.
  for (int k = 0; k < nth; ++k) i = index_of(lines, from, i + 1);
  // Only the first occurrence in the line changes. A replacement of another length shifts the
  // columns behind it, which matters because the tables are laid out in columns.
  if (i < lines.size()) lines[i].replace(lines[i].find(from), from.size(), to);
  return lines;
}

// Returns the records from one marker to the other, both included. Markers must equal a whole
// record, and both are searched from the top, so the end marker must first occur behind the begin
// marker. If either is missing the result is empty and the caller's comparison fails.
Lines sections(const Lines& all, const std::string& begin, const std::string& end) {
  auto b = std::find(all.begin(), all.end(), begin);
  auto e = std::find(all.begin(), all.end(), end);
  if (b == all.end() || e == all.end()) return {};
  return Lines(b, e + 1);
}

// These blanks stand at the head of an uncertainty record, where the value record above it has the
// atom: twelve columns for label and multiplicity in ATOM, nine for the label in THERMAL.
const std::string kBlank12 = std::string(12, ' ');
const std::string kBlank9 = std::string(9, ' ');

// The order matters, as the failure cases below name the last record written: analysis method,
// beam type, wavelength, radius, density. The number of atom types follows their rows instead of
// leading them. Behind "###" come the scan records, whose figures agree: (120 - 10) / 0.02 + 1 =
// 5501.
const Lines kGeneral = {
    "GENERAL_BEGIN",
    " 1",
    " 1",
    " 1.54059",
    "   0.25",
    "   4.50",
    " 0",
    " ?",
    " 1   Cu   ",
    " 2   O    ",
    " 3   Zr+4 ",
    "  3",
    "###",
    " 10.0000     ",
    "120.0000   ",
    "0.020     ",
    "5501       ",
    "GENERAL_END",
};

// The phase count comes first. Names are padded to 81 columns, 6 + 75 for Copper and 8 + 73 for
// Zirconia, and the phase marks have a form of their own, "Phase #1: " where the later sections
// have "Phase # 1".
const Lines kPhase = {
    "PHASE_BEGIN",
    "  2",
    "Phase #1: ",
    "Copper" + std::string(75, ' '),
    "F m -3 m ",
    "I",
    " 225 1",
    "cubic",
    "m-3m  ",
    "Phase #2: ",
    "Zirconia" + std::string(73, ' '),
    "P 1 21/n 1 ",
    "A",
    "  14 2",
    "monoclinic",
    "2/m   ",
    "PHASE_END",
};

// Each phase gives a record of values and one of uncertainties in the same columns: six fields of
// ten, then twelve for the volume. A parameter printed with a dash for its uncertainty appears
// here as zero.
const Lines kCell = {
    "CELL_BEGIN",
    "Phase # 1",
    "   3.61500   3.61500   3.61500   90.0000   90.0000   90.0000     47.2416",
    "   0.00012   0.00000   0.00000    0.0000    0.0000    0.0000      0.0047",
    "Phase # 2",
    "   5.12345   6.54321   7.11111   90.0000  101.2345   90.0000    233.7777",
    "   0.00021   0.00032   0.00043    0.0000    0.0021    0.0000      0.0123",
    "CELL_END",
};

// After the mark and the site count, each site gives a value and an uncertainty record. Two
// printed columns are left out: of O1's uncertainties 0.0120, 0.0480, 0.00150, 0.00140, 0.00160,
// 0.050 and 0.00063, the second and the last do not appear. Later tests pick records by index (4
// and 10), so an inserted record means changing those too.
const Lines kAtom = {
    "ATOM_BEGIN",
    "Phase # 1",
    "  1",
    "Cu         4   1.0000   0.00000   0.00000   0.00000   0.512",
    kBlank12 + "   0.0000   0.00000   0.00000   0.00000   0.021",
    "Phase # 2",
    "  2",
    "Zr1        4   1.0000   0.27580   0.04150   0.20830   0.000",
    kBlank12 + "   0.0000   0.00012   0.00011   0.00013   0.000",
    "O1         4   0.9500  -0.25000   0.33100   0.34500   0.700",
    kBlank12 + "   0.0120   0.00150   0.00140   0.00160   0.050",
    "ATOM_END",
};

// The species count is a free-format integer, twelve columns wide, unlike the three-column site
// counts of ATOM and THERMAL.
const Lines kAtype = {
    "ATYPE_BEGIN",
    "Phase # 1",
    "           1",
    "Cu      4.000  *   ",
    "Phase # 2",
    "           2",
    "Zr      4.000  *   ",
    "O       7.600  *   ",
    "ATYPE_END",
};

// Twelve ten-column zeros, the uncertainties of an atom for which the table gives none.
const std::string kZeros12 =
    "   0.00000   0.00000   0.00000   0.00000   0.00000   0.00000"
    "   0.00000   0.00000   0.00000   0.00000   0.00000   0.00000";

// The listing prints these values as integers in units of 0.00001, so 6001 becomes 0.06001 and
// -501 becomes -0.00501. Each atom has a value and an uncertainty record, with twelve such fields
// and a last one of three decimals. The tests below use records 8 and 9 by index: Zr1's
// uncertainties and O1's values.
const Lines kThermal = {
    "THERMAL_BEGIN",
    "Phase # 1",
    "  1",
    "Cu       " "   0.09795   0.09795   0.09795   0.00000   0.00000   0.00000"
    "   0.06485   0.06485   0.06485   0.00000   0.00000   0.00000   0.000",
    kBlank9 + kZeros12 + "   0.000",
    "Phase # 2",
    "  2",
    "Zr1      " "   0.01234   0.02345   0.03456  -0.00123   0.00045  -0.00067"
    "   0.05678   0.06789   0.07890  -0.00234   0.00056  -0.00078   0.456",
    kBlank9 + "   0.00012   0.00012   0.00013   0.00000   0.00008   0.00009"
              "   0.00023   0.00024   0.00025   0.00000   0.00015   0.00016   0.000",
    "O1       " "   0.06001   0.04002   0.03003   0.00000  -0.00501   0.00000"
    "   0.08860   0.08860   0.08860   0.00000  -0.00700   0.00000   0.000",
    kBlank9 + kZeros12 + "   0.000",
    "THERMAL_END",
};

// The first record holds the figures for the whole pattern, with Rp second. Each phase then has
// its mark and two figures of its own, RF being the second.
const Lines kRfactor = {
    "RFACTOR_BEGIN", " 12.34  9.87 15.67  8.21  1.5030", "Phase # 1", "  3.21  2.10",
    "Phase # 2",     "  4.56  3.45",             "RFACTOR_END",
};

// The count precedes the constraints, and each constraint is written with one blank behind it.
const Lines kConstr = {
    "CONSTR_BEGIN", "           3", "A(Zr1,2)=A(O1,2) ", "A(Zr1,3)=A(O1,3) ", "A(SC,2)=0.5*A(SC,1) ", "CONSTR_END",
};
// No final parameter table in the excerpt: no rows.
const Lines kParam = {"PARAM_BEGIN", "           0", "PARAM_END"};

// Joins the sections in the order given, which has to be their order in the intermediate file.
Lines concat(std::initializer_list<const Lines*> parts) {
  Lines all;
  for (const Lines* p : parts) all.insert(all.end(), p->begin(), p->end());
  return all;
}

TEST(Readlst, FixtureGivesTheHandDerivedIntermediateFile) {
  const ReaderRun r = read(fixture());
  EXPECT_EQ(r.success, 1);
  EXPECT_EQ(r.terminal, "");
  // Section by section first, for readable failures; then the whole file.
  EXPECT_EQ(sections(r.records, "GENERAL_BEGIN", "GENERAL_END"), kGeneral);
  EXPECT_EQ(sections(r.records, "PHASE_BEGIN", "PHASE_END"), kPhase);
  EXPECT_EQ(sections(r.records, "CELL_BEGIN", "CELL_END"), kCell);
  EXPECT_EQ(sections(r.records, "ATOM_BEGIN", "ATOM_END"), kAtom);
  EXPECT_EQ(sections(r.records, "ATYPE_BEGIN", "ATYPE_END"), kAtype);
  EXPECT_EQ(sections(r.records, "THERMAL_BEGIN", "THERMAL_END"), kThermal);
  EXPECT_EQ(sections(r.records, "RFACTOR_BEGIN", "RFACTOR_END"), kRfactor);
  EXPECT_EQ(sections(r.records, "CONSTR_BEGIN", "CONSTR_END"), kConstr);
  EXPECT_EQ(sections(r.records, "PARAM_BEGIN", "PARAM_END"), kParam);
  // The comparisons by section cannot see a record that falls between two sections, nor sections
  // in the wrong order; this one does.
  EXPECT_EQ(r.records, concat({&kGeneral, &kPhase, &kCell, &kAtom, &kAtype, &kThermal, &kRfactor, &kConstr, &kParam}));
}

TEST(Readlst, TimeOfFlightListingHasNoBeamWavelengthOrScanRecords) {
  // Only the line naming the method changes. The beam and wavelength lines are still in the
  // listing, so their records are missing because of the method and not because a search failed.
  Lines lst = replaced(fixture(), "X-ray and neutron diffraction", "TOF neutron diffraction");
  const ReaderRun r = read(lst);
  EXPECT_EQ(r.success, 1);
  const Lines expected = {"GENERAL_BEGIN", " 0", "   0.25", "   4.50", " 0",   " ?", " 1   Cu   ",
                          " 2   O    ",    " 3   Zr+4 ", "  3", "###",     "GENERAL_END"};
  EXPECT_EQ(sections(r.records, "GENERAL_BEGIN", "GENERAL_END"), expected);
}

TEST(Readlst, OptionalSectionsMissing) {
  // Each edit spoils the text that the reader searches for and leaves the number of lines alone,
  // so one search misses while the rest of the listing stays where it was.
  struct Case {
    const char* name;
    std::function<Lines(Lines)> edit;
    const char* begin;
    const char* end;
    Lines expected;
  };
  // The marker "###" splits the GENERAL section in two: the first cases compare what lies before
  // it, the 2-theta case only the scan records behind it.
  const std::vector<Case> cases = {
      {"no RADIUS line gives the text 0 twice",
       [](Lines l) { return replaced(l, "RADIUS", "RAD"); }, "GENERAL_BEGIN", "###",
       {"GENERAL_BEGIN", " 1", " 1", " 1.54059", " 0", " 0", " 0", " ?", " 1   Cu   ", " 2   O    ", " 3   Zr+4 ", "  3",
        "###"}},
      {"RADIUS without DENSTY takes columns 8 to 13 for the density",
       [](Lines l) { return replaced(l, "DENSTY", "DENSITY"); }, "GENERAL_BEGIN", "###",
       {"GENERAL_BEGIN", " 1", " 1", " 1.54059", "   0.25", "     Wa", " 0", " ?", " 1   Cu   ", " 2   O    ",
        " 3   Zr+4 ", "  3", "###"}},
      {"no 2-theta range leaves the step unfound too",
       [](Lines l) { return replaced(l, "2-theta(min) =", "2-theta(lo) ="); }, "###", "GENERAL_END",
       {"###", "0.0", "0.0", "0.0", "0.0", "GENERAL_END"}},
      {"a simulation has no final reliability factors: an empty RFACTOR section",
       [](Lines l) { return replaced(replaced(l, "Reliability factors", "Reliability"), "NMODE = 0", "NMODE = 1"); },
       "RFACTOR_BEGIN", "RFACTOR_END",
       {"RFACTOR_BEGIN", "RFACTOR_END"}},
      {"no linear constraints give the count 0",
       [](Lines l) { return replaced(l, "Linear constraints", "Constraints"); }, "CONSTR_BEGIN", "CONSTR_END",
       {"CONSTR_BEGIN", "           0", "CONSTR_END"}},
      {"a constraint line ending in ';' gives one more record of a blank",
       [](Lines l) { return replaced(l, "A(SC,2)=0.5*A(SC,1)", "A(SC,2)=0.5*A(SC,1);  "); }, "CONSTR_BEGIN",
       "CONSTR_END",
       {"CONSTR_BEGIN", "           4", "A(Zr1,2)=A(O1,2) ", "A(Zr1,3)=A(O1,3) ", "A(SC,2)=0.5*A(SC,1) ", " ",
        "CONSTR_END"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReaderRun r = read(c.edit(fixture()));
    // A missing optional section is no failure: the reader still reports success and writes the
    // section's markers with defaults, a zero count or nothing between them.
    EXPECT_EQ(r.success, 1) << r.terminal;
    EXPECT_EQ(sections(r.records, c.begin, c.end), c.expected);
  }
}

// The reader holds a line as 300 columns, and a constraint that reaches the last of them goes on
// in the next line. The pieces are joined without the blanks between and before them, so the count
// stays 3 and the record equals the one from a single line.
TEST(Readlst, ConstraintContinuesOnTheNextLineWhenColumn300IsFilled) {
  Lines lst = fixture();
  const std::size_t i = index_of(lst, "A(SC,2)=0.5*A(SC,1)");
  // The first half of the constraint ends in column 300, the rest is on the next line.
  std::string first = "             A(SC,2)=0.5";
  // Padding to 299 characters puts the "*" at index 299, which is column 300. One column less and
  // the line would not be full.
  first.resize(299, ' ');
  first += "*";
  lst[i] = first;
  lst.insert(lst.begin() + static_cast<long>(i) + 1, "             A(SC,1)");
  const ReaderRun r = read(lst);
  ASSERT_EQ(r.success, 1) << r.terminal;
  const Lines expected = {"CONSTR_BEGIN", "           3", "A(Zr1,2)=A(O1,2) ", "A(Zr1,3)=A(O1,3) ",
                          "A(SC,2)=0.5*A(SC,1) ", "CONSTR_END"};
  EXPECT_EQ(sections(r.records, "CONSTR_BEGIN", "CONSTR_END"), expected);
}

// Moves the species block of phase 2 in front of its displacement block, so that a
// listing cut inside the displacement table reaches that table's own failures.
Lines species_before_thermal_of_phase2(Lines l) {
  // The search runs in steps: the first "Lattice", the next "Zirconia" below it, then the
  // displacement heading. A mention of the phase name above the first "Lattice" is passed over
  // this way.
  const std::size_t thermal = index_of(l, "Atomic displacement parameters", index_of(l, "Zirconia", index_of(l, "Lattice")));
  const std::size_t species = index_of(l, "Number and mass", thermal);
  // The block runs up to and including the first dashed line after its heading.
  const std::size_t species_end = index_of(l, "-----", species) + 1;
  Lines block(l.begin() + static_cast<long>(species), l.begin() + static_cast<long>(species_end));
  // The species block lies below the displacement heading, so erasing it first leaves the index of
  // that heading valid for the insertion. Inserting first would shift the lines to erase.
  l.erase(l.begin() + static_cast<long>(species), l.begin() + static_cast<long>(species_end));
  l.insert(l.begin() + static_cast<long>(thermal), block.begin(), block.end());
  return l;
}

// Keeps everything up to the line with the text, and extra_lines more. The minimum is needed
// because resize would otherwise lengthen a short listing with empty lines.
Lines cut_after(Lines l, const std::string& text, int extra_lines) {
  const std::size_t i = index_of(l, text);
  l.resize(std::min(l.size(), i + 1 + static_cast<std::size_t>(extra_lines)));
  return l;
}

// Each edit removes one thing the reader needs. The run must then report 0, give its message on
// both streams and keep the records written before the failure, so the last record shows how far
// the reader came.
TEST(Readlst, EachMissingSectionIsReportedAndLeavesTheRecordsWrittenSoFar) {
  struct Case {
    const char* name;
    std::function<Lines(Lines)> edit;
    std::string message;
    // A null pointer means that nothing was written. Several cases point into the constant
    // sections above, whose strings outlive the table.
    const char* last_record;  // the record written last before the failure
  };
  // F13 cuts the listing behind both of Zr1's rows and F14 behind O1's value row. Both end with
  // Zr1's uncertainty record, kThermal[8], so O1's values are not written until its uncertainties
  // have been found. The species block has to be moved first, because ATYPE is written before
  // THERMAL and its own failure would come first.
  const std::vector<Case> cases = {
      {"F1", [](Lines l) { return replaced(l, "NPRINT = ", "NPRINT: "); }, "  NPRINT(OUTPUT MODE) > 0", nullptr},
      {"F2", [](Lines l) { return replaced(l, "X-ray and neutron diffraction", "powder diffraction"); },
       " UNKNOWN RIETVELD ANALYSIS METHOD", "GENERAL_BEGIN"},
      {"F3", [](Lines l) { return replaced(l, "NBEAM = ", "NBEAM: "); }, " UNKNOWN BEAM TYPE", " 1"},
      {"F4",
       [](Lines l) { return replaced(l, "Wavelength", "Lambda"); },
       " UNKNOWN WAVELENGTH", " 1"},
      {"F5", [](Lines l) { return cut_after(l, "No. Atom", 0); }, " UNKNOWN TYPE OF ATOMS", " ?"},
      {"F6 no heading",
       [](Lines l) {
         // Lowers every "Atom" in the listing, not just the one in the heading, so that no later
         // line can serve as a match. Each pass removes one occurrence, which ends the inner loop.
         for (std::string& s : l)
           for (std::size_t at = s.find("Atom"); at != std::string::npos; at = s.find("Atom")) s[at] = 'a';
         return l;
       },
       " UNKNOWN NUMBER OF ATOMS", " ?"},
      {"F6 no row",
       [](Lines l) {
         const std::size_t i = index_of(l, "No. Atom");
         // The three rows below the heading are emptied rather than erased: the heading is still
         // found, and the lines behind keep their positions.
         for (std::size_t k = i + 1; k <= i + 3; ++k) l[k] = "";
         return l;
       },
       " UNKNOWN NUMBER OF ATOMS", " ?"},
      {"F7",
       [](Lines l) {
         // Both calls look for the first match. The first edit takes its line out of the search,
         // so the second call reaches the next one.
         l = replaced(l, "Phase #", "Phase No");
         return replaced(l, "Phase #", "Phase No");
       },
       " UNKNOWN NUMBER OF PHASES", "GENERAL_END"},
      {"F9", [](Lines l) { return replaced(l, "Lattice parameters", "Lattice", 1); },
       " UNKNOWN UNIT CELL PARAMETERS FOR PHASE           2", "   0.00012   0.00000   0.00000    0.0000    0.0000    0.0000      0.0047"},
      {"F9 heading without a, b or c",
       [](Lines l) {
         // The heading line stays but no longer names the cell parameters, so finding "Lattice
         // parameters" alone is not enough for the reader. It stops right after CELL_BEGIN, before
         // the mark of phase 1.
         return replaced(l, "    a         b         c       alpha     beta      gamma        V", "    X    Y    Z");
       },
       " UNKNOWN UNIT CELL PARAMETERS FOR PHASE           1", "CELL_BEGIN"},
      {"F10", [](Lines l) { return replaced(l, "Structure parameters", "Structure", 1); },
       " UNKNOWN STRUCTURE PARAMETERS FOR PHASE           2", kAtom[4].c_str()},
      {"F11", [](Lines l) { return replaced(l, "Number and mass", "Number and weight", 1); },
       " UNKNOWN NUMBER OF SPECIES IN THE UNIT CELL", kAtype[3].c_str()},
      {"F12", [](Lines l) { return replaced(l, "beta11  beta22  beta33", "beta11 beta22 beta33", 1); },
       " UNKNOWN THERMAL PARAMETERS FOR PHASE           2", "  2"},
      {"F13",
       [](Lines l) { return cut_after(species_before_thermal_of_phase2(l), "Zr1          1234", 1); },
       " UNKNOWN THERMAL PARAMETERS FOR ATOM            2  FOR PHASE            2", kThermal[8].c_str()},
      {"F14", [](Lines l) { return cut_after(species_before_thermal_of_phase2(l), "O1           6001", 0); },
       " UNKNOWN ESD VALUE FOR ATOM            2  FOR PHASE            2", kThermal[8].c_str()},
      {"F15", [](Lines l) { return replaced(l, "RR =", "Rr ="); }, " UNKNOWN R-FACTORS", "RFACTOR_BEGIN"},
      {"F16",
       [](Lines l) {
         // The "Rwp =" line moved to the end: no per-phase lines follow it.
         const std::size_t i = index_of(l, "Rwp =");
         const std::string rwp = l[i];
         // The line is still found at the end of the listing, so the figures for the whole pattern
         // are read, and the failure comes only after the mark of phase 1 has been written.
         l.erase(l.begin() + static_cast<long>(i));
         l.push_back(rwp);
         return l;
       },
       " UNKNOWN R-FACTORS", "Phase # 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReaderRun r = read(c.edit(fixture()));
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.terminal, " WRONG INPUT FILE\n" + c.message + "\n");
    // The same reason on standard error, on one line with its blanks run together.
    std::string reason;
    // Leading blanks are dropped and a run of blanks becomes one: "FOR PHASE", eleven blanks and
    // "2" turns into "FOR PHASE 2". The terminal keeps the message with its column spacing.
    for (char ch : c.message)
      if (ch != ' ' || (!reason.empty() && reason.back() != ' ')) reason += ch;
    EXPECT_EQ(r.error, "tarsino: WRONG INPUT FILE: " + reason + "\n");
    if (c.last_record == nullptr) {
      // F1 fails before the first record, so not even GENERAL_BEGIN is there.
      EXPECT_TRUE(r.records.empty());
    } else {
      ASSERT_FALSE(r.records.empty());
      EXPECT_EQ(r.records.back(), c.last_record);
    }
  }
}

// The parameter list and the final parameter table as VORNIK prints them, inserted
// into the excerpt: the table with the DELTA.A/SIGMA column (NPRINT > 0) and without
// it (NPRINT = 0), where the names start 15 columns further left.
Lines with_final_table(bool ratio) {
  Lines l = fixture();
  // The list supplies the labels. "Zr1/Zr:" stands only on the first parameter of its label, so
  // number 3 has none. Its value 0.275800 differs on purpose from the 0.275812 of the final table,
  // which shows whose value is copied.
  const Lines list = {
      "           Information on profile and structure parameters",
      "",
      "                                        No.      A            ID",
      "                               CELLQ:    1    3.61500          1      Lattice parameter, a",
      "                              Zr1/Zr:    2    1.00000          0      Zr1        Occupation factor, g",
      "                                         3   0.275800          1                 Fractional coordinate, x",
      "                                O1/O:    4   0.950000          0      O1         Occupation factor, g",
      "",
  };
  // Parameters 2 and 4 have blanks in place of SIGMA and the ratio, so the names have to be found
  // by column and not by counting words.
  const Lines table4 = {
      "1",
      "       *** R factors, final parameters, and their estimated standard deviations ***",
      "",
      "",
      "           NESD = 0",
      "           OF =  4904.38    ",
      "",
      "            No.        A            SIGMA      DELTA.A/SIGMA",
      "             1    3.61500       1.200000E-04   2.871963E-04     Lattice parameter, a",
      "             2    1.00000                                       Zr1        Occupation factor, g",
      "             3   0.275812       1.234567E-04   1.265580E-04                Fractional coordinate, x",
      "             4   0.950000                                       O1         Occupation factor, g",
      "",
  };
  const Lines table3 = {
      "1",
      "       *** R factors, final parameters, and their estimated standard deviations ***",
      "",
      "",
      "           NESD = 0",
      "           OF =  4904.38    ",
      "",
      "            No.        A            SIGMA",
      "             1    3.61500       1.200000E-04     Lattice parameter, a",
      "             2    1.00000                        Zr1        Occupation factor, g",
      "             3   0.275812       1.234567E-04                Fractional coordinate, x",
      "             4   0.950000                        O1         Occupation factor, g",
      "",
  };
  const Lines& table = ratio ? table4 : table3;
  // Each place is looked up just before its own insertion, so the lines added first cannot make
  // the second index stale.
  const std::size_t final_r = index_of(l, "Reliability factors, goodness-of-fit");
  l.insert(l.begin() + static_cast<long>(final_r), table.begin(), table.end());
  const std::size_t constraints = index_of(l, "Linear constraints");
  l.insert(l.begin() + static_cast<long>(constraints), list.begin(), list.end());
  return l;
}

TEST(Readlst, FinalParameterTableIsCopiedWithItsLabelNames) {
  // The number, the label up to its "/" on a label's first parameter, the value and
  // the s.u. as printed (blank where the table gives none), the name.
  const Lines expected = {
      "PARAM_BEGIN",
      "           4",
      "    1                     CELLQ       3.61500  1.200000E-04 Lattice parameter, a",
      "    2                       Zr1       1.00000               Zr1        Occupation factor, g",
      "    3                                0.275812  1.234567E-04            Fractional coordinate, x",
      "    4                        O1      0.950000               O1         Occupation factor, g",
      "PARAM_END",
  };
  // Both layouts must give the same records: the ratio column is not copied, and the name is found
  // at either position.
  for (bool ratio : {true, false}) {
    SCOPED_TRACE(ratio ? "with DELTA.A/SIGMA" : "without DELTA.A/SIGMA");
    const ReaderRun r = read(with_final_table(ratio));
    ASSERT_EQ(r.success, 1) << r.terminal;
    EXPECT_EQ(sections(r.records, "PARAM_BEGIN", "PARAM_END"), expected);
    // The sections before it are those of the excerpt without the table.
    EXPECT_EQ(sections(r.records, "CONSTR_BEGIN", "CONSTR_END"), kConstr);
  }
  // A damaged value in the table is named with its line.
  Lines bad = replaced(with_final_table(true), "0.275812", "0.2758x2");
  // The text 0.275812 occurs only in the inserted final table, so the damage cannot hit the
  // parameter list. The line number expected below is taken from the edited listing and counts
  // from 1.
  const ReaderRun r = read(bad);
  EXPECT_EQ(r.success, 0);
  const std::string head = " WRONG INPUT FILE\n UNREADABLE NUMBER IN LINE " +
                           std::to_string(index_of(bad, "0.2758x2") + 1) + " OF THE LISTING: '0.2758x2'";
  // Only the start of the output is compared, up to the quoted number.
  EXPECT_EQ(r.terminal.substr(0, head.size()), head) << r.terminal;
}

TEST(Readlst, UnreadableNumbersEndWithAMessageNamingTheLine) {
  struct Case {
    const char* name;
    std::function<Lines(Lines)> edit;
    // It is looked up in the edited listing, so it must be there after the edit and must not occur
    // on an earlier line.
    std::string line_text;  // a text on the line the message must name
  };
  // Most edits put in a text of the same length, so the other columns stay in place and only the
  // damaged number can fail: "70000 O" ends in the same column as "2 O" did. The cut-short cases
  // instead take fields out of the row.
  const std::vector<Case> cases = {
      {"cell value", [](Lines l) { return replaced(l, "3.61500   3.61500   3.61500", "3.61500   3.6x500   3.61500"); },
       "3.6x500"},
      {"cell value line cut short", [](Lines l) { return replaced(l, "  90.0000   90.0000     47.2416", ""); },
       "3.61500   3.61500   3.61500   90.0000"},
      {"cell uncertainty", [](Lines l) { return replaced(l, "0.0047", "0.00#7"); }, "0.00#7"},
      {"site value", [](Lines l) { return replaced(l, "0.512   0.00648", "0.5y2   0.00648"); }, "0.5y2"},
      {"site uncertainty", [](Lines l) { return replaced(l, "0.00150", "0.0O150"); }, "0.0O150"},
      {"site line cut short", [](Lines l) { return replaced(l, "   0.27580   0.04150   0.20830       -         -", ""); },
       "Zr1          4"},
      {"displacement value", [](Lines l) { return replaced(l, "9795    9795    9795", "9795    97#5    9795"); },
       "97#5"},
      {"displacement uncertainty", [](Lines l) { return replaced(l, "      12      12      13", "      12      1Z      13"); },
       "1Z"},
      {"atom-type number beyond 16 bits", [](Lines l) { return replaced(l, "           2 O ", "       70000 O "); },
       "70000 O"},
      {"atom-type number not an integer", [](Lines l) { return replaced(l, "           2 O ", "          2. O "); },
       "2. O"},
      {"R factor", [](Lines l) { return replaced(l, "Rp =  9.87", "Rp = x.xx"); }, "Rp = x.xx"},
      {"per-phase R factor", [](Lines l) { return replaced(l, "RF =  3.45", "RF = ????"); }, "RF = ????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines lst = c.edit(fixture());
    const ReaderRun r = read(lst);
    EXPECT_EQ(r.success, 0);
    const std::size_t line_no = index_of(lst, c.line_text) + 1;
    const std::string head = " WRONG INPUT FILE\n UNREADABLE NUMBER IN LINE " + std::to_string(line_no) + " OF THE LISTING: ";
    EXPECT_EQ(r.terminal.substr(0, head.size()), head) << r.terminal;
    // Two line ends mean the heading and one message: the reader stops at the first bad number and
    // does not go on to report others.
    EXPECT_EQ(std::count(r.terminal.begin(), r.terminal.end(), '\n'), 2) << r.terminal;
  }
}

TEST(Readlst, PlaceholderDashesReadAsZeroAndSignsAreKept) {
  // A displacement row with negative values right after a placeholder.
  Lines lst = replaced(fixture(), "O1           6001    4002    3003       0    -501",
                       "O1           6001    4002    3003       -    -501");
  const ReaderRun r = read(lst);
  ASSERT_EQ(r.success, 1) << r.terminal;
  const Lines thermal = sections(r.records, "THERMAL_BEGIN", "THERMAL_END");
  // Record 9 holds O1's values. It must equal the record from the unedited listing, since the dash
  // stands where a 0 was printed, and the -501 behind it must still give -0.00501.
  EXPECT_EQ(thermal[9], kThermal[9]);
}

// A number too wide for its field of a report table: VORNIK widens the field and keeps
// one blank before the number; an older VORNIK printed it filling the field, run into
// the number before it, with every field in its fixed columns. Both read as the same
// numbers (the s.u.s 10.50852 and 1316.579 of a finished job's site row that stopped
// the conversion with "invalid real value"), and so do the displacement and cell
// tables' rows; the intermediate record is written by hand from its format.
TEST(Readlst, NumbersFillingOrWideningTheirFieldReadAsTheSameNumbers) {
  const std::string site_fixed = "                          -   0.0120   0.0480   0.00150   0.00140   0.00160   0.050   0.00063";
  // Also the intermediate record has fields without a blank between them here: 1316.579 fills its
  // eight columns exactly and follows 10.50852 directly.
  const std::string site_record = kBlank12 + "   0.0120   0.00150   0.00140  10.508521316.579";
  const std::string thermal_fixed = "                            12      12      13       -       8       9      23";
  // The table's fields are eight columns wide, so the sixteen digits 1234567823456789 split into
  // 12345678 and 23456789, which are 123.45678 and 234.56789 in units of 0.00001. When the fields
  // are widened, the rest of the row moves two columns to the right, yet it must read the same.
  const std::string thermal_record = kBlank9 + " 123.45678 234.56789   0.00013   0.00000   0.00008   0.00009"
                                               "   0.00023   0.00024   0.00025   0.00000   0.00015   0.00016   0.000";
  // The volume is printed with five decimals and recorded with four, so 123456.78901 becomes
  // 123456.7890.
  const std::string cell_fixed = "              0.00021   0.00032   0.00043         -    0.0021         -      0.0123";
  struct Case {
    const char* name;
    std::string from, to;  // the fixture's row and the row as printed
    std::string section;   // the section and the index of the record that changes
    // Counts from the BEGIN marker, which is record 0.
    std::size_t index;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"site s.u. filling its field", site_fixed,
       "                          -   0.0120   0.0480   0.00150   0.00140  10.508521316.579  16.67487", "ATOM", 10,
       site_record},
      {"site s.u. widening its field", site_fixed,
       "                          -   0.0120   0.0480   0.00150   0.00140  10.50852 1316.579  16.67487", "ATOM", 10,
       site_record},
      // A "-" run into the number after it is a missing s.u., never a sign.
      {"site s.u. after a dash", site_fixed,
       "                          -   0.0120   0.0480   0.00150   0.00140         -1316.579  16.67487", "ATOM", 10,
       kBlank12 + "   0.0120   0.00150   0.00140   0.000001316.579"},
      // Too wide for the intermediate record's own field: the record widens every field,
      // a blank before each number.
      {"site s.u. too wide for the intermediate field", site_fixed,
       "                          -   0.0120   0.0480   0.00150   0.00140  10.50852 12345.678 156.35549", "ATOM", 10,
       kBlank12 + "   0.0120   0.00150   0.00140  10.50852 12345.678"},
      {"displacement s.u.s filling their fields", thermal_fixed,
       "                      1234567823456789      13       -       8       9      23", "THERMAL", 8, thermal_record},
      {"displacement s.u.s widening their fields", thermal_fixed,
       "                       12345678 23456789      13       -       8       9      23", "THERMAL", 8, thermal_record},
      {"cell volume s.u. run into the dash before it", cell_fixed,
       "              0.00021   0.00032   0.00043         -    0.0021         -12345.67890", "CELL", 6,
       "   0.00021   0.00032   0.00043    0.0000    0.0021    0.0000  12345.6789"},
      {"cell volume s.u. widening its field", cell_fixed,
       "              0.00021   0.00032   0.00043         -    0.0021         - 123456.78901", "CELL", 6,
       "   0.00021   0.00032   0.00043    0.0000    0.0021    0.0000 123456.7890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReaderRun r = read(replaced(fixture(), c.from, c.to));
    ASSERT_EQ(r.success, 1) << r.terminal;
    const Lines got = sections(r.records, c.section + "_BEGIN", c.section + "_END");
    // Any name other than ATOM or THERMAL falls through to the cell section, so a case for another
    // section needs a branch here.
    Lines expected = c.section == "ATOM" ? kAtom : c.section == "THERMAL" ? kThermal : kCell;
    // Just one record may differ. Comparing the whole section shows that a widened row does not
    // disturb the records around it.
    expected[c.index] = c.record;
    EXPECT_EQ(got, expected);
  }
}

// The listings of finished VORNIK jobs (brief and full listings, reflection lists, the
// closing quotations, a two-phase quantitative analysis) end normally; a stop's message
// before the closing lines, on one line or more, is the job's stop, and a listing
// without "*** End of job ***" did not end.
TEST(JobStop, FinishedListingsEndNormallyAndAStopGivesItsMessage) {
  // These listings must give no stop at all, which guards against taking ordinary report lines
  // near the end for a message.
  for (const char* name : {"cifconv/data/listing.lst", "cifconv/data/refined_indiv0.lst",
                           "cifconv/data/refined_mixture.lst", "cifconv/data/refined_neutron.lst",
                           "cifconv/data/refined_rutile.lst", "cifconv/data/refined_xray2.lst",
                           "cifconv/data/refined_zincite.lst", "cifconv/data/simulation_mgo.lst",
                           "e2e/data/mgo_simulation_full.lst"}) {
    SCOPED_TRACE(name);
    auto loaded = fortio::RecordFile::load(std::string(VORNIK_TEST_DIR) + "/" + name);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(cifconv::job_stop(*loaded), std::nullopt);
  }
  // The closing lines begin with three empty lines of their own, so a message has empty lines both
  // above and below it.
  const Lines closing = {"", "", "", "       *** End of job ***", "", "", "           CPU time =   0 min   0.23 s"};
  const Lines report = {"             d = Total/V = 9.345055E-22 / 2.895941E-22 =  3.226950 g/cm**3"};
  // Builds a listing of one report line, the given tail and the closing lines, so the tail alone
  // decides the result.
  auto listing = [&](const Lines& tail) {
    Lines l = report;
    l.insert(l.end(), tail.begin(), tail.end());
    l.insert(l.end(), closing.begin(), closing.end());
    return fortio::RecordFile(l);
  };
  EXPECT_EQ(cifconv::job_stop(listing({})), std::nullopt);
  // A stop message stands behind two empty lines and starts in column 12, after eleven blanks. The
  // two report cases below each break one of these conditions: one starts in column 13, the other
  // has a single empty line above it.
  EXPECT_EQ(cifconv::job_stop(listing({"", "", "           Cannot write the plot file"})),
            std::optional<std::string>("Cannot write the plot file"));
  // The lines of a longer message are joined with one blank, without their indentation.
  EXPECT_EQ(cifconv::job_stop(listing({"", "", "           A message of", "           two lines"})),
            std::optional<std::string>("A message of two lines"));
  // A text at another column, or after one empty line only, is a report.
  EXPECT_EQ(cifconv::job_stop(listing({"", "", "            No.   Phase   h    k    l"})), std::nullopt);
  EXPECT_EQ(cifconv::job_stop(listing({"", "           NEXCLD =   0"})), std::nullopt);
  // A listing that breaks off gives an empty text, not nullopt: a caller has to test whether there
  // is a value, not whether the text is empty.
  EXPECT_EQ(cifconv::job_stop(fortio::RecordFile(report)), std::optional<std::string>(""));
}

TEST(TextRoutines, FindstringSkiplineSkipblank) {
  fortio::RecordFile f(Lines{"alpha", "", "   ", "###", "beta gamma", "alpha again"});
  int found = -1;
  cifconv::findstring(0, f, "alpha", 5, found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(f.position(), 0u);  // stands before the hit line
  // The search stops before its hit, so the line must be skipped first or a search in mode 1 would
  // find the same "alpha" again.
  cifconv::skipline(f, 1);
  int end = -1;
  cifconv::skipblank(f, end);
  EXPECT_EQ(end, 0);
  // Both the empty line and the line of three blanks are passed, and the file stands before "###".
  EXPECT_EQ(f.position(), 3u);
  // A key longer than its text is padded with blanks: "###" + ten blanks matches "###".
  cifconv::findstring(1, f, "###", 13, found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(f.position(), 3u);
  // Mode 1 searches on: the next "alpha" is the last line.
  cifconv::skipline(f, 1);
  cifconv::findstring(1, f, "alpha", 5, found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(f.position(), 5u);
  // Only the first n characters count.
  cifconv::findstring(0, f, "gammaXYZ", 5, found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(f.position(), 4u);
  cifconv::findstring(0, f, "delta", 5, found);
  EXPECT_EQ(found, 0);
  // A failed search leaves the file at its end, so a search in mode 1 after it would find nothing
  // until the file is rewound.
  EXPECT_TRUE(f.at_end());
  cifconv::skipblank(f, end);
  // The flag is 1 when no line that is not blank remains, here because the file already stands at
  // its end.
  EXPECT_EQ(end, 1);
  f.rewind();
  cifconv::skipline(f, 100);  // stops at the end
  EXPECT_TRUE(f.at_end());
}

TEST(TextRoutines, ScansetAndFirstnb) {
  // The result is the column, counted from 1, of the first character that belongs to the set, and
  // 0 if there is none. The third argument limits the columns searched, the fourth the characters
  // of the set that count. Here the "1" stands in column 4.
  EXPECT_EQ(cifconv::scanset("  x1 y", "0123456789", 10, 10), 4);
  EXPECT_EQ(cifconv::scanset("  x1 y", "0123456789", 3, 10), 0);  // only columns 1..n
  EXPECT_EQ(cifconv::scanset("abc", "zyxc", 3, 3), 0);            // only the first m of the set
  EXPECT_EQ(cifconv::scanset("abc", "zyxc", 3, 4), 3);
  EXPECT_EQ(cifconv::scanset("", "a", 100, 1), 0);
  int pos = -1;
  cifconv::firstnb("   Cu", 200, pos);
  EXPECT_EQ(pos, 4);
  // The "C" is in column 4, so a search limited to three columns finds only blanks and gives 0, as
  // an empty text does.
  cifconv::firstnb("   Cu", 3, pos);
  EXPECT_EQ(pos, 0);
  cifconv::firstnb("", 200, pos);
  EXPECT_EQ(pos, 0);
}

TEST(TextRoutines, LinesAreHeldAs300Columns) {
  fortio::RecordFile f(Lines{std::string(310, 'x'), "ab"});
  std::string line;
  ASSERT_TRUE(cifconv::read_line(f, line));
  // Anything beyond column 300 is dropped, and the next read goes on with the next record, not
  // with the ten characters left over.
  EXPECT_EQ(line, std::string(300, 'x'));
  ASSERT_TRUE(cifconv::read_line(f, line));
  // Short lines are filled up with blanks, so code that reads by column can reach any of the 300
  // without checking the length.
  EXPECT_EQ(line, "ab" + std::string(298, ' '));
  EXPECT_FALSE(cifconv::read_line(f, line));
}

}  // namespace
