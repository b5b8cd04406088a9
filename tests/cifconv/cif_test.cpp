// The CIF writer's fixed blocks, its progress lines, the quoting helper and the error
// stop.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"

namespace {

TEST(CifValue, QuotesOnlyWhereTheSyntaxNeedsIt) {
  struct Case {
    const char* in;
    bool always;
    const char* out;
  } cases[] = {
      {"O1", false, "O1"},
      {"-0.25", false, "-0.25"},
      {"Fe3+", false, "Fe3+"},
      {"P n m a", false, "'P n m a'"},
      {"P1", true, "'P1'"},
      {"_x", false, "'_x'"},
      {"#1", false, "'#1'"},
      {"$a", false, "'$a'"},
      {";a", false, "';a'"},
      {"[a]", false, "'[a]'"},
      {"", false, "''"},
      {"data_x", false, "'data_x'"},
      {"LOOP_", false, "'LOOP_'"},
      {"save_1", false, "'save_1'"},
      {"stop_", false, "'stop_'"},
      {"loop_x", false, "loop_x"},           // only the word itself is reserved
      {"it's", false, "it's"},               // an apostrophe inside a bare value is fine
      {"it's here", false, "'it's here'"},   // ' not followed by a blank does not close
      {"it' s", false, "\"it' s\""},         // ' followed by a blank would close: use "
      {"a' b\" c", false, ";a' b\" c\n;"},   // both would close: a text field
      {"two\nlines", false, ";two\nlines\n;"},
      {"x\n;y", false, ";x\n ;y\n;"},        // a line of the text must not start with ;
  };
  for (const auto& c : cases) EXPECT_EQ(cifconv::cif_value(c.in, c.always), c.out) << c.in;
}

TEST(Endprog, FiveBlanksThenTheMessageAndAFailureStatus) {
  std::ostringstream term, err;
  cifconv::set_terminal(&term);
  cifconv::set_error_stream(&err);
  try {
    cifconv::endprog("ERROR IN <CELL> BLOCK");
    FAIL() << "endprog returned";
  } catch (const cifconv::ProgramStop& s) {
    EXPECT_EQ(s.status, 1);
  }
  cifconv::set_terminal(nullptr);
  cifconv::set_error_stream(nullptr);
  EXPECT_EQ(term.str(), "     ERROR IN <CELL> BLOCK\n");
  EXPECT_EQ(err.str(), "tarsino: ERROR IN <CELL> BLOCK\n");
}

TEST(FixedBlocks, PublicationBlockLines) {
  cifconv::set_date_time_for_tests("2026-03-07 14:05");
  fortio::RecordFile cif;
  cifconv::write_block0(cif);
  cifconv::write_block1(cif);
  cifconv::write_block2(cif);
  cifconv::write_block3(cif);
  cifconv::set_date_time_for_tests("");
  const auto& r = cif.records();
  const std::string sep = "#" + std::string(70, '=');
  ASSERT_GE(r.size(), 8u);
  EXPECT_EQ(r[0], sep);
  EXPECT_EQ(r[1], " ");
  EXPECT_EQ(r[2], "data_VORNIK_publ");
  EXPECT_EQ(r[6], "_audit_creation_date  2026-03-07");  // the date only
  EXPECT_EQ(r[7], "_audit_creation_method  'Converted from *.lst using tarsino'");
  // Block 1: every value in column 36.
  auto find = [&](std::string_view prefix) {
    for (const auto& l : r)
      if (l.rfind(prefix, 0) == 0) return l;
    return std::string();
  };
  for (const char* name : {"_publ_contact_author_name", "_publ_contact_author_email", "_publ_contact_author_fax",
                           "_publ_contact_author_phone", "_publ_requested_journal", "_publ_requested_category"}) {
    const std::string l = find(name);
    ASSERT_FALSE(l.empty()) << name;
    EXPECT_EQ(l.find_first_not_of(' ', std::string(name).size()), 35u) << l;
  }
  EXPECT_EQ(find("_publ_contact_author_email"), "_publ_contact_author_email         ?");
  EXPECT_EQ(find("_publ_contact_author_fax"), "_publ_contact_author_fax           ?");
  // Block 2: 24 commented journal names; block 3: eight empty text fields.
  int journal = 0, sections = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i].rfind("#_journal_", 0) == 0) ++journal;
    if (r[i].rfind("_publ_section_", 0) == 0 && r[i] != "_publ_section_title") {
      ++sections;
      ASSERT_LT(i + 3, r.size());
      EXPECT_EQ(r[i + 1], ";");
      EXPECT_EQ(r[i + 2], ";");
      EXPECT_EQ(r[i + 3], " ");
    }
  }
  EXPECT_EQ(journal, 24);
  EXPECT_EQ(sections, 8);
  EXPECT_EQ(r.back(), " ");
}

TEST(GetDateTime, LayoutOfTheClockText) {
  const std::string t = cifconv::get_date_time();
  ASSERT_EQ(t.size(), 16u);
  for (std::size_t i : {4u, 7u}) EXPECT_EQ(t[i], '-');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[13], ':');
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[i]))) << t;
}

}  // namespace
