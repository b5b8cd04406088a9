/*
 * Checks the machine constants, the self-check behind their warning line and the stops for a bad
 * index. I1MACH, R1MACH and D1MACH are asked by an index that starts at 1, and AMACH reaches the
 * same tables through a mode. The tables are shared by the whole process and count as unfilled
 * while amach_test_word() is 0, whereas the warning goes once to the listing of each job through
 * machine_note. Tests of first use therefore put the word back to 0 and create jobs of their own.
 */
#include "numlib/machine.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

struct MachineTest : ::testing::Test {
  std::ostringstream out;
  void SetUp() override { tm().set_listing(&out); }
  // The listing is detached because the stream goes away with the fixture.
  void TearDown() override { tm().set_listing(nullptr); }
};

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST_F(MachineTest, IntegerConstantsByIndexMatchTheIeeeTableAndNumericLimits) {
  using I = std::numeric_limits<std::int32_t>;
  using F = std::numeric_limits<float>;
  using D = std::numeric_limits<double>;
  // The literal table pins the numbers themselves, and the second one ties them to the types of
  // the compiler in use. The first six entries have no counterpart in numeric_limits and are
  // literals in both. The constants are indexed from 1 and the arrays from 0, hence i - 1.
  const int table[16] = {5, 6, 7, 6, 32, 4, 2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  const int limits[16] = {5, 6, 7, 6, 32, 4, I::radix, I::digits, I::max(), F::radix, F::digits,
                          F::min_exponent, F::max_exponent, D::digits, D::min_exponent,
                          D::max_exponent};
  for (int i = 1; i <= 16; ++i) {
    EXPECT_EQ(numlib::i1mach(i), table[i - 1]) << "I = " << i;
    EXPECT_EQ(numlib::i1mach(i), limits[i - 1]) << "I = " << i;
  }
}

TEST_F(MachineTest, SingleConstantsHaveTheirBitPatterns) {
  // Comparing bit patterns pins the last bit as well, which a rounded decimal literal or a
  // tolerance could hide.
  const std::uint32_t bits[5] = {0x00800000u, 0x7F7FFFFFu, 0x33800000u, 0x34000000u, 0x3E9A209Au};
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(numlib::r1mach(i)), bits[i - 1]) << "I = " << i;
  using F = std::numeric_limits<float>;
  EXPECT_EQ(numlib::r1mach(1), F::min());
  EXPECT_EQ(numlib::r1mach(2), F::max());
  // This is half the epsilon of the next line: float epsilon is 2^-23.
  EXPECT_EQ(numlib::r1mach(3), std::ldexp(1.0f, -24));
  EXPECT_EQ(numlib::r1mach(4), F::epsilon());
}

TEST_F(MachineTest, SingleLog10Of2IsOneUlpBelowTheCorrectlyRoundedValue) {
  // The stored constant ends in 9A and the next float up in 9B. The test fixes the lower one on
  // purpose, so replacing it by a correctly rounded log10(2) would fail here.
  const float r5 = numlib::r1mach(5);
  const float above = std::nextafter(r5, 1.0f);
  // The value above is the nearest binary32 to log10 2: no other float is closer.
  const long double exact = std::log10(2.0L);
  // Comparing with the neighbours on both sides is enough to show that the value above is the
  // nearest, since the distance only grows further out.
  EXPECT_LT(std::fabs(above - exact), std::fabs(r5 - exact));
  EXPECT_LT(std::fabs(above - exact), std::fabs(std::nextafter(above, 1.0f) - exact));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(above), 0x3E9A209Bu);
}

TEST_F(MachineTest, DoubleConstantsHaveTheirBitPatterns) {
  // The third constant is checked by its bits alone: its exponent field 0x3CA is 970, and 970 -
  // 1023 = -53, so it is 2^-53, half of the fourth.
  const std::uint64_t bits[5] = {0x0010000000000000ull, 0x7FEFFFFFFFFFFFFFull,
                                 0x3CA0000000000000ull, 0x3CB0000000000000ull,
                                 0x3FD34413509F79FFull};
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(numlib::d1mach(i)), bits[i - 1]) << "I = " << i;
  using D = std::numeric_limits<double>;
  EXPECT_EQ(numlib::d1mach(1), D::min());
  EXPECT_EQ(numlib::d1mach(2), D::max());
  EXPECT_EQ(numlib::d1mach(4), D::epsilon());
  EXPECT_EQ(numlib::d1mach(5), std::log10(2.0));
}

TEST_F(MachineTest, AmachWritesOnlyTheSelectedResultAndAnyOtherModeIsDouble) {
  // Mode 0 selects the integer result, 1 the float and any other value, even -1 or 99, the double.
  // The starting value -7 is none of the expected results, so an output that still holds it was
  // not touched.
  for (int mode : {0, 1, 2, 3, -1, 99}) {
    int ir = -7;
    float sr = -7.0f;
    double dr = -7.0;
    numlib::AMACH(mode, 4, ir, sr, dr);
    if (mode == 0) {
      EXPECT_EQ(ir, 6);
    } else {
      EXPECT_EQ(ir, -7) << "mode " << mode;
    }
    if (mode == 1) {
      EXPECT_EQ(sr, std::numeric_limits<float>::epsilon());
    } else {
      EXPECT_EQ(sr, -7.0f) << "mode " << mode;
    }
    if (mode != 0 && mode != 1) {
      EXPECT_EQ(dr, std::numeric_limits<double>::epsilon()) << "mode " << mode;
    } else {
      EXPECT_EQ(dr, -7.0) << "mode " << mode;
    }
  }
}

