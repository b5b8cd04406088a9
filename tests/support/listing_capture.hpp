// The running test's listing caught in a string for as long as the object lives.
#pragma once

#include <sstream>

#include "tests/support/test_job.hpp"

namespace test_support {

struct ListingCapture {
  std::ostringstream out;
  ListingCapture() { tm().set_listing(&out); }
  ~ListingCapture() { tm().set_listing(nullptr); }
  ListingCapture(const ListingCapture&) = delete;
  ListingCapture& operator=(const ListingCapture&) = delete;
};

}  // namespace test_support
