// Labelled parameter lines: decoding into values, codes and labels; the limits and
// messages of the reader and of the bookkeeping after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/control/params_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using params_test::Fresh;
using ::testing::HasSubstr;

// Reads the block with the bookkeeping; true when the job stopped.
bool read_block(Fresh& f, std::vector<std::string> lines) {
  (void)f;
  // f itself is left untouched; taking it by reference means a caller must already have built a
  // Fresh, whose listing it can then search after the read.
  Fresh::input(std::move(lines));
  // Just inppar runs under stops, so a true result stands for a stop during the read or the checks
  // made within it. Settings such as NMODE or NSURFR have to be in the job before this call,
  // because those checks depend on them.
  return Fresh::stops([] { control::inppar(tm(), tm().params(), tm().labels()); });
}

// The site line gives five values and "+0.5" as the last of them, which makes the reader insert
// five zeros after it. The label then counts 10 parameters, and with the scale factor in front the
// block has 1 + 10 = 11.
TEST(ParameterLines, SiteWithPlusBExpandsToItsParameters) {
  Fresh f;
  // The code string sits on a continuation line and has ten digits for five typed values: the
  // counts are compared after the zeros have been inserted, so a "+B" site needs a code for each
  // inserted slot too.
  ASSERT_FALSE(read_block(f, {"SCALE 0.0012 1", "  O1/O 1.0 0.125 0.125 0.125 +0.5", "      1111100000", "ENDPARA"}));
  const auto& P = tm().params();
  const auto& L = tm().labels();
  EXPECT_EQ(L.NLBL, 2);
  EXPECT_EQ(P.NPAR, 11);
  EXPECT_EQ(L.NPLBL[1], 1);
  EXPECT_EQ(L.NPLBL[2], 10);
  EXPECT_EQ(L.PLABEL[1], shared::padded("SCALE", 25));
  EXPECT_EQ(L.PLABEL[2], shared::padded("O1/O", 25));
  // Columns are counted from 1, so the label behind two blanks begins in column 3.
  EXPECT_EQ(L.LBLCOL[1], 1);
  EXPECT_EQ(L.LBLCOL[2], 3);
  // Entry 1 is the scale factor and entries 2 to 11 are the site. B itself still stands as 0.5 in
  // entry 6, followed by its five zeros; the read does not turn it into betas, that is left to
  // param.
  const std::vector<double> a = {0.0012, 1.0, 0.125, 0.125, 0.125, 0.5, 0, 0, 0, 0, 0};
  const std::vector<int> id = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  for (std::size_t k = 1; k <= 11; ++k) {
    EXPECT_DOUBLE_EQ(P.A[k], a[k - 1]) << "A(" << k << ")";
    EXPECT_EQ(P.ID[k], id[k - 1]) << "ID(" << k << ")";
    // IDIN and A0 hold the codes and values as first read, and straight after a refinement read
    // they agree with ID and A slot by slot.
    EXPECT_EQ(P.IDIN[k], id[k - 1]);
    EXPECT_DOUBLE_EQ(P.A0[k], a[k - 1]);
  }
  // Six refined parameters, numbered in parameter order.
  EXPECT_EQ(P.NVAR, 6);
  // The refined parameters are the first six without a gap, so the parameter index and the
  // variable number coincide here.
  EXPECT_EQ(P.NVARNO[1], 1);
  EXPECT_EQ(P.NVARNO[6], 6);
  EXPECT_EQ(P.NLCON, 0);
  // The block ends with the record after ENDPARA next.
  EXPECT_TRUE(tm().ins().at_end());
}

