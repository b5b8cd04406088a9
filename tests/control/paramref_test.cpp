// Parameter references: every form of reference against one label table, each with
// the parameter number it names or the exact message it stops with.
#include <gtest/gtest.h>

#include <string>

#include "control/paramref.hpp"
#include "tests/control/constr_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using constr_test::Fresh;

// Labels of 12, 1 and 10 parameters first, so that parameter numbers are counted over
// all labels; then a site label with "/", an empty name, a site of 6 parameters, a
// second label named O1 and a label of the full 25 characters.
void label_fixture() {
  constr_test::set_labels({
      {"GLOB", 12},                       // 1..12
      {"S", 1},                           // 13
      {"O1/O", 10},                       // 14..23
      {"Fe1/Fe3+", 5},                    // 24..28
      {"/X", 2},                          // 29..30, can never be named
      {"Cu", 6},                          // 31..36
      {"O1", 20},                         // 37..56
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", 10},  // 57..66
  });
}

struct ParamRefCase {
  const char* ref;
  int number;           // 0: the reference stops the job
  const char* message;  // the message it stops with
};

const ParamRefCase kCases[] = {
    // Plain numbers.
    {"12", 12, ""},
    {"0012", 12, ""},
    {"66", 66, ""},
    {"0", 0, "Parameter number out of range: 0"},
    {"67", 0, "Parameter number out of range: 67"},
    {"00012", 0, "Parameter number out of range: 00012"},  // more than four digits
    // LABEL,NUMBER: the second parameter of the third label is number 15.
    {"O1,2", 15, ""},
    {"GLOB,12", 12, ""},
    {"S,1", 13, ""},
    {"O1,0010", 23, ""},
    {"O1,12", 0, "Too large number in (LABEL,NUMBER): O1,12"},
    {"S,2", 0, "Too large number in (LABEL,NUMBER): S,2"},
    {"O1,0", 0, "Negative number in (LABEL,NUMBER): O1,0"},
    {"O1,-1", 0, "A label is followed by a bad number: O1,-1"},
    {"O1,2a", 0, "A label is followed by a bad number: O1,2a"},
    {"O1,00002", 0, "A label is followed by a bad number: O1,00002"},  // more than four digits
    // Bare labels mean the first parameter.
    {"S", 13, ""},
    {"O1", 14, ""},
    {"Fe1", 24, ""},
    {"O2", 0, "Such a label has not been input: O2"},
    {"o1", 0, "Such a label has not been input: o1"},
    // Site-parameter names.
    {"O1,g", 14, ""},
    {"O1,x", 15, ""},
    {"O1,y", 16, ""},
    {"O1,z", 17, ""},
    {"O1,beta11", 18, ""},
    {"O1,B11", 18, ""},
    {"O1,beta22", 19, ""},
    {"O1,B33", 20, ""},
    {"O1,beta12", 21, ""},
    {"O1,B13", 22, ""},
    {"O1,beta23", 23, ""},
    {"O1,B23", 23, ""},
    {"O1,X", 0, "A label is followed by a bad number: O1,X"},
    {"O1,B", 0, "A label is followed by a bad number: O1,B"},  // 10 parameters: B is beta11 here
    {"Fe1,B", 28, ""},                                          // 5 parameters
    {"Cu,B", 35, ""},                                           // 6 parameters
    {"Cu,beta22", 36, ""},
    {"Cu,B33", 0, "Too large number in (LABEL,NUMBER): Cu,B33"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXY,beta11", 61, ""},  // the longest valid reference
    // Malformed.
    {"O1,", 0, "Bad parameter number: O1,"},
    {"O1,2,3", 0, "Bad parameter number: O1,2,3"},
    {"A(O1,2", 0, "Bad parameter number: A(O1,2"},
    {"A(O1", 0, "Bad parameter number: A(O1,1"},  // quoted with the ",1" of a bare label
    {"O1,2)", 0, "Bad parameter number: O1,2)"},
    // The name of a label stops at "/"; a label with an empty name is never found.
    {"Fe1/Fe3+,2", 0, "Such a label has not been input: Fe1/Fe3+"},
    {",1", 0, "Such a label has not been input:"},  // (the message line ends in a blank)
    {"", 0, "A parameter reference is empty"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ,beta11", 0,
     "A parameter reference is longer than 32 characters: ABCDEFGHIJKLMNOPQRSTUVWXYZ,beta11"},
};

TEST(Numpar, CaseTable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("reference '") + c.ref + "'");
    Fresh f;
    label_fixture();
    int got = -1;
    const std::string message =
        constr_test::stops_with(f, [&] { got = control::numpar(tm().params().NPAR, c.ref, tm().labels()); });
    if (c.number > 0) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(got, c.number);
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

// Of two labels of one name the first decides, also where a later one would have
// enough parameters (the second O1 has 20).
TEST(Numpar, FirstLabelOfANameDecides) {
  Fresh f;
  label_fixture();
  tm().labels().PLABEL[3] = shared::padded("O1", shared::kLenLbl);  // no "/" either
  EXPECT_EQ(control::numpar(tm().params().NPAR, "O1,10", tm().labels()), 23);
  EXPECT_EQ(constr_test::stops_with(f, [] { control::numpar(tm().params().NPAR, "O1,15", tm().labels()); }),
            "Too large number in (LABEL,NUMBER): O1,15");
}

TEST(Numpar, NoLabelsAtAll) {
  Fresh f;
  constr_test::set_labels({});
  tm().params().NPAR = 5;
  EXPECT_EQ(control::numpar(5, "5", tm().labels()), 5);
  EXPECT_EQ(constr_test::stops_with(f, [] { control::numpar(5, "X,1", tm().labels()); }),
            "Such a label has not been input: X");
}

// The error stop writes the message after two empty lines, indented by 11 blanks.
TEST(Numpar, MessageLineInTheListing) {
  Fresh f;
  label_fixture();
  EXPECT_TRUE(Fresh::stops([] { control::numpar(tm().params().NPAR, "O1,", tm().labels()); }));
  EXPECT_NE(f.out.str().find(Fresh::message_line("Bad parameter number: O1,")), std::string::npos);
}

TEST(Lblsep, CommaPosition) {
  EXPECT_EQ(control::lblsep("0012").comma, 0);
  EXPECT_EQ(control::lblsep("0012").work, "0012");
  EXPECT_EQ(control::lblsep("O1,x").comma, 3);
  EXPECT_EQ(control::lblsep("O1").work, "O1,1");
  EXPECT_EQ(control::lblsep("O1").comma, 3);
  EXPECT_EQ(control::lblsep("1X").work, "1X,1");  // any non-digit makes a label
}

}  // namespace
