#include "crystal/spacegroup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>

#include "crystal/refcond.hpp"
#include "shared/fortio/read.hpp"
#include "shared/phases.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"
#include "tests/crystal/atom_db.hpp"
#include "tests/support/test_job.hpp"
#include "xtal_support.hpp"

using test_support::tm;

namespace {

using shared::ix;

using xtal_test::ScopedVornik;
using xtal_test::set_ins;
using xtal_test::stop_message;
using Rows = std::array<std::array<int, 3>, 3>;
using Trans = std::array<double, 3>;

using xtal_test::kDb;

// Phase p of a new job (a test may start one per case), with its LSPSYM.
shared::Phase& fresh_phase(int p, int lspsym = 0) {
  test_support::renew_job();
  tm().phases()[ix(p)].LSPSYM = lspsym;
  return tm().phases()[ix(p)];
}

struct SpecCase {
  const char* spg;
  const char* message;  // nullptr: accepted
  int number, setting, laueg, ncentr, ns;
  const char* symbol;
};

// The fixture databases hold, among others, 62/2 as a record with NS = 0 placed before
// 62/1, and 166/2 on rhombohedral axes (class hkl code 0 in the record).
TEST(Inttbl, SpecificationTable) {
  ScopedVornik env(kDb);
  const SpecCase cases[] = {
      {"I-62", nullptr, 62, 1, 5, 1, 4, "Pnma      "},
      {"I-62-2", nullptr, 62, 2, 5, 1, 0, "Pmnb      "},
      {"I-14-2", nullptr, 14, 2, 3, 1, 2, "P121/c1   "},
      {"I-14", nullptr, 14, 1, 4, 1, 2, "P1121/b   "},
      {"I-166-2", nullptr, 166, 2, 10, 1, 6, "R-3m      "},
      {"A-230", nullptr, 230, 1, 15, 1, 24, "Ia-3d     "},
      {"A-15-3", nullptr, 15, 3, 3, 1, 2, "I12/a1    "},
      {"A-1-1", nullptr, 1, 1, 1, 0, 1, "P1        "},
      {"I-62-", "Bad space group specification: I-62-   (space group 62 in setting 0 is not in the database file spgri)", 0, 0, 0, 0, 0, ""},
      {"I-62-7", "Bad space group specification: I-62-7  (space group 62 in setting 7 is not in the database file spgri)", 0, 0, 0, 0, 0, ""},
      {"A-231", "Number of space group out of range", 0, 0, 0, 0, 0, ""},
      {"A-0", "Number of space group out of range", 0, 0, 0, 0, 0, ""},
      {"i-62", "Wrong volume name in: i-62   ", 0, 0, 0, 0, 0, ""},
      {"B-62", "Wrong volume name in: B-62   ", 0, 0, 0, 0, 0, ""},
      {"I62", "Invalid delimiter in: I62    ", 0, 0, 0, 0, 0, ""},
      // Text that cannot be used whole is refused rather than read as another group:
      // setting "10" would otherwise be setting 1, "6 2" group 6.
      {"I-12-10", "Bad space group specification: I-12-10", 0, 0, 0, 0, 0, ""},
      {"I-6 2", "Bad space group specification: I-6 2  ", 0, 0, 0, 0, 0, ""},
      {"I--5", "Bad space group specification: I--5   ", 0, 0, 0, 0, 0, ""},
      {"I-1234", "Bad space group specification: I-1234 ", 0, 0, 0, 0, 0, ""},
      {"I-6a", "Bad space group specification: I-6a   ", 0, 0, 0, 0, 0, ""},
      {"I-62-x", "Bad space group specification: I-62-x ", 0, 0, 0, 0, 0, ""},
      {"I-", "Bad space group specification: I-     ", 0, 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spg);
    auto& ph = fresh_phase(1);
    const auto msg = stop_message([&] { crystal::inttbl(tm(), c.spg, 1); });
    if (c.message) {
      ASSERT_TRUE(msg.has_value());
      EXPECT_EQ(*msg, c.message);
      continue;
    }
    ASSERT_FALSE(msg.has_value()) << *msg;
    EXPECT_EQ(ph.NSPGR, c.number);
    EXPECT_EQ(ph.NSETT, c.setting);
    EXPECT_EQ(ph.LAUEG, c.laueg);
    EXPECT_EQ(ph.NCENTR, c.ncentr);
    EXPECT_EQ(ph.NS, c.ns);
    EXPECT_EQ(ph.SPGSYM, c.symbol);
  }
}

TEST(Inttbl, ReadsConditionsAndOperationsOfTheRecord) {
  ScopedVornik env(kDb);
  auto& ph = fresh_phase(3);
  EXPECT_TRUE(crystal::inttbl(tm(), "I-62", 3).empty());
  const std::array<int, 15> icond = {0, 3, 2, 4, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ph.ICOND, icond);
  // Pnma: x+1/2,-y+1/2,-z+1/2 is operation 4.
  EXPECT_EQ(ph.ops[4].IROT, (Rows{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}));
  EXPECT_EQ(ph.ops[4].TRANS, (Trans{0.5, 0.5, 0.5}));
  EXPECT_EQ(ph.ops[2].SYMTXT, (std::array<std::string, 3>{"-x+1/2    ", "-y        ", "z+1/2     "}));
  // Other phases are not touched.
  EXPECT_EQ(tm().phases()[1].NS, 0);
  EXPECT_EQ(tm().phases()[4].NS, 0);
}

TEST(Inttbl, RhombohedralAxesTakeTheIndexOrderForClassHkl) {
  ScopedVornik env(kDb);
  auto& ph = fresh_phase(1);
  crystal::inttbl(tm(), "I-166-2", 1);
  EXPECT_EQ(ph.ICOND[7], 21);
  crystal::inttbl(tm(), "I-166", 1);  // hexagonal axes keep the record's R condition
  EXPECT_EQ(ph.ICOND[7], 14);
  EXPECT_EQ(ph.ops[3].IROT, (Rows{{{-1, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}));
}

TEST(Inttbl, UserGivenSymmetry) {
  ScopedVornik env(kDb);
  auto& ph = fresh_phase(2, 2);
  set_ins({"1 'P 21/n'", "0k0: k=2n", " h 0 l : h + l = 2 n", "0k0: k=4n", "}", "x,y,z", "-x+1/2,y+1/2,-z+1/2", "}",
           "next phase"});
  const auto conds = crystal::inttbl(tm(), "I-14-2", 2);
  ASSERT_EQ(conds.size(), 3u);
  EXPECT_EQ(conds[1], shared::padded(" h 0 l : h + l = 2 n", 40));
  EXPECT_EQ(ph.LAUEG, 3);  // from the record
  EXPECT_EQ(ph.NCENTR, 1);
  EXPECT_EQ(ph.SPGSYM, "P 21/n    ");
  const std::array<int, 15> icond = {0, 0, 17, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // later 0k0 line stands
  EXPECT_EQ(ph.ICOND, icond);
  EXPECT_EQ(ph.NS, 2);
  EXPECT_EQ(ph.ops[2].TRANS, (Trans{0.5, 0.5, 0.5}));
  std::string next;
  ASSERT_TRUE(tm().ins().next_record(next));
  EXPECT_EQ(next, "next phase");
}

TEST(Inttbl, UserLineKeepsRecordValuesForEmptyItems) {
  ScopedVornik env(kDb);
  auto& ph = fresh_phase(1, 2);
  set_ins({"0 /", "}", "}"});
  crystal::inttbl(tm(), "I-62", 1);
  EXPECT_EQ(ph.NCENTR, 0);
  EXPECT_EQ(ph.SPGSYM, "Pnma      ");
  EXPECT_EQ(ph.NS, 0);
  EXPECT_EQ(ph.ICOND, (std::array<int, 15>{}));

  set_ins({"/", "}", "}"});
  crystal::inttbl(tm(), "I-62", 1);
  EXPECT_EQ(ph.NCENTR, 1);
  EXPECT_EQ(ph.SPGSYM, "Pnma      ");
}

TEST(Inttbl, UserConditionsOnRhombohedralAxesTakeTheIndexOrder) {
  ScopedVornik env(kDb);
  auto& ph = fresh_phase(1, 2);
  set_ins({"1 'R-3m'", "hkl: h+k+l=2n", "}", "x,y,z", "}"});
  crystal::inttbl(tm(), "I-166-2", 1);
  EXPECT_EQ(ph.ICOND[7], 21);
}

TEST(Inttbl, UserBlockLimits) {
  ScopedVornik env(kDb);
  // 48 operations and the closing line: accepted and the "}" consumed.
  std::vector<std::string> lines = {"/", "}"};
  for (int i = 0; i < 48; ++i) lines.push_back("x,y,z");
  lines.push_back("}");
  lines.push_back("after");
  auto& ph = fresh_phase(1, 2);
  set_ins(lines);
  crystal::inttbl(tm(), "I-1", 1);
  EXPECT_EQ(ph.NS, 48);
  std::string next;
  tm().ins().next_record(next);
  EXPECT_EQ(next, "after");

  lines.insert(lines.begin() + 2, "x,y,z");  // 49 operations
  set_ins(lines);
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-1", 1); }), "Too many non-standard symmetry lines");

  std::vector<std::string> conds = {"/"};
  for (int i = 0; i < 15; ++i) conds.push_back("hkl: h+k=2n");
  conds.push_back("}");
  set_ins(conds);
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-1", 1); }), "Too many non-standard symmetry lines");
  conds.erase(conds.begin() + 1);  // 14 condition lines are allowed
  conds.push_back("}");
  set_ins(conds);
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-1", 1); }), std::nullopt);

  set_ins({"/", "}", "x,y,z"});
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-1", 1); }),
            "The control input ended before the non-standard symmetry of phase 1 was read");
}

TEST(Inttbl, BadLspsym) {
  ScopedVornik env(kDb);
  fresh_phase(1, 3);
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-62", 1); }), "Bad LSPSYM value");
}

struct DecodeCase {
  const char* text;
  Rows rows;
  Trans trans;
};

TEST(Decode, OperationTexts) {
  const DecodeCase cases[] = {
      {"x,y,z", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}},
      {"-x+1/2,y,-z", {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0.5, 0, 0}},
      {"y-x,-x,z+1/3", {{{-1, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}, {0, 0, 1.0 / 3.0}},
      {"+x,-y+1/2,-1/2+z", {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 0.5, -0.5}},
      {"x-y,x,z+5/6", {{{1, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, {0, 0, 5.0 / 6.0}},
      {"z+3/4,y+1/4,-x+1/4", {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}, {0.75, 0.25, 0.25}},
      {"x ,y ,z", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}},  // trailing blanks of a component
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test_support::renew_job();
    crystal::decode(tm(), c.text, 5, 16);
    const auto& op = tm().phases()[16].ops[5];
    EXPECT_EQ(op.IROT, c.rows);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(op.TRANS[j], c.trans[j]);
  }
}

TEST(Decode, RefusesTextsThatWouldBeMisread) {
  // A blank or a digit before a letter would read as a minus sign; other faults
  // would read as another operation.
  const std::pair<const char*, const char*> cases[] = {
      {" x,y,z", "Bad symmetry operation:  x,y,z (blank inside a component)"},
      {"x, y,z", "Bad symmetry operation: x, y,z (blank inside a component)"},
      {"x,2y,z", "Bad symmetry operation: x,2y,z (a translation must be written as one digit, \"/\", one digit)"},
      {"x,y1/2,z", "Bad symmetry operation: x,y1/2,z ('y' before '1'; a term must follow a sign)"},
      {"x,y+11/2,z", "Bad symmetry operation: x,y+11/2,z (a translation must be written as one digit, \"/\", one digit)"},
      {"x,y+1/12,z", "Bad symmetry operation: x,y+1/12,z (a translation must be written as one digit, \"/\", one digit)"},
      {"x,y+1/0,z", "Bad symmetry operation: x,y+1/0,z (zero denominator)"},
      {"x,y", "Bad symmetry operation: x,y (three components separated by commas are needed)"},
      {"x,y,z,x", "Bad symmetry operation: x,y,z,x (more than three components)"},
      {"x,,y", "Bad symmetry operation: x,,y (empty component)"},
      {"x-x,y,z", "Bad symmetry operation: x-x,y,z (coordinate x given twice)"},
      {"X,y,z", "Bad symmetry operation: X,y,z (unexpected character 'X')"},
      {"1/2,y,z", "Bad symmetry operation: 1/2,y,z (component without a coordinate letter)"},
      {"x+1/2+1/4,y,z", "Bad symmetry operation: x+1/2+1/4,y,z (two translations in one component)"},
      {"x,y,z-", "Bad symmetry operation: x,y,z- (sign at the end of a component)"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(stop_message([text = text] { crystal::decode(tm(), text, 1, 1); }), message);
  }
}

TEST(Decode, UserOperationRunningPastColumn20IsRefused) {
  ScopedVornik env(kDb);
  fresh_phase(1, 2);
  set_ins({"/", "}", "-x+y+1/2,-x+1/2,-z+1/2", "}"});
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-1", 1); }),
            "Symmetry operation longer than 20 characters: -x+y+1/2,-x+1/2,-z+1/2");
  set_ins({"/", "}", "x,y,z               comment", "}"});  // text after a gap is not part of it
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-1", 1); }), std::nullopt);
}

TEST(Openspgr, MissingDirectoryOrFileIsNamed) {
  fresh_phase(1);
  {
    ScopedVornik env("");
    EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-62", 1); }),
              "The environment variable VORNIK is not set; it must name the directory of the database file spgri");
  }
  {
    ScopedVornik env("/nonexistent-dir");
    EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "A-62", 1); }),
              "Cannot open the database file /nonexistent-dir/spgra (directory from the environment variable VORNIK)");
  }
}

TEST(Inttbl, DamagedDatabases) {
  xtal_test::TempDir dir("spg");
  ScopedVornik env(dir.path());
  fresh_phase(1);
  std::vector<std::string> big = {"  7  1  5  0 49   P-big", ""};
  for (int i = 0; i < 49; ++i) big.push_back("x,y,z");
  dir.write("spgri", big);
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-7", 1); }), "Too small NS value");
  // Skipping the record of 49 lines whole finds the one after it.
  big.insert(big.end(), {"  8  1  1  0  1   P8", "", "x,y,z"});
  dir.write("spgri", big);
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-8", 1); }), std::nullopt);

  dir.write("spgri", {"  1  1  1  0  3   P1", "", "x,y,z"});
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-2", 1); }), "Truncated space-group database file spgri");
  dir.write("spgri", {"  1  a  1  0  1   P1", "", "x,y,z"});
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-2", 1); }),
            "Damaged space-group database file spgri at line 1:   1  a  1  0  1   P1");
  dir.write("spgri", {"  2  1  1  0  1   P1", "29", "x,y,z"});
  EXPECT_EQ(stop_message([] { crystal::inttbl(tm(), "I-2", 1); }), "Damaged space-group database file spgri at line 2: 29");
}

