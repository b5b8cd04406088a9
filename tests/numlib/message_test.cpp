/*
 * Checks the message interpreter, in which a list of integer actions drives the output of texts,
 * numbers, vectors, matrices and tables. mess takes texts and integers, and smess takes reals as
 * well; in the texts, codes that begin with a dollar sign mark inserts and line ends. Parameters,
 * an open line and a suppressed message live in the message state of tm() and carry over from one
 * call to the next, so the fixture and several tests reset that state. The interpreter also writes
 * back into the action list, which matters to tests that read a parameter or continue a table.
 * Most tests compare the listing character by character, including the blank that leads each line.
 */
#include "numlib/message.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "shared/jobend.hpp"
#include "numlib/machine.hpp"
#include "shared/model.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using numlib::mess;
using numlib::smess;

// The 72 dollar signs alone; the leading blank and the newline are added where a line is compared.
const std::string kFrame(72, '$');

class Message : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ostringstream first_use;  // machine constants may report on first use
    tm().set_listing(&first_use);
    // The constants are requested while the listing is a throwaway stream. That stream ends with
    // this function, so the listing must be switched to the member before returning.
    numlib::r1mach(5);
    numlib::i1mach(11);
    // Brings parameters such as line length, levels and digits back to their defaults, on which
    // the expected texts depend.
    numlib::reset_message_state(tm());
    tm().set_listing(&out);
  }
  void TearDown() override {
    tm().set_listing(nullptr);
    numlib::reset_message_state(tm());
  }
  // Runs one list with a one-element text.
  void run(std::vector<int> acts, std::string_view text = "", std::vector<int> ivals = {}) {
    // The list came in by value, so what mess writes into it is lost here. Tests that need the
    // changed list call mess directly.
    const std::array<std::string_view, 1> txt = {text};
    mess(tm(), acts, txt, ivals);
  }
  // Reads parameter k through the interpreter: the action -k stores the value in the entry after
  // it. For k = 20 the list is {-20, 0, 51}, and the 0 is replaced by the parameter.
  int param(int k) {
    std::vector<int> acts = {-k, 0, 51};
    mess(tm(), acts, {}, {});
    return acts[1];
  }
  // Hands over the output so far and empties the stream, so each comparison covers only what was
  // written since the last one.
  std::string take() {
    std::string s = out.str();
    out.str("");
    return s;
  }
  std::ostringstream out;
};

// The text of the interpolation routine's messages, as it holds them.
const std::string kSilupText =
    "SILUP$BEstimated error = $F, Requested error = $F.$ENTAB = 1, no error estimate computed.$E"
    "XT(1) = XT(NTAB=$M) = $F ??$ELUP = 3, and XT(2) = 0.$EOrder of requested derivative, $M, is > "
    "bound of $M.$ELUP > 3, with unprepared common block.$ENDEG = $M is not in the allowed interval "
    "of [0, $M].$ENTAB = $M is not in the allowed interval of [1, $M].$EIOPT($M) = $M is not a valid "
    "option.$EIOPT(1:$M):$B";

