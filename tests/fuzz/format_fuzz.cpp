// A format text and a record from an input file (the first line of a reflection-list
// file is such a format): checked, then used to read; never a crash.
#include <string>

#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = fuzz::lines_of(data, size);
  const std::string& fmt = lines[0];
  const std::string record = lines.size() > 1 ? lines[1] : std::string();
  if (!fortio::check_format(fmt).empty()) return 0;
  int h = 0, k = 0, l = 0, m = 0;
  double x = 0.0;
  std::string text(8, ' ');
  (void)fortio::read_fmt(record, fmt, h, k, l, m, x, text);
  try {
    (void)fortio::format(fmt, h, k, l, m, x, std::string_view(text));
  } catch (const fortio::FormatError&) {
  }
  return 0;
}
