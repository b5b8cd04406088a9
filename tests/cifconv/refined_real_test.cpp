// Listings of real refinements run by VORNIK (tests/cifconv/data/refined_rutile.lst,
// refined_zincite.lst and refined_mixture.lst, written by
// tools/make_tarsino_refinements.sh), converted in memory: every site value of the
// CIF and its cell against the texts that tools/tarsino_expected.py derived from the
// listing alone
// (its final parameter table, labels and constraints; the s.u.s of U from a numerical
// Jacobian, that of Beq as the listing prints it under Beq; the rounding rule written
// out in Python). Rutile's constraints
// tie beta22 to beta11 and y to x; zincite's beta22 to beta11 and beta12 to beta11/2
// (hexagonal axes); the mixture's B(O1) to B(O2).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "tests/cifconv/convert_listing.hpp"
#include "tests/cifconv/data_dir.hpp"

namespace {

using cifconv_test::kDataDir;

using cifconv_test::Converted;

Converted convert(const std::string& name) {
  auto loaded = fortio::RecordFile::load(kDataDir + name);
  EXPECT_TRUE(loaded.has_value()) << name;
  return cifconv_test::convert_listing(loaded ? loaded->records() : std::vector<std::string>{});
}

struct Expected {
  int phase = 0;
  std::string label, item, text;
};

std::vector<Expected> expected(const std::string& name) {
  std::ifstream in(kDataDir + name);
  EXPECT_TRUE(in) << name;
  std::vector<Expected> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    Expected e;
    w >> e.phase >> e.label >> e.item >> e.text;
    out.push_back(e);
  }
  return out;
}

void check(const std::string& listing, const std::string& table, std::size_t rows) {
  SCOPED_TRACE(listing);
  const Converted c = convert(listing);
  ASSERT_TRUE(c.ok) << c.terminal;
  const std::vector<Expected> want = expected(table);
  EXPECT_EQ(want.size(), rows);
  for (const Expected& e : want) {
    SCOPED_TRACE(std::to_string(e.phase) + " " + e.label + " " + e.item);
    const std::string block = "data_VORNIK_phase_" + std::to_string(e.phase);
    if (e.label == "cell") {
      EXPECT_EQ(c.items.at(block + "_cell_" + e.item), std::vector<std::string>{e.text});
      continue;
    }
    const bool aniso = e.item.rfind("aniso_", 0) == 0;
    const auto& labels = c.items.at(block + (aniso ? "_atom_site_aniso_label" : "_atom_site_label"));
    std::size_t row = 0;
    while (row < labels.size() && labels[row] != e.label) ++row;
    ASSERT_LT(row, labels.size());
    EXPECT_EQ(c.items.at(block + "_atom_site_" + e.item).at(row), e.text);
  }
}

TEST(RealRefinement, CellAndSiteValuesAreTheTableValuesRoundedOnceWithTheirTiesCarried) {
  check("refined_rutile.lst", "refined_rutile.expected", 28);
  check("refined_zincite.lst", "refined_zincite.expected", 28);
  check("refined_mixture.lst", "refined_mixture.expected", 58);
}

TEST(RealRefinement, CellTakesTheFinerDigitsOfTableAndReport) {
  // The report prints a = 10.18999 and s.u. 0.00002, the table 10.1900 and 1.669120E-05:
  // the value from the report, the s.u. from the table.
  const Converted m = convert("refined_mixture.lst");
  ASSERT_TRUE(m.ok) << m.terminal;
  EXPECT_EQ(m.items.at("data_VORNIK_phase_1_cell_length_a"), std::vector<std::string>{"10.18999(2)"});
  EXPECT_EQ(m.items.at("data_VORNIK_phase_1_cell_length_b"), std::vector<std::string>{"5.97798(1)"});
  // Rutile's b follows a and has no s.u. of its own in either table: it takes a's.
  const Converted r = convert("refined_rutile.lst");
  ASSERT_TRUE(r.ok) << r.terminal;
  EXPECT_EQ(r.items.at("data_VORNIK_phase_1_cell_length_a"), std::vector<std::string>{"4.59369(1)"});
  EXPECT_EQ(r.items.at("data_VORNIK_phase_1_cell_length_b"), std::vector<std::string>{"4.59369(1)"});
}

