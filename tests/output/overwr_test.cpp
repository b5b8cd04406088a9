// The rewritten control input: shortest value texts, the layout of a rewritten label
// with its continuation lines, the copy of every other line, the round trip through
// the preprocessor and the parameter reader, and a stop that leaves the file as it was.
#include "output/overwr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "control/params.hpp"
#include "control/preproc.hpp"
#include "output/model.hpp"
#include "shared/controls.hpp"
#include "shared/ins.hpp"
#include "shared/files.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"
#include "tests/support/read_file.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

TEST(A2num, HandComputedValuesGiveTheirShortestText) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "1.5"},           {2.0, "2.0"},           {100.0, "100.0"},      {12345.678, "12345.678"},
      {0.05, "5.0E-2"},       {-0.5, "-5.0E-1"},      {0.0, "0.0"},          {1.5e7, "1.5E7"},
      {1234567.0, "1234567.0"}, {2.5e-12, "2.5E-12"}, {0.1, "0.1"},         {-2.0, "-2.0"},
      {-123.456, "-1.23456E2"}, {9999999.0, "9999999.0"}, {0.0999999, "9.99999E-2"}, {1.0e-120, "1.0E-120"},
      // Seven digits keep the fifth decimal of a 10 Angstrom cell; more are taken until
      // the text reads back to the value, within the 14 characters of the field.
      {10.39506, "10.39506"}, {10.395061, "10.395061"}, {0.00123456789, "1.23456789E-3"},
      {10.395061234567891, "10.39506123457"}, {-1.2345678901234e-100, "-1.234568E-100"},
  };
  for (const auto& [v, text] : cases) {
    const std::string t = output::a2num(v);
    EXPECT_EQ(t, text) << v;
    EXPECT_LE(t.size(), 14u) << v;
  }
}

TEST(A2num, TextsReadBackToTheValueOrToSevenDigitsAtLeast) {
  // Pseudo-random values over the magnitudes and signs a refinement gives.
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  int exact = 0;
  for (int k = 0; k < 4000; ++k) {
    const double v = (next() < 0.3 ? -1.0 : 1.0) * std::pow(10.0, 16.0 * next() - 8.0) * (1.0 + next());
    const std::string t = output::a2num(v);
    ASSERT_LE(t.size(), 14u) << v;
    const double back = std::stod(t);
    if (back == v) {
      ++exact;
      continue;
    }
    // Seven significant digits at least; a positive value of the fixed form keeps
    // twelve or more in its 14 characters.
    EXPECT_LE(std::fabs(back - v), 5e-7 * std::fabs(v)) << v << " " << t;
    if (v >= 0.1 && v < 1.0e7) {
      EXPECT_LE(std::fabs(back - v), 1e-11 * v) << v << " " << t;
    }
  }
  EXPECT_GT(exact, 0);
}

class OverwrTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  void SetUp() override { tm().set_listing(&out); }
  void TearDown() override { tm().set_listing(nullptr); }

  // The labels BKGD (12 values), CELLQ (7) and SCALE (1), each from column 1.
  static void background_cell_and_scale() {
    auto& L = tm().labels();
    L.NLBL = 3;
    const char* names[] = {"", "BKGD", "CELLQ", "SCALE"};
    const int counts[] = {0, 12, 7, 1};
    for (int l = 1; l <= 3; ++l) {
      L.PLABEL[ix(l)] = shared::padded(names[l], shared::kLenLbl);
      L.LBLCOL[ix(l)] = 1;
      L.NPLBL[ix(l)] = counts[l];
    }
  }

  // One label with m parameters at column col.
  static void one_label(const std::string& name, int col, const std::vector<double>& values,
                        const std::vector<int>& codes) {
    auto& L = tm().labels();
    auto& P = tm().params();
    L.NLBL = 1;
    L.PLABEL[1] = shared::padded(name, shared::kLenLbl);
    L.LBLCOL[1] = col;
    L.NPLBL[1] = static_cast<int>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      P.AUSER[i + 1] = values[i];
      P.IDIN[i + 1] = codes[i];
    }
  }
};

