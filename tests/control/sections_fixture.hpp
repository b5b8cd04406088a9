// Running one section reader of the main program on a given control input, with the
// listing captured and the job's stop caught.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace sections_test {

// The databases of the project.
inline const std::string kDatabaseDir = std::string(VORNIK_SOURCE_DIR) + "/data";

struct SectionRun {
  std::ostringstream out;
  bool stopped = false;

  // Fresh tables; the control input holds `records`; VORNIK names the project's
  // databases. `prepare` sets what earlier sections would have set.
  SectionRun(std::vector<std::string> records, const std::function<void()>& prepare,
             const std::function<void()>& section) {
    tm().ins() = fortio::RecordFile(std::move(records));
    tm().controls() = {};
    tm().radiation() = {};
    tm().species() = {};
    tm().phases() = {};
    tm().params() = {};
    tm().param_index() = {};
    setenv("VORNIK", kDatabaseDir.c_str(), 1);
    tm().set_listing(&out);
    try {
      if (prepare) prepare();
      section();
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      stopped = true;
    }
  }
  // A section given as the routine itself, run in the test's job.
  template <class Section>
    requires std::is_invocable_v<Section*, control::Model&>
  SectionRun(std::vector<std::string> records, const std::function<void()>& prepare,
             Section* section)
      : SectionRun(std::move(records), prepare, [section] { section(tm()); }) {}
  template <class Prepare, class Section>
    requires std::is_invocable_v<Prepare*, control::Model&> && std::is_invocable_v<Section*, control::Model&>
  SectionRun(std::vector<std::string> records, Prepare* prepare,
             Section* section)
      : SectionRun(std::move(records), [prepare] { prepare(tm()); }, [section] { section(tm()); }) {}
  ~SectionRun() { tm().set_listing(nullptr); }
  SectionRun(const SectionRun&) = delete;
  SectionRun& operator=(const SectionRun&) = delete;

  std::string listing() const { return out.str(); }

  // The message line of the error stop (without its indent), "" for a stop without
  // one, nullopt when the section did not stop.
  std::optional<std::string> message() const {
    if (!stopped) return std::nullopt;
    const std::string s = out.str();
    const std::size_t e = s.find("\n\n\n\n       *** End of job ***");
    if (e == std::string::npos) return std::string("?no end-of-job lines");
    const std::size_t b = s.rfind('\n', e - 1);
    const std::string line = s.substr(b + 1, e - b - 1);
    if (b < 1 || s[b - 1] != '\n' || line.compare(0, 11, std::string(11, ' ')) != 0) return std::string();
    return line.substr(11);
  }

  // The listing before the error stop's lines.
  std::string before_stop() const {
    const std::string s = out.str();
    const std::size_t e = s.find("\n\n\n\n       *** End of job ***");
    if (e == std::string::npos) return s;
    const std::size_t b = s.rfind('\n', e - 1);
    return s.substr(0, b >= 1 ? b - 1 : 0);
  }
};

}  // namespace sections_test