// Six values are typed, but the moment may not stay in sixth place: the zeros go directly behind
// B, into slots 6 to 10, and push 2.5 to slot 11. The code string is written for that final order,
// so its eleventh digit belongs to the moment.
TEST(ParameterLines, PlusBWithMagneticMomentKeepsTheMomentAfterTheZeros) {
  Fresh f;
  ASSERT_FALSE(read_block(f, {"Fe1/Fe 1.0 0 0 0 +0.3 2.5 11111000001", "ENDPARA"}));
  const auto& P = tm().params();
  EXPECT_EQ(tm().labels().NPLBL[1], 11);
  const std::vector<double> a = {1.0, 0, 0, 0, 0.3, 0, 0, 0, 0, 0, 2.5};
  for (std::size_t k = 1; k <= 11; ++k) EXPECT_DOUBLE_EQ(P.A[k], a[k - 1]) << k;
  EXPECT_EQ(P.ID[11], 1);
  // The last inserted zero keeps its own code 0, which shows that the moment's code has not
  // slipped one place forward.
  EXPECT_EQ(P.ID[10], 0);
}

TEST(ParameterLines, ContinuationLinesAndLabelRules) {
  Fresh f;
  // Four lines for one label are accepted; values and codes may be spread over them.
  // A label of 25 characters fills its field (a longer one stops: the table of stops);
  // "+" on fewer than five values is a sign.
  ASSERT_FALSE(read_block(f, {"ABCDEFGHIJKLMNOPQRSTUVWXY 1.5E2", "-2.5 +3", ".5", "  0123",
                              "X2 1 -0.25E-1 20", "ENDPARA"}));
  const auto& P = tm().params();
  const auto& L = tm().labels();
  // The four values are 1.5E2, -2.5, +3 and .5. The last item of the joined text, "0123", is the
  // code string and is not counted.
  EXPECT_EQ(L.NLBL, 2);
  EXPECT_EQ(L.PLABEL[1], "ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(L.NPLBL[1], 4);
  EXPECT_DOUBLE_EQ(P.A[1], 150.0);
  EXPECT_DOUBLE_EQ(P.A[2], -2.5);
  EXPECT_DOUBLE_EQ(P.A[3], 3.0);
  EXPECT_DOUBLE_EQ(P.A[4], 0.5);
  EXPECT_EQ(P.ID[1], 0);
  // The digits of "0123" fall on parameters 1 to 4 in order, so the fourth parameter gets code 3.
  EXPECT_EQ(P.ID[4], 3);
  EXPECT_DOUBLE_EQ(P.A[5], 1.0);
  EXPECT_DOUBLE_EQ(P.A[6], -0.025);
  // Numbering runs on across labels: X2 starts at parameter 5, and its code string "20" gives that
  // one code 2 and parameter 6 code 0.
  EXPECT_EQ(P.ID[5], 2);
  EXPECT_EQ(P.NLCON, 2);  // parameters 3 and 5
  // Code 1 is what makes a variable, and parameter 2 alone has it. Code 3 on parameter 4 raises
  // neither this count nor the one of constraints.
  EXPECT_EQ(P.NVAR, 1);
}

// Further down a block, a line beginning with a lower-case letter continues the label before it,
// as the "b2.0" case of the malformed blocks shows. With no label open yet, the same kind of line
// has to start one.
TEST(ParameterLines, FirstLineOfBlockAlwaysBeginsALabel) {
  Fresh f;
  ASSERT_FALSE(read_block(f, {"scale 2.0 1", "ENDPARA"}));
  EXPECT_EQ(tm().labels().PLABEL[1], shared::padded("scale", 25));
  EXPECT_DOUBLE_EQ(tm().params().A[1], 2.0);
}

TEST(ParameterLines, EmptyBlock) {
  Fresh f;
  ASSERT_FALSE(read_block(f, {"ENDPARA"}));
  EXPECT_EQ(tm().labels().NLBL, 0);
  EXPECT_EQ(tm().params().NPAR, 0);
  // NBGUSE is the index of the last background coefficient in use, counted from b0. Zero would
  // therefore mean that b0 is in use, and -1 stands for none.
  EXPECT_EQ(tm().params().NBGUSE, -1);
}

// Each malformed block and the exact line its stop leaves in the listing.
struct Malformed {
  // Used in the failure output alone, to tell which row of the table went wrong.
  const char* name;
  std::vector<std::string> lines;
  std::string message_line;
};

// Wraps the text in the layout that the fixture expects of a stop, so the table below can give the
// message alone.
std::string stop(std::string_view m) { return Fresh::message_line(m); }
// The layout of a stop written out in full: two line breaks, eleven blanks, the message, and the
// end-of-job line after three empty lines. Blanks and line breaks are part of what is compared.
std::string own_line(std::string_view m) { return "\n\n           " + std::string(m) + "\n\n\n\n       *** End of job ***"; }
// The label-number line, then the stop naming the label, its counts and its text.
std::string mismatch(std::string_view m, std::string_view detail) {
  // The first message ends with one line break and own_line adds two more, so exactly two empty
  // lines separate the label number from the detail.
  return "\n\n           " + std::string(m) + "\n" + own_line(detail);
}

TEST(ParameterLines, MalformedBlocksEndWithTheirMessage) {
  // Four lines of this length are 320 characters already, before anything is put between them, and
  // their leading digit makes them continuations. The first line swaps one digit for "L" to stay
  // at 80; the stop quotes that line and then dots.
  const std::string line80(80, '1');
  // Each row breaks one rule and keeps to the others. In the 27-item row, for instance, 26 values
  // and one code string of 26 digits agree in number, so the item limit is what stops the job and
  // not a mismatch of counts.
  const std::vector<Malformed> cases = {
      {"end of file before ENDPARA", {"SCALE 0.1 1", "B 1.0 0"}, stop("Missing '}' to indicate the end of parameters")},
      {"end of file right after a label", {"SCALE 0.1 1"}, stop("Missing '}' to indicate the end of parameters")},
      {"fifth line of a label",
       {"LBL 1.0", "2.0", "3.0", "4.0", "1111", "ENDPARA"},
       stop("Continuation of lines is limited to 4 times.  Divide these lines using two or more labels")},
      {"joined text above 320 characters",
       {"L" + line80.substr(1), line80, line80, line80, "ENDPARA"},
       stop("Too long parameter line: L" + line80.substr(1) + ".....")},
      {"27 items",
       {"LBL 1 2 3 4 5 6 7 8 9 10 11 12 13", "14 15 16 17 18 19 20 21 22 23 24 25 26", "00000000000000000000000000",
        "ENDPARA"},
       stop("Too many parameters are contained under the same label")},
      {"value of 21 characters", {"S 1.0000000000000000000 0", "ENDPARA"},
       stop("A too long parameter has been input: 1.0000000000000000000 (label S): a value holds at most 20 "
            "characters, this one 21")},
      {"continuation with a lower-case letter joins the label", {"AB 1.0", "b2.0 01", "ENDPARA"},
       stop("A bad parameter b2.0 in label AB")},
      {"code digit 5", {"SCALE 1.0 5", "ENDPARA"}, stop("Bad ID values: 5 (label SCALE)")},
      {"more codes than values",
       {"SCALE 1.0 2.0 1", "ENDPARA"},
       mismatch("The numbers of parameters and ID's in label # 1 do not coincide",
                "The label SCALE has 2 values and 1 refinement codes: SCALE 1.0 2.0 1")},
      {"second label mismatched",
       {"SCALE 1.0 1", "T 1.0 2.0 3.0 11", "ENDPARA"},
       mismatch("The numbers of parameters and ID's in label # 2 do not coincide",
                "The label T has 3 values and 2 refinement codes: T 1.0 2.0 3.0 11")},
      {"label without items",
       {"SCALE", "ENDPARA"},
       mismatch("The numbers of parameters and ID's in label # 1 do not coincide",
                "The label SCALE has 0 values and 0 refinement codes: SCALE")},
      {"+B with a plain code string",
       {"O1/O 1.0 0.1 0.1 0.1 +0.5 11111", "ENDPARA"},
       mismatch("The numbers of parameters and ID's in label # 1 do not coincide (+B type)",
                "The label O1/O has 10 values and 5 refinement codes: O1/O 1.0 0.1 0.1 0.1 +0.5 11111")},
      // Items made of allowed characters that are still not numbers.
      {"sign inside the digits", {"SCALE 1+5 0", "ENDPARA"}, stop("A bad parameter 1+5 in label SCALE")},
      {"lone minus", {"SCALE - 0", "ENDPARA"}, stop("A bad parameter - in label SCALE")},
      {"two points", {"SCALE 1.2.3 0", "ENDPARA"}, stop("A bad parameter 1.2.3 in label SCALE")},
      {"exponent without digits", {"SCALE 1.5E 0", "ENDPARA"}, stop("A bad parameter 1.5E in label SCALE")},
      {"repeated label", {"O1/O 1 0 0 0 0000", "O1/Fe 1 0 0 0 0000", "ENDPARA"},
       stop("The same label has been input: O1: a label names one line in the whole job, whatever phase it belongs "
            "to, and a site is known by its name before \"/\"; give the second one a label of its own, such as "
            "O1_2/Fe")},
      // A label longer than its field would be cut, and two differing past it clash.
      {"label of 26 characters", {"ABCDEFGHIJKLMNOPQRSTUVWXYZ 1.0 0", "ENDPARA"},
       stop("The label ABCDEFGHIJKLMNOPQRSTUVWXYZ is longer than the 25 characters of its field")},
      // The label suggested for a repeated one fits its field, its stem cut to make room.
      {"repeated label of 25 characters", {"ABCDEFGHIJKLMNOPQRSTUVWXY 1 0", "ABCDEFGHIJKLMNOPQRSTUVWXY 2 0", "ENDPARA"},
       stop("The same label has been input: ABCDEFGHIJKLMNOPQRSTUVWXY: a label names one line in the whole job, "
            "whatever phase it belongs to; give the second one a label of its own, such as ABCDEFGHIJKLMNOPQRSTUVWX2")},
      {"repeated site label of 25 characters",
       {"ABCDEFGHIJKLMNOPQRSTUV1/O 1 0 0 0 0000", "ABCDEFGHIJKLMNOPQRSTUV1/O 1 0 0 0 0000", "ENDPARA"},
       stop("The same label has been input: ABCDEFGHIJKLMNOPQRSTUV1: a label names one line in the whole job, whatever "
            "phase it belongs to, and a site is known by its name before \"/\"; give the second one a label of its "
            "own, such as ABCDEFGHIJKLMNOPQRSTUV2/O")},
      {"repeated individual-peak label",
       {"PPP1_1.1.0 0.1 0", "PPP1_1.1.0 0.2 0", "ENDPARA"},
       stop("The same label has been input: PPP1_1.1.0: a label names one line in the whole job, whatever phase it "
            "belongs to, and each peak is given once")},
  };
  for (const auto& c : cases) {
    // Each case gets its own Fresh and so its own listing; a message left by an earlier row cannot
    // satisfy a later one.
    Fresh f;
    EXPECT_TRUE(read_block(f, c.lines)) << c.name;
    EXPECT_THAT(f.out.str(), HasSubstr(c.message_line)) << c.name;
  }
}

// A value takes the exponent forms the other records take (E or D, either case).
TEST(ParameterLines, ExponentsAreReadAsInTheOtherRecords) {
  // The values are compared as doubles, so "1.5D-3" has to give the same number as 1.5e-3 in C++,
  // and a leading "+" on a lone value is a plain sign that triggers no "+B" expansion.
  const struct {
    const char* text;
    double value;
  } cases[] = {{"1e5", 1e5}, {"1.0e5", 1e5}, {"1E5", 1e5}, {"-2.5e-3", -2.5e-3}, {"1.5D-3", 1.5e-3}, {"+2d2", 200.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fresh f;
    // The final 0 is the code string for the one value. The listing is attached to the assertion
    // so that an unexpected stop shows its message.
    ASSERT_FALSE(read_block(f, {std::string("SCALE ") + c.text + " 0", "ENDPARA"})) << f.out.str();
    EXPECT_DOUBLE_EQ(tm().params().A[1], c.value);
  }
}

TEST(ParameterLines, LabelNumberWidensOnlyWhenItDoesNotFit) {
  Fresh f;
  std::vector<std::string> lines;
  // 122 well-formed labels come first, which makes BAD number 123. One-digit numbers are printed
  // after a blank, as in "# 1"; three digits use up that blank and one column more, giving "#123".
  for (int i = 1; i <= 122; ++i) lines.push_back("L" + std::to_string(i) + " 1.0 0");
  lines.push_back("BAD 1.0 2.0 0");
  lines.push_back("ENDPARA");
  EXPECT_TRUE(read_block(f, lines));
  EXPECT_THAT(f.out.str(), HasSubstr(mismatch("The numbers of parameters and ID's in label #123 do not coincide",
                                              "The label BAD has 2 values and 1 refinement codes: BAD 1.0 2.0 0")));
}

std::vector<std::string> labels_block(int n) {
  std::vector<std::string> lines;
  char buf[32];
  for (int i = 1; i <= n; ++i) {
    // Three digits keep the names distinct up to n = 999, which matters because a repeated label
    // would stop the read before the limit on labels is reached. Each label has one value and one
    // code, so n labels also give n parameters.
    std::snprintf(buf, sizeof buf, "L%03d 1.0 0", i);
    lines.emplace_back(buf);
  }
  lines.emplace_back("ENDPARA");
  return lines;
}

TEST(ParameterLines, At799LabelsTheBlockIsFullAndThe800thStops) {
  {
    Fresh f;
    ASSERT_FALSE(read_block(f, labels_block(799)));
    EXPECT_EQ(tm().labels().NLBL, 799);
    EXPECT_EQ(tm().params().NPAR, 799);
  }
  Fresh f;
  // 800 labels mean just 800 parameters, far below the 1999 a block may hold, so the stop can come
  // from the number of labels alone.
  EXPECT_TRUE(read_block(f, labels_block(800)));
  EXPECT_THAT(f.out.str(), HasSubstr(stop("The total number of labels have exceeded MAXLAB")));
}

// n parameters, 25 to a label, each with the code `code`.
std::vector<std::string> params_block(int n, char code) {
  std::vector<std::string> lines;
  char buf[16];
  // done counts the parameters written so far and l numbers the labels from 1. With n = 1999 this
  // gives 79 labels of 25 and a last one of 24, 80 labels in all, well within the limit of 799.
  for (int done = 0, l = 1; done < n; ++l) {
    // 25 values and their code string make 26 items, one fewer than the 27 that stop the read. The
    // last label takes whatever remains.
    const int here = std::min(25, n - done);
    std::snprintf(buf, sizeof buf, "L%03d", l);
    std::string line = buf;
    for (int i = 0; i < here; ++i) line += " 0";
    // The code string must have one digit for each value of this label, also in the shorter last
    // one, or the counts would not agree.
    line += " " + std::string(static_cast<std::size_t>(here), code);
    lines.push_back(line);
    done += here;
  }
  lines.emplace_back("ENDPARA");
  return lines;
}

TEST(ParameterLines, At1999ParametersTheVectorIsFullAndThe2000thStops) {
  {
    Fresh f;
    // Code 0 keeps the limits on refined and constrained parameters out of this test; with code 1
    // the read would stop at 400 already.
    ASSERT_FALSE(read_block(f, params_block(1999, '0')));
    EXPECT_EQ(tm().params().NPAR, 1999);
  }
  Fresh f;
  EXPECT_TRUE(read_block(f, params_block(2000, '0')));
  EXPECT_THAT(f.out.str(), HasSubstr(stop("The number of parameters has exceeded the maximum value")));
}

// The per-parameter vectors hold the slots the block defines, never the limit: a new
// job holds none (a slot not held reads zero and is not made by the read), the block
// holds its parameters, and at least the global block that the checks after it read.
TEST(ParameterLines, VectorsHoldTheBlockNotTheLimit) {
  {
    Fresh f;
    const auto& P = tm().params();
    EXPECT_EQ(P.A.size(), 0u);
    EXPECT_EQ(P.A[shared::kMaxPar], 0.0);
    EXPECT_EQ(P.ID[shared::kMaxPar], 0);
    EXPECT_EQ(P.A.size(), 0u);
    EXPECT_EQ(P.ID.size(), 0u);
  }
  struct Case {
    int npar;
    char code;
    std::size_t slots;  // slot 0 included
    // Slot 0 is included here too once something is refined: 3 variables need 4 slots. With
    // nothing refined the vector stays empty instead of holding a lone slot 0.
    std::size_t variables;
  };
  // Three parameters still give 21 slots, since the global block of 20 and slot 0 are the least
  // that is held. From 30 parameters on the size is the count plus one, up to 2000 for a full
  // block.
  for (const Case c : {Case{3, '1', 21, 4}, Case{30, '0', 31, 0}, Case{120, '1', 121, 121}, Case{1999, '0', 2000, 0}}) {
    Fresh f;
    ASSERT_FALSE(read_block(f, params_block(c.npar, c.code))) << c.npar;
    const auto& P = tm().params();
    for (const std::size_t held :
         {P.A.size(), P.ID.size(), P.IDIN.size(), P.A0.size(), P.NVARNO.size(), P.AUSER.size()})
      EXPECT_EQ(held, c.slots) << c.npar;
    EXPECT_EQ(P.VSTEP.size(), c.variables) << c.npar;
    // Subtracting '0' turns the digit character into its number. Reading the last parameter shows
    // that the final slot is filled and not merely allocated.
    EXPECT_EQ(P.IDIN[static_cast<std::size_t>(c.npar)], c.code - '0') << c.npar;
  }
}

// The two limits differ by one: 399 refined parameters pass and 400 stop, while 400 constrained
// ones pass and 401 stop. The blocks use a single code throughout, so each count is driven to its
// limit with the other at zero.
TEST(ParameterBookkeeping, RefinedAndConstrainedLimits) {
  {
    Fresh f;
    ASSERT_FALSE(read_block(f, params_block(399, '1')));
    EXPECT_EQ(tm().params().NVAR, 399);
    EXPECT_EQ(tm().params().NVARNO[399], 399);
  }
  {
    Fresh f;
    EXPECT_TRUE(read_block(f, params_block(400, '1')));
    EXPECT_THAT(f.out.str(), HasSubstr(stop("The number of refinable parameters has reached the maximum value")));
  }
  {
    Fresh f;
    ASSERT_FALSE(read_block(f, params_block(400, '2')));
    EXPECT_EQ(tm().params().NLCON, 400);
    EXPECT_EQ(tm().params().NVAR, 0);
  }
  Fresh f;
  EXPECT_TRUE(read_block(f, params_block(401, '2')));
  EXPECT_THAT(f.out.str(), HasSubstr(stop("The number of linear constraints has reached the maximum value")));
}

// Global block: peak shift 1-4, roughness 5-8, background 9-20.
std::vector<std::string> global_block(const std::string& background, const std::string& roughness = "0 0 0 0 0000",
                                      const std::string& shift = "0 0 0 0 0000") {
  // The order fixes the numbering, because the checks go by parameter index and not by label. The
  // background string must bring twelve values and its own codes to fill 9 to 20.
  return {"SHIFT " + shift, "ROUGH " + roughness, "BKGD " + background, "ENDPARA"};
}

TEST(ParameterBookkeeping, BackgroundCoefficientsInUse) {
  struct Case {
    int nmode;
    std::string background;
    int nbguse;
  };
  // A coefficient is in use when its value is not zero or, outside simulation, when its code is 1.
  // The highest such index counts, whatever lies below it: 1.5 in the twelfth place gives 11
  // although b0 to b10 are all zero.
  const std::vector<Case> cases = {
      {0, "5.0 0 0 0 0 0 0 0 0 0 0 0 000000000000", 0},
      {0, "5.0 0 0 0 0 0 0 0 0 0 0 0 000100000000", 3},   // b3 refined from 0
      {0, "0 0 0 0 0 0 0 0 0 0 0 0 000000000000", -1},
      {0, "0 0 0 0 0 0 0 0 0 0 0 1.5 000000000000", 11},
      {0, "0 0 0 0 0 0 0 0 0 0 0 0 000002000000", -1},     // constrained from 0: not in use
      {1, "5.0 0 0 0 0 0 0 0 0 0 0 0 000001000000", 0},   // simulation: values only
  };
  for (const auto& c : cases) {
    Fresh f;
    tm().controls().NMODE = c.nmode;
    ASSERT_FALSE(read_block(f, global_block(c.background))) << c.background;
    EXPECT_EQ(tm().params().NBGUSE, c.nbguse) << c.background;
  }
}

TEST(ParameterBookkeeping, SurfaceRoughnessCodesByModel) {
  struct Case {
    int nsurfr;
    std::string roughness;
    const char* message;  // nullptr: accepted
    const char* found = "";
  };
  const char* m0 = "Surface-roughness parameters should not be refined when NSURFR = 0";
  const char* m2 = "q0, q1, and q2 should not be refined when NSURFR = 2";
  const char* m3 = "q2 and q3 should not be refined when NSURFR = 3";
  // The four digits belong to q0 to q3 in order, and codes 2 and 3 are refused just as 1 is. In
  // the last row q1 has code 2 as well, but model 4 allows that, so the stop names q2 and q3
  // alone.
  const std::vector<Case> cases = {
      {0, "0 0 0 0 0000", nullptr}, {0, "0 0 0 0 0001", m0, "): q3 has code 1\n"},
      {0, "0 0 0 0 3000", m0, "): q0 has code 3\n"}, {1, "0 0 0 0 1231", nullptr},
      {2, "0 0 0 0 0001", nullptr}, {2, "0 0 0 0 0200", m2, "): q1 has code 2\n"},
      {3, "0 0 0 0 1100", nullptr}, {3, "0 0 0 0 0010", m3, "): q2 has code 1\n"},
      {4, "0 0 0 0 0010", m3, "): q2 has code 1\n"}, {4, "0 0 0 0 0212", m3, "): q2 has code 1 and q3 has code 2\n"},
  };
  for (const auto& c : cases) {
    Fresh f;
    tm().radiation().NSURFR = c.nsurfr;
    const bool stopped = read_block(f, global_block("0 0 0 0 0 0 0 0 0 0 0 0 000000000000", c.roughness));
    // Checks both directions: a row without a message must be accepted, and a row with one must
    // stop.
    EXPECT_EQ(stopped, c.message != nullptr) << c.nsurfr << " " << c.roughness;
    if (c.message) {
      // The stop names the roughness line's label and each code it found.
      EXPECT_THAT(f.out.str(), HasSubstr("\n\n           " + std::string(c.message) + " (label ROUGH")) << c.nsurfr << " "
                                                                                              << c.roughness;
      EXPECT_THAT(f.out.str(), HasSubstr(c.found)) << c.nsurfr << " " << c.roughness;
    }
  }
  // In simulation no code is tested.
  Fresh f;
  tm().controls().NMODE = 1;
  tm().radiation().NSURFR = 0;
  // The codes 1111 would stop a refinement with NSURFR = 0. The background line ends in a plain 0
  // instead of twelve digits, which passes because simulation does not compare the numbers of
  // values and codes.
  EXPECT_FALSE(read_block(f, global_block("0 0 0 0 0 0 0 0 0 0 0 0 0", "0 0 0 0 1111")));
}

TEST(ParameterBookkeeping, ProfileFittingNeedsZeroPeakShift) {
  Fresh f;
  tm().controls().NMODE = 6;
  // A single nonzero shift with code 0 is enough to stop: the test is on the values, not on
  // whether they are refined.
  EXPECT_TRUE(read_block(f, global_block("0 0 0 0 0 0 0 0 0 0 0 0 000000000000", "0 0 0 0 0000", "0 0 0.01 0 0000")));
  EXPECT_THAT(f.out.str(), HasSubstr(stop("Peak-shift parameters, A(1)-A(4), should be zero when NMODE = 6")));
  Fresh g;
  tm().controls().NMODE = 6;
  // The same block with all four shifts zero is read to the end, which ties the stop above to the
  // 0.01.
  EXPECT_FALSE(read_block(g, global_block("0 0 0 0 0 0 0 0 0 0 0 0 000000000000")));
}

TEST(ParameterLines, SimulationTakesTheLastItemAsCodesUnlessItHasAPoint) {
  Fresh f;
  tm().controls().NMODE = 1;
  // "2" without a point is taken as a code string and lost; "2.0" is kept. "+B" is not
  // expanded in simulation: the site keeps an isotropic B.
  ASSERT_FALSE(read_block(f, {"SCALE 0.5 2", "OTHER 0.5 2.0", "O1/O 1 0 0 0 +0.5", "ENDPARA"}));
  const auto& P = tm().params();
  const auto& L = tm().labels();
  // The three labels keep 1, 2 and 5 values, 8 in all. "+0.5" contains a point, so it stays a
  // value although it is the last item of its line.
  EXPECT_EQ(L.NPLBL[1], 1);
  EXPECT_EQ(L.NPLBL[2], 2);
  EXPECT_EQ(L.NPLBL[3], 5);
  EXPECT_EQ(P.NPAR, 8);
  EXPECT_DOUBLE_EQ(P.A[2], 0.5);
  EXPECT_DOUBLE_EQ(P.A[3], 2.0);
  // Parameters 4 to 8 are the site, with B in the last slot.
  EXPECT_DOUBLE_EQ(P.A[8], 0.5);
  for (std::size_t k = 1; k <= 8; ++k) {
    EXPECT_EQ(P.ID[k], 0);
    EXPECT_EQ(P.IDIN[k], 0);
    EXPECT_EQ(P.A0[k], 0.0);  // not filled in simulation
  }
  EXPECT_EQ(P.NVAR, 0);
}

TEST(ParameterLines, SimulationLabelWithoutValuesStops) {
  Fresh f;
  tm().controls().NMODE = 1;
  // In refinement the same line stops for differing counts, 0 values and 0 codes. Simulation makes
  // no such comparison, so the missing values have a stop of their own.
  EXPECT_TRUE(read_block(f, {"SCALE", "ENDPARA"}));
  EXPECT_THAT(f.out.str(), HasSubstr(stop("No values are given under the label SCALE")));
}

// The text as typed is within the 320 characters, and 15 values, 5 zeros and the code string are
// just 21 items. The length after the expansion is thus the one limit that this block breaks.
TEST(ParameterLines, PlusBExpansionThatWouldOverflowTheTextStops) {
  Fresh f;
  // 314 characters joined (15 values and a code string of 20 digits); the five
  // inserted zeros would need 323.
  const std::vector<std::string> lines = {
      "O1/O 1.000000000000000000 1.000000000000000000 1.000000000000000000 1.0000000000",
      "+0.500000000000000000 1.000000000000000000 1.000000000000000000 1.00000000000000",
      "1.000000000000000000 1.000000000000000000 1.000000000000000000 1.000000000000000",
      "1.00000000000000 1.00000000000000 1.00000000000000 11111111111111111111",
      "ENDPARA"};
  EXPECT_TRUE(read_block(f, lines));
  // The match ends inside the first value, so it does not depend on where the message cuts the
  // long text.
  EXPECT_THAT(f.out.str(), HasSubstr("\n\n           Too long parameter line: O1/O 1.000000000000000"));
}

}  // namespace