TEST_F(OverwrTest, LabelKeepsItsColumnAndContinuationsStartAfterTheLabel) {
  // Twelve values of 7 characters: the label ends at column 6, values start at 9.
  std::vector<double> v(12, 20.1234);
  std::vector<int> codes(12, 1);
  codes[3] = 0;
  one_label("BKGD", 3, v, codes);
  const auto lines = output::wlaid(tm().labels(), 1, tm().params().AUSER, tm().params().IDIN, 0);
  ASSERT_EQ(lines.size(), 2u);
  // 9, 18, ..., 63: seven values; the eighth (72..78) would pass column 72.
  EXPECT_EQ(lines[0], "  BKGD  20.1234  20.1234  20.1234  20.1234  20.1234  20.1234  20.1234");
  // Continuation: values from column n + 3 = 7; five values end at 47, codes at 50.
  EXPECT_EQ(lines[1], "      20.1234  20.1234  20.1234  20.1234  20.1234  111011111111");
}

TEST_F(OverwrTest, CodesThatWouldPassColumn72GoToAContinuationLine) {
  // Nine values of 5 characters from column 8: the last ends at column 68, pos = 71.
  one_label("CELL", 2, std::vector<double>(9, 1.234), std::vector<int>(9, 0));
  auto lines = output::wlaid(tm().labels(), 1, tm().params().AUSER, tm().params().IDIN, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 68u);
  EXPECT_EQ(lines[1], "      000000000");
  // A simulation keeps them on the line while they end by column 80.
  lines = output::wlaid(tm().labels(), 1, tm().params().AUSER, tm().params().IDIN, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(68), "  000000000");
}

// A label test as the job uses it: the first label line after a space-group text, its
// remark cut off first.
output::LabelLineTest label_test() {
  return [state = control::LineTypeState{}](std::string_view line) mutable {
    control::lintyp(line.substr(0, line.find('#')), state);
    return state.IPARA == 1;
  };
}

const std::vector<std::string> kInput = {
    "Title line   ",
    "# comment with trailing blanks   ",
    "",
    "NMODE = 0",
    "Phases {",
    "  'Halite' 'A-225' 0 0 1 0  1 0 0  0  0 0 1",
    "}",
    "Parameters {",
    "SCALE  0.001  1",
    "# a comment between labels stays",
    "CELLQ  5.64 5.64 5.64 90.0 90.0 90.0 0.0",
    "  0000000",
    "",
    "  Na/Na+  1.0 0.0 0.0 0.0 0.5",
    "   10010",
    "Cl/Cl-  1.0 0.5 0.5 0.5 0.6  10011",
    "}",
    "# the end",
    "20.0 120.0 0.02 0   ",
};

// Label table of kInput as the parameter reader leaves it.
void kinput_labels(std::vector<double> values) {
  auto& L = tm().labels();
  auto& P = tm().params();
  L.NLBL = 4;
  const char* names[] = {"SCALE", "CELLQ", "Na/Na+", "Cl/Cl-"};
  const int cols[] = {1, 1, 3, 1};
  const int n[] = {1, 7, 5, 5};
  for (int i = 1; i <= 4; ++i) {
    L.PLABEL[ix(i)] = shared::padded(names[i - 1], shared::kLenLbl);
    L.LBLCOL[ix(i)] = cols[i - 1];
    L.NPLBL[ix(i)] = n[i - 1];
  }
  const int codes[] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1};
  for (std::size_t k = 0; k < values.size(); ++k) {
    P.AUSER[k + 1] = values[k];
    P.IDIN[k + 1] = codes[k];
  }
}

const std::vector<double> kRefined = {0.00123456789, 5.6412345, 5.6412345, 5.6412345, 90.0, 90.0, 90.0,
                                      0.0,           1.0,       0.0,       0.0,       0.0,  0.51234567,
                                      0.987654,      0.5,       0.5,       0.5,       0.6123456};

