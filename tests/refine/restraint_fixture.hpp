// Shared set-up of the restraint and objective-function tests: on top of the pattern
// model's tables (upd_test::Tables) the sites, the point record, the control input and
// the restraint table start empty, and an error stop becomes its message and status.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crystal/sites.hpp"
#include "refine/restraint_tables.hpp"
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"
#include "shared/vec1.hpp"
#include "tests/control/constr_fixture.hpp"
#include "tests/pattern/upd_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace rst_test {

using shared::ix;

// How a routine ended: the message of its error stop ("" when it returned) and the exit
// status the stop carries.
struct Ending {
  std::string message;
  int status = 0;
};

class Tables : public upd_test::Tables {
 protected:
  void TearDown() override {
    tm().set_command_line({});
    upd_test::Tables::TearDown();
  }

  Ending run(const std::function<void()>& f) {
    out_.str("");
    try {
      f();
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      return {constr_test::stop_message(out_.str()), stop.status};
    }
    return {};
  }
};

}  // namespace rst_test
