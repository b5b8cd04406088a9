// Linear constraints: the forms of one constraint with the table entry each gives or
// the message it stops with; the block reader's counting, order and ends; and the echo
// of a block in the listing against a golden excerpt.
#include <gtest/gtest.h>

#include "tests/support/read_file.hpp"
#include "shared/controls.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/constr.hpp"
#include "shared/insread.hpp"
#include "shared/constraints.hpp"
#include "tests/control/constr_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using constr_test::Fresh;

// Eleven parameters: X Y Z U V T with one each (1..6) and a site O1/O (7..11). Codes:
// 3 (Z), 5 (V) and 9 (O1,y) are constrained and take entries 1, 2 and 3.
void table_fixture() {
  // No global block and no phase: every parameter may take a constraint.
  tm().param_index() = {};
  tm().param_index().KPH1 = 1;
  tm().controls().NPHASE = 0;
  constr_test::set_labels({{"X", 1}, {"Y", 1}, {"Z", 1}, {"U", 1}, {"V", 1}, {"T", 1}, {"O1/O", 5}});
  constr_test::set_codes({1, 2, 4, 8}, shared::kRefined);
  constr_test::set_codes({3, 5, 9}, shared::kConstrained);
}

struct Term {
  int par;
  double coef;
};

struct Form {
  const char* text;
  int entry;  // 0: the constraint stops the job with `message`
  int target;
  double constant;
  std::vector<Term> terms;
  const char* message = "";
};

const std::vector<Form> kForms = {
    {"A(Z,1)=A(Y,1)", 1, 3, 0.0, {{2, 1.0}}},
    {"A(Z)=-A(Y)+0.5*A(X)", 1, 3, 0.0, {{2, -1.0}, {1, 0.5}}},
    {"A(Z)=0.25+A(Y)", 1, 3, 0.25, {{2, 1.0}}},
    {"A(Z)=A(Y)-1.5E-2", 1, 3, -0.015, {{2, 1.0}}},
    {"A(Z)=0.5", 1, 3, 0.5, {}},
    {"A(Z)=10*A(Y)", 1, 3, 0.0, {{2, 10.0}}},    // digits without a point: a whole number
    {"A(Z)=1.5E+2*A(Y)", 1, 3, 0.0, {{2, 150.0}}},  // the sign of an exponent separates nothing
    {"A(Z)=A(Y)+0.5-A(X)", 1, 3, 0.5, {{2, 1.0}, {1, -1.0}}},
    {"A(Z)=0.1+0.2", 1, 3, 0.2, {}},  // a constant written twice keeps the later value
    {"A(Z)=A(Y)-0.5", 1, 3, -0.5, {{2, 1.0}}},
    {"A(3)=A(2)+A(1)-A(4)", 1, 3, 0.0, {{2, 1.0}, {1, 1.0}, {4, -1.0}}},
    {"A(V)=2*A(Y)-3*A(X)+1", 2, 5, 1.0, {{2, 2.0}, {1, -3.0}}},
    {"A(O1,y)=0.5-A(O1,x)", 3, 9, 0.5, {{8, -1.0}}},
    {"A( O1 , y ) = 2 . 5 * A( O 1 , x )", 3, 9, 0.0, {{8, 2.5}}},  // blanks anywhere
    {"A(Z,1)A(Y,1)", 1, 3, 0.0, {{2, 1.0}}},  // the column after the left-hand side is the "="
    {"A(Z)=5", 1, 3, 5.0, {}},                // a one-character constant is kept
    {"A(Z)=A(T)", 1, 3, 0.0, {{6, 1.0}}},     // a term may be a fixed parameter
    {"A(Z)=A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)", 1, 3, 0.0,
     std::vector<Term>(10, Term{1, 1.0})},  // ten terms fill the table's entry
    // Refused.
    {"B(Z)=A(Y)", 0, 0, 0, {}, "Invalid linear constraint"},
    {"", 0, 0, 0, {}, "Invalid linear constraint"},
    {"A(Y)=A(X)", 0, 0, 0, {}, "Check the left hand side of the linear constraint: A(Y)"},
    {"A(O1,x)=A(X)", 0, 0, 0, {}, "Check the left hand side of the linear constraint: A(O1,x)"},
    {"A(Q)=A(X)", 0, 0, 0, {}, "Such a label has not been input: Q"},
    {"A(Z)=2A(Y)", 0, 0, 0, {}, "Bad parameter number: 2A(Y,1"},
    {"A(Z)=A(Y,-1)", 0, 0, 0, {}, "A label is followed by a bad number: Y,-1"},
    {"A(Z,1=A(Y,1", 0, 0, 0, {}, "Missing ')' in the linear constraint: A(Z,1=A(Y,1"},
    {"A(Z)=A(Y)+A(X", 0, 0, 0, {}, "Missing ')' in the linear constraint: A(Z)=A(Y)+A(X"},
    {"A(Z)=", 0, 0, 0, {}, "Check the right hand side of the linear constraint: A(Z)="},
    {"A(Z)", 0, 0, 0, {}, "Check the right hand side of the linear constraint: A(Z)"},
    {"A(Z)=A(Y)+", 0, 0, 0, {}, "Check the right hand side of the linear constraint: A(Z)=A(Y)+"},
    {"A(Z)=2*", 0, 0, 0, {}, "Check the right hand side of the linear constraint: A(Z)=2*"},
    {"A(Z)=2*5", 0, 0, 0, {}, "Check the right hand side of the linear constraint: A(Z)=2*5"},
    {"A(Z)=1/3*A(Y)", 0, 0, 0, {}, "Invalid number '1/3' in the linear constraint: A(Z)=1/3*A(Y)"},
    {"A(Z)=1.5e-2", 0, 0, 0, {}, "Invalid number '1.5e' in the linear constraint: A(Z)=1.5e-2"},
    {"A(Z)=*A(Y)", 0, 0, 0, {}, "Invalid number '' in the linear constraint: A(Z)=*A(Y)"},
    {"A(Z)=A(Y)Q", 0, 0, 0, {}, "Invalid number 'Q' in the linear constraint: A(Z)=A(Y)Q"},
    {"A(Z)=A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)", 0, 0, 0, {},
     "Too many terms in the linear constraint (at most 10): A(Z)=A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)"},
    {"A(Z)=A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+2*A(1)", 0, 0, 0, {},
     "Too many terms in the linear constraint (at most 10): A(Z)=A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+A(1)+2*A(1)"},
};