TEST_F(OverwrTest, ParameterSectionRewrittenAndEveryOtherLineCopied) {
  kinput_labels(kRefined);
  const auto lines = output::rewrite_control_input(kInput, tm().labels(), tm().params().AUSER,
                                                   tm().params().IDIN, 0, label_test());
  const std::vector<std::string> expected = {
      "Title line",
      "# comment with trailing blanks",
      "",
      "NMODE = 0",
      "Phases {",
      "  'Halite' 'A-225' 0 0 1 0  1 0 0  0  0 0 1",
      "}",
      "Parameters {",
      "SCALE  1.23456789E-3  1",
      "# a comment between labels stays",
      "CELLQ  5.6412345  5.6412345  5.6412345  90.0  90.0  90.0  0.0  0000000",
      "",  // an empty line stays empty
      "  Na/Na+  1.0  0.0  0.0  0.0  0.51234567  10010",
      "Cl/Cl-  0.987654  0.5  0.5  0.5  0.6123456  10011",
      "}",
      "# the end",
      "20.0 120.0 0.02 0",
  };
  EXPECT_EQ(lines, expected);
}

// A tab is read as a blank, so the rewrite finds the labels and the lines of blanks the
// reader passed over where tabs part them: the same new section as from blanks (a
// label after a tab was once not found, and the job stopped after its refinement).
TEST_F(OverwrTest, TabsWhereBlanksStandGiveTheSameRewrite) {
  kinput_labels(kRefined);
  const auto plain = output::rewrite_control_input(kInput, tm().labels(), tm().params().AUSER,
                                                   tm().params().IDIN, 0, label_test());
  std::vector<std::string> tabbed = kInput;
  tabbed[8] = "SCALE\t0.001\t1";
  tabbed[12] = "\t \t";
  tabbed[13] = " \tNa/Na+\t1.0 0.0 0.0 0.0 0.5";
  tabbed[14] = "\t \t10010";
  tabbed[15] = "Cl/Cl-\t1.0 0.5 0.5 0.5 0.6\t10011";
  const auto lines = output::rewrite_control_input(tabbed, tm().labels(), tm().params().AUSER,
                                                   tm().params().IDIN, 0, label_test());
  EXPECT_EQ(lines, plain);
}

// Through the preprocessor and the parameter reader, as the next run reads `lines`:
// kRefined's values and the codes and labels of the label table; a second rewrite with
// the same values changes nothing.
void expect_reads_back(const std::vector<std::string>& lines) {
  auto records = control::preprocess(tm(), lines);
  std::size_t first = 0;
  while (first < records.size() && records[first].rfind("SCALE", 0) != 0) ++first;
  ASSERT_LT(first, records.size());
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(first));
  tm().ins() = fortio::RecordFile(records);
  shared::Parameters P;
  shared::LabelTable L;
  control::decpar(tm(), P, L);
  ASSERT_EQ(P.NPAR, 18);
  ASSERT_EQ(L.NLBL, 4);
  for (int k = 1; k <= 18; ++k) {
    EXPECT_EQ(P.A[ix(k)], kRefined[ix(k - 1)]) << k;  // every text reads back to its value
    EXPECT_EQ(P.ID[ix(k)], tm().params().IDIN[ix(k)]) << k;
  }
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(L.PLABEL[ix(i)], tm().labels().PLABEL[ix(i)]);
    EXPECT_EQ(L.LBLCOL[ix(i)], tm().labels().LBLCOL[ix(i)]);
  }
  EXPECT_EQ(output::rewrite_control_input(lines, tm().labels(), tm().params().AUSER, tm().params().IDIN, 0,
                                          label_test()),
            lines);
}

// Between a label's line and its continuation, a remark line and a line of blanks that
// begin with a tab are passed over as the reader passes over them: the new line takes
// the values of both old ones, and the two lines follow it as they were (the tab of the
// remark kept, the blank line empty). Were the tab not a blank there, the remark would
// end the label's lines and its old continuation would stay behind the new line.
TEST_F(OverwrTest, RemarkAndBlankLinesAfterATabAmongALabelsLinesArePassedOver) {
  kinput_labels(kRefined);
  std::vector<std::string> input = kInput;
  input.insert(input.begin() + 14, {"\t# the occupancy refined", "\t \t"});
  const auto lines = output::rewrite_control_input(input, tm().labels(), tm().params().AUSER,
                                                   tm().params().IDIN, 0, label_test());
  const std::vector<std::string> section = {
      "  Na/Na+  1.0  0.0  0.0  0.0  0.51234567  10010",
      "\t# the occupancy refined",
      "",
      "Cl/Cl-  0.987654  0.5  0.5  0.5  0.6123456  10011",
      "}",
  };
  ASSERT_EQ(lines.size(), 19U);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 12, lines.end() - 2), section);
  expect_reads_back(lines);
}

