/*
 * Feeds literal strings to the text parsers declared in shared/parsing.hpp and compares their
 * results exactly, down to padding and zero entries. Input that must be refused ends in a job
 * stop: such a test makes a ListingCapture first, provokes the stop through stop_status, where -1
 * means that none happened, and then looks for the message in the captured listing. Positions and
 * columns in these tests count from 1.
 */
#include "shared/parsing.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "tests/support/listing_capture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::JobStop;

using test_support::ListingCapture;

// Each row of `terms` holds the coefficients of h, k and l, the multiplier of n and the constant
// added to it: h+k+l=2n+1 is {1, 1, 1, 2, 1}.
struct RcCase {
  const char* text;
  int count;
  std::array<std::array<int, 5>, 3> terms;
};

TEST(Rcparse, ConditionTexts) {
  const RcCase cases[] = {
      {"h=2n", 1, {{{1, 0, 0, 2, 0}}}},
      {"h=2n;k=2n", 2, {{{1, 0, 0, 2, 0}, {0, 1, 0, 2, 0}}}},
      {"h+k+l=2n+1", 1, {{{1, 1, 1, 2, 1}}}},
      {"-h+k+l=3n", 1, {{{-1, 1, 1, 3, 0}}}},
      {"12h", 1, {{{2, 0, 0, 0, 0}}}},  // digits are single: the later one replaces
      {"h+k=2n, k+l=2n, h+l=2n", 3, {{{1, 1, 0, 2, 0}, {0, 1, 1, 2, 0}, {1, 0, 1, 2, 0}}}},
      {"2h+l=4n;", 2, {{{2, 0, 1, 4, 0}}}},  // a trailing separator counts an empty term
      {"H=2N", 1, {{{0, 0, 0, 0, 2}}}},      // upper-case letters are ignored, digits are not
      {"h-k=3n+2", 1, {{{1, -1, 0, 3, 2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = shared::rcparse(c.text);
    EXPECT_EQ(r.count, c.count);
    // All three rows are compared, and those a case leaves out are zero, so rcparse must also
    // return zeros in the rows it does not use.
    EXPECT_EQ(r.terms, c.terms);
  }
}

TEST(Rcparse, MoreThanThreeConditionsStops) {
  ListingCapture cap;
  EXPECT_NE(test_support::stop_status(tm(), [&] { shared::rcparse("h=2n;k=2n;l=2n;h+k=2n"); }), -1);
  EXPECT_NE(cap.out.str().find("More than three conditions in one reflection-condition line: h=2n;k=2n;l=2n;h+k=2n"),
            std::string::npos);
  // Three conditions fit, but the trailing separator counts an empty fourth one, so this text
  // stops too.
  EXPECT_NE(test_support::stop_status(tm(), [&] { shared::rcparse("h=2n;k=2n;l=2n;"); }), -1);
}

TEST(Spcnum, FindsNamesBlankPadded) {
  // "Fe" has to match the first entry and not "Fe*  ", so the comparison covers the whole padded
  // name and not a prefix.
  const std::vector<std::string> list = {"Fe   ", "O    ", "Fe*  ", "Ca2+ "};
  EXPECT_EQ(shared::spcnum("Fe", list), 1);
  EXPECT_EQ(shared::spcnum("O", list), 2);
  EXPECT_EQ(shared::spcnum("Ca2+", list), 4);  // the last position
  EXPECT_EQ(shared::spcnum("Fe*  ", list), 3);
}

TEST(Spcnum, AbsentNameStopsWithTheName) {
  ListingCapture cap;
  // The message shows the name padded to five characters, hence the three blanks after Zn.
  EXPECT_NE(test_support::stop_status(tm(), [&] { shared::spcnum("Zn", {"Fe", "O"}); }), -1);
  EXPECT_NE(cap.out.str().find("           A bad chemical species name was input: Zn   \n"), std::string::npos);
  ListingCapture cap2;
  EXPECT_NE(test_support::stop_status(tm(), [&] { shared::spcnum("Mn", {}); }), -1);
  EXPECT_NE(cap2.out.str().find("A bad chemical species name was input: Mn   "), std::string::npos);
}

TEST(Isapos, FirstNonBlankCharacter) {
  EXPECT_TRUE(shared::isapos("'Fe'"));
  EXPECT_TRUE(shared::isapos("     'Fe' 'O'"));
  EXPECT_FALSE(shared::isapos(""));
  EXPECT_FALSE(shared::isapos("          "));
  EXPECT_FALSE(shared::isapos("  Fe 'O'"));
}

TEST(Intchr, ParenthesisedNumbers) {
  // The result is four characters wide whatever the number: one digit leaves a trailing blank,
  // three digits become asterisks and a negative number gives blanks.
  EXPECT_EQ(shared::intchr(0), "(0) ");
  EXPECT_EQ(shared::intchr(7), "(7) ");
  EXPECT_EQ(shared::intchr(10), "(10)");
  EXPECT_EQ(shared::intchr(12), "(12)");
  EXPECT_EQ(shared::intchr(99), "(99)");
  EXPECT_EQ(shared::intchr(100), "(**)");
  EXPECT_EQ(shared::intchr(-1), "    ");
}

// Builds a line with the translation of row i in columns 24i-7..24i and its axis
// tokens in the four columns after them.
std::string symop_line(const std::array<std::pair<std::string, std::string>, 3>& rows) {
  // The third row's translation ends in column 72 and its tokens take 73 to 76, hence the length.
  std::string line(76, ' ');
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t row = i + 1;
    // The translation must be exactly eight characters long; another length would shift all later
    // columns.
    line.replace(24 * row - 8, 8, rows[i].first);
    line.replace(24 * row, rows[i].second.size(), rows[i].second);
  }
  return line;
}

TEST(L2con, RowsFromTokensAndTranslations) {
  // A row may name several axes in any order: "-Z+X" gives 1 for x and -1 for z, with the
  // translation as the fourth element.
  const auto m = shared::l2con(symop_line({{{"0.000000", "+X"}, {"0.500000", "-Y"}, {"0.250000", "-Z+X"}}}));
  const shared::SymOpMatrix expect = {{{1, 0, 0, 0.0}, {0, -1, 0, 0.5}, {1, 0, -1, 0.25}}};
  EXPECT_EQ(m, expect);
}

TEST(L2con, TokenWithoutSignGivesZero) {
  const auto m = shared::l2con(symop_line({{{"0.000000", " X"}, {"0.000000", "Y"}, {" 1.0    ", "+Z"}}}));
  EXPECT_EQ(m[0][0], 0.0);
  EXPECT_EQ(m[1][1], 0.0);
  EXPECT_EQ(m[2][2], 1.0);
  EXPECT_DOUBLE_EQ(m[2][3], 1.0);
}

TEST(L2con, BadTranslationStops) {
  ListingCapture cap;
  // The digits before the x would read as 0.0; the stop shows that the whole field must be a
  // number.
  EXPECT_NE(test_support::stop_status(tm(), [&] { shared::l2con(symop_line({{{"0.0x0000", "+X"}, {"0.000000", "+Y"}, {"0.000000", "+Z"}}})); }), -1);
  EXPECT_NE(cap.out.str().find("Invalid translation '0.0x0000'"), std::string::npos);
}

TEST(Nxtnb, FirstNonBlankColumn) {
  const std::string line = "   ab   c";
  // The result is a column of the line, not an offset from the start, and 0 means that only
  // blanks, or nothing, remain.
  EXPECT_EQ(shared::nxtnb(line, 1), 4);
  EXPECT_EQ(shared::nxtnb(line, 4), 4);  // start on a non-blank character
  EXPECT_EQ(shared::nxtnb(line, 6), 9);
  EXPECT_EQ(shared::nxtnb(line, 10), 0);
  EXPECT_EQ(shared::nxtnb(line, 81), 0);
  EXPECT_EQ(shared::nxtnb(std::string(80, ' '), 1), 0);
}

}  // namespace
