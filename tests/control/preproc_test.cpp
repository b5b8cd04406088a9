/*
 * Checks the preprocessor of the control input from single lines up to whole files. The first
 * tests call the line classifiers (kwcode, isasgn, lintyp), then regist fills a FlagTable that
 * chkval and ifcond read to decide whether an If block is skipped. After them elseconv is tested,
 * which rewrites else chains as plain If blocks joined by jumps, and last preprocess and tink,
 * which turn whole inputs into records. Calls that may stop the job go mostly through stop_of,
 * which captures the listing of the shared test job, so expected results are compared as complete
 * message texts. The order matters in use too: a flag must be registered before a condition names
 * it.
 */
#include "control/preproc.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/fortio/text.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using Lines = std::vector<std::string>;

// The trailing slash is part of the constant, so a file name is appended directly. The first
// operand is made a std::string because two character arrays cannot be joined with +.
const std::string kData = std::string(VORNIK_TEST_DIR) + "/control/data/";

// What a stopped job wrote before "*** End of job ***", and its exit status; the text
// "<no stop>" when the call returned.
struct Stop {
  // Holds one of three things: the listing up to the end mark, "<no stop>" when the call returned,
  // or "<no end of job>: " and the whole listing when the job stopped but the mark was not found.
  // The last two match no expected message, so a comparison fails with a readable reason.
  std::string head;
  // Stays -1 when nothing was thrown, so a test that compares it with an exit status also notices
  // a stop that did not happen.
  int status = -1;
};

// Runs f with the listing of the shared test job sent to a local stream, and turns a
// shared::JobStop into a value that can be compared. Other exceptions are not caught here: they
// leave the function and fail the test that called it.
Stop stop_of(const std::function<void()>& f) {
  std::ostringstream out;
  tm().set_listing(&out);
  // Only head is given a value; status takes its default of -1. Both are overwritten in the
  // handler alone, so a normal return leaves this pair as the result.
  Stop s{"<no stop>"};
  try {
    f();
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
    // Read only after finish_stop has run, so that what it adds to the listing is part of the text
    // searched below.
    const std::string text = out.str();
    // The search finds the three line ends directly before the end mark. A message that closes
    // with its own line end is therefore followed by four in a row, and the first of them stays in
    // head: this is why message() below ends its text with "\n".
    const auto end = text.find("\n\n\n       *** End of job ***\n");
    s.head = end == std::string::npos ? "<no end of job>: " + text : text.substr(0, end);
    s.status = stop.status;
  }
  // The stream is a local variable, so the job must let go of it before the function returns; a
  // later write to the listing would otherwise reach a destroyed object.
  tm().set_listing(nullptr);
  return s;
}

// The listing line of a stop message: two empty lines, then 11 blanks and the text.
std::string message(const std::string& text) { return "\n\n" + std::string(11, ' ') + text + "\n"; }

// Cuts the blanks at the end of lines so that the tables can be written without padding. Leading
// blanks survive, as the expected "  If NA = 1 then" of the indented else chain shows, so
// indentation is still compared.
Lines trimmed(const Lines& recs) {
  Lines r;
  for (const auto& s : recs) r.emplace_back(shared::trimmed(s));
  return r;
}

// Gives the lines without their line ends. A file that cannot be opened gives an empty list and no
// error, so a caller has to check the number of lines if it wants to tell a missing file from a
// wrong result.
Lines read_lines(const std::string& path) {
  std::ifstream in(path);
  Lines r;
  for (std::string s; std::getline(in, s);) r.push_back(s);
  return r;
}

// ---------------------------------------------------------------------------------
// Line classification