TEST_F(OverwrTest, RewrittenInputReadsBackToTheSameValuesAndCodes) {
  kinput_labels(kRefined);
  expect_reads_back(output::rewrite_control_input(kInput, tm().labels(), tm().params().AUSER, tm().params().IDIN, 0,
                                                  label_test()));
}

// Runs f; the message of the stop, or "" when it did not stop.
template <class F>
std::string stop_message(F f, const std::ostringstream& out) {
  try {
    f();
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
    return out.str();
  }
  return "";
}

TEST_F(OverwrTest, RemarksStayOnTheLabelLineAndTheValuesReadBack) {
  kinput_labels(kRefined);
  const std::string na = "  Na/Na+  1.0 0.0 0.0 0.0 0.5  10010";
  const std::string cl = "Cl/Cl-  1.0 0.5 0.5 0.5 0.6  10011";
  // The lines before the parameters, copied as they are.
  const std::vector<std::string> head = {"Title", "NMODE = 0", "Phases {", "  'Halite' 'A-225' 0 0 1 0  1 0 0  0  0 0 1",
                                         "}", "Parameters {"};
  std::vector<std::string> input = head;
  input.insert(input.end(), {
      "SCALE  0.001  1",
      "CELLQ  5.64 5.64 5.64 90.0 90.0 90.0 0.0  0000000 # the new text reaches this column",
      na + std::string(80 - na.size(), ' ') + "text beyond the columns read",
      cl + std::string(70 - cl.size(), ' ') + "# cut at 80, and on",
      "}",
  });
  const auto lines = output::rewrite_control_input(input, tm().labels(), tm().params().AUSER,
                                                   tm().params().IDIN, 0, label_test());
  const std::string cell = "CELLQ  5.6412345  5.6412345  5.6412345  90.0  90.0  90.0  0.0  0000000";
  const std::string na_new = "  Na/Na+  1.0  0.0  0.0  0.0  0.51234567  10010";
  const std::string cl_new = "Cl/Cl-  0.987654  0.5  0.5  0.5  0.6123456  10011";
  std::vector<std::string> expected = head;
  expected.insert(expected.end(), {
      "SCALE  1.23456789E-3  1",
      // The new text passes the old column of "#": two blanks after it.
      cell + "  # the new text reaches this column",
      na_new + std::string(80 - na_new.size(), ' ') + "text beyond the columns read",
      // The old column where the new text ends before it.
      cl_new + std::string(70 - cl_new.size(), ' ') + "# cut at 80, and on",
      "}",
  });
  EXPECT_EQ(lines, expected);

  // The next run reads the same values and codes; a second rewrite keeps every remark
  // where it is.
  expect_reads_back(lines);
}

