// Shared set-up of the tests of parameter references, linear constraints and cycle
// lists: a label table given as (label, count) pairs, refinement codes, and the
// message an error stop left in the listing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "shared/insread.hpp"
#include "shared/constraints.hpp"
#include "shared/vec1.hpp"
#include "tests/control/params_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace constr_test {

using Fresh = params_test::Fresh;

// The label table of a parameter block whose labels hold `count` parameters each, in
// order; NPAR is their sum.
inline void set_labels(std::initializer_list<std::pair<std::string, int>> labels) {
  auto& L = tm().labels();
  L = {};
  int npar = 0;
  for (const auto& [text, count] : labels) {
    const auto l = static_cast<std::size_t>(++L.NLBL);
    L.PLABEL[l] = shared::padded(text, shared::kLenLbl);
    L.NPLBL[l] = count;
    npar += count;
  }
  tm().params().NPAR = npar;
  tm().params().hold(npar);  // as the reading of the block does
}

// Gives the parameters `numbers` refinement code `code`, and recounts NLCON.
inline void set_codes(std::initializer_list<int> numbers, int code) {
  auto& P = tm().params();
  for (int q : numbers) P.ID[shared::ix(q)] = code;
  P.NLCON = 0;
  for (int q = 1; q <= P.NPAR; ++q)
    if (P.ID[shared::ix(q)] == shared::kConstrained) ++P.NLCON;
}

// The message line the error stop wrote ("(//11X,A)" just above "*** End of job ***"),
// without its indentation; "" when the listing holds no such stop.
inline std::string stop_message(const std::string& listing) {
  const auto end = listing.find("*** End of job ***");
  if (end == std::string::npos) return "";
  const std::string before = listing.substr(0, end);
  const auto last = before.find_last_not_of(" \n");
  if (last == std::string::npos) return "";
  const auto newline = before.rfind('\n', last);
  const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
  const std::string line = before.substr(begin, last + 1 - begin);
  return line.rfind(std::string(11, ' '), 0) == 0 ? line.substr(11) : line;
}

// Runs f and returns the message it stopped the job with ("" when it ran through).
inline std::string stops_with(const Fresh& f, const std::function<void()>& run) {
  if (!params_test::Fresh::stops(run)) return "";
  return stop_message(f.out.str());
}

// What a reader of a block of the control input did with `records`: the message it
// stopped with ("" when it returned), the listing, and the line read after it.
struct ReaderRun {
  std::string message;
  std::string listing;
  std::string next;
};

inline ReaderRun run_reader(const std::function<void()>& fixture, std::vector<std::string> records,
                            const std::function<void()>& reader) {
  Fresh f;
  fixture();
  Fresh::input(std::move(records));
  ReaderRun r;
  r.message = stops_with(f, reader);
  r.listing = f.out.str();
  if (r.message.empty() && !shared::read_line_or_eof(tm(), r.next)) r.next = "(end of input)";
  return r;
}

}  // namespace constr_test
