#include "numlib/machine.hpp"

#include "numlib/model.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <limits>
#include <mutex>
#include <string>

#include "shared/jobend.hpp"
#include "shared/fortio/format.hpp"

namespace numlib {
namespace {

struct MachineTables {
  std::array<int, 16> imach{};
  std::array<float, 5> rmach{};
  std::array<double, 5> dmach{};
  double test_word = 0.0;  // zero until the tables are filled
  std::string note;        // the self-check's line, empty when it passed
};

MachineTables& tables() {
  static MachineTables t;
  return t;
}

// The first request fills the tables and runs the self-check once, whichever thread
// makes it: the parallel loops ask for the constants too (a minimiser's tolerance, the
// gamma function's limits).
std::mutex& fill_mutex() {
  static std::mutex m;
  return m;
}

// Everything from the language's own description of the arithmetic, so the tables
// cannot disagree with the machine the program runs on.
void fill(MachineTables& t) {
  using I = std::numeric_limits<std::int32_t>;
  using F = std::numeric_limits<float>;
  using D = std::numeric_limits<double>;
  t.imach = {5,  // standard input unit
             6,  // standard output unit
             7,  // punch unit
             6,  // error-message unit
             I::digits + 1,  // bits per integer (sign included)
             static_cast<int>(sizeof(std::int32_t)),
             I::radix,
             I::digits,
             I::max(),
             F::radix,
             F::digits,
             F::min_exponent,
             F::max_exponent,
             D::digits,
             D::min_exponent,
             D::max_exponent};
  // log10 2 is kept one unit in the last place below its correctly rounded value, so
  // that a digit count derived from it never comes out one too high.
  const float log10_2 = std::nextafter(static_cast<float>(std::log10(2.0)), 0.0f);
  t.rmach = {F::min(), F::max(), F::epsilon() / F::radix, F::epsilon(), log10_2};
  t.dmach = {D::min(), D::max(), D::epsilon() / D::radix, D::epsilon(), std::log10(2.0)};
}

// A refused index: the list-directed line with the text and the index, then a plain
// stop with the stop text. This is a fault of the program, not of its input, so the
// job-end lines and the CPU time are not written; the run still fails.
[[noreturn]] void bad_index(const char* text, int i, const char* stop_text) {
  throw shared::JobStop{shared::kExitFailure, {}, true,
                        fortio::format("(1X,A,I12)", text, i) + fortio::format("(A)", stop_text)};
}

}  // namespace

double& amach_test_word() { return tables().test_word; }

void machine_note(const numlib::Model& m) {
  // Once per job: the gamma function asks on every call, from the pattern's threads.
  std::call_once(m.machine_noted(), [&m] {
    (void)d1mach(4);
    if (!tables().note.empty()) m.listing() << tables().note;
  });
}

void amtest(double& test_word, double e, std::ostream& out) {
  // volatile: the sums must be rounded to double as they are formed.
  volatile double t = 1.0 + e;
  const double d = t - 1.0;
  bool warn = false;
  if (d != 0.0 && d <= 1.875 * e) {
    test_word = d;
    warn = true;
  } else {
    t = t + e;
    test_word = t;
    warn = (t - 1.0 == 0.0);
  }
  if (warn)
    fortio::write(out, "(//11X,A)",
                  "AMACH has bad parameters for current environment (probably, no problem).");
}

void AMACH(int mode, int i, int& iresult, float& sresult, double& dresult) {
  auto& t = tables();
  {
    const std::lock_guard lock(fill_mutex());
    if (t.test_word == 0.0) {
      fill(t);
      std::ostringstream note;
      amtest(t.test_word, t.dmach[2], note);
      t.note = note.str();
    }
  }
  const auto k = static_cast<std::size_t>(i - 1);
  if (mode == 0)
    iresult = t.imach.at(k);
  else if (mode == 1)
    sresult = t.rmach.at(k);
  else
    dresult = t.dmach.at(k);
}

namespace {

struct Constant {
  int i = 0;
  float s = 0.0f;
  double d = 0.0;
};

// One member of the family: refuses an index outside its table, else asks AMACH.
Constant fetch(int mode, int i, int size, const char* text, const char* stop_text) {
  if (i < 1 || i > size) bad_index(text, i, stop_text);
  Constant c;
  AMACH(mode, i, c.i, c.s, c.d);
  return c;
}

}  // namespace

int i1mach(int i) { return fetch(0, i, 16, "I1MACH.. Bad argument: I =", "I1MACH error").i; }
float r1mach(int i) { return fetch(1, i, 5, "R1MACH.. Bad argument: I = ", "R1MACH error").s; }
double d1mach(int i) { return fetch(2, i, 5, "D1MACH.. Bad argument: I = ", "D1MACH error").d; }

}  // namespace numlib
