// The CIF writer's fixed blocks, its progress lines, the quoting helper and the error
// stop.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "tests/cifconv/cif_syntax.hpp"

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

// A name of the listing in UTF-8 is written in the CIF's own code for accented and
// Greek letters; a character without a code, a control character and a byte that is not
// UTF-8 text become "?". Each row: the text, the ASCII text, and what was replaced by
// what (the codes looked up by hand in the CIF's table of accents and letters).
TEST(CifAscii, LettersTakeTheCifCodesAndOtherCharactersAQuestionMark) {
  struct Case {
    const char* in;
    const char* out;
    std::vector<std::string> replaced;  // "U+00E9 \'e", one per character replaced
  } cases[] = {
      {"Rutile TiO2 (it's 4/mmm)\tx", "Rutile TiO2 (it's 4/mmm)\tx", {}},  // ASCII and tabs stay
      {"Rutil\xC3\xA9", "Rutil\\'e", {"U+00E9 \\'e"}},
      {"M\xC3\xBCller", "M\\\"uller", {"U+00FC \\\"u"}},
      {"\xC3\x80 \xC3\xAA \xC3\xB1 \xC3\x87", "\\`A \\^e \\~n \\,C",
       {"U+00C0 \\`A", "U+00EA \\^e", "U+00F1 \\~n", "U+00C7 \\,C"}},
      {"\xC3\x85ngstr\xC3\xB6m", "\\%Angstr\\\"om", {"U+00C5 \\%A", "U+00F6 \\\"o"}},
      {"\xC3\x98rsted Stra\xC3\x9F" "e", "\\/Orsted Stra\\&se", {"U+00D8 \\/O", "U+00DF \\&s"}},
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\\/L\\'od\\'z", {"U+0141 \\/L", "U+00F3 \\'o", "U+017A \\'z"}},
      {"Dvo\xC5\x99\xC3\xA1k Erd\xC5\x91s", "Dvo\\<r\\'ak Erd\\>os",
       {"U+0159 \\<r", "U+00E1 \\'a", "U+0151 \\>o"}},
      {"A\xC4\x9Fr\xC4\xB1 \xC5\xBB \xC4\x85 \xC4\x81 \xC4\x91", "A\\(gr\\?i \\.Z \\;a \\=a \\/d",
       {"U+011F \\(g", "U+0131 \\?i", "U+017B \\.Z", "U+0105 \\;a", "U+0101 \\=a", "U+0111 \\/d"}},
      {"\xC3\xBF \xC5\xB8", "\\\"y \\\"Y", {"U+00FF \\\"y", "U+0178 \\\"Y"}},
      // Greek, and the micro sign as mu.
      {"\xCE\xB1-Fe2O3", "\\a-Fe2O3", {"U+03B1 \\a"}},
      {"\xCE\x98\xCE\xB8 \xCE\xA9\xCF\x89 \xCF\x82\xCF\x83 \xCE\xBC\xC2\xB5", "\\Q\\q \\W\\w \\s\\s \\m\\m",
       {"U+0398 \\Q", "U+03B8 \\q", "U+03A9 \\W", "U+03C9 \\w", "U+03C2 \\s", "U+03C3 \\s", "U+03BC \\m",
        "U+00B5 \\m"}},
      // No code: letters outside the table, signs, a blank of its own.
      {"\xC3\x86 \xC5\x93 \xC5\xAF", "? ? ?", {"U+00C6 ?", "U+0153 ?", "U+016F ?"}},
      {"5\xE2\x82\xAC a\xC2\xA0" "b \xF0\x9F\x98\x80", "5? a?b ?", {"U+20AC ?", "U+00A0 ?", "U+1F600 ?"}},
      {"a\x01" "b\x7F", "a?b?", {"U+0001 ?", "U+007F ?"}},
      // Bytes that are not UTF-8 text: Latin-1, a sequence cut short, an overlong form,
      // a surrogate, a stray continuation byte, a lead byte past U+10FFFF.
      {"Copp\xE9r", "Copp?r", {"THE BYTE 0xE9 ?"}},
      {"x\xC3", "x?", {"THE BYTE 0xC3 ?"}},
      {"\xC3(", "?(", {"THE BYTE 0xC3 ?"}},
      {"\xC0\xAF", "??", {"THE BYTE 0xC0 ?", "THE BYTE 0xAF ?"}},
      {"\xED\xA0\x80", "???", {"THE BYTE 0xED ?", "THE BYTE 0xA0 ?", "THE BYTE 0x80 ?"}},
      {"\xF5\x80\x80\x80", "????", {"THE BYTE 0xF5 ?", "THE BYTE 0x80 ?", "THE BYTE 0x80 ?", "THE BYTE 0x80 ?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<cifconv::AsciiReplacement> replaced;
    EXPECT_EQ(cifconv::cif_ascii(c.in, replaced), c.out);
    std::vector<std::string> got;
    for (const auto& r : replaced) got.push_back(r.what + " " + r.written);
    EXPECT_EQ(got, c.replaced);
  }
}

// The codes hold no blank and no quote before a blank: a value quoted (or left bare)
// for its UTF-8 text is still one value of the same text once written in ASCII.
TEST(CifAscii, AValueQuotedForItsTextStaysOneValue) {
  for (const std::string text : {"Rutil\xC3\xA9", "\xC3\x89" "cole", "Rutil\xC3\xA9 phase", "it's M\xC3\xBCller",
                                 "l' \xC3\xA9t\xC3\xA9", "M\xC3\xBCller' \"x\" \xC3\xA9", "\xC3\xA6", "\xC3\xA9'"}) {
    SCOPED_TRACE(text);
    // The CIF lines as the writer puts them (a text field on lines of its own), then
    // each line in ASCII.
    const std::string value = cifconv::cif_value(text);
    std::vector<std::string> lines = {"data_x", "_pd_phase_name"};
    if (value[0] != ';') lines.back() += " " + value;
    for (std::size_t b = 0, e; value[0] == ';' && b <= value.size(); b = e + 1) {
      e = value.find('\n', b);
      if (e == std::string::npos) e = value.size();
      lines.push_back(value.substr(b, e - b));
    }
    std::vector<cifconv::AsciiReplacement> replaced;
    for (std::string& l : lines) l = cifconv::cif_ascii(l, replaced);
    std::map<std::string, std::vector<std::string>> values;
    EXPECT_EQ(cifconv_test::cif_syntax_fault(lines, &values), "") << lines.back();
    replaced.clear();
    const std::vector<std::string> one = {cifconv::cif_ascii(text, replaced)};
    EXPECT_EQ(values["data_x_pd_phase_name"], one) << lines.back();
  }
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