TEST(Lincon, FormsOfOneConstraint) {
  for (const auto& form : kForms) {
    SCOPED_TRACE(std::string("constraint '") + form.text + "'");
    Fresh f;
    table_fixture();
    const std::string message =
        constr_test::stops_with(f, [&] { control::lincon(tm(), form.text, tm().params(), tm().labels()); });
    if (form.entry == 0) {
      EXPECT_EQ(message, form.message);
      continue;
    }
    ASSERT_EQ(message, "");
    const auto& T = tm().linear_constraints();
    const auto k = static_cast<std::size_t>(form.entry);
    EXPECT_EQ(T.LCTGT[k], form.target);
    EXPECT_DOUBLE_EQ(T.LCCON[k], form.constant);
    ASSERT_EQ(T.LCNTRM[k], static_cast<int>(form.terms.size()));
    for (std::size_t j = 1; j <= form.terms.size(); ++j) {
      EXPECT_EQ(T.LCPAR[k][j], form.terms[j - 1].par) << "term " << j;
      EXPECT_DOUBLE_EQ(T.LCCOEF[k][j], form.terms[j - 1].coef) << "term " << j;
    }
    // No other entry is touched.
    for (std::size_t other = 1; other <= 3; ++other)
      if (other != k) {
        EXPECT_EQ(T.LCTGT[other], 0);
      }
  }
}

// ---- The block ----

constr_test::ReaderRun run_block(std::vector<std::string> records) {
  return constr_test::run_reader(table_fixture, std::move(records),
                                 [] { control::constr(tm(), tm().params(), tm().labels()); });
}