// The remarks of continuation lines, after "#" or beyond the 80 columns the reader
// takes, used to go with the old lines: each now stays on the new line of the same
// rank, or on the last new line when the label takes fewer lines than before.
TEST_F(OverwrTest, RemarksOfContinuationLinesStayOnTheRewrittenLines) {
  auto& L = tm().labels();
  auto& P = tm().params();
  background_cell_and_scale();
  const double values[] = {0.0,  20.1234, 20.1234, 20.1234, 20.1234, 20.1234, 20.1234, 20.1234,
                           20.1234, 20.1234, 20.1234, 20.1234, 20.1234, 5.6412345, 5.6412345, 5.6412345,
                           90.0, 90.0, 90.0, 0.0, 1.5};
  const int codes[] = {0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 1; i <= 20; ++i) {
    P.AUSER[ix(i)] = values[i];
    P.IDIN[ix(i)] = codes[i];
  }
  const auto beyond = [](std::string line, const std::string& remark) {
    return line + std::string(80 - line.size(), ' ') + remark;
  };
  // The label lines are found after the phases, as the job finds them.
  const std::vector<std::string> head = {"Title", "NMODE = 0", "Phases {", "  'Halite' 'A-225' 0 0 1 0  1 0 0  0  0 0 1",
                                         "}", "Parameters {"};
  std::vector<std::string> input = head;
  input.insert(input.end(), {
      "BKGD  20.0 20.0 20.0 20.0 20.0 20.0",
      "      20.0 20.0 20.0 20.0 20.0 20.0  111011111111   # b6 to b11 and the codes",
      "CELLQ  5.64 5.64 5.64  # the axes",
      beyond("       90.0 90.0 90.0 0.0  0000000", "angles and codes: read to column 80 only"),
      // Two old continuation lines, one new line: both remarks on it.
      "SCALE",
      "  1.0  # the start value",
      beyond("  1", "its code"),
      "}",
  });
  const auto lines = output::rewrite_control_input(input, L, P.AUSER, P.IDIN, 0, label_test());
  const std::string bkgd0 = "BKGD  20.1234  20.1234  20.1234  20.1234  20.1234  20.1234  20.1234";
  const std::string bkgd1 = "      20.1234  20.1234  20.1234  20.1234  20.1234  111011111111";
  const std::string cell = "CELLQ  5.6412345  5.6412345  5.6412345  90.0  90.0  90.0  0.0  0000000";
  std::vector<std::string> expected = head;
  expected.insert(expected.end(), {
      // The old column of "#" lies inside the new text: two blanks after it.
      bkgd0,
      bkgd1 + "  # b6 to b11 and the codes",
      // One new line, whose remark already passes column 80: the continuation's remark
      // two blanks after it.
      cell + "  # the axes  angles and codes: read to column 80 only",
      // The "#" at its old column 8, then the text beyond the columns read.
      beyond("SCALE  1.5  1  # the start value", "its code"),
      "}",
  });
  EXPECT_EQ(lines, expected);
  // A second rewrite keeps every remark where it is.
  EXPECT_EQ(output::rewrite_control_input(lines, L, P.AUSER, P.IDIN, 0, label_test()), lines);
}

