// Arbitrary bytes as the background file: one value per data point (NBKGD 2), and the
// same bytes as a table of background points through which the curve is laid (NBKGD 1).
// Either reader gives values or ends the job through the error stop.
#include <algorithm>
#include <vector>

#include "control/job.hpp"
#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "pattern/background.hpp"
#include "pattern/model.hpp"
#include "shared/fortio/read.hpp"
#include "shared/jobend.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"
#include "shared/units.hpp"

namespace {

// A pattern of 200 points from 10 to 29.9 degrees, with one excluded region.
constexpr int kPoints = 200;

void pattern_points(std::vector<double>& x, std::vector<double>& y) {
  x.assign(kPoints + 1, 0.0);
  y.assign(kPoints + 1, 0.0);
  for (int i = 1; i <= kPoints; ++i) {
    x[static_cast<std::size_t>(i)] = (10.0 + 0.1 * (i - 1)) * shared::kDataDegToRad;
    y[static_cast<std::size_t>(i)] = 100.0 + i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string path = fuzz::scratch_file("data.bkg", data + 1, size - 1);
  const int nexc = data[0] % 2;
  const int nstep = 1 + data[0] % kPoints;
  {
    control::Job job;
    control::Model& m = job.model();
    fuzz::QuietListing quiet(m);
    m.set_command_line({"job.ins", "", path});
    auto& d = m.pattern_data();
    d.NEXREG = 1;
    d.EXREG[1] = {12.0, 13.0};
    d.hold(kPoints);
    try {
      pattern::rdbkgd(m, nstep, nexc);
    } catch (const shared::JobStop&) {
    }
  }
  {
    control::Job job;
    control::Model& m = job.model();
    fuzz::QuietListing quiet(m);
    auto& d = m.pattern_data();
    d.hold(kPoints);
    fortio::StringSource src(fuzz::lines_of(data + 1, size - 1));
    std::vector<double> tb(shared::kMaxBackgroundPoints + 1, -1.0), bb(shared::kMaxBackgroundPoints + 1, 0.0);
    fortio::InItems items;
    for (int i = 1; i <= shared::kMaxBackgroundPoints; ++i) {
      items.add(tb[static_cast<std::size_t>(i)]);
      items.add(bb[static_cast<std::size_t>(i)]);
    }
    if (fortio::read_list(src, items).status == fortio::ReadStatus::error) return 0;
    int nbp = 0;
    while (nbp < shared::kMaxBackgroundPoints && tb[static_cast<std::size_t>(nbp + 1)] >= 0.0) ++nbp;
    std::vector<double> x, y;
    pattern_points(x, y);
    m.set_command_line({"job.ins", "", path});
    try {
      pattern::smint(m, tb, bb, x, y, nbp, kPoints);
    } catch (const shared::JobStop&) {
    }
  }
  return 0;
}
