// The test programs of VORNIK's layers: every test runs in a job object of its own, so
// it starts from empty tables whatever ran before it (in any order, in any shuffle).
#include <gtest/gtest.h>

#include <memory>

#include "control/job.hpp"
#include "shared/reflections.hpp"

namespace {

constexpr int kHandTable = 512;

class FreshJob : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    job_ = std::make_unique<control::Job>();
    // Tests fill small reflection tables by hand, entry by entry, where the generator
    // would make room as it goes.
    shared::reflections().hold(kHandTable);
  }
  void OnTestEnd(const testing::TestInfo&) override { job_.reset(); }

 private:
  std::unique_ptr<control::Job> job_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshJob);
  return RUN_ALL_TESTS();
}