// Every remark of the parameter lines, rewritten, is read again as the same job: one
// beyond column 80 goes onto the line that completes its label, where the next run takes
// it, numbers and all (on the label's first line of a label that now wraps, a number
// there would have been read), whatever the rewrite wraps; one after "#" stays on the
// line of its rank; one that would take its line past 150 columns becomes a comment
// line of its own; blank and comment lines among a label's lines stay after its new
// lines. Each rewrite is read by the preprocessor and the parameter reader as the next
// run reads it (the text beyond column 80 judged) and gives the values and codes the
// refinement ended with; a second rewrite changes nothing.
TEST_F(OverwrTest, EveryRemarkIsReadAgainAfterTheRewrite) {
  auto& L = tm().labels();
  auto& P = tm().params();
  background_cell_and_scale();
  // The refined cell needs all the digits of its texts: its line wraps.
  const std::vector<double> values = {20.1234, 20.1234, 20.1234, 20.1234,        20.1234,       20.1234, 20.1234,
                                      20.1234, 20.1234, 20.1234, 20.1234,        20.1234,       10.19000778284,
                                      5.977994795572,   4.75400477431, 90.0, 90.0, 90.0, 0.0, 1.5};
  const std::vector<int> codes = {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1};
  for (std::size_t k = 0; k < values.size(); ++k) {
    P.AUSER[k + 1] = values[k];
    P.IDIN[k + 1] = codes[k];
  }
  // `text` with `remark` from column `col` on.
  const auto at = [](const std::string& text, std::size_t col, const std::string& remark) {
    return text + std::string(col - 1 - text.size(), ' ') + remark;
  };
  const std::string bkgd = "BKGD  20.0 20.0 20.0 20.0 20.0 20.0 20.0 20.0 20.0 20.0 20.0 20.0  111011111111";
  const std::string bkgd_first = "BKGD  20.0 20.0 20.0 20.0 20.0 20.0";
  const std::string bkgd_second = "      20.0 20.0 20.0 20.0 20.0 20.0  111011111111";
  const std::string cell = "CELLQ  10.19 5.978 4.754 90.0 90.0 90.0 0.0  1110000";
  const std::string scale = "SCALE  1.0  1";
  const std::string bkgd0 = "BKGD  20.1234  20.1234  20.1234  20.1234  20.1234  20.1234  20.1234";
  const std::string bkgd1 = "      20.1234  20.1234  20.1234  20.1234  20.1234  111011111111";
  const std::string cell0 = "CELLQ  10.19000778284  5.977994795572  4.75400477431  90.0  90.0  90.0";
  const std::string cell1 = "       0.0  1110000";
  const std::string scale_new = "SCALE  1.5  1";
  const std::string sixty = "words, sixty characters long, which fill the line to col 140";
  const struct {
    const char* name;
    std::vector<std::string> block, rewritten;  // the parameter lines before and after
  } cases[] = {
      {"a number beyond column 80 of a line that wraps goes onto the line of the codes",
       {bkgd, at(cell, 81, "from ICSD 12345"), scale},
       {bkgd0, bkgd1, cell0, at(cell1, 81, "from ICSD 12345"), scale_new}},
      {"a remark after \"#\" of a line that wraps stays on its first line",
       {bkgd, at(cell, 60, "# cell of run 3"), scale}, {bkgd0, bkgd1, cell0 + "  # cell of run 3", cell1, scale_new}},
      {"each remark of a two-line label on the new line of its rank",
       {at(bkgd_first, 40, "# b0 to b5"), at(bkgd_second, 81, "from run 12"), cell, scale},
       {bkgd0 + "  # b0 to b5", at(bkgd1, 81, "from run 12"), cell0, cell1, scale_new}},
      {"words beyond column 80 of the first of two lines that become one",
       {bkgd, cell, at("SCALE  1.0", 81, "scale of run 3"), "  1"}, {bkgd0, bkgd1, cell0, cell1, at(scale_new, 81, "scale of run 3")}},
      {"a remark that would pass column 150 becomes a comment line",
       {bkgd, cell, at("SCALE  1.0", 81, sixty), at("  1", 81, "site 2: " + sixty)},
       {bkgd0, bkgd1, cell0, cell1, at(scale_new, 81, sixty), "# site 2: " + sixty}},
      {"blank and comment lines among a label's lines stay after its new lines",
       {bkgd_first, "", "# b6 to b11", bkgd_second, "   ", cell, scale},
       {bkgd0, bkgd1, "", "# b6 to b11", "", cell0, cell1, scale_new}},
  };
  const std::vector<std::string> head = {"Title", "NMODE = 0", "Phases {", "  'Halite' 'A-225' 0 0 1 0  1 0 0  0  0 0 1",
                                         "}", "Parameters {"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> input = head, expected = head;
    input.insert(input.end(), c.block.begin(), c.block.end());
    input.emplace_back("}");
    expected.insert(expected.end(), c.rewritten.begin(), c.rewritten.end());
    expected.emplace_back("}");
    const auto lines = output::rewrite_control_input(input, L, P.AUSER, P.IDIN, 0, label_test());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(output::rewrite_control_input(lines, L, P.AUSER, P.IDIN, 0, label_test()), lines);

    // The next run: the parameter block from its first line, with each record's origin.
    std::vector<shared::InsOrigin> origins;
    auto records = control::preprocess(tm(), lines, origins);
    std::size_t first = 0;
    while (first < origins.size() && origins[first].line <= static_cast<int>(head.size())) ++first;
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(first));
    origins.erase(origins.begin(), origins.begin() + static_cast<std::ptrdiff_t>(first));
    tm().ins() = fortio::RecordFile(records);
    tm().ins_origins() = origins;
    shared::Parameters again;
    shared::LabelTable labels;
    const std::string stop = stop_message([&] { control::decpar(tm(), again, labels); }, out);
    ASSERT_EQ(stop, "");
    ASSERT_EQ(again.NPAR, 20);
    for (int k = 1; k <= 20; ++k) {
      EXPECT_EQ(again.A[ix(k)], P.AUSER[ix(k)]) << k;
      EXPECT_EQ(again.ID[ix(k)], P.IDIN[ix(k)]) << k;
    }
  }
}

