// Shared set-up of the parameter-block tests: fresh tables, a control input made of
// records, the listing caught in a string, and the error stop turned into a result.
#pragma once

#include "tests/support/test_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "control/params.hpp"
#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"

using test_support::tm;

namespace params_test {

struct Fresh {
  std::ostringstream out;
  Fresh() {
    test_support::renew_job();  // every table new, whatever the test set before
    tm().radiation().NSURFR = 1;  // every surface-roughness code allowed
    tm().set_listing(&out);
  }
  ~Fresh() { tm().set_listing(nullptr); }
  Fresh(const Fresh&) = delete;
  Fresh& operator=(const Fresh&) = delete;

  static void input(std::vector<std::string> records) { tm().ins() = fortio::RecordFile(std::move(records)); }

  // Runs f; true when it ended the job.
  static bool stops(const std::function<void()>& f) {
    try {
      f();
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      return true;
    }
    return false;
  }

  // Site s of phase p as the site set-up leaves it (also counts it in NSITE).
  static void site(int p, int s, int species, int idisp, int npsite) {
    auto& S = tm().sites();
    const auto up = static_cast<std::size_t>(p), us = static_cast<std::size_t>(s);
    S.NSITE[up] = std::max(S.NSITE[up], s);
    S.ISPEC[up][us] = species;
    S.IDISP[up][us] = idisp;
    S.NPSITE[up][us] = npsite;
  }

  // The listing line that holds the error stop's message ("(//11X,A)").
  static std::string message_line(std::string_view message) { return "\n\n           " + std::string(message) + "\n"; }
};

}  // namespace params_test