TEST_F(Message, InvalidOptionMessageLineForLine) {
  // The text is handed over in two elements of 199 characters, so the length must be 398. The cut
  // falls inside a message, which must still read as one text.
  ASSERT_EQ(kSilupText.size(), 398u);
  const std::array<std::string_view, 2> txt = {std::string_view(kSilupText).substr(0, 199),
                                               std::string_view(kSilupText).substr(199)};
  // find counts from 0 and the list wants a position from 1, hence the 1 added.
  const int pos = static_cast<int>(kSilupText.find("IOPT($M)")) + 1;
  // 27 and 28 set the values for the first and second $M, here 5 and 9. 52 opens the message with
  // level 88, index 9 and the start of its text, each 53 writes text up to the next end mark, 57
  // writes the five integers and 51 ends the list.
  std::vector<int> acts = {27, 5, 28, 9, 52, 88, 9, pos, 26, 1, 53, 57, 5, 51};
  const std::vector<int> iopt = {0, 1, 3, 2, 9};
  const std::vector<double> r = {0.0, 0.0};
  // Any status other than -1 is taken as a stop.
  EXPECT_NE(test_support::stop_status(tm(), [&] { smess(tm(), acts, txt, iopt, r); }), -1);
  EXPECT_EQ(take(), "  \n"
                    " " + kFrame + "\n"
                    " SILUP reports error: Stop level = 8, Print level = 8, Error index = 9\n"
                    " IOPT(5) = 9 is not a valid option.\n"
                    " IOPT(1:5): 0 1 3 2 9\n"
                    " $$$$ Fatal error -- Program stopped. " + std::string(35, '$') + "\n"
                    "Stopped in MESS.\n");

  // At level 25 the same message ends with the plain frame and the run goes on.
  numlib::reset_message_state(tm());
  // The list is filled again because the call before may have changed its entries. Only the level
  // differs: 25 means stop level 2 and print level 5.
  acts = {27, 5, 28, 9, 52, 25, 9, pos, 26, 1, 53, 57, 5, 51};
  EXPECT_NO_THROW(smess(tm(), acts, txt, iopt, r));
  EXPECT_EQ(take(), "  \n"
                    " " + kFrame + "\n"
                    " SILUP reports error: Stop level = 2, Print level = 5, Error index = 9\n"
                    " IOPT(5) = 9 is not a valid option.\n"
                    " IOPT(1:5): 0 1 3 2 9\n"
                    " " + kFrame + "\n");
}