// Every record of the project's database files is read by its own specification.
TEST(Inttbl, EveryRecordOfTheProjectDatabases) {
  const std::string data = std::string(VORNIK_SOURCE_DIR) + "/data";
  if (!std::filesystem::exists(data + "/spgri") || !std::filesystem::exists(data + "/spgra"))
    GTEST_SKIP() << "data/spgri and data/spgra are not there yet";
  ScopedVornik env(data);
  for (const char* volume : {"I", "A"}) {
    const auto file = fortio::RecordFile::load(data + (volume[0] == 'I' ? "/spgri" : "/spgra"));
    ASSERT_TRUE(file.has_value());
    std::set<int> numbers;
    const auto& recs = file->records();
    std::size_t r = 0;
    while (r < recs.size()) {
      int number = 0, setting = 0, laue = 0, nc = 0, ns = 0;
      ASSERT_TRUE(fortio::read_fmt(recs[r], "(5I3)", number, setting, laue, nc, ns)) << recs[r];
      numbers.insert(number);
      const std::string spg = std::string(volume) + "-" + std::to_string(number) + "-" + std::to_string(setting);
      SCOPED_TRACE(spg);
      auto& ph = fresh_phase(1);
      const auto msg = stop_message([&] { crystal::inttbl(tm(), spg, 1); });
      ASSERT_FALSE(msg.has_value()) << *msg;
      EXPECT_EQ(ph.NS, ns);
      EXPECT_EQ(ph.LAUEG, laue);
      EXPECT_EQ(ph.ops[1].IROT, (Rows{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
      r += static_cast<std::size_t>(ns) + 2;
    }
    EXPECT_EQ(numbers.size(), 230u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 230);
  }
}

// Every operation text of the project's database files decodes to the rotation and
// translation that cctbx reads from it (operations.txt, made by make_operations.py).
TEST(Decode, EveryDatabaseOperationAgreesWithCctbx) {
  const std::string data = std::string(VORNIK_SOURCE_DIR) + "/data";
  if (!std::filesystem::exists(data + "/spgri") || !std::filesystem::exists(data + "/spgra"))
    GTEST_SKIP() << "data/spgri and data/spgra are not there yet";
  std::map<std::string, std::pair<Rows, Trans>> expected;
  std::ifstream fixture(xtal_test::kDataDir + "/operations.txt");
  std::string line;
  while (std::getline(fixture, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string text;
    Rows rows{};
    Trans trans{};
    in >> text;
    for (auto& row : rows)
      for (int& v : row) in >> v;
    for (double& t : trans) {
      int num = 0, den = 1;
      char slash = 0;
      in >> num >> slash >> den;
      t = static_cast<double>(num) / den;
    }
    ASSERT_TRUE(in) << line;
    expected[text] = {rows, trans};
  }
  ASSERT_GT(expected.size(), 100u);
  int checked = 0;
  for (const char* name : {"/spgri", "/spgra"}) {
    const auto file = fortio::RecordFile::load(data + name);
    ASSERT_TRUE(file.has_value());
    const auto& recs = file->records();
    for (std::size_t r = 0; r < recs.size();) {
      int ns = 0;
      ASSERT_TRUE(fortio::read_fmt(recs[r], "(12X,I3)", ns));
      for (std::size_t i = 0; i < static_cast<std::size_t>(ns); ++i) {
        const std::string text(shared::trimmed(shared::padded(recs[r + 2 + i], 20)));
        SCOPED_TRACE(text);
        const auto it = expected.find(text);
        ASSERT_NE(it, expected.end()) << "not in operations.txt: rerun make_operations.py";
        test_support::renew_job();
        crystal::decode(tm(), text, 1, 1);
        const auto& op = tm().phases()[1].ops[1];
        EXPECT_EQ(op.IROT, it->second.first);
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(op.TRANS[j], it->second.second[j], 1e-12);
        ++checked;
      }
      r += static_cast<std::size_t>(ns) + 2;
    }
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
