// The test programs of VORNIK's layers: every test runs in a job object of its own, so
// it starts from empty tables whatever ran before it (in any order, in any shuffle).
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/test_job.hpp"

namespace test_support {

namespace {
std::unique_ptr<TestJob>& current() {
  static std::unique_ptr<TestJob> job;
  return job;
}
}  // namespace

void renew_job() {
  // The old job goes first: a job puts back the tables that were current when it began.
  current().reset();
  current() = std::make_unique<TestJob>();
}

void end_job() { current().reset(); }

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
