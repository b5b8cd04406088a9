/*
 * Checks the exact text that the error package writes to the listing and the levels at which a
 * report stops the job. The tests work on the model tm(), whose listing the fixture redirects into
 * a string stream. A report ended with '.' is complete at once, while one ended with ',' stays
 * open for value lines until a later call passes '.'. The closing frame, and a stop if the level
 * asks for one, come only with that last call.
 */
#include "numlib/errpkg.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "tests/numlib/error_box.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

struct ErrpkgTest : ::testing::Test {
  std::ostringstream out;
  void SetUp() override {
    tm().set_listing(&out);
    // The level offset is kept in the model, so it is set to 0 before and after a test; otherwise
    // an offset left by one test could shift the levels of the next.
    numlib::ersetdl(tm(), 0);
  }
  void TearDown() override {
    numlib::ersetdl(tm(), 0);
    // The stream is a member of the fixture, so the listing must let go of it before the fixture
    // is destroyed.
    tm().set_listing(nullptr);
  }
};

using numlib_test::kClose;
using numlib_test::kOpen;

TEST_F(ErrpkgTest, RealReportIsFramedWithItsValueLine) {
  numlib::ermreal(tm(), "SGAMMA", 1, 0, "POLE AT 0 AND NEG INTEGERS", "X", -2.0, '.');
  EXPECT_EQ(out.str(), kOpen +
                           " SUBPROGRAM SGAMMA REPORTS ERROR NO.    1\n"
                           " POLE AT 0 AND NEG INTEGERS\n"
                           "   X =    -2.000000    \n" +
                           kClose);
}

TEST_F(ErrpkgTest, OpenReportTakesValueLinesAndClosesOnceAfterTheLast) {
  numlib::ermsg(tm(), "SFMIN", 7, 0, "MODE not in the range [0:1]", ',');
  // The ',' keeps the report open, so no closing frame may appear between this line and the next
  // value.
  numlib::ierv1(tm(), "MODE", 7, ',');
  numlib::serv1(tm(), "LIMIT", 35.5, '.');
  EXPECT_EQ(out.str(), kOpen +
                           " SUBPROGRAM SFMIN REPORTS ERROR NO.    7\n"
                           " MODE not in the range [0:1]\n"
                           "   MODE =     7\n"
                           "   LIMIT =     35.50000    \n" +
                           kClose);
}

TEST_F(ErrpkgTest, IntegerReportThroughErmint) {
  numlib::ermint(tm(), "SFMIN", 1, 0, "MODE not in the range [0:1]", "MODE", 1, '.');
  EXPECT_EQ(out.str(), kOpen +
                           " SUBPROGRAM SFMIN REPORTS ERROR NO.    1\n"
                           " MODE not in the range [0:1]\n"
                           "   MODE =     1\n" +
                           kClose);
}

TEST_F(ErrpkgTest, LevelMinusOneIsPrintedMinusTwoIsSilentWithItsValueLines) {
  numlib::ermreal(tm(), "SGAMMA", 3, -1, "TEXT", "X", 1.0, '.');
  EXPECT_NE(out.str().find(" SUBPROGRAM SGAMMA REPORTS ERROR NO.    3\n"), std::string::npos);
  EXPECT_NE(out.str().find(kClose), std::string::npos);
  out.str("");
  // Level -2 also silences the two value lines below, although they carry no level themselves:
  // they follow the state of the report they belong to.
  EXPECT_NO_THROW(numlib::ermsg(tm(), "SGAMMA", 3, -2, "TEXT", ','));
  numlib::serv1(tm(), "X", 1.0, ',');
  numlib::ierv1(tm(), "N", 1, '.');
  EXPECT_EQ(out.str(), "");
}

TEST_F(ErrpkgTest, LevelTwoPrintsTheReportThenStopsWithoutJobEndLines) {
  try {
    numlib::ermsg(tm(), "SGAMMA", 2, 2, "TEXT", '.');
    ADD_FAILURE() << "no stop at level 2";
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
    EXPECT_EQ(stop.status, 1);
    // Standard error gets the report as one line.
    EXPECT_EQ(stop.reason, "SUBPROGRAM SGAMMA REPORTS ERROR NO. 2: TEXT");
  }
  EXPECT_EQ(out.str(), kOpen + " SUBPROGRAM SGAMMA REPORTS ERROR NO.    2\n TEXT\n" + kClose);
  // An open report at level 2 stops only when it is closed.
  out.str("");
  // The offset is added to the level of each report: 1 + 1 = 2, the stopping level. The ermsg call
  // still returns, because its ',' leaves the report open; the '.' of serv1 closes it and throws.
  numlib::ersetdl(tm(), 1);
  numlib::ermsg(tm(), "X", 1, 1, "TEXT", ',');
  try {
    numlib::serv1(tm(), "V", 1.0, '.');
    ADD_FAILURE() << "no stop when the report closes";
  } catch (const shared::JobStop& stop) {
    // The one-line reason also takes in the value line, joined to the message by a semicolon.
    EXPECT_EQ(stop.reason, "SUBPROGRAM X REPORTS ERROR NO. 1: TEXT; V =     1.000000");
  }
  EXPECT_EQ(out.str().find("End of job"), std::string::npos);
}

TEST_F(ErrpkgTest, OffsetSilencesReportsButTheLastLevelIsKept) {
  numlib::ersetdl(tm(), -3);
  numlib::ermreal(tm(), "SGAMMA", 1, 0, "TEXT", "X", 0.0, '.');
  EXPECT_EQ(out.str(), "");
  // Starting from 99 shows that ergetlv really wrote a value. It gives the level as the caller
  // passed it, 0, while the effective level is 0 - 3 = -3, too low to print.
  int level = 99;
  numlib::ergetlv(tm(), level);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(tm().error_package().effective, -3);
}

}  // namespace
