// The test programs of VORNIK's layers: every test runs in a job object of its own, so
// it starts from empty tables whatever ran before it (in any order, in any shuffle).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_job.hpp"

namespace test_support {

namespace {
std::unique_ptr<TestJob>& current() {
  static std::unique_ptr<TestJob> job;
  return job;
}
}  // namespace

void renew_job() {
  // The new job writes where the old one did and keeps its command line: a test that
  // builds several jobs in turn watches one listing.
  std::ostream* listing = nullptr;
  std::vector<std::string> args;
  if (current()) {
    listing = current()->model().shared_tables().listing;
    args = current()->model().shared_tables().command_line;
  }
  current() = std::make_unique<TestJob>();
  current()->model().set_listing(listing);
  current()->model().set_command_line(std::move(args));
}

void end_job() { current().reset(); }

control::Model& tm() {
  if (!current()) current() = std::make_unique<TestJob>();
  return current()->model();
}

}  // namespace test_support

namespace {

class FreshJob : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { test_support::renew_job(); }
  void OnTestEnd(const testing::TestInfo&) override { test_support::end_job(); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshJob);
  return RUN_ALL_TESTS();
}