// Rutile's O x (y tied to it) with an s.u. of 0.00002, so that the CIF writes five
// decimals, and a table text whose sixth digit is a 5: the full value lies on the side
// of that half that the report's five decimals give, whichever way the binary number
// nearest the text lies (0.304815 a little above it, 0.304845 a little below) and
// whatever the even digit would say.
TEST(RealRefinement, ATableValueEndingInAHalfIsWrittenAsTheReportRoundsTheFullValue) {
  auto loaded = fortio::RecordFile::load(kDataDir + "refined_rutile.lst");
  ASSERT_TRUE(loaded);
  struct Case {
    const char *table, *report, *expected;
  };
  const Case cases[] = {
      {"0.304815", "0.30481", "0.30481(2)"},
      {"0.304845", "0.30485", "0.30485(2)"},
      {"0.304815", "0.30482", "0.30482(2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + std::string(" ") + c.report);
    std::vector<std::string> lines = loaded->records();
    auto edit = [&](const std::string& from, const std::string& to) {
      int changed = 0;
      for (std::string& l : lines)
        for (std::size_t at = l.find(from); at != std::string::npos; at = l.find(from, at + to.size())) {
          l.replace(at, from.size(), to);
          ++changed;
        }
      return changed;
    };
    ASSERT_EQ(edit("   0.304815       1.169722E-04", std::string("   ") + c.table + "       2.000000E-05"), 1);
    ASSERT_EQ(edit("   0.304815                 ", std::string("   ") + c.table + "                 "), 1);
    ASSERT_EQ(edit("4.0000   0.30482   0.30482", std::string("4.0000   ") + c.report + "   " + c.report), 1);
    ASSERT_EQ(edit("-        -   0.00012", "-        -   0.00002"), 1);
    const Converted r = cifconv_test::convert_listing(lines);
    ASSERT_TRUE(r.ok) << r.terminal;
    EXPECT_EQ(r.items.at("data_VORNIK_phase_1_atom_site_label").at(1), "O");
    EXPECT_EQ(r.items.at("data_VORNIK_phase_1_atom_site_fract_x").at(1), c.expected);
    EXPECT_EQ(r.items.at("data_VORNIK_phase_1_atom_site_fract_y").at(1), c.expected);
  }
}

TEST(RealRefinement, TableAndReportThatDisagreeStopTheConversion) {
  // A site value of the table changed beyond the report's rounding: one of the two is
  // not what it seems, and no CIF is written from them.
  auto loaded = fortio::RecordFile::load(kDataDir + "refined_rutile.lst");
  ASSERT_TRUE(loaded);
  std::vector<std::string> lines = loaded->records();
  int changed = 0;
  for (std::string& l : lines) {
    const auto at = l.find("   0.304815       1.169722E-04");
    if (at != std::string::npos && ++changed) l.replace(at, 12, "   0.305815 ");
  }
  ASSERT_EQ(changed, 1);
  setenv("DATABASE", (std::string(VORNIK_SOURCE_DIR) + "/data/").c_str(), 1);
  std::ostringstream term, err;
  cifconv::set_terminal(&term);
  cifconv::set_error_stream(&err);
  fortio::RecordFile listing(lines), tmp, cif;
  int success = 0;
  cifconv::readlst(listing, tmp, success);
  ASSERT_EQ(success, 1);
  tmp.rewind();
  int answer = 1;
  EXPECT_THROW(cifconv::writecif(listing, cif, tmp, answer), cifconv::ProgramStop);
  cifconv::set_terminal(nullptr);
  cifconv::set_error_stream(nullptr);
  EXPECT_NE(err.str().find("THE FINAL PARAMETER TABLE AND THE REPORT DISAGREE ON x OF SITE O OF PHASE 1: 0.3058150"),
            std::string::npos)
      << err.str();
}

}  // namespace