const char* const kWarning =
    "\n\n           AMACH has bad parameters for current environment (probably, no problem).\n";

TEST_F(MachineTest, FirstRequestOfAJobWritesTheWarningOnceAndLaterRequestsNothing) {
  // Zero makes the next request fill the tables again, even if an earlier test has already done
  // so.
  numlib::amach_test_word() = 0.0;  // as at the start of a run
  numlib::r1mach(4);
  EXPECT_EQ(out.str(), "");  // the constants alone write nothing
  EXPECT_NE(numlib::amach_test_word(), 0.0);
  // A job of its own is needed because the warning is counted per job, and tm() may have had its
  // line already.
  control::Job job;
  job.model().set_listing(&out);
  numlib::machine_note(job.model());
  EXPECT_EQ(out.str(), kWarning);
  // Further requests for constants and a second note must leave the single line as it is.
  numlib::i1mach(11);
  numlib::d1mach(3);
  numlib::machine_note(job.model());
  EXPECT_EQ(count(out.str(), "AMACH has bad parameters"), 1u);
  // A second job gets the line in its own listing, though the tables are filled.
  control::Job other;
  std::ostringstream other_out;
  other.model().set_listing(&other_out);
  numlib::machine_note(other.model());
  EXPECT_EQ(other_out.str(), kWarning);
  EXPECT_EQ(count(out.str(), "AMACH has bad parameters"), 1u);
}

// Threads of a parallel loop that make the first request together: the tables are
// filled once and the line written once.
TEST_F(MachineTest, FirstRequestsFromSeveralThreadsWriteTheWarningOnce) {
  // A race shows up only under some timings, so the start is repeated 20 times, each time with the
  // word at 0 and a new job that has not had its warning.
  for (int round = 0; round < 20; ++round) {
    out.str("");
    numlib::amach_test_word() = 0.0;
    // Each thread writes only its own element, so the vector needs no lock; it must not be resized
    // while they run.
    std::vector<double> eps(8, 0.0);
    std::vector<std::thread> threads;
    control::Job job;
    job.model().set_listing(&out);
    for (std::size_t k = 0; k < eps.size(); ++k)
      threads.emplace_back([&eps, &job, k] {
        numlib::machine_note(job.model());
        eps[k] = numlib::d1mach(4);
      });
    // The stream and the results may be read only after all threads have been joined.
    for (auto& t : threads) t.join();
    EXPECT_EQ(out.str(), kWarning);
    for (const double e : eps) EXPECT_EQ(e, std::numeric_limits<double>::epsilon());
  }
}

TEST_F(MachineTest, SelfCheckWarnsForHalfAnUlpAndIsQuietWhenTheSumsMove) {
  // 1 + 2^-53 rounds to 1 (ties to even) and so does (1 + 2^-53) + 2^-53: the warning.
  double word = 0.0;
  // amtest gets its word and its stream as arguments, so this test leaves the shared word and the
  // job's warning state alone.
  numlib::amtest(word, std::ldexp(1.0, -53), out);
  EXPECT_EQ(word, 1.0);
  EXPECT_EQ(out.str(), kWarning);
  // 1 + 0.52 ulp rounds up to 1 + ulp, which is more than 1.875 e above 1; adding e
  // again moves the sum to 1 + 2 ulp: no warning, the sum left in the word.
  out.str("");
  const double ulp = std::ldexp(1.0, -52);
  numlib::amtest(word, 0.52 * ulp, out);
  EXPECT_EQ(word, 1.0 + 2.0 * ulp);
  EXPECT_EQ(out.str(), "");
  // 1 + 2^-40 is exact: the difference is e itself, step 2 warns and leaves it.
  numlib::amtest(word, std::ldexp(1.0, -40), out);
  EXPECT_EQ(word, std::ldexp(1.0, -40));
  EXPECT_EQ(out.str(), kWarning);
}

TEST_F(MachineTest, IndexOutOfRangeWritesTheLineAndStopsWithTheMembersTextWithoutJobEndLines) {
  // One bad request, with the line it must write to the listing and the text of the stop that
  // follows it.
  struct Case {
    std::function<void()> call;
    const char* line;
    const char* stop;
  };
  // The indices lie just outside the ranges, 1 to 16 for I1MACH and 1 to 5 for the others, plus
  // one negative value. The index field of I1MACH is one column narrower than those of the other
  // two, so the blanks in the expected lines differ.
  const Case cases[] = {
      {[] { numlib::i1mach(0); }, " I1MACH.. Bad argument: I =           0\n", "I1MACH error"},
      {[] { numlib::i1mach(17); }, " I1MACH.. Bad argument: I =          17\n", "I1MACH error"},
      {[] { numlib::r1mach(6); }, " R1MACH.. Bad argument: I =            6\n", "R1MACH error"},
      {[] { numlib::r1mach(-5); }, " R1MACH.. Bad argument: I =           -5\n", "R1MACH error"},
      {[] { numlib::d1mach(0); }, " D1MACH.. Bad argument: I =            0\n", "D1MACH error"},
      {[] { numlib::d1mach(6); }, " D1MACH.. Bad argument: I =            6\n", "D1MACH error"},
  };
  for (const auto& c : cases) {
    out.str("");
    try {
      c.call();
      ADD_FAILURE() << "no stop for " << c.stop;
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      EXPECT_EQ(stop.status, 1);
    }
    // The line and the stop text only: not the job-end lines of the error stop.
    EXPECT_EQ(out.str(), std::string(c.line) + c.stop + "\n");
  }
}

}  // namespace