TEST_F(Message, LevelsDecidePrintSuppressAndStop) {
  // The two limits to set, the level and index of the message, and what must come of it; the
  // header is empty when nothing may be printed.
  struct Case {
    int stop_level, print_level, level, index;
    bool printed, stops;
    const char* header;
  };
  // The tens of a level are its stop level and the units its print level, and each must exceed its
  // limit to take effect. With limits 3 and 3, 25 prints (5 > 3), 23 stays silent and 41 stops (4
  // > 3). A stopping message is printed even when its print level is low, as for 41 and 90. With
  // limits 8 and 8, 88 does neither. A stop level of 0 gives the header without "error", and the
  // index is held within 0 to 999.
  const std::vector<Case> cases = {
      {3, 3, 25, 7, true, false, " NAME reports error: Stop level = 2, Print level = 5, Error index = 7"},
      {3, 3, 23, 7, false, false, ""},
      {3, 3, 41, 7, true, true, " NAME reports error: Stop level = 4, Print level = 1, Error index = 7"},
      {3, 3, 5, 7, true, false, " NAME: Print level = 5, Index = 7"},
      {8, 3, 90, 7, true, true, " NAME reports error: Stop level = 9, Print level = 0, Error index = 7"},
      {8, 8, 88, 7, false, false, ""},
      {3, 3, 5, 1500, true, false, " NAME: Print level = 5, Index = 999"},
      {3, 3, 5, -3, true, false, " NAME: Print level = 5, Index = 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    numlib::reset_message_state(tm());
    run({20, c.stop_level, 21, c.print_level, 51});
    take();
    bool stopped = false;
    try {
      run({52, c.level, c.index, 0, 51}, "NAME$BThe text.$E");
    } catch (const shared::JobStop& s) {
    (void)shared::finish_stop(tm(), s);
      stopped = true;
      EXPECT_EQ(s.status, 1);
      // Standard error gets the whole message as one line.
      EXPECT_EQ(s.reason, std::string(c.header).substr(1) + " The text. Stopped in MESS.");
    }
    EXPECT_EQ(stopped, c.stops);
    const std::string text = take();
    if (!c.printed) {
      EXPECT_EQ(text, "");
      continue;
    }
    // The opening is a line of two blanks, 3 characters with its newline, and the frame line of 1
    // + 72 + 1 = 74.
    EXPECT_EQ(text.substr(0, 3 + 74), "  \n " + kFrame + "\n");
    EXPECT_NE(text.find(std::string(c.header) + "\n The text.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Stopped in MESS.") != std::string::npos, c.stops);
  }
}

TEST_F(Message, HighestLevelIsRecordedEvenWhenSuppressed) {
  run({20, 8, 21, 8, 51});
  run({52, 25, 1, 0, 51}, "A$BX$E");
  run({52, 88, 7, 0, 51}, "A$BX$E");
  // The record is 1000 times the level plus the index: 88 * 1000 + 7 = 88007. Both messages were
  // silent under the limits of 8, yet they count.
  EXPECT_EQ(param(19), 88007);
}

TEST_F(Message, ParametersAreBroughtIntoRange) {
  // The list is read in pairs of parameter and value: 13 gets 20, 20 gets 12 and 32 gets 0. Each
  // value is out of range and is moved to the nearest bound, 39, 8 and 1.
  run({13, 20, 20, 12, 32, 0, 51});
  EXPECT_EQ(param(13), 39);
  EXPECT_EQ(param(20), 8);
  EXPECT_EQ(param(32), 1);
  EXPECT_EQ(param(10), 30);  // reading 10 assigns a scratch unit
  EXPECT_EQ(param(10), 30);
}

TEST_F(Message, NoFrameKeepsTheBlankLine) {
  // 11 with the value 0 turns the frame off; the line of two blanks before the message stays.
  run({11, 0, 52, 25, 1, 0, 51}, "NAME$BText.$E");
  EXPECT_EQ(take(), "  \n NAME reports error: Stop level = 2, Print level = 5, Error index = 1\n Text.\n");
  // Without the frame the fatal-error line goes as well, and only the stop text follows the
  // message.
  EXPECT_NE(test_support::stop_status(tm(), [&] { run({11, 0, 52, 88, 1, 0, 51}, "NAME$BText.$E"); }), -1);
  EXPECT_EQ(take(), "  \n NAME reports error: Stop level = 8, Print level = 8, Error index = 1\n Text.\nStopped in MESS.\n");
}

TEST_F(Message, UsageErrorsAbandonTheList) {
  for (int code : {54, 56, 40, 70}) {
    // The second 53 after the bad code must not run, and the text already taken by the first one
    // is not printed either.
    run({53, code, 53, 51}, "abc$B");
    EXPECT_EQ(take(), " Actions in MESS terminated due to error in usage of MESS.\n") << code;
    EXPECT_EQ(tm().message_state().MSTATE, 1);
  }
  // A real insert outside smess, and bad format specifications.
  for (const char* text : {"x = $F$E", "$(Q5)$E", "$(I3x)$E", "$(E12)$E"}) {
    run({53, 51}, text);
    EXPECT_EQ(take(), " Actions in MESS terminated due to error in usage of MESS.\n") << text;
  }
}

TEST_F(Message, SuppressedMessageIsPassedOverAcrossCalls) {
  // Level 23 has print level 3, which the default limit suppresses. The interpreter must still
  // step correctly over the vector and table actions, and the closing 50 pauses, so the message is
  // still open when the call returns.
  run({52, 23, 1, 0, 53, 57, 2, 55, 1, 1, 2, 600202, 50}, "NAME$BText$E", {1, 2});
  EXPECT_EQ(tm().message_state().MSTATE, 3);
  // The 50 here is the value for 13 and not a pause. Taking it for an action would leave the
  // message open past the 51, and the next text would be swallowed too.
  run({53, 13, 50, 51}, "More$E");
  EXPECT_EQ(take(), "");
  run({53, 51}, "Plain$E");
  EXPECT_EQ(take(), " Plain\n");
}

TEST_F(Message, PauseKeepsTheLineOpen) {
  // Nothing reaches the listing at the pause: the line is held in the state until a later call
  // ends it.
  run({53, 50}, "first part, $B");
  EXPECT_EQ(take(), "");
  run({53, 51}, "second part$E");
  EXPECT_EQ(take(), " first part, second part\n");
}

// One run of the interpreter: a name for the failure output, the list, the texts, the integers and
// the exact listing expected.
struct TextCase {
  const char* name;
  std::vector<int> acts;
  std::vector<std::string_view> txt;
  std::vector<int> ivals;
  std::string expected;
};

// Runs each list on a fresh message state and compares the listing.
void check(const std::vector<TextCase>& cases, std::ostringstream& out) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    numlib::reset_message_state(tm());
    out.str("");
    // The list is copied because the cases are const and mess may write into it.
    auto acts = c.acts;
    mess(tm(), acts, c.txt, c.ivals);
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST_F(Message, TextCodesAndLineBreaking) {
  // With a line length of 40, the 34 letters, a blank and 25 letters do not fit and break at the
  // blank. The solid text has no blank and is cut at the length of 39, which leaves 50 - 39 = 11
  // for the second line.
  const std::string a34(34, 'a'), b25(25, 'b'), c50(50, 'c');
  const std::string breakable = a34 + " " + b25 + "$E";
  const std::string solid = c50 + "$E";
  // Tab stops lie every 6 columns: after 7 characters the x follows column 12, and after 12,
  // already a stop, it moves on to follow column 18.
  const std::vector<TextCase> cases = {
      {"E ends and the next text goes on", {53, 53, 51}, {"abc$Edef"}, {}, " abc\n def\n"},
      {"E alone", {53, 51}, {"$E"}, {}, "  \n"},
      {"break at the last blank", {13, 40, 53, 51}, {breakable}, {}, " " + a34 + "\n " + b25 + "\n"},
      {"no blank", {13, 39, 53, 51}, {solid}, {}, " " + std::string(39, 'c') + "\n " + std::string(11, 'c') + "\n"},
      {"M inserts, counter reset by E", {27, 4, 28, 9, 53, 53, 51}, {"$M and $M$E$M$E"}, {}, " 4 and 9\n 4\n"},
      {"tab from 7", {53, 51}, {"abcdefg$Tx$E"}, {}, " abcdefg     x\n"},
      {"tab from 12", {53, 51}, {"abcdefghijkl$Tx$E"}, {}, " abcdefghijkl      x\n"},
      {"I", {53, 51}, {"[$I]$E"}, {-12}, " [-12]\n"},
      {"J default width", {53, 51}, {"[$J]$E"}, {12}, " [    12]\n"},
      {"format then J", {53, 51}, {"[$(I3)$J]$E"}, {5}, " [  5]\n"},
      {"format inserts at once", {53, 51}, {"[$(I3)x]$E"}, {7}, " [  7x]\n"},
      {"dollar at the end of an element", {53, 53, 51}, {"ab$", "Ecd", "$E "}, {}, " ab\n cd\n"},
      {"literal characters", {53, 51}, {"a$$b$Qc$E"}, {}, " a$bQc\n"},
      {"N drops trailing blanks", {53, 51}, {"one   $Ntwo$E"}, {}, " one\n two\n"},
      {"R repeats the text", {27, 3, 53, 53, 51}, {"<$M>$R"}, {}, " <3><3>\n"},
      {"text runs on across elements", {53, 51}, {"abc", "def", "g$E"}, {}, " abcdefg\n"},
  };
  check(cases, out);
}

TEST_F(Message, IntegerVectors) {
  std::vector<int> forty;
  for (int i = 1; i <= 40; ++i) forty.push_back(i);
  // Each value takes 3 columns, the two digits of 40 and a blank. The heading of 13 characters and
  // 22 values fill 13 + 66 = 79, the line length set by 13, so 23 starts a new line led by its own
  // index range.
  std::string first = " IOPT(1:40): ", second = " 23-40:";
  for (int i = 1; i <= 22; ++i) first += (i < 10 ? "  " : " ") + std::to_string(i);
  for (int i = 23; i <= 40; ++i) second += " " + std::to_string(i);
  // The field is as wide as the longest value, sign included, plus one blank; when all values are
  // 0 it is one column, so the zeros run together. A negative count gives the last index instead
  // of a number of values: with the data pointer at 3, -5 prints the elements 3 to 5. A vector
  // printed without text in front is led by its index range.
  const std::vector<TextCase> cases = {
      {"three values after the text", {13, 79, 27, 3, 53, 57, 3, 51}, {"IOPT(1:$M):$B"}, {1, 0, 2}, " IOPT(1:3): 1 0 2\n"},
      {"forty values", {13, 79, 27, 40, 53, 57, 40, 51}, {"IOPT(1:$M):$B"}, forty, first + "\n" + second + "\n"},
      {"none", {53, 57, 0, 51}, {"abc$B"}, {1, 2}, " abc\n"},
      {"own indices", {24, 3, 57, -5, 51}, {""}, {10, 20, 30, 40, 50}, " 3-5: 30 40 50\n"},
      {"zeros", {57, 3, 51}, {""}, {0, 0, 0}, " 1-3:000\n"},
      {"negative", {57, 2, 51}, {""}, {-5, 3}, " 1-2: -5  3\n"},
      {"too little room behind the text", {13, 40, 53, 57, 10, 51}, {"12345678901234567890123456789012345$B"},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, " 12345678901234567890123456789012345\n  1-10:  1  2  3  4  5  6  7  8  9 10\n"},
      {"fixed width too small", {53, 59, 1, 51}, {"$(I2)$B"}, {123}, " 1-1:**\n"},
  };
  check(cases, out);
  // An empty vector leaves the data pointer where it was.
  std::vector<int> acts = {24, 2, 57, 0, -24, 0, 51};
  mess(tm(), acts, {}, std::vector<int>{1, 2});
  // The -24 in the list stored the data pointer here; it is still the 2 set at the start.
  EXPECT_EQ(acts[5], 2);
}

TEST_F(Message, ArrayCountsBeyondTheDataAreUsageErrors) {
  // Counts and dimensions at the ends of the integer range, each reaching past the four
  // values given: no arithmetic overflow, no read past the data, and the usage-error
  // line in place of the array (nothing of it printed).
  const int big = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
  // Positive values count elements and negative ones name a last index, so both signs are tried,
  // for vectors and for either dimension of a matrix.
  const std::vector<std::vector<int>> lists = {
      {24, 3, 57, big, 51},          {57, least, 51},           {24, 2, 59, -big, 51},
      {58, big, 2, 2, 0, 0, 51},     {58, 2, least, 2, 0, 0, 51}, {60, 1, 2, least + 1, 0, 0, 51},
      {58, big, -200002, -300001, 0, 0, 51}};
  for (const auto& list : lists) {
    numlib::reset_message_state(tm());
    out.str("");
    // Without a copy mess could write into the case, whose entries are shown when a check fails.
    auto acts = list;
    mess(tm(), acts, {}, std::vector<int>{1, 2, 3, 4});
    EXPECT_EQ(out.str(), " Actions in MESS terminated due to error in usage of MESS.\n") << list[0] << " " << list[1];
  }
}

TEST_F(Message, RealFormatChoice) {
  // Digits wanted, the value, and the format text and field width that must be chosen for it.
  struct Case {
    int digits;
    double v;
    const char* text;
    int width;
  };
  // With 8 digits, 12.3 needs two before the point and six after: 2 + 1 + 6 = 9 columns. A minus
  // sign adds a column, and 0.05 takes 9 decimals because its first zero after the point is no
  // significant digit, with no zero before the point. 123.4 and 0.001 go to the exponent form,
  // whose exponent gets only the digits it needs, two for 1e-30. A negative setting counts
  // decimals instead: -3 gives 12.3 three of them.
  const std::vector<Case> cases = {
      {8, 12.3, "(0P99F 9. 6)", 9},    {8, 123.4, "(1P99E12. 7E1)", 12}, {8, 0.05, "(0P99F10. 9)", 10},
      {8, 0.001, "(1P99E12. 7E1)", 12}, {8, -2.5, "(0P99F10. 7)", 10},   {8, 0.0, "(0P99F 9. 8)", 9},
      {-3, 12.3, "(0P99F 6. 3)", 6},    {-3, 1234.5, "(1P99E 8. 3E1)", 8}, {8, 1e-30, "(1P99E13. 7E2)", 13},
  };
  for (const auto& c : cases) {
    tm().message_state().MPAR[22] = c.digits;
    const auto f = numlib::smess_format(tm(), c.v, std::abs(c.v), 1, false);
    EXPECT_EQ(f.text, c.text) << c.v;
    EXPECT_EQ(f.width, c.width) << c.v;
  }
}

TEST_F(Message, RealInsertsAndVectors) {
  std::vector<int> acts = {53, 51};
  const std::array<std::string_view, 1> txt = {"Estimated error = $F, Requested error = $F.$E"};
  smess(tm(), acts, txt, {}, std::vector<double>{0.0123, 0.001});
  EXPECT_EQ(take(), " Estimated error = .012300000, Requested error = 1.0000000E-3.\n");

  // An array field is two columns wider than a single value's (F9.8 for 0.5 alone, no
  // room for the leading zero), three when every value is below 1 in magnitude.
  acts = {53, 61, 3, 51};
  const std::array<std::string_view, 1> one = {"$F$B"};
  // The first 0.5 goes to the $F in the text; action 61 then takes the remaining three as a vector
  // that continues the same line.
  smess(tm(), acts, one, {}, std::vector<double>{0.5, 0.5, 0.25, 0.125});
  EXPECT_EQ(take(), " .50000000 0.50000000 0.25000000 0.12500000\n");
  acts = {61, 2, 51};
  smess(tm(), acts, one, {}, std::vector<double>{12.5, 3.25});
  EXPECT_EQ(take(), " 1-2: 12.500000  3.250000\n");  // F10.6: one wider than F9.6 alone

  // A fixed format set by "$(" serves "$G".
  acts = {53, 51};
  const std::array<std::string_view, 1> g = {"[$(E10.3)$G|$(F6.2)x]$E"};
  smess(tm(), acts, g, {}, std::vector<double>{1234.7, 2.5});
  EXPECT_EQ(take(), " [ 1.235E+03|  2.50x]\n");
}

TEST_F(Message, DigitsSetByAListLastForLaterCalls) {
  const std::array<std::string_view, 1> txt = {"$F$E"};
  // Action 12 sets the digits to 3, so 12.3456 prints as 12.3. The second list does not set them,
  // and the same result shows that the parameter stays in the message state.
  std::vector<int> acts = {12, 3, 53, 51};
  smess(tm(), acts, txt, {}, std::vector<double>{12.3456});
  acts = {53, 51};
  smess(tm(), acts, txt, {}, std::vector<double>{12.3456});
  EXPECT_EQ(take(), " 12.3\n 12.3\n");
}

TEST_F(Message, UnitsAndPauses) {
  // A file left by an earlier run must not be mistaken for the output of this one.
  std::remove("MESSF_07.tmp");
  // A negative unit writes to the listing and to the scratch file of that number as well; the 0 in
  // the next call ends this.
  run({15, -7, 53, 51}, "both$E");
  run({15, 0, 51});
  EXPECT_EQ(take(), " both\n");
  // The file is complete for reading only once its stream is closed, so this must come before the
  // ifstream.
  tm().message_state().units.clear();  // closes the file
  std::ifstream f("MESSF_07.tmp");
  std::string line;
  ASSERT_TRUE(std::getline(f, line));
  // The file holds the text without the blank that leads each line on the listing.
  EXPECT_EQ(line, "both");
  f.close();
  std::remove("MESSF_07.tmp");

  numlib::reset_message_state(tm());
  std::istringstream answers("\n\n\n");
  tm().message_state().input = &answers;
  // With 17 set to 2, the output waits after every second line. Five lines give two waits, after 2
  // and after 4, so the three prepared newlines suffice.
  run({17, 2, 53, 51}, "1$N2$N3$N4$N5$E");
  EXPECT_EQ(take(), " 1\n 2\n Type \"Enter\" to continue\n 3\n 4\n Type \"Enter\" to continue\n 5\n");
}

TEST_F(Message, SmallRoutines) {
  auto& s = tm().message_state();
  // -45 needs 3 columns with its sign, hence the width in I03, and the routine leaves the absolute
  // value behind.
  s.ivalue = -45;
  numlib::mesifmt(tm());
  EXPECT_EQ(s.ifmt, "(99I03)");
  EXPECT_EQ(s.ivalue, 45);
  s.ivalue = 0;
  numlib::mesifmt(tm());
  EXPECT_EQ(s.ifmt, "(99I01)");

  // The width is that of the longest value plus a separating blank: 12 gives 2 + 1 and -5 gives 1
  // + 1 + 1. Zeros alone get a width of 1 with no blank.
  const std::vector<std::pair<std::vector<int>, int>> widths = {{{3, 0, 12}, 3}, {{-5, 3}, 3}, {{0, 0}, 1}};
  for (const auto& [v, w] : widths) {
    s.first = 1;
    s.last = static_cast<int>(v.size());
    s.ncols = 1;
    s.fixed_width = false;
    EXPECT_EQ(numlib::mesrfmt(tm(), v), w);
  }

  // A unit counts as taken as soon as the map has an entry for it, even a null one. The search
  // goes down from 30, so with 30 and 29 taken it gives 28.
  s.units[30] = nullptr;
  s.units[29] = nullptr;
  EXPECT_EQ(numlib::messgs(tm()), 28);
  // The null entries are dropped here, so nothing later can try to write through them.
  s.units.clear();
}

TEST_F(Message, MatricesAndTables) {
  // Integer matrix 2 x 3 stored with leading dimension 2, default labels.
  std::vector<int> acts = {58, 2, 2, 3, 0, 0, 51};
  // The values are stored by columns: 1 and 2 form the first column, so row 1 prints 1, 3, 5.
  run(acts, "", {1, 2, 3, 4, 5, -6});
  EXPECT_EQ(take(), "        Col1 Col2 Col3\n Row 1     1    3    5\n Row 2     2    4   -6\n");

  // Table rows: heading pieces, row number, integer, text columns; the counter in the
  // list moves on and goes back to 1 after the last row.
  acts = {55, 1, 2, 2, 600000 + 300 + 1, 600000 + 200 + 1, 51};
  const std::array<std::string_view, 1> heads = {"No$HValue$E"};
  // The same list must be passed for every row, because mess keeps the current row number in it;
  // the copying helper run would lose it.
  mess(tm(), acts, heads, std::vector<int>{42});
  EXPECT_EQ(acts[1], 2);
  mess(tm(), acts, heads, std::vector<int>{-7});
  EXPECT_EQ(acts[1], 1);
  EXPECT_EQ(take(), "     No Value\n      1    42\n      2    -7\n");

  // A table wider than the line: the first column group row by row, the others from
  // the scratch unit after the last row, each line led by the row number.
  run({13, 39, 51});
  acts = {55, 1, 2, 3, 2000000 + 200 + 3, 51};
  const std::array<std::string_view, 1> abc = {"A$HB$HC$E"};
  mess(tm(), acts, abc, std::vector<int>{1, 2, 3});
  mess(tm(), acts, abc, std::vector<int>{4, 5, 6});
  // Right-justifies a text in a column of 20 characters. The text must not be longer, or the
  // unsigned subtraction would wrap around.
  auto r20 = [](const char* v) { return std::string(20 - std::string(v).size(), ' ') + v; };
  EXPECT_EQ(take(), " " + r20("A") + "\n " + r20("1") + "\n " + r20("4") + "\n     " + r20("B") + "\n    1" +
                        r20("2") + "\n    2" + r20("5") + "\n     " + r20("C") + "\n    1" + r20("3") +
                        "\n    2" + r20("6") + "\n");
  EXPECT_EQ(tm().message_state().MPAR[28], 2);
  EXPECT_EQ(tm().message_state().MPAR[29], 3);
  run({13, 128, 51});

  // A heading wider than its column stops the program.
  acts = {55, 1, 1, 1, 200000 + 200 + 1, 51};
  const std::array<std::string_view, 1> wide = {"Heading$E"};
  // The seven letters of the heading do not fit its column. The stop comes whatever the levels
  // are, since no message was opened.
  EXPECT_NE(test_support::stop_status(tm(), [&] { mess(tm(), acts, wide, std::vector<int>{1}); }), -1);
  EXPECT_EQ(take(), "Stopped in MESS -- Column width too small in a heading.\n");
}

}  // namespace
