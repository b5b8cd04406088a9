/*
 * Exercises the two readers of reflection conditions. nstcnd takes one "class: condition" line and
 * stores a condition code in the caller's array at the slot of that class. typeref instead reads a
 * block from the job's control input, a type line and then condition lines up to "}", into the
 * record of the phase it is given, so its tests load the input with set_ins first. Refused input
 * is checked by the message that stop_message hands back, and reading on after a block shows where
 * typeref left the input.
 */
#include "crystal/refcond.hpp"

#include <gtest/gtest.h>

#include "shared/phases.hpp"
#include "shared/fortio/text.hpp"
#include "xtal_support.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using xtal_test::set_ins;
using xtal_test::stop_message;
using Icond = std::array<int, shared::kReflectionClasses + 1>;

TEST(Nstcnd, EveryConditionCanBeNamedBlankInsensitively) {
  // Every code of the table, with its blanks removed and with blanks between all
  // characters, including "h,k,l odd/even", whose table text holds a blank.
  for (int k = 1; k <= crystal::kConditionCodes; ++k) {
    const std::string text(crystal::kConditionText[static_cast<std::size_t>(k)]);
    std::string tight, spread;
    for (char c : text)
      if (c != ' ') {
        tight += c;
        spread += std::string(1, c) + " ";
      }
    for (const std::string& line : {"hkl:" + tight, " h k l : " + spread}) {
      SCOPED_TRACE(line);
      // A fresh array for each spelling, so a code left by the previous one cannot satisfy the
      // check.
      Icond icond{};
      crystal::nstcnd(line, icond);
      EXPECT_EQ(icond[7], k);
    }
  }
}

TEST(Nstcnd, ClassesAndReplacement) {
  Icond icond{};
  crystal::nstcnd("h 0 l :   h + l = 2 n", icond);
  crystal::nstcnd("hhh: l=3n", icond);
  crystal::nstcnd("0k0: k=2n", icond);
  crystal::nstcnd("0k0: k=4n", icond);  // the later line for a class stands
  // Four lines fill three slots, because both 0k0 lines write the same one.
  EXPECT_EQ(icond, (Icond{0, 0, 17, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 18}));
}

TEST(Nstcnd, BadLines) {
  // Messages show the condition blank-padded to 14 characters: the six of h+k=3n are followed by
  // eight blanks.
  const std::pair<const char*, const char*> cases[] = {
      {"H0L: h+l=2n", "Bad reflection type: H0L"},
      {"hk: h=2n", "Bad reflection type: hk "},
      {"hkll: h=2n", "Bad reflection type"},
      {"hkl h=2n", "Missing a colon in a non-standard symmetry condition"},
      {"hkl: h+k=3n", "Bad reflection condition: h+k=3n        "},
      {"hkl:", "Bad reflection condition:               "},
      {"hkl: h=2n,k=2n,l=2n", "Bad reflection condition: h=2n,k=2n,l=2n"},  // longer than any code
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    Icond icond{};
    // The init-capture is needed because C++17 lambdas cannot capture a structured binding
    // directly.
    EXPECT_EQ(stop_message([&, line = line] { crystal::nstcnd(line, icond); }), message);
  }
}

TEST(Typeref, ReadsTypeAndTerms) {
  set_ins({"   h0l  extra text", "2h+l=4n", "h=2n+1", "h=2n,k=2n", "h-k", "h=2n,", "}", "next"});
  crystal::typeref(tm(), 4);
  const auto& ph = tm().phases()[4];
  EXPECT_EQ(ph.RCTYPE, "h0l");
  EXPECT_EQ(ph.IRTYPE, 3);
  EXPECT_EQ(ph.NRCLIN, 5);
  using Term = std::array<int, 5>;
  // Indexed by line, then term; a term holds the factors of h, k and l, the divisor and the
  // remainder, so 2h+l=4n gives 2, 0, 1, 4, 0.
  EXPECT_EQ(ph.IREFCN[1][1], (Term{2, 0, 1, 4, 0}));
  EXPECT_EQ(ph.IREFCN[2][1], (Term{1, 0, 0, 2, 1}));
  EXPECT_EQ(ph.IREFCN[3][1], (Term{1, 0, 0, 2, 0}));
  EXPECT_EQ(ph.IREFCN[3][2], (Term{0, 1, 0, 2, 0}));
  EXPECT_EQ(ph.IREFCN[4][1], (Term{1, -1, 0, 0, 0}));
  EXPECT_EQ(ph.IREFCN[5][2], (Term{}));  // a trailing separator adds a term that always holds
  EXPECT_EQ((std::array<int, 8>{0, 1, 1, 2, 1, 2, 0, 0}), ph.NRCTRM);
  EXPECT_EQ(ph.RCLINE[4], shared::padded("h-k", 80));
  std::string next;
  // Gets "next" only if typeref consumed the closing brace and nothing after it.
  tm().ins().next_record(next);
  EXPECT_EQ(next, "next");
}

TEST(Typeref, BlockLengths) {
  set_ins({"hkl", "}", "after"});
  crystal::typeref(tm(), 1);
  EXPECT_EQ(tm().phases()[1].NRCLIN, 0);
  EXPECT_EQ(tm().phases()[1].IRTYPE, 1);

  std::vector<std::string> seven = {"hhl"};
  for (int i = 0; i < 7; ++i) seven.push_back("h+k+l=2n");
  seven.push_back("}");
  seven.push_back("after");
  set_ins(seven);
  crystal::typeref(tm(), 1);
  EXPECT_EQ(tm().phases()[1].NRCLIN, 7);
  std::string next;
  tm().ins().next_record(next);
  EXPECT_EQ(next, "after");

  // Index 0 is the type line and 1 to 7 the conditions, so this overwrites the closing brace.
  seven[8] = "h=2n";  // an eighth condition line
  set_ins(seven);
  EXPECT_EQ(stop_message([] { crystal::typeref(tm(), 1); }), "Too many reflection-condition lines (at most 7) for phase 1");
}

TEST(Typeref, BadInput) {
  // A blank does not part digits: "2n+1 0" is refused just as 12n is.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"HKL", "}"}, "Bad reflection type: HKL"},
      {{"", "}"}, "Bad reflection type:    "},
      // A number of two digits would count only by its last digit.
      {{"hkl", "h+k=12n", "}"}, "Numbers in a reflection condition must have one digit: h+k=12n"},
      {{"hkl", "h=2n+1 0", "}"}, "Numbers in a reflection condition must have one digit: h=2n+1 0"},
      {{"hkl", "h=2n"}, "The control input ended before the reflection conditions of phase 2 was read"},
  };
  for (const auto& [lines, message] : cases) {
    SCOPED_TRACE(message);
    set_ins(lines);
    // The phase passed here is the one named in the message about input that ended early.
    EXPECT_EQ(stop_message([] { crystal::typeref(tm(), 2); }), message);
  }
}

}  // namespace