TEST_F(OverwrTest, ALabelKeepsToFourLinesAndStopsWhereSevenDigitsCannot) {
  // Sixteen values that need all 14 characters would take five lines: the texts are
  // shortened together until they fit on four, each still reading back to 1e-9.
  std::vector<double> v;
  for (int k = 0; k < 16; ++k) v.push_back(1.0 / 3.0 + k);
  one_label("BKGD", 1, v, std::vector<int>(16, 1));
  const auto lines = output::wlaid(tm().labels(), 1, tm().params().AUSER, tm().params().IDIN, 0);
  ASSERT_EQ(lines.size(), 4u);
  std::vector<double> back;
  for (const auto& l : lines) {
    EXPECT_LE(l.size(), 72u) << l;
    std::istringstream words(l.substr(l.rfind("BKGD", 0) == 0 ? 4 : 0));
    for (std::string w; words >> w;)
      if (w.find('.') != std::string::npos) back.push_back(std::stod(w));
  }
  ASSERT_EQ(back.size(), v.size());
  for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(back[k], v[k], 1e-9 * v[k]) << k;

  // Forty values cannot be held by four lines at all: the job stops naming the label.
  one_label("BKGD", 1, std::vector<double>(40, 1.0 / 3.0), std::vector<int>(40, 1));
  const std::string msg =
      stop_message([&] { output::wlaid(tm().labels(), 1, tm().params().AUSER, tm().params().IDIN, 0); }, out);
  EXPECT_NE(msg.find("The refined values of BKGD need more than 4 lines of the control input"), std::string::npos)
      << msg;
}

TEST_F(OverwrTest, StopInTheMiddleLeavesTheFileByteIdentical) {
  namespace fs = std::filesystem;
  auto m = tm();
  const fs::path dir = fs::temp_directory_path() / ("vornik_overwr_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "job.ins";
  tm().set_command_line({path.string()});
  // The third label's line begins so far right that the label would pass column 80.
  std::string text;
  for (const auto& l : kInput) text += l + "\n";
  const std::string far = std::string(78, ' ') + "Na/Na+  1.0 0.0 0.0 0.0 0.5";
  std::string bad = text;
  bad.replace(bad.find("  Na/Na+  1.0 0.0 0.0 0.0 0.5"), 29, far);
  { std::ofstream(path, std::ios::binary) << bad; }
  kinput_labels(kRefined);
  tm().params().NPAR = 18;
  tm().params().hold(18);
  const std::string msg = stop_message(
      [&] { output::overwr(m, path.string(), tm().params().A, 18, tm().labels(), label_test()); }, out);
  EXPECT_NE(msg.find("IS + LENLBL - 1 > 80: " + shared::padded(far, 80)), std::string::npos) << msg;
  EXPECT_EQ(test_support::read_file(path), bad);

  // A file without the label lines stops too, and stays as it was.
  out.str("");
  const std::string none = "Title\nNMODE = 0\n";
  { std::ofstream(path, std::ios::binary) << none; }
  EXPECT_NE(stop_message(
                [&] { output::overwr(m, path.string(), tm().params().A, 18, tm().labels(), label_test()); }, out)
                .find("no parameter line"),
            std::string::npos);
  EXPECT_EQ(test_support::read_file(path), none);

  // The sound input is replaced, and nothing else is left in the folder.
  { std::ofstream(path, std::ios::binary) << text; }
  EXPECT_EQ(stop_message(
                [&] { output::overwr(m, path.string(), tm().params().A, 18, tm().labels(), label_test()); }, out),
            "");
  // Staged: the file is replaced once the job's listing is complete.
  EXPECT_EQ(test_support::read_file(path), text);
  EXPECT_EQ(shared::finish_rewrites(tm(), true), "");
  const std::string rewritten = test_support::read_file(path);
  EXPECT_NE(rewritten, text);
  EXPECT_NE(rewritten.find("\n# a comment between labels stays\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
  tm().set_command_line({});
  fs::remove_all(dir);
}

}  // namespace
