#include "shared/jobend.hpp"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "shared/fortio/format.hpp"
#include "shared/listing.hpp"
#include "shared/platform.hpp"

namespace shared {

const char* const kIdentification =
    "--- VORNIK, Rietveld analysis program, Edition 1.0 --- Revision 2026.12 --- The VORNIK developers ---";

std::string cpu_time_lines(double t) {
  if (!(t >= 0.0)) t = 0.0;
  const double minutes = std::floor(t / 60.0);
  const double seconds = t - 60.0 * minutes;
  return fortio::format("(1X,10X,'CPU time =',I4,' min',F7.2,' s'//1X,10X,A//)",
                        static_cast<long long>(minutes), seconds, std::string_view(kIdentification));
}

void jobend(std::string_view message, int status) {
  auto& out = shared::listing();
  if (!message.empty() && message.front() != ' ') fortio::write(out, "(//11X,A)", message);
  fortio::write(out, "(///7X,A//)", "*** End of job ***");
  out << cpu_time_lines(shared::cpu_seconds() - job_start().tstart);
  out.flush();
  throw JobStop{status};
}

}  // namespace shared
