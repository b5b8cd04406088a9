// Arbitrary records read list-directed into a mixed list, as the control input is.
#include <string>

#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "shared/fortio/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fortio::StringSource src(fuzz::lines_of(data, size));
  int n = 0;
  long long big = 0;
  double x = 0.0;
  float f = 0.0f;
  bool flag = false;
  std::string name(5, ' ');
  std::string whole;
  for (int i = 0; i < 4; ++i) {
    const auto r = fortio::read_list_from(src, n, x, name, big, f, flag, whole);
    if (r.status == fortio::ReadStatus::end_of_file) break;
  }
  return 0;
}