TEST(Kwcode, KeywordIsTheFirstWordFollowedByABlank) {
  // Codes 1 to 3 are the closings in two words (END IF, End if, end if), 4 to 6 those in one word
  // (ENDIF, Endif, endif), and 7 to 9 the openings IF, If and if with a matching then. 0 means an
  // ordinary line. The spelling must be one of these exactly: "End If" with two capitals gives 0,
  // and so does "endif." because no blank follows the word.
  const struct {
    std::string line;
    int code;
  } cases[] = {
      {"If NMODE = 1 then", 8},
      {"IF NMODE = 1 THEN", 7},
      {"if NMODE=1 then", 9},
      {"   If NMODE = 1 then", 8},
      {"END IF", 1},
      {"End if", 2},
      {"end if", 3},
      {"  end if   trailing text", 3},
      {"ENDIF", 4},
      {"Endif", 5},
      {"endif", 6},
      {"End If", 0},
      {"endif.", 0},
      {"end ifx", 0},
      {"IFFY value", 0},
      {"NBEAM = 1", 0},
      {"", 0},
      // A keyword ending in column 80 is followed by the blank beyond the line.
      {std::string(75, ' ') + "endif", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts at a value that no case expects, so a call that stops before the assignment cannot
    // look like code 0.
    int code = -1;
    const Stop s = stop_of([&] { code = control::kwcode(c.line); });
    EXPECT_EQ(s.head, "<no stop>");
    EXPECT_EQ(code, c.code);
  }
}

// Once the first word is If, a line without a proper then stops the job instead of passing as
// data. The four lines miss it in different ways: no blank before then, "Then" after "If", no then
// at all, and a bare keyword.
TEST(Kwcode, IfLineWithoutBlankPrecededThenStops) {
  for (const char* line : {"If NMODE=1then", "If NBEAM = 1 Then", "IF NBEAM = 1", "  if"}) {
    SCOPED_TRACE(line);
    const Stop s = stop_of([&] { control::kwcode(line); });
    EXPECT_EQ(s.head, message("'then' is missing after 'If'"));
    EXPECT_EQ(s.status, shared::kExitFailure);
  }
  // A title that begins with the word If is an If line.
  EXPECT_EQ(stop_of([] { control::kwcode("If only the peaks were sharper"); }).head,
            message("'then' is missing after 'If'"));
}

TEST(Isasgn, ColumnWhereTheNameBegins) {
  // Columns count from 1 and 0 means that the line is no assignment. The value has to begin like a
  // number or a quoted text, so "NAME = abc" gives 0. H, K and L standing alone in column 1 also
  // give 0, while " H = 2" is accepted with column 2 and "HH = 2" with column 1.
  const struct {
    std::string line;
    int column;
  } cases[] = {
      {"NBEAM = 1", 1},
      {"   XYZ=2.5", 4},
      {"NAME = 'text'", 1},
      {"NAME = abc", 0},
      {"H = 2", 0},
      {"K=1", 0},
      {"L = 0", 0},
      {" H = 2", 2},
      {"HH = 2", 1},
      {"nbeam = 1", 0},
      {"A(1) = 2", 0},
      {"NAME@ = 3", 1},
      {"XMIN = -1.5", 1},
      {"XMIN = +1", 1},
      {"XMIN = .5", 1},
      {"XMIN =", 0},
      {"XMIN 1.0", 0},
      {"SCALE 1.0 = 2", 0},
      {"", 0},
      {"1.0 = 2", 0},
      {std::string(80, 'A'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(control::isasgn(c.line), c.column);
  }
}

TEST(Lintyp, FirstLabelLineAfterASpaceGroupOpensTheParameterBlock) {
  // Each row: a line, then IPARA and ISPGRP after it, starting from the state the
  // rows before left.
  const struct {
    const char* line;
    int ipara, ispgrp;
  } rows[] = {
      {"SCALE 1.0", 0, 0},                      // no space group seen yet
      {"SPG = 'A-P63/m'", 0, 1},                // sets ISPGRP, but is an assignment
      {"HKL 0 0 1", 0, 1},                      // a reflection-type word
      {"Scale 1.0", 0, 1},                      // small letters
      {"SCALE_1 1.0", 0, 1},                    // underscore
      {"1.0 2.0", 0, 1},                        // digit first
      {"SCALE 1.0 # remark", 0, 1},             // a line with "#" is never looked at
      {"If NBEAM = 1 then", 0, 1},              // keyword line
      {"SCALE 1.0", 1, 1},
      {"CELLQ 1.0", 1, 1},                      // IPARA only ever goes from 0 to 1
  };
  // Declared outside the loop because the rows form one sequence. The same "SCALE 1.0" leaves
  // IPARA at 0 in the first row and sets it to 1 later, since only the SPG row between them has
  // set ISPGRP; moving a row changes what the ones after it must expect.
  control::LineTypeState st;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    control::lintyp(r.line, st);
    EXPECT_EQ(st.IPARA, r.ipara);
    EXPECT_EQ(st.ISPGRP, r.ispgrp);
  }
}

// The reflection words count only when they fill columns 1 to 3 and end there. "HKL 0 0 1"
// therefore opens nothing, whereas " HKL 0 0 1", moved by one column, and the four-letter "HK0L"
// and "HKLM" are taken as parameter labels and set IPARA to 1.
TEST(Lintyp, ReflectionWordsOnlyInColumnsOneToThree) {
  const struct {
    const char* line;
    int ipara;
  } cases[] = {
      {"HKL 0 0 1", 0}, {"H0L 1", 0},  {"HK0 1", 0},  {"HHL 1", 0},
      {" HKL 0 0 1", 1}, {"HK0L 1", 1}, {"HKLM 1", 1}, {"'I-225' 0 0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new state for each case, with the space group marked as seen, so that IPARA depends on
    // this line alone and not on the cases before it.
    control::LineTypeState st;
    st.ISPGRP = 1;
    control::lintyp(c.line, st);
    EXPECT_EQ(st.IPARA, c.ipara);
  }
  // The quoted space-group code may stand on the very line examined.
  control::LineTypeState st;
  // Here ISPGRP starts at 0 and the line itself sets it. IPARA must still stay 0, because the
  // first thing on the line is a quoted text and not a label.
  control::lintyp("  'Phase' 'I-225' 0 0", st);
  EXPECT_EQ(st.ISPGRP, 1);
  EXPECT_EQ(st.IPARA, 0);
}

// A label must be followed by a blank within the 80 columns. Eighty letters leave no room for one,
// and neither does a single letter in column 80. This differs from kwcode, which lets a keyword
// end in column 80 and counts the blank beyond the line.
TEST(Lintyp, LabelRunningToColumnEightyStops) {
  for (const std::string& line : {std::string(80, 'A'), std::string(79, ' ') + "A"}) {
    SCOPED_TRACE(line);
    control::LineTypeState st;
    st.ISPGRP = 1;
    EXPECT_EQ(stop_of([&] { control::lintyp(line, st); }).head, message("A too long label appeared"));
  }
  // A 79-letter label with its blank in column 80 is a label.
  control::LineTypeState st;
  st.ISPGRP = 1;
  control::lintyp(std::string(79, 'A'), st);
  EXPECT_EQ(st.IPARA, 1);
}

// ---------------------------------------------------------------------------------
// Variables and conditions

struct RegistCase {
  // One assignment line with what regist must do with it: the records it writes to the
  // preprocessed copy and the flag it keeps for conditions. The two are independent; "NCYC@ = 3"
  // writes nothing yet keeps a flag, and "XMIN = 10.5" does the reverse.
  const char* line;
  Lines records;           // written to the preprocessed copy
  const char* flag;        // recorded flag name, nullptr for none
  // Compared only where flag is given; the 0 beside a nullptr has no meaning.
  int value;
};

TEST(Regist, WritesTheValueAndRecordsIntegerVariables) {
  // The first letter of the name decides whether a whole number is kept as a flag: IJKLMNOPQR is
  // recorded and ABCDEFGHIJ is not. The record takes the value as written, while the flag takes it
  // as a number, so "MODE2 = 04" writes "04" and keeps 4. An "@" at the end of the name holds back
  // the record of a number, but not that of a text.
  const RegistCase cases[] = {
      {"NBEAM = 1 : characteristic X-ray", {"1"}, "NBEAM", 1},
      {"NBEAM=1", {"1"}, "NBEAM", 1},
      {"XMIN = 10.5", {"10.5"}, nullptr, 0},
      {"XMIN = 1.05E+01", {"1.05E+01"}, nullptr, 0},
      {"XMIN = 1.05D+01 the rest is free", {"1.05D+01"}, nullptr, 0},
      {"NAME = 'A text'", {"'A text'"}, nullptr, 0},
      {"NAME@ = 'A text' : @ has no effect on texts", {"'A text'"}, nullptr, 0},
      {"NCYC@ = 3", {}, "NCYC@", 3},
      {"XDUM@ = 3.5", {}, nullptr, 0},
      {"NCOUNT = 123456789", {"123456789"}, "NCOUNT", 123456789},
      {"NSHIFT = -5", {"-5"}, "NSHIFT", -5},
      {"NSHIFT = +5", {"+5"}, "NSHIFT", 5},
      {"ABCDEFGHIJ = 1", {"1"}, nullptr, 0},
      {"IJKLMNOPQR = 7", {"7"}, "IJKLMNOPQR", 7},
      {"   MODE2 = 04", {"04"}, "MODE2", 4},
      // After the value a word begins a remark, numbers and all; so do ":" and "#".
      {"EFFRAD = 1.0 micrometres, not 7.0", {"1.0"}, nullptr, 0},
      {"NBEAM = 1 - X-rays", {"1"}, "NBEAM", 1},
      {"NBEAM = 1 :2 3", {"1"}, "NBEAM", 1},
      {"XMIN = 10.5 # 20.5 30.5", {"10.5"}, nullptr, 0},
      // A "#" ends the value with no blank before it, as on a record line.
      {"NBEAM = 1#r", {"1"}, "NBEAM", 1},
      {"XMIN = 10.5#20.5 30.5", {"10.5"}, nullptr, 0},
      {"NAME = 'A text'#2 3", {"'A text'"}, nullptr, 0},
      {"NAME = 'A text' of 2 words", {"'A text'"}, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // New for each case: regist adds to both, and the checks below expect to find the result of
    // this one line only.
    control::FlagTable flags;
    Lines out;
    const Stop s = stop_of([&] { control::regist(c.line, control::isasgn(c.line), flags, out); });
    ASSERT_EQ(s.head, "<no stop>");
    EXPECT_EQ(out, c.records);
    if (c.flag) {
      // Must end the test on failure, since the next two lines read element 0 of the table.
      ASSERT_EQ(flags.NFLAG(), 1);
      // Names are stored filled up with blanks to 10 characters, which is also the longest name
      // allowed. A comparison with the bare "NBEAM" would fail.
      EXPECT_EQ(flags.FLGNAM[0], shared::padded(c.flag, 10));
      EXPECT_EQ(flags.FLGVAL[0], c.value);
    } else {
      EXPECT_EQ(flags.NFLAG(), 0);
    }
  }
}

// What regist stops with for one line on an empty flag table (name column from
// isasgn unless given).
std::string regist_stop(const std::string& line, int column = 0) {
  // A column of 0 asks isasgn for the place of the name. A line that isasgn refuses would give 0
  // again, so the tests of a missing "=" or a missing value pass 1 themselves to reach the checks
  // inside regist.
  control::FlagTable flags;
  Lines out;
  return stop_of([&] { control::regist(line, column ? column : control::isasgn(line), flags, out); }).head;
}

// The stop for an assignment line `line` that gives `given` values, where the line is
// named by its text alone (regist given no place).
std::string one_value_stop(const std::string& line, int given, const std::string& name) {
  // The count covers the value itself and the further values up to the remark. "XMU = 1.0  2*45.5
  // cm2/g" counts 2: the repeated form 2*45.5 is one item and the word cm2/g begins the remark.
  // "NCUT = 0 0 0 : three" counts 3, as the colon ends the values.
  return "The line \"" + line + "\", gives " + std::to_string(given) + " values where " + name +
         " takes 1: a NAME = value line sets one value (a record's values go on one line without a name, or on "
         "one NAME = value line each)";
}

TEST(Regist, FaultyAssignmentsStopWithTheirMessages) {
  const struct {
    const char* line;
    std::string text;
  } cases[] = {
      {"ABCDEFGHIJK = 1", "Too long variable name: ABCDEFGHIJK: a variable name holds at most 10 characters, "
                          "ABCDEFGHIJK has 11"},
      {"NAME = 'A text", "A string should be enclosed by a pair of apostrophes"},
      {"XMIN = 10,5", "Invalid real or integer value, ,, in: XMIN = 10,5: a number holds digits, a sign, a point and an exponent only, and a remark after it follows a blank, \":\" or \"#\""},
      {"XMIN = 1.0}", "Invalid real or integer value, }, in: XMIN = 1.0}: a number holds digits, a sign, a point and an exponent only, and a remark after it follows a blank, \":\" or \"#\""},
      {"NCOUNT = 1234567890",
       "Integer value out of range: the value of an integer variable is at most 9 characters long, 1234567890 has 10"},
      // A second number would be lost to every reader, each taking one value a line.
      {"EFFRAD = 1.0 7.0", one_value_stop("EFFRAD = 1.0 7.0", 2, "EFFRAD")},
      {"NCUT = 0 0 0 : three", one_value_stop("NCUT = 0 0 0 : three", 3, "NCUT")},
      {"XMU = 1.0  2*45.5 cm2/g", one_value_stop("XMU = 1.0  2*45.5 cm2/g", 2, "XMU")},
      {"NCYC@ = 3 4", one_value_stop("NCYC@ = 3 4", 2, "NCYC@")},
      {"TITMEM = 'Forsterite' 0 0", one_value_stop("TITMEM = 'Forsterite' 0 0", 3, "TITMEM")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(regist_stop(c.line), message(c.text));
  }
  // Lines isasgn refuses, with the name column given directly.
  EXPECT_EQ(regist_stop("NBEAM", 1), message("'=' is missing after a variable name: an assignment is NAME = value"));
  // The name column has to be given here, because isasgn answers 0 for a line with nothing after
  // its "=".
  EXPECT_EQ(regist_stop("NBEAM =   ", 1), message("A value is missing after '=': an assignment is NAME = value"));
  // With the line it came from, each names it.
  control::FlagTable flags;
  Lines out;
  // The last argument of regist is the text that says where the line stands. It appears in
  // parentheses inside the message, after the statement of the fault and before the rule that
  // explains it.
  const auto place = [&](const char* line) {
    return stop_of([&] { control::regist(line, 1, flags, out, "line 7 of the control input job.ins: x"); }).head;
  };
  EXPECT_EQ(place("NBEAM"), message("'=' is missing after a variable name (line 7 of the control input job.ins: x): "
                                    "an assignment is NAME = value"));
  EXPECT_EQ(place("NBEAM =   "), message("A value is missing after '=' (line 7 of the control input job.ins: x): "
                                         "an assignment is NAME = value"));
  EXPECT_EQ(place("NCOUNT = 1234567890"),
            message("Integer value out of range (line 7 of the control input job.ins: x): the value of an integer "
                    "variable is at most 9 characters long, 1234567890 has 10"));
  EXPECT_EQ(place("NSURFR = 0;"), message("Invalid real or integer value, ;, in: NSURFR = 0; (line 7 of the control "
                                          "input job.ins: x): a number holds digits, a sign, a point and an exponent only, and a remark after it follows a blank, \":\" or \"#\""));
}

// A value with a point or an exponent under a name beginning with I to N is written for
// its record, which may read a real there (MUR = 0.5), and recorded as no flag: the
// integer rule is left to what takes it as an integer.
TEST(Regist, RealValueOfAnIntegerNameIsWrittenAndNoFlag) {
  control::FlagTable flags;
  Lines out;
  // MUR comes twice on purpose. An integer variable may be set only once, but neither value of MUR
  // becomes a flag, so the second one passes and writes its own record.
  for (const char* line : {"MUR = 0.5", "NCOUNT = 2E1", "MUR = 0.75", "NPRINT = 1"})
    control::regist(line, control::isasgn(line), flags, out);
  EXPECT_EQ(out, (Lines{"0.5", "2E1", "0.75", "1"}));
  EXPECT_EQ(flags.FLGNAM, Lines{"NPRINT    "});
  // Real values under integer names are listed in the order of the input, repeats included: MUR,
  // NCOUNT, MUR. Element 1 is therefore NCOUNT, with its value kept as the text "2E1" and not as
  // 20. The preprocessor needs such values later, when a condition tests the name and the stop has
  // to quote what was given.
  ASSERT_EQ(flags.real_values.size(), 3u);
  EXPECT_EQ(flags.real_values[1].name, "NCOUNT    ");
  EXPECT_EQ(flags.real_values[1].value, "2E1");
}

TEST(Regist, IntegerValueThatIsNoIntegerStopsNamingIt) {
  // An exponent letter with no digits after it does not make the value a real one: "1D" stops as a
  // bad integer, while "2E1" in the test above is accepted as a real value.
  EXPECT_EQ(regist_stop("NCOUNT = 1D"), message("Invalid integer value for an integer variable: 1D"));
  EXPECT_EQ(regist_stop("NCOUNT = 1-2"), message("Invalid integer value for an integer variable: 1-2"));
  // A sign without digits is no integer either (a fixed-column integer read refuses it),
  // so it must not pass as the value 0.
  EXPECT_EQ(regist_stop("NCOUNT = +"), message("Invalid integer value for an integer variable: +"));
  EXPECT_EQ(regist_stop("NCOUNT = -  : remark"), message("Invalid integer value for an integer variable: -"));
  EXPECT_EQ(regist_stop("NCOUNT = +-"), message("Invalid integer value for an integer variable: +-"));
}

// Real and text names may be set again, and both values are written, because they are not
// condition flags. A second value for an integer name would leave a condition without a clear
// answer, so it stops.
TEST(Regist, IntegerVariablesOnceRealAndTextAnyNumberOfTimes) {
  control::FlagTable flags;
  Lines out;
  for (const char* line : {"XMIN = 1.0", "XMIN = 2.0", "NAME = 'a'", "NAME = 'b'", "NPRINT = 1"})
    control::regist(line, 1, flags, out);
  EXPECT_EQ(out, (Lines{"1.0", "2.0", "'a'", "'b'", "1"}));
  EXPECT_EQ(stop_of([&] { control::regist("NPRINT = 2", 1, flags, out); }).head,
            message("The same name of an integer variable has appeared again: NPRINT: an integer variable is set "
                    "only once (it is a condition flag)"));
  // The value is written before the integer checks stop the job.
  EXPECT_EQ(out.back(), "2");
  // NCYC@ and NCYC are different names.
  control::regist("NCYC@ = 1", 1, flags, out);
  control::regist("NCYC = 1", 1, flags, out);
  // The three flags are NPRINT, NCYC@ and NCYC. The refused "NPRINT = 2" has written its record
  // but added no entry to the table.
  EXPECT_EQ(flags.NFLAG(), 3);
}

// Fills the table to its limit with the names N1 to N200 and then adds one more. The names must
// all differ, or the check for a repeated name would stop the job before the limit is reached. The
// literal 200 also ties the test to the present value of MFLAG, so a change of the constant shows
// up here.
TEST(Regist, TwoHundredIntegerVariablesAtMost) {
  control::FlagTable flags;
  Lines out;
  for (int k = 1; k <= control::MFLAG; ++k) control::regist("N" + std::to_string(k) + " = 1", 1, flags, out);
  EXPECT_EQ(flags.NFLAG(), 200);
  EXPECT_EQ(stop_of([&] { control::regist("N201 = 1", 1, flags, out); }).head, message("NFLAG exceeded MFLAG"));
  // Real variables are not counted.
  control::regist("X201 = 1", 1, flags, out);
}

// Fills a table through isasgn and regist, so the conditions are tested against flags stored just
// as an input line stores them, padding included. The records are thrown away. There is no stop_of
// around the calls: a faulty assignment in a test's own setup throws and fails that test at once.
control::FlagTable flags_of(const Lines& assignments) {
  control::FlagTable flags;
  Lines out;
  for (const auto& a : assignments) control::regist(a, control::isasgn(a), flags, out);
  return flags;
}

// The result is a skip mark: 0 where the comparison holds and 1 where it does not. An unknown
// operator such as "=>" or "==" is no fault and gives 1, even where the two numbers are equal, so
// the block is skipped.
TEST(Chkval, OneComparisonAgainstARecordedFlag) {
  const auto flags = flags_of({"NBEAM = 1", "NMODE = 0", "NEG = -3"});
  const struct {
    // The last column is where ifcond goes on to look for then, or, and. In "NBEAM = 1 then" the
    // name fills columns 1 to 5, "=" stands in 7 and the value in 8 to 9 counting its blank, so
    // the comparison ends in column 9; without blanks, "NBEAM<>1" ends in column 8.
    const char* text;
    int iskip;
    int last;  // last column of the comparison
  } cases[] = {
      {"NBEAM = 1 then", 0, 9},
      {"NBEAM<>1 then", 1, 8},
      {"NBEAM <> 2", 0, 10},
      {"NBEAM >= 2", 1, 10},
      {"NBEAM >= 1", 0, 10},
      {"NBEAM <= 1", 0, 10},
      {"NBEAM > 0", 0, 9},
      {"NBEAM < 1", 1, 9},
      {"NBEAM => 1", 1, 10},  // no operator
      {"NBEAM == 1", 1, 10},
      {"NBEAM >< 1", 1, 10},
      {"NBEAM ! 1", 1, 9},
      {"NBEAM = 01", 0, 10},
      {"NBEAM = -1", 1, 10},
      {"NEG = -3", 0, 8},
      {"NEG < -2", 0, 8},
      {"NMODE=0", 0, 7},
      {"   NMODE   =   0   then", 0, 16},
      {"NBEAM = 99", 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both results start at -1, which no case expects, so an output that was never set is noticed.
    int last = -1;
    int iskip = -1;
    const Stop s = stop_of([&] { iskip = control::chkval(c.text, flags, 1, last); });
    ASSERT_EQ(s.head, "<no stop>");
    EXPECT_EQ(iskip, c.iskip);
    EXPECT_EQ(last, c.last);
  }
}

TEST(Chkval, UnknownFlagsAndValuesOutOfRangeStop) {
  const auto flags = flags_of({"NBEAM = 1", "NCYC@ = 3"});
  // The value of a condition has at most two characters, its sign included: 99 and -1 are accepted
  // in the test above, while 100 and -10 are out of range with three. An empty value is reported
  // as out of range as well, whereas a letter or a sign alone is reported as an invalid integer.
  const struct {
    const char* text;
    std::string msg;
  } cases[] = {
      {"NOSUCH = 1", "Invalid flagname: NOSUCH"},
      {"NCYC = 3", "Invalid flagname: NCYC"},  // the "@" is part of the name
      {"NBEAM = 100", "Integer value out of range: 100"},
      {"NBEAM = -10", "Integer value out of range: -10"},
      {"NBEAM =", "Integer value out of range: "},
      {"NBEAM = A", "Invalid integer value in a condition: A"},
      {"NBEAM = 1D", "Invalid integer value in a condition: 1D"},
      {"NBEAM = -", "Invalid integer value in a condition: -"},  // a sign alone is no 0
      {"NBEAM = + then", "Invalid integer value in a condition: +"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int last = 0;
    EXPECT_EQ(stop_of([&] { control::chkval(c.text, flags, 1, last); }).head, message(c.msg));
  }
  // An empty table gives the same message as an unknown name, so a condition placed before the
  // first assignment is reported in the usual way.
  control::FlagTable none;
  int last = 0;
  EXPECT_EQ(stop_of([&] { control::chkval("NBEAM = 1", none, 1, last); }).head, message("Invalid flagname: NBEAM"));
}

// NOSUCH is not in the table and would stop the job if it were looked up, so it shows which
// comparisons are evaluated. "NBEAM = 2 and NOSUCH = 1" returns 1 because the first part is
// already false, and "NBEAM = 1 or NOSUCH = 1" returns 0 because it is already true. A third
// comparison is not reached, and what follows the second one is not checked, which is why "thenx"
// passes there.
TEST(Ifcond, OrAndAreShortCircuitedAndAtMostTwoComparisonsCount) {
  const auto flags = flags_of({"NBEAM = 1", "NMODE = 0", "NCYC@ = 3", "NDIF = 1"});
  const struct {
    const char* line;
    int iskip;
  } cases[] = {
      {"If NBEAM = 1 then", 0},
      {"If NBEAM<>1 then", 1},
      {"If NBEAM >= 2 then", 1},
      {"If NBEAM => 1 then", 1},
      {"If NBEAM = 01 then", 0},
      {"If NBEAM = -1 then", 1},
      {"IF NBEAM = 1 THEN", 0},
      {"  if NBEAM = 1 then", 0},
      {"If NBEAM = 2 or NMODE = 0 then", 0},
      {"If NBEAM = 2 OR NMODE = 1 then", 1},
      {"If NBEAM = 1 and NMODE = 1 then", 1},
      {"If NBEAM = 1 AND NMODE = 0 then", 0},
      {"If NBEAM = 2 and NOSUCH = 1 then", 1},
      {"If NBEAM = 1 or NOSUCH = 1 then", 0},
      {"If NBEAM = 1 and NMODE = 0 and NOSUCH = 5 then", 0},
      {"If NBEAM = 1 and NMODE = 0 thenx", 0},
      {"If NCYC@ = 1 or NBEAM = 1 then", 0},
      // The keyword is the first word: flag names may contain IF.
      {"If NDIF = 1 then", 0},
      {"IF NDIF = 2 THEN", 1},
      {"If NBEAM = 1 and NDIF = 1 then", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int iskip = -1;
    const Stop s = stop_of([&] { iskip = control::ifcond(c.line, flags); });
    ASSERT_EQ(s.head, "<no stop>");
    EXPECT_EQ(iskip, c.iskip);
  }
}

// After a first comparison the next word must be then, or, and in an accepted spelling, so "thenx"
// stops here although it passes after a second comparison. The last case is the counterpart of the
// short circuit: NBEAM = 2 is false, or needs the second part, and the unknown name is found.
TEST(Ifcond, MissingConnectiveOrUnknownFlagStops) {
  const auto flags = flags_of({"NBEAM = 1"});
  const struct {
    const char* line;
    std::string msg;
  } cases[] = {
      {"If NBEAM = 1 thenx", "'then', 'or', or 'and' is missing"},
      {"If NBEAM = 1 Then", "'then', 'or', or 'and' is missing"},
      {"If NBEAM = 1", "'then', 'or', or 'and' is missing"},
      {"If NBEAM = 1 nor NBEAM = 2 then", "'then', 'or', or 'and' is missing"},
      {"If NOSUCH = 1 then", "Invalid flagname: NOSUCH"},
      {"If NBEAM = 2 or NOSUCH = 1 then", "Invalid flagname: NOSUCH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(stop_of([&] { control::ifcond(c.line, flags); }).head, message(c.msg));
  }
}

// ---------------------------------------------------------------------------------
// Else conversion

TEST(Glabel, StarAndNumberInThreeColumns) {
  // The label always takes three columns, so "*1" carries a blank and "*10" does not. A number of
  // three digits would need a fourth column, and this sets the limit of 99 else chains in one
  // input.
  EXPECT_EQ(control::glabel(1), "*1 ");
  EXPECT_EQ(control::glabel(9), "*9 ");
  EXPECT_EQ(control::glabel(10), "*10");
  EXPECT_EQ(control::glabel(99), "*99");
  EXPECT_EQ(stop_of([] { control::glabel(100); }).head, message("Too many else's have appeared"));
}

// The line pass knows no else. Where a branch ends at an else or else if, elseconv puts "Go to *n"
// and "end if", so a branch that was taken jumps past the others, and an else if becomes an If of
// its own. The lines of a final else then stand outside any block, so its closing line is replaced
// by "*n". After a final else if the closing line is still needed and "*n" follows it.
TEST(Elseconv, ChainsBecomeIfBlocksJoinedByJumps) {
  const struct {
    const char* name;
    Lines in, out;
  } cases[] = {
      {"if / else if / else",
       {"If NA = 1 then", "b1", "else if NA = 2 then", "b2", "else", "b3", "end if"},
       {"If NA = 1 then", "b1", "Go to *1", "end if", "If NA = 2 then", "b2", "Go to *1", "end if", "b3", "*1"}},
      {"if / else",
       {"If NA = 1 then", "b1", "else", "b3", "end if"},
       {"If NA = 1 then", "b1", "Go to *1", "end if", "b3", "*1"}},
      {"if / else if",
       {"If NA = 1 then", "b1", "else if NA = 2 then", "b2", "end if"},
       {"If NA = 1 then", "b1", "Go to *1", "end if", "If NA = 2 then", "b2", "end if", "*1"}},
      {"plain block unchanged",
       {"If NA = 1 then", "b1", "end if"},
       {"If NA = 1 then", "b1", "end if"}},
      {"indented else if starts in column 1; text after else is lost",
       {"  If NA = 1 then", "    b1", "   else if NA = 2 then  ", "  else   # otherwise", "  end if # done"},
       {"  If NA = 1 then", "    b1", "Go to *1", "end if", "If NA = 2 then", "Go to *1", "end if", "*1"}},
      {"text after end if kept where the line is written",
       {"If NA = 1 then", "else if NA = 2 then", "end if # done"},
       {"If NA = 1 then", "Go to *1", "end if", "If NA = 2 then", "end if # done", "*1"}},
      {"other forms are not recognised here",
       {"IF NA = 1 THEN", "b1", "ENDIF", "elsewhere", "Else", "End if", "If no then here"},
       {"IF NA = 1 THEN", "b1", "ENDIF", "elsewhere", "Else", "End if", "If no then here"}},
      {"blank lines become one blank",
       {"", "   ", "x"},
       {"", "", "x"}},
      {"else after else and else if after else are accepted",
       {"If NA = 1 then", "else", "else if NA = 2 then", "else", "end if"},
       {"If NA = 1 then", "Go to *1", "end if", "Go to *1", "end if", "If NA = 2 then", "Go to *1", "end if", "*1"}},
      // Every closing the line pass reads closes the chain here too: the line is kept
      // where "end if" is, and the label follows.
      {"a block closed by ENDIF is closed for the next If",
       {"If NA = 1 then", "x", "ENDIF", "If NA = 2 then", "y", "endif"},
       {"If NA = 1 then", "x", "ENDIF", "If NA = 2 then", "y", "endif"}},
      {"an else chain closed by Endif",
       {"If NA = 1 then", "b1", "else", "b3", "Endif"},
       {"If NA = 1 then", "b1", "Go to *1", "end if", "b3", "*1"}},
      {"an else if chain closed by END IF",
       {"If NA = 1 then", "b1", "else if NA = 2 then", "b2", "  END IF # done"},
       {"If NA = 1 then", "b1", "Go to *1", "end if", "If NA = 2 then", "b2", "  END IF # done", "*1"}},
      {"end ifx counts as end if here",
       {"If NA = 1 then", "else", "end ifx"},
       {"If NA = 1 then", "Go to *1", "end if", "*1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lines are compared without the blanks at their ends; the leading ones still count. The
    // cases show that an inserted or rewritten line begins in column 1, while copied lines keep
    // their indentation.
    EXPECT_EQ(trimmed(control::elseconv(tm(), c.in)), c.out);
  }
}

// Jumps find their target by the text of the label, so two chains with the same label could send a
// jump to the wrong place. A number is used up only when a chain has an else: the second block has
// none, and the third block therefore gets *2.
TEST(Elseconv, SuccessiveChainsGetDistinctLabels) {
  const Lines in = {"If NA = 1 then", "a", "else", "b", "end if",          // chain 1: *1
                    "If NA = 2 then", "c", "end if",                       // no else: no label
                    "If NA = 3 then", "else if NA = 4 then", "end if",     // chain 2: *2
                    "If NA = 5 then", "else", "end if"};                   // chain 3: *3
  const Lines expected = {"If NA = 1 then", "a", "Go to *1", "end if", "b", "*1",
                          "If NA = 2 then", "c", "end if",
                          "If NA = 3 then", "Go to *2", "end if", "If NA = 4 then", "end if", "*2",
                          "If NA = 5 then", "Go to *3", "end if", "*3"};
  EXPECT_EQ(trimmed(control::elseconv(tm(), in)), expected);
}

TEST(Elseconv, LinesAreCutToEightyColumns) {
  // The first 80 characters are 70 x and ten digits, so a cut one column early or late would lose
  // the 9 or keep the r of the remark.
  const std::string full = std::string(70, 'x') + "0123456789" + "remark beyond column 80";
  const auto out = control::elseconv(tm(), {full, std::string(80, 'y')});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], full.substr(0, 80));
  EXPECT_EQ(out[1], std::string(80, 'y'));
}

TEST(Elseconv, PairingFaultsStopWithTheLineNumber) {
  const struct {
    Lines in;
    std::string head;
  } cases[] = {
      {{"x", "", "end if"},
       message("'end if' without a corresponding 'If' or 'else' at Line #   3 (line 3 of the control input : end if)")},
      {{"else"}, message("'else' without a corresponding 'If' or 'else if' at Line #   1 (line 1 of the control input : "
                         "else)")},
      {{"If NA = 1 then", "end if", "  else if NA = 2 then"},
       message("'else if' without a corresponding 'If' or 'else if' at Line #   3 (line 3 of the control input :   else "
               "if NA = 2 then)")},
      // An If line the else conversion takes for no block's start is named as the cause.
      {{"IF NA = 1 THEN", "else", "ENDIF"},
       message("'else' without a corresponding 'If' or 'else if' at Line #   2 (line 2 of the control input : else)" +
               std::string("; the line 1 of the control input , \"IF NA = 1 THEN\", opens no block here: \"else\", \"else if\" and "
               "\"end if\" belong only to a block opened by a line that begins with \"If \" and holds \"then\", written so"))},
      {{"x", "If NA = 1 THEN", "y", "end if"},
       message("'end if' without a corresponding 'If' or 'else' at Line #   4 (line 4 of the control input : end if)" +
               std::string("; the line 2 of the control input , \"If NA = 1 THEN\", opens no block here: \"else\", \"else if\" and "
               "\"end if\" belong only to a block opened by a line that begins with \"If \" and holds \"then\", written so"))},
      {{"if NA = 1 then", "else if NA = 2 then"},
       message("'else if' without a corresponding 'If' or 'else if' at Line #   2 (line 2 of the control input : else if "
               "NA = 2 then)" + std::string("; the line 1 of the control input , \"if NA = 1 then\", opens no block here: \"else\", \"else if\" and "
               "\"end if\" belong only to a block opened by a line that begins with \"If \" and holds \"then\", written so"))},
      // An If block closed in a spelling the line pass reads is no cause of a later stray end if.
      {{"IF NA = 1 THEN", "ENDIF", "end if"},
       message("'end if' without a corresponding 'If' or 'else' at Line #   3 (line 3 of the control input : end if)")},
      // A block closed in another spelling than "end if" is closed for an else after it.
      {{"If NA = 1 then", "endif", "else"},
       message("'else' without a corresponding 'If' or 'else if' at Line #   3 (line 3 of the control input : else)")},
      {{"If NA = 1 then", "If NA = 2 then", "endif"},
       message("Nesting of if blocks has been detected: If NA = 2 then (line 2 of the control input : If NA = 2 then); "
               "the line 1 of the control input , \"If NA = 1 then\", opened a block that no \"end if\" (nor \"END "
               "IF\", \"End if\", \"ENDIF\", \"Endif\", \"endif\") has closed: blocks do not nest")},
      // The open block is the last one opened, after blocks closed before it.
      {{"If NA = 1 then", "end if", "", "  If NA = 2 then", "else", "  If NA = 3 then  ", "end if"},
       message("Nesting of if blocks has been detected:   If NA = 3 then (line 6 of the control input :   If NA = 3 "
               "then); the line 4 of the control input , \"  If NA = 2 then\", opened a block that no \"end if\" "
               "(nor \"END IF\", \"End if\", \"ENDIF\", \"Endif\", \"endif\") has closed: blocks do not nest")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const Stop s = stop_of([&] { control::elseconv(tm(), c.in); });
    // The whole listing text is compared, so an added or missing explanation after the semicolon
    // fails the case as much as a wrong line number does.
    EXPECT_EQ(s.head, c.head);
    EXPECT_EQ(s.status, shared::kExitFailure);
  }
}

// A block without its "}" is named at its heading, before its readers would take the
// next block's lines for its own.
TEST(Preprocess, ABlockLeftOpenStopsNamingItsHeading) {
  const struct {
    Lines in;
    std::string head;
  } cases[] = {
      {{"Phases {", "  'A' 'A-62' 0 0 1 0  1 0 0  0  0 0 1", "NPRFN = 1", "Parameters {", "SHIFT 0.0 0", "}"},
       "the block \"Phases {\" opened at line 1 of the control input  is not closed before the block \"Parameters {\" "
       "at line 4"},
      {{"# remark", "Constraints {", "", "1 2"}, "the block \"Constraints {\" opened at line 2 of the control input  is "
                                                "not closed before the end of the file"},
      // The first NAME = value line after the heading is the record the block ran into.
      {{"Constraints {", "A(X)=A(Y)", "NCUT = 0  # none", "NEXC = 0"},
       "the block \"Constraints {\" opened at line 1 of the control input  is not closed before the end of the file, "
       "and runs into \"NCUT = 0  # none\" at line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const Stop s = stop_of([&] { control::preprocess(tm(), c.in); });
    // The cases hold only the part that differs; the opening words and the closing rule are common
    // to them. The differing part tells where the search ended: at the next heading, or at the end
    // of the file, with the first NAME = value line after the heading where there is one.
    EXPECT_EQ(s.head, message("Missing '}': " + c.head + "; a block ends with a line beginning with \"}\""));
    EXPECT_EQ(s.status, shared::kExitFailure);
  }
  // A block heading in a branch that a condition drops opens nothing.
  const Lines kept = {"NA = 1", "If NA = 2 then", "Data {", "end if", "Next {", "}"};
  // NA is 1, so the block on NA = 2 is dropped together with "Data {". If that heading counted as
  // open, "Next {" would be reported as following an unclosed block, and the input would stop.
  EXPECT_EQ(stop_of([&] { control::preprocess(tm(), kept); }).head, "<no stop>");
}

TEST(Elseconv, LineNumberFieldWidensOnlyWhenTheNumberDoesNotFit) {
  // Files may hold up to 100000 lines: a line number beyond four digits must still be
  // shown, not four asterisks.
  Lines in(12344, "x");
  in.emplace_back("end if");
  EXPECT_EQ(stop_of([&] { control::elseconv(tm(), in); }).head,
            message("'end if' without a corresponding 'If' or 'else' at Line #12345 (line 12345 of the control input : "
                    "end if)"));
  in.assign(998, "x");
  in.emplace_back("else");
  EXPECT_EQ(stop_of([&] { control::elseconv(tm(), in); }).head,
            message("'else' without a corresponding 'If' or 'else if' at Line # 999 (line 999 of the control input : "
                    "else)"));
}

// The same limit as in glabel, reached through whole chains. Each chain here has an else and ends
// with its label, so the last line written after 99 chains is "*99"; the hundredth chain asks for
// a label that does not fit.
TEST(Elseconv, NinetyNineChainsAtMost) {
  Lines in;
  for (int k = 0; k < 99; ++k) in.insert(in.end(), {"If NA = 1 then", "else", "end if"});
  const auto out = control::elseconv(tm(), in);
  EXPECT_EQ(shared::trimmed(out.back()), "*99");
  in.insert(in.end(), {"If NA = 1 then", "else", "end if"});
  EXPECT_EQ(stop_of([&] { control::elseconv(tm(), in); }).head, message("Too many else's have appeared"));
}

TEST(Elseconv, AFileLongerThanTheLineLimitStops) {
  Lines in(control::kMaxInsLines, "x");
  // An input exactly at the limit passes, and nothing is lost from it: plain lines are copied one
  // to one, so the output has as many lines as the input.
  EXPECT_EQ(control::elseconv(tm(), in).size(), static_cast<std::size_t>(control::kMaxInsLines));
  in.emplace_back("lost line");
  EXPECT_EQ(stop_of([&] { control::elseconv(tm(), in); }).head,
            message("Too many lines in *.ins: at most 100000 lines are read"));
}

// ---------------------------------------------------------------------------------
// The preprocessor

const Lines kExampleRecords = {"Demonstration of the preprocessor", "1", "2", "  1.0  2.0   ", "  3.0  4.0 ", "}",
                               "'Second line'"};

TEST(Preprocess, DemonstrationInputGivesItsSevenRecords) {
  const Lines in = read_lines(kData + "preproc_example.ins");
  // Stops the test here if the data file was not read, since read_lines gives an empty list in
  // that case and the comparisons below would fail without telling why.
  ASSERT_EQ(in.size(), 18u);
  const Lines pass1 = trimmed(control::elseconv(tm(), in));
  const Lines expected_pass1 = {"Demonstration of the preprocessor", "# radiation", "NBEAM = 1 : characteristic X-ray",
                                "If NBEAM = 1 then", "  NPRINT = 2", "Go to *1", "end if", "  NPRINT = 0", "*1",
                                "Data block {", "  1.0  2.0   # first row", "  3.0  4.0 }", "Go to *END",
                                "this line is passed over", "*END", "NCYC@ = 3", "If NCYC@ = 1 or NBEAM = 1 then",
                                "  TEXT1 = 'Second line'", "end if"};
  EXPECT_EQ(pass1, expected_pass1);
  // NBEAM = 1 writes "1" and makes the first block true, so NPRINT = 2 writes "2" and the jump to
  // *1 passes over NPRINT = 0. That jump is needed for more than the value: a second NPRINT
  // reaching regist would stop the job. The heading "Data block {" is dropped, the rows and "}"
  // are kept, and NCYC@ writes nothing. The last condition holds through its second part, NBEAM =
  // 1.
  EXPECT_EQ(control::preprocess(tm(), in), kExampleRecords);
}

// The records expected from the fluorapatite input. nlesq is the value that the chain on NMODE
// selects, and ncycl says whether the record "10" is present. Record 2, counted from 0, is the
// value of NMODE itself; it stands here as "0", and the caller must replace it for another mode.
Lines fluorapatite_records(const std::string& nlesq, bool ncycl) {
  Lines r = {"Fluorapatite, Ca5(PO4)3F  ", "1", "0", "1", "2", "0.5", "0.7998",
             "  'Ca' 'P' 'O' 'F'", "}",
             "  'Fluorapatite'  'A-176' 0 0 1 0  0 0 1  0  0 0 1", "}",
             "2", "1", nlesq,
             "SCALE  0.0012  1",
             "CELLQ  9.37 9.37 6.88 90.0 90.0 120.0 0.0  1100010",
             "Ca1/Ca 1.0 0.333333 0.666667 0.0011 0.5 11111",
             "O1/O   1.0 0.3272 0.4843 0.25 0.8",
             "       11110",
             "ENDPARA"};
  // Has to be added at this point: records are read by their order, and this one stands between
  // ENDPARA and the last two.
  if (ncycl) r.emplace_back("10");
  r.insert(r.end(), {"1", "0"});
  return r;
}

TEST(Preprocess, RealisticControlInputByHand) {
  const Lines in = read_lines(kData + "preproc_fluorapatite.ins");
  EXPECT_EQ(control::preprocess(tm(), in), fluorapatite_records("0", true));

  // The other branches of the chain on NMODE.
  const struct {
    // With the NMODE = 0 of the file the chain gives "0" and the record "10" is written. NMODE = 1
    // gives "2" and NMODE = 4 gives "1", both without that record, so the three runs take
    // different ways through the chain.
    const char* nmode;
    const char* nlesq;
  } modes[] = {{"1", "2"}, {"4", "1"}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.nmode);
    Lines changed = in;
    // Index 3 is the fourth line of the data file, where NMODE is set. The test depends on this
    // position, so a line added above it in the file needs a new index here.
    changed[3] = std::string("NMODE = ") + m.nmode;
    Lines expected = fluorapatite_records(m.nlesq, false);
    expected[2] = m.nmode;
    EXPECT_EQ(control::preprocess(tm(), changed), expected);
  }
}

// A control-input snippet and the records it gives.
struct Snippet {
  const char* name;
  // The records are compared exactly and not trimmed, so the blanks at their ends are part of what
  // a case expects.
  Lines in, out;
};

// Takes the table by reference so that its length is deduced and the loop can run over a local
// array. The function returns void because the ASSERT below needs that. ASSERT leaves only this
// function: after a case that stops, the remaining cases of the table are not run.
template <std::size_t N>
void expect_records(const Snippet (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines out;
    const Stop s = stop_of([&] { out = control::preprocess(tm(), c.in); });
    ASSERT_EQ(s.head, "<no stop>");
    EXPECT_EQ(out, c.out);
  }
}

TEST(Preprocess, LineRulesCaseTable) {
  // 59 letters and the "{" fill 60 columns, " text" brings the line to 65 and the last 35 letters
  // to 100. The brace is thus within column 80 while the line runs past it; only the first 80
  // characters become the record.
  const std::string long_ok = std::string(59, 'x') + "{" + " text" + std::string(35, 'y');  // to column 100
  // Exactly 80 characters, so that anything appended begins in column 81.
  const std::string to80 = "SCALE BKGD" + std::string(70, ' ');
  // The cut at column 80 falls after " b =", and the part beyond holds a "/" and a number. On a
  // later line this could be a fault or be kept for the reader; the first line is the title, where
  // any text may run on.
  const std::string long_title = std::string(76, 't') + " b = a/2, 1.5";
  // Several cases hold something that would stop the job if it were acted on, which proves that it
  // was passed over. "Go to *Z" in a false block has no label to go to, and the jump to *A passes
  // an ENDIF without its If and an If without then. Blanks at the end are cut from an ordinary
  // line but kept before a "#" remark, so "1.0  2.0   # first row" gives "1.0  2.0   ".
  const Snippet cases[] = {
      {"blank and comment lines", {"", "   ", "# c", "   # c", "x # c"}, {"x "}},
      {"a star followed by a blank is an ordinary line", {"* note  "}, {"* note"}},
      {"a label line no jump aims at is dropped", {"*A", "*LABEL remark", "y"}, {"y"}},
      {"block heading", {"Data {", "1.0", "}", "  Data {   ", "}"}, {"1.0", "}", "}"}},
      {"a brace followed by text is no heading", {"Data { 1.0"}, {"Data { 1.0"}},
      // Only a remark right after the "{" stops the job (FaultySnippetsStopWithTheirMessages).
      {"a brace, text and a remark", {"Data { 1.0 # r"}, {"Data { 1.0 "}},
      {"a heading's remark in a dropped block", {"NBEAM = 1", "If NBEAM = 2 then", "Data { # r", "end if"}, {"1"}},
      {"brace with text beyond column 80 is a heading", {"Data {" + std::string(80, ' ') + "x", "}"}, {"}"}},
      {"a } after text closes a block", {"Data {", "1.0 }", "Next {", "}"}, {"1.0 ", "}", "}"}},
      {"} in column 1 and indented", {"} rest", "   }"}, {"}", "}"}},
      {"text before }", {"  3.0 4.0 } ignored"}, {"  3.0 4.0 ", "}"}},
      {"assignment before }", {"NBEAM = 1 }"}, {"1", "}"}},
      {"trailing comment keeps its blanks", {"1.0  2.0   # first row"}, {"1.0  2.0   "}},
      {"assignment with trailing comment", {"XMIN = 10.5 # degrees"}, {"10.5"}},
      {"assignments with ! are dropped", {"TEXT = 'a!b'", "XMIN = 1.0 ! no", "NOT ! AN ASSIGNMENT"},
       {"NOT ! AN ASSIGNMENT"}},
      {"columns beyond 80 are lost", {"1.0 2.0" + std::string(73, ' ') + "remark"}, {"1.0 2.0"}},
      {"a { before column 80 with text to column 100", {long_ok}, {long_ok.substr(0, 80)}},
      {"a remark begun by # beyond column 80", {"title", to80 + "  # from the run of 3 May"}, {"title", "SCALE BKGD"}},
      {"words beyond column 80", {"title", to80 + " Mg site"}, {"title", "SCALE BKGD"}},
      {"only tabs beyond column 80", {"title", "1.0 2.0" + std::string(73, ' ') + "\t\t\t"},
       {"title", "1.0 2.0"}},
      // A tab is a blank: a line of tabs is blank, a tab parts words, keywords and names.
      {"tabs as blanks", {"title", "\t \t", "SCALE\t0.1\t1", "\tNBEAM\t=\t1\t# x", "If\tNBEAM = 2\tthen", "x",
                          "\tend if", "1.0\t2.0\t# r"},
       {"title", "SCALE 0.1 1", "1", "1.0 2.0 "}},
      {"a list ended by / before column 80", {"title", "SCALE /" + std::string(73, ' ') + " 3 cycles"},
       {"title", "SCALE /"}},
      {"a title runs on beyond column 80 with any text",
       {long_title, "x"}, {long_title.substr(0, 80), "x"}},
      {"a comment line that contains a jump still jumps", {"# Go to *A", "x", "*A", "y"}, {"y"}},
      {"a jump with a remark needs the same remark on the label",
       {"Go to *A   # skip", "x", "*A", "*A   # skip", "y"}, {"y"}},
      {"a jump from a keyword line of a false block closes the block",
       {"NBEAM = 1", "If NBEAM = 2 then", "x", "end if Go to *A", "y", "*A", "z"}, {"1", "z"}},
      {"jump over lines that would otherwise stop", {"Go to *A", "ENDIF", "If it rains", "*A", "y"}, {"y"}},
      {"true If block", {"NBEAM = 1", "If NBEAM = 1 then", "x", "end if", "y"}, {"1", "x", "y"}},
      {"false If block drops braces and jumps", {"NBEAM = 1", "If NBEAM = 2 then", "x", "}", "Go to *Z", "end if", "y"},
       {"1", "y"}},
      {"IF ... ENDIF forms", {"NBEAM = 1", "IF NBEAM = 2 THEN", "x", "ENDIF", "if NBEAM = 1 then", "z", "Endif"},
       {"1", "z"}},
      {"assignments in a dropped block are not recorded",
       {"NBEAM = 1", "If NBEAM = 2 then", "NX = 1", "end if", "NX = 2", "If NX = 2 then", "y", "end if"}, {"1", "2", "y"}},
      {"an If line with a remark is data", {"NBEAM = 1", "If NBEAM = 2 then # r", "x"}, {"1", "If NBEAM = 2 then ", "x"}},
      {"an If block left open drops the rest", {"NBEAM = 1", "IF NBEAM = 2 THEN", "x", "y"}, {"1"}},
      {"a taken branch jumps over the others",
       {"NBEAM = 1", "If NBEAM = 1 then", "a", "else if NBEAM = 1 then", "b", "else", "c", "end if", "d"}, {"1", "a", "d"}},
      {"no branch taken reaches else",
       {"NBEAM = 3", "If NBEAM = 1 then", "a", "else if NBEAM = 2 then", "b", "else", "c", "end if", "d"}, {"3", "c", "d"}},
      // ENDIF closes an else chain as "end if" does (an else after it is refused).
      {"an else chain closed by ENDIF",
       {"NBEAM = 2", "If NBEAM = 1 then", "x", "else", "y", "ENDIF", "If NBEAM = 2 then", "w", "endif", "z"},
       {"2", "y", "w", "z"}},
      {"NCYC@ is written nowhere but is a flag", {"NCYC@ = 3", "If NCYC@ = 3 then", "x", "end if"}, {"x"}},
      {"flag names containing IF", {"NDIF = 1", "If NDIF = 1 then", "x", "end if"}, {"1", "x"}},
  };
  expect_records(cases);
}

TEST(Preprocess, ParameterBlockCaseTable) {
  // A "}" is turned into ENDPARA once, and only after a space-group code and then a label line
  // have been seen. In the first case the "}" after 'P' 'A-1' stays as it is, SCALE opens the
  // parameter block, the next "}" becomes ENDPARA and the last one is plain again. A "}" in a
  // dropped block does not use up this change, so the next one written still becomes ENDPARA.
  const Snippet cases[] = {
      {"the first } after a label line is ENDPARA",
       {"'P' 'A-1'", "}", "SCALE 1.0", "}", "}"}, {"'P' 'A-1'", "}", "SCALE 1.0", "ENDPARA", "}"}},
      {"a label line before any space group opens nothing", {"SCALE 1.0", "}"}, {"SCALE 1.0", "}"}},
      {"a false block holding the closing brace drops it",
       {"NBEAM = 1", "'A-1'", "SCALE 1.0", "If NBEAM = 2 then", "}", "end if", "}"},
       {"1", "'A-1'", "SCALE 1.0", "ENDPARA"}},
      {"lines of a dropped block still pass the label rules",
       {"NBEAM = 1", "IF NBEAM = 2 THEN", "'A-1'", "ENDIF", "SCALE 1.0", "}"}, {"1", "SCALE 1.0", "ENDPARA"}},
      {"lines passed over by a jump do not", {"Go to *A", "'A-1'", "*A", "SCALE 1.0", "}"}, {"SCALE 1.0", "}"}},
      {"a keyword line with } and blanks after it",
       {"NBEAM = 1", "'A-1'", "SCALE 1.0", "If NBEAM = 1 then", "1.0", "end if }", "}"},
       {"1", "'A-1'", "SCALE 1.0", "1.0", "ENDPARA"}},
  };
  expect_records(cases);
}

TEST(Preprocess, FaultySnippetsStopWithTheirMessages) {
  // l150 has the greatest length allowed and l151 is one longer. The case below adds three blanks
  // to l151 and still expects 151 in the message, because blanks at the end are not counted.
  const std::string l150 = std::string(149, 'x') + "z";
  const std::string l151 = l150 + "w";
  const std::string brace100 = std::string(99, 'x') + "{";
  const std::string to80 = "SCALE BKGD" + std::string(70, ' ');
  // The tail is the text after column 80 without its leading blanks. With 78 blanks before "12345"
  // the digits 1 and 2 fill columns 79 and 80, and the message names "345". The line number is
  // fixed in the text, so the long line must be the second line of each case that uses this.
  const auto beyond = [](const std::string& tail) {
    return message("The line 2 of the control input  goes on beyond column 80, where only remarks stand, with \"" + tail +
                   "\": a value or \"/\" there is not read (continue the record on the next line, or begin a remark "
                   "with \"#\")");
  };
  const struct {
    const char* name;
    Lines in;
    std::string head;
  } cases[] = {
      {"a line over 150 characters", {"ok", l151 + "   "}, message("Too long line (line 2, 151 characters; the first 80 shown): " + l151.substr(0, 80))},
      {"a { beyond column 80", {brace100}, message("'{' in a comment line should be located in column 80 or less")},
      // Text beyond column 80 that a longer line would have given its record.
      // Decided by the line's own form (the rest is left to the reader, below).
      {"a value running across column 80", {"title", std::string(78, ' ') + "12345"}, beyond("345")},
      {"a remark running across column 80", {"title", "1 2" + std::string(74, ' ') + "from ICSD 1"},
       beyond("m ICSD 1")},
      {"a value beyond column 80 of a NAME = value line", {"title", "NCUT = 0" + std::string(73, ' ') + "1"},
       beyond("1")},
      {"a parameter line's codes running across column 80",
       {"'A-1'", "SCALE  0.001" + std::string(67, ' ') + "10"}, beyond("0")},
      {"a real value of an integer name a condition tests",
       {"title", "MUR = 0.5 : cylinder", "If MUR = 1 then", "end if"},
       message("An real value is input for an integer variable: 0.5 (line 2 of the control input : MUR = 0.5 : "
               "cylinder): a condition tests MUR, so MUR takes a whole number, without a point or an exponent (a "
               "name beginning with I to N holds an integer where one is read or tested; a real value is taken "
               "under any name where its record reads a real)")},
      {"If without then", {"If NMODE=1then"},
       message("'then' is missing after 'If' (line 1 of the control input : If NMODE=1then)")},
      {"nested IF", {"NBEAM = 1", "IF NBEAM = 2 THEN", "IF NBEAM = 1 THEN", "ENDIF"}, message("'If ..... then' nested")},
      {"an If line without then in a dropped block",
       {"NBEAM = 1", "IF NBEAM = 2 THEN", "If it rains", "ENDIF"},
       message("'then' is missing after 'If' (line 3 of the control input : If it rains)")},
      {"ENDIF alone", {"x", "ENDIF"}, message("'end if' without 'If ..... then'")},
      {"end if alone", {"x", "", "end if"},
       message("'end if' without a corresponding 'If' or 'else' at Line #   3 (line 3 of the control input : end if)")},
      {"end if of an If line with a remark",
       {"NBEAM = 1", "If NBEAM = 1 then # r", "x", "end if"}, message("'end if' without 'If ..... then'")},
      {"jump into the own If block", {"NBEAM = 1", "If NBEAM = 1 then", "Go to *A", "x", "*A", "y", "end if"},
       message("'end if' without 'If ..... then'")},
      {"} after text in the parameter block",
       {"'A-1'", "SCALE 1.0", "3.0 4.0 }"}, message("\"}\" should be placed at the top of a separate line")},
      {"assignment before } without a blank", {"NBEAM = 1}"},
       message("Invalid real or integer value, }, in: NBEAM = 1} (line 1 of the control input : NBEAM = 1}): a number holds digits, a sign, a point and an exponent only, and a remark after it follows a blank, \":\" or \"#\"")},
      {"80 capitals after a space group", {"'A-1'", std::string(80, 'A')}, message("A too long label appeared")},
      {"a second number on a NAME = value line of a record that reads several",
       {"title", "  EFFRAD = 1.0 7.0   ", "3.0"},
       message("The line 2 of the control input , \"  EFFRAD = 1.0 7.0\", gives 2 values where EFFRAD takes 1: a "
               "NAME = value line sets one value (a record's values go on one line without a name, or on one "
               "NAME = value line each)")},
      {"integer variable assigned twice", {"NPRINT = 1", "x", "NPRINT = 2  # again"},
       message("The same name of an integer variable has appeared again: NPRINT (line 3 of the control input : "
               "NPRINT = 2  # again): an integer variable is set only once (it is a condition flag); NPRINT was set "
               "first in line 1 of the control input : NPRINT = 1")},
      {"a name of 11 characters", {"title", "", "NBEAMNBEAMX = 1"},
       message("Too long variable name: NBEAMNBEAMX (line 3 of the control input : NBEAMNBEAMX = 1): a variable "
               "name holds at most 10 characters, NBEAMNBEAMX has 11")},
      // A remark after a block's "{" leaves the text before it as a line of the block.
      {"a remark after Phases {", {"title", "Phases {  # the phases", "'P' 'A-1'", "}"},
       message("The line 2 of the control input , \"Phases {  # the phases\", holds a remark after its \"{\": a "
               "block heading is a line whose \"{\" is followed by nothing but blanks, and the text before a \"#\" "
               "remark is read as a line of the block; put the remark on a line of its own")},
      {"a remark right after Parameters {", {"'P' 'A-1'", "  Parameters {# block", "SCALE 1.0 0", "}"},
       message("The line 2 of the control input , \"  Parameters {# block\", holds a remark after its \"{\": a "
               "block heading is a line whose \"{\" is followed by nothing but blanks, and the text before a \"#\" "
               "remark is read as a line of the block; put the remark on a line of its own")},
      {"condition on an unknown flag", {"If NOSUCH = 1 then", "end if"},
       message("Invalid flagname: NOSUCH (line 1 of the control input : If NOSUCH = 1 then)")},
      {"condition on a flag set later", {"If NBEAM = 1 then", "end if", "NBEAM = 1"},
       message("Invalid flagname: NBEAM (line 1 of the control input : If NBEAM = 1 then)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Stop s = stop_of([&] { control::preprocess(tm(), c.in); });
    EXPECT_EQ(s.head, c.head);
    // These stops end the job with the failure status, whatever their message, so a calling
    // program can tell them from a finished run.
    EXPECT_EQ(s.status, shared::kExitFailure);
  }
  // 150 characters (trailing blanks not counted) pass.
  EXPECT_EQ(control::preprocess(tm(), {l150 + "      "}), Lines{l150.substr(0, 80)});
}

// What stands beyond column 80 of a line that is no NAME = value line is kept with its
// record for the reader: a remark after a record complete within the 80 columns, a
// fault where the record goes on (shared::read_values; the parameter reader judges a
// label over all its lines). Nothing is kept where the line's own form shows the record
// ended.
TEST(Preprocess, TextBeyondColumn80IsKeptForTheReader) {
  const std::string to80 = "SCALE BKGD" + std::string(70, ' ');
  // The 15 characters of the parameter line and 66 blanks make 81, so the text added to it begins
  // in column 82 and no part of it falls within the 80 columns.
  const std::string params = "SCALE  0.001  1" + std::string(66, ' ');
  const struct {
    const char* name;
    Lines in;
    std::string beyond;  // what the last record keeps
  } cases[] = {
      {"a list's / beyond column 80", {"title", to80 + "   /"}, "/"},
      {"a value after blanks", {"title", to80 + "  0.5  # scale"}, "0.5  # scale"},
      {"a quoted text", {"title", to80 + " 'A-62'"}, "'A-62'"},
      {"a remark holding a number", {"title", to80 + " from ICSD 12345"}, "from ICSD 12345"},
      {"words that are no values", {"title", to80 + " Mg site"}, ""},
      {"a remark begun by #", {"title", to80 + " # 0.5"}, ""},
      {"after a / within the 80 columns", {"title", "SCALE /" + std::string(74, ' ') + "3 cycles"}, ""},
      {"after a NAME = value line's remark word", {"title", "NCUT = 0 none" + std::string(68, ' ') + "1"}, ""},
      {"after a NAME = value line's value, a word", {"title", "NCUT = 0" + std::string(73, ' ') + "from ICSD 1"}, ""},
      {"a parameter line ended by its codes", {"'A-1'", params + "from ICSD 12345"}, "from ICSD 12345"},
      {"a site line ended by its codes",
       {"'A-1'", "SCALE  0.001  1", "Mg/Mg  1.0 0.0 0.0 0.0 0.30  00000" + std::string(47, ' ') + "site occupancy 1/2"},
       "site occupancy 1/2"},
      {"a parameter line's codes", {"'A-1'", "SCALE  0.001" + std::string(70, ' ') + "1"}, "1"},
      {"a parameter line's values",
       {"'A-1'", "CELLQ  4.2 4.2 4.2" + std::string(64, ' ') + "90 90 90 0  0000000"}, "90 90 90 0  0000000"},
      {"a constraint line", {"title", "A(O,6)=A(O,5)" + std::string(70, ' ') + "from ICSD 12345"}, "from ICSD 12345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<shared::InsOrigin> origins;
    const Lines out = control::preprocess(tm(), c.in, origins);
    // The two lists run in parallel, one origin for each record. The long line is the last line in
    // each case, so the last origin is the one to look at.
    ASSERT_EQ(origins.size(), out.size());
    EXPECT_EQ(origins.back().beyond, c.beyond);
  }
}

// A jump looks only at the lines after it and needs a line with the same text, remark included:
// "*A" is no target for "Go to *A   # skip". In the last case the else has become "Go to *1", but
// the chain is never closed, so elseconv has not written "*1", and the taken branch finds no
// label.
TEST(Preprocess, LabelNotFoundPrintsItsLineAndStopsWithoutMessage) {
  const struct {
    Lines in;
    std::string label;
  } cases[] = {
      {{"Go to *END", "x"}, "*END"},
      {{"*A", "Go to *A"}, "*A"},  // jumps only go forward
      {{"Go to *A   # skip", "*A"}, "*A   # skip"},
      {{"NBEAM = 1", "If NBEAM = 1 then", "else", "x"}, "*1"},  // chain left open
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Stop s = stop_of([&] { control::preprocess(tm(), c.in); });
    // The label text runs from the "*" of "Go to *" (column 7 here) to column 80, and
    // no message line follows it.
    EXPECT_EQ(s.head, message("Label not found: " + shared::padded(c.label, 74)));
    EXPECT_EQ(s.status, shared::kExitFailure);
  }
}

TEST(Tink, FillsTheRecordFileAndRewindsIt) {
  // Reads the file, runs the preprocessor and leaves the records in the job's input file object,
  // rewound to the first one, since the readers that follow start from the top.
  control::tink(tm(), kData + "preproc_example.ins");
  auto& f = tm().ins();
  EXPECT_EQ(f.position(), 0u);
  EXPECT_EQ(f.records(), kExampleRecords);
  std::string rec;
  ASSERT_TRUE(f.next_record(rec));
  ASSERT_TRUE(f.next_record(rec));
  EXPECT_EQ(rec, "1");
  // Steps back by one record, so the next read gives "1" again. A reader that finds a record
  // belonging to the next one can put it back this way.
  f.backspace();
  ASSERT_TRUE(f.next_record(rec));
  EXPECT_EQ(rec, "1");

  // A second run replaces the records.
  control::tink(tm(), kData + "preproc_fluorapatite.ins");
  // The whole list is compared, so a record left over from the first input would be noticed.
  EXPECT_EQ(tm().ins().records(), fluorapatite_records("0", true));
}

TEST(Tink, MissingFileStopsNamingIt) {
  const std::string path = kData + "no_such_file.ins";
  EXPECT_EQ(stop_of([&] { control::tink(tm(), path); }).head, message("Cannot open the control input file: " + path));
}

}  // namespace

namespace {

// Every record knows the control-input line it came from, through comments, skipped
// If blocks and the lines the else conversion inserts, and an assignment's record
// carries its name.
TEST(PreprocessOrigins, EachRecordNamesItsLineAndAssignment) {
  const Lines in = {"Title  # a comment",
                    "# a comment line",
                    "NBEAM = 1 : X-rays",
                    "If NBEAM = 0 then",
                    "1.5 0 0",
                    "else",
                    "NTARG = 4",
                    "end if",
                    "",
                    "'Mg' 'O' /"};
  std::vector<shared::InsOrigin> origins;
  const Lines out = control::preprocess(tm(), in, origins);
  ASSERT_EQ(out.size(), origins.size());
  // Ends the test when the count is wrong, because the loop below uses the index of a record in
  // the table of four expected origins. The records are printed to show which one is extra or
  // missing.
  ASSERT_EQ(out.size(), 4U) << ::testing::PrintToString(out);
  const struct {
    int line;
    const char* name;
  } want[] = {{1, ""}, {3, "NBEAM"}, {7, "NTARG"}, {10, ""}};
  for (std::size_t r = 0; r < out.size(); ++r) {
    SCOPED_TRACE(out[r]);
    EXPECT_EQ(origins[r].line, want[r].line);
    // The origin keeps the input line as it was, remark included: the first record has lost "# a
    // comment", but its origin text still holds it. Line numbers count from 1 and the list from 0,
    // hence the subtraction.
    EXPECT_EQ(origins[r].text, in[static_cast<std::size_t>(want[r].line - 1)]);
    // Empty for a record that came from a plain line. For an assignment this is the name alone,
    // without the padding used in the flag table.
    EXPECT_EQ(origins[r].name, want[r].name);
  }
}

}  // namespace