// Constraints written in any order, two on a line and a harmless trailing ";": each
// fills the entry of its left-hand side; the next section is read after the "}".
TEST(Constr, FillsTheEntriesOfTheLeftHandSides) {
  const auto r = run_block({"A(V)=A(X);A(Z)=2*A(Y);", "A(O1,y) = 0.5 - A(O1,x)", "}", "0 0 0"});
  ASSERT_EQ(r.message, "");
  EXPECT_EQ(shared::trimmed(r.next), "0 0 0");
  const auto& T = tm().linear_constraints();
  EXPECT_EQ(T.LCTGT[1], 3);
  EXPECT_DOUBLE_EQ(T.LCCOEF[1][1], 2.0);
  EXPECT_EQ(T.LCTGT[2], 5);
  EXPECT_EQ(T.LCPAR[2][1], 1);
  EXPECT_EQ(T.LCTGT[3], 9);
  EXPECT_DOUBLE_EQ(T.LCCON[3], 0.5);
  EXPECT_EQ(T.LCPAR[3][1], 8);
  EXPECT_DOUBLE_EQ(T.LCCOEF[3][1], -1.0);
}

using test_support::read_file;

// The heading and every line of the block as read, 80 columns after 13 blanks; the
// closing "}" is not echoed.
TEST(Constr, EchoMatchesTheGoldenListing) {
  const auto r = run_block({"A(Z)=A(Y,1)+0.5*A(X) ; A(V)=A(X)", "    A(O1,y)=0.5-A(O1,x)", "}"});
  ASSERT_EQ(r.message, "");
  EXPECT_EQ(r.listing, read_file(std::string(VORNIK_TEST_DIR) + "/control/data/constr_listing.txt"));
}

TEST(Constr, NothingToReadWithoutConstrainedParameters) {
  for (const auto& records : std::vector<std::vector<std::string>>{
           {"A(Z)=A(Y)", "  A(V)=A(X)", "}", "0 0 0"},  // a block left in the input is passed over
           {"0 0 0"},                                   // no block at all
       }) {
    Fresh f;
    table_fixture();
    constr_test::set_codes({3, 5, 9}, shared::kFixed);
    Fresh::input(records);
    control::constr(tm(), tm().params(), tm().labels());
    EXPECT_EQ(f.out.str(), "");
    std::string next;
    ASSERT_TRUE(shared::read_line_or_eof(tm(), next));
    EXPECT_EQ(shared::trimmed(next), "0 0 0");
  }
}

