/*
 * Checks how a job ends and how the files named on its command line are found. A stop travels as a
 * shared::JobStop exception: the test catches it, passes it to finish_stop, and only then compares
 * the captured listing, so the closing lines are part of the text. The file-table tests set the
 * command line on the job that tm() returns and empty it again at their end, because that job is
 * shared with later code. Expected texts are spelled out blank by blank, so a change of layout in
 * the listing fails here.
 */
#include "shared/jobend.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "shared/files.hpp"
#include "shared/model.hpp"
#include "shared/platform.hpp"
#include "tests/support/listing_capture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using test_support::ListingCapture;

std::string ident_line() { return std::string(" ") + std::string(10, ' ') + shared::kIdentification + "\n"; }

TEST(CpuTimeLines, MinutesAreWholeMinutesOfTheElapsedTime) {
  const struct {
    double t;
    const char* line;
  } cases[] = {
      {0.0, "           CPU time =   0 min   0.00 s\n"},
      {0.5, "           CPU time =   0 min   0.50 s\n"},
      {59.7, "           CPU time =   0 min  59.70 s\n"},
      {125.4, "           CPU time =   2 min   5.40 s\n"},
      {3600.0, "           CPU time =  60 min   0.00 s\n"},
  };
  // The minutes are cut, not rounded: 59.7 s stays at 0 min, and 125.4 s gives 2 min with 125.4 -
  // 120 = 5.40 s left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(shared::cpu_time_lines(c.t), std::string(c.line) + "\n" + ident_line() + "\n\n");
  }
}

TEST(Jobend, MessageThenEndOfJob) {
  ListingCapture cap;
  try {
    shared::jobend("Invalid NBEAM value");
    FAIL() << "jobend returned";
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
    EXPECT_EQ(stop.status, shared::kExitFailure);
  }
  const std::string text = cap.out.str();
  // The expected text ends at the equals sign because the time after it differs from run to run.
  const std::string head = "\n\n           Invalid NBEAM value\n\n\n\n       *** End of job ***\n\n\n           CPU time =";
  EXPECT_EQ(text.substr(0, head.size()), head);
}

TEST(Jobend, BlankMessageWritesOnlyTheClosingLines) {
  ListingCapture cap;
  try {
    shared::jobend(" ", shared::kExitNormal);
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
    EXPECT_EQ(stop.status, shared::kExitNormal);
  }
  // rfind with start position 0 can match only at the start, so this is a prefix test: a message
  // line before the closing lines would fail it.
  EXPECT_EQ(cap.out.str().rfind("\n\n\n       *** End of job ***\n\n\n", 0), 0u);
}

TEST(Jobend, BlankMessageFromAStopStillFails) {
  ListingCapture cap;
  try {
    // No status is passed, so the default applies; a blank message alone does not turn the stop
    // into a normal end.
    shared::jobend(" ");
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
    EXPECT_EQ(stop.status, shared::kExitFailure);
  }
}

// A stop that reports in its own lines: the listing takes them as they stand and no
// message line; standard error gets the whole report as one line.
TEST(Jobend, OwnLinesGoToTheListingAsTheyStandAndWholeToStandardError) {
  ListingCapture cap;
  const std::string lines = "\n\n           A constant or constrained parameter was regarded as a variable one.\n"
                            "           Parameter number:   2\n";
  try {
    shared::stop_after_lines(tm().listing(), lines);
    ADD_FAILURE() << "no stop";
  } catch (const shared::JobStop& stop) {
    EXPECT_EQ(stop.status, shared::kExitFailure);
    // Line breaks and indents collapse to one blank between the lines, while the three blanks
    // inside "number:   2" stay.
    EXPECT_EQ(stop.reason, "A constant or constrained parameter was regarded as a variable one. Parameter number:   2");
    (void)shared::finish_stop(tm(), stop);
  }
  EXPECT_EQ(cap.out.str().rfind(lines + "\n\n\n       *** End of job ***\n", 0), 0u) << cap.out.str();
}

TEST(FileTable, PositionsUnitsAndForms) {
  for (int p = 1; p <= 12; ++p) {
    const auto& slot = shared::file_slot(p);
    EXPECT_EQ(slot.position, p);
    EXPECT_EQ(slot.unformatted, p == 7 || p == 9) << p;
  }
  // Position and unit are different numbers: position 2 has unit 3.
  EXPECT_EQ(shared::file_slot(2).unit, 3);
  EXPECT_EQ(shared::file_slot(12).unit, 9998);
}

TEST(FileTable, NamesAreTakenWhole) {
  const std::string long_name = std::string(70, 'a') + ".int";
  tm().set_command_line({"job.ins", long_name});
  EXPECT_EQ(shared::openfile(tm(), 1), "job.ins");
  EXPECT_EQ(shared::openfile(tm(), 2), long_name);
  // A position beyond the names given yields an empty name, not a stop; open_text_input is what
  // stops on it.
  EXPECT_EQ(shared::openfile(tm(), 3), "");
  tm().set_command_line({});
}

TEST(FileTable, MissingInputStopsNamingTheFile) {
  tm().set_command_line({"job.ins", "/nonexistent/dir/data.int"});
  ListingCapture cap;
  EXPECT_NE(test_support::stop_status(tm(), [&] { shared::open_text_input(tm(), 2); }), -1);
  EXPECT_NE(cap.out.str().find("Cannot open the intensity data file (command-line position 2): /nonexistent/dir/data.int"),
            std::string::npos);
  // A fresh capture, so the second message cannot be found in the text of the first stop.
  ListingCapture cap2;
  EXPECT_NE(test_support::stop_status(tm(), [&] { shared::open_text_input(tm(), 3); }), -1);
  EXPECT_NE(cap2.out.str().find("No file name was given for the background file (command-line position 3)"),
            std::string::npos);
  tm().set_command_line({});
}

}  // namespace