// The records here have no control-input lines behind them: the stops name the
// parameters and say which way the count is off (the lines are named end to end).
TEST(Constr, StopsOfTheBlock) {
  const std::string fewer =
      "The number of linear constraints is smaller than that expected from the ID values of parameters: the block "
      "gives ";
  const std::string no_end = "Missing '}' to indicate the end of linear constraints";
  const std::string many = "Too large number of linear constraints";
  const std::string taken = ", and 3 parameters have code 2 (parameters 3, 5 and 9); each constraint sets one "
                            "parameter of code 2: give the parameter it sets code 2, or remove ";
  const std::string ends = no_end + ": the control input ends within the block";
  const struct {
    std::vector<std::string> records;
    std::string message;
  } cases[] = {
      {{"A(Z)=A(Y)", "A(V)=A(X)", "}"},
       fewer + "2 constraints where 3 parameters have code 2 (parameters 3, 5 and 9); without one: parameter 9 "
               "(label O1/O); write a constraint for each, or give it code 0 or 1"},
      {{"A(V)=A(X)", "}"},
       fewer + "1 constraint where 3 parameters have code 2 (parameters 3, 5 and 9); without one: parameters 3 "
               "(label Z) and 9 (label O1/O); write a constraint for each, or give it code 0 or 1"},
      {{"}"},
       fewer + "0 constraints where 3 parameters have code 2 (parameters 3, 5 and 9); without one: parameters 3 "
               "(label Z), 5 (label V) and 9 (label O1/O); write a constraint for each, or give it code 0 or 1"},
      {{"A(Z)=A(Y);A(V)=A(X);A(O1,y)=A(X);A(T)=A(X)", "}"},
       many + ": the line holds more after the \";\" that ends constraint 3" + taken + "what follows the \";\""},
      // also when only blanks follow
      {{"A(Z)=A(Y);A(V)=A(X);A(O1,y)=A(X);", "}"},
       many + ": the line holds more after the \";\" that ends constraint 3" + taken + "what follows the \";\""},
      {{"A(Z)=A(Y)", "A(V)=A(X)", "A(O1,y)=A(X)", "A(T)=A(X)", "}"},
       no_end + ": the next line holds constraint 4" + taken + "the constraint"},
      // A block that runs on into the next section without its "}".
      {{"A(Z)=A(Y)", "A(V)=A(X)", "A(O1,y)=A(X)", "0 0 0"},
       no_end + ": the block gives 3 constraints, as 3 parameters have code 2 (parameters 3, 5 and 9), yet the "
                "line after it is not \"}\""},
      {{"A(Z)=A(Y)", "A(V)=A(X)"}, ends},                  // the input ends inside the block
      {{"A(Z)=A(Y)", "A(V)=A(X)", "A(O1,y)=A(X)"}, ends},  // and right after the last one
      {{"A(Z)=A(Y);;A(V)=A(X)", "}"}, "Invalid linear constraint"},  // an empty piece
      // A second constraint on one parameter would leave another without any.
      {{"A(Z)=A(Y)", "A(3)=A(X)", "A(O1,y)=A(X)", "}"},
       "Two linear constraints have the same left hand side: A(3)"},
      // Constraints applied one after the other from the values as they stand: none may
      // reach its own left-hand side, directly or through others.
      {{"A(Z)=0.5*A(Z)+0.1", "A(V)=A(X)", "A(O1,y)=A(X)", "}"},
       "A linear constraint refers to its own left-hand side: A(Z)=0.5*A(Z)+0.1"},
      {{"A(Z)=A(V)", "A(V)=A(Y)+A(O1,y)", "A(O1,y)=A(Z)", "}"},
       "Linear constraints refer to one another in a circle: A(Z)=A(V); A(V)=A(Y)+A(O1,y); A(O1,y)=A(Z)"},
      // A chain without a circle is taken.
      {{"A(Z)=A(V)", "A(V)=A(O1,y)", "A(O1,y)=A(X)", "}"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records.front());
    EXPECT_EQ(run_block(c.records).message, c.message);
  }
}

// Globals and scale factors are never evaluated from a constraint, so one given for them
// is refused rather than silently ignored.
TEST(Constr, GlobalParametersAndScaleFactorsTakeNoConstraint) {
  const std::string msg = "A linear constraint cannot be put on a global parameter or a scale factor: ";
  const auto with_layout = [] {
    table_fixture();
    auto& K = tm().param_index();
    K.KPH1 = 4;       // parameters 1 to 3 are global
    K.KSCALE = 0;
    K.KPHBEG[1] = 5;  // the scale factor of phase 1
    tm().controls().NPHASE = 1;
  };
  const auto run = [&](std::vector<std::string> records) {
    return constr_test::run_reader(with_layout, std::move(records),
                                   [] { control::constr(tm(), tm().params(), tm().labels()); }).message;
  };
  EXPECT_EQ(run({"A(Z)=A(Y)", "A(V)=A(X)", "A(O1,y)=A(X)", "}"}), msg + "A(Z)");
  EXPECT_EQ(run({"A(V)=A(X)", "}"}), msg + "A(V)");
}

// A ";" in column 80 ends the line's constraints there.
TEST(Constr, SeparatorInTheLastColumn) {
  std::string first = "A(Z)=A(Y)";
  first += std::string(79 - first.size(), ' ') + ";";
  const auto r = run_block({first, "A(V)=A(X) ; A(O1,y)=A(X)", "}", "next"});
  ASSERT_EQ(r.message, "");
  EXPECT_EQ(shared::trimmed(r.next), "next");
  EXPECT_EQ(tm().linear_constraints().LCTGT[3], 9);
}

}  // namespace
