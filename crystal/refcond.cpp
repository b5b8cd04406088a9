#include "crystal/refcond.hpp"

#include <string>

#include "shared/insread.hpp"
#include "crystal/model.hpp"
#include "shared/jobend.hpp"
#include "shared/parsing.hpp"
#include "shared/fortio/text.hpp"

namespace crystal {

namespace {

std::string without_blanks(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c != ' ') r += c;
  return r;
}

}  // namespace

void nstcnd(std::string_view line_in, std::array<int, shared::kReflectionClasses + 1>& icond) {
  const std::string line = shared::padded(line_in, 40);
  const std::size_t n = shared::len_trim(line);
  // The colon is looked for first, so that a line without one is reported as such
  // whatever stands on it.
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon >= n)
    shared::jobend("Missing a colon in a non-standard symmetry condition");
  std::string cls;
  for (std::size_t i = 0; i < colon; ++i) {
    if (line[i] == ' ') continue;
    if (cls.size() == 3) shared::jobend("Bad reflection type");
    cls += line[i];
  }
  // Blanks are removed from both sides before the comparison, so that every condition
  // of the table can be named, also those whose text holds a blank.
  const std::string cond = without_blanks(std::string_view(line).substr(colon + 1, n - colon - 1));

  cls = shared::padded(cls, 3);
  int c = 0;
  for (int i = 1; i <= shared::kReflectionClasses; ++i)
    if (kReflectionClass[static_cast<std::size_t>(i)] == cls) c = i;
  if (c == 0) shared::jobend("Bad reflection type: " + cls);

  int k = 0;
  for (int i = 1; i <= kConditionCodes; ++i)
    if (without_blanks(kConditionText[static_cast<std::size_t>(i)]) == cond) k = i;
  if (k == 0) shared::jobend("Bad reflection condition: " + shared::padded(cond, std::max<std::size_t>(cond.size(), 14)));
  icond[static_cast<std::size_t>(c)] = k;
}

void typeref(crystal::Model& m, int iphase) {
  auto& ph = m.phases()[static_cast<std::size_t>(iphase)];
  const std::string block = "the reflection conditions of phase " + std::to_string(iphase);

  const std::string type_line = shared::read_line(m, block);
  const std::size_t first = type_line.find_first_not_of(' ');
  ph.RCTYPE = first == std::string::npos ? std::string(3, ' ') : shared::padded(std::string_view(type_line).substr(first, 3), 3);
  static constexpr std::array<std::string_view, 5> kTypes = {"hkl", "0kl", "h0l", "hk0", "hhl"};
  ph.IRTYPE = 0;
  for (std::size_t t = 0; t < kTypes.size(); ++t)
    if (ph.RCTYPE == kTypes[t]) ph.IRTYPE = static_cast<int>(t) + 1;
  if (ph.IRTYPE == 0) shared::jobend("Bad reflection type: " + ph.RCTYPE);

  int nlines = 0;
  bool closed = false;
  while (nlines < shared::kMaxConditionLines) {
    const std::string line = shared::read_line(m, block);
    if (shared::is_block_end(line)) {
      closed = true;
      break;
    }
    // Coefficients, moduli and remainders are single digits; a longer number would
    // otherwise count only by its last digit ("12n" as "2n").
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') continue;
      const std::size_t next = line.find_first_not_of(' ', i + 1);
      if (next != std::string::npos && line[next] >= '0' && line[next] <= '9')
        shared::jobend("Numbers in a reflection condition must have one digit: " +
                        std::string(shared::trimmed(line)));
    }
    ++nlines;
    const auto j = static_cast<std::size_t>(nlines);
    ph.RCLINE[j] = line;
    const shared::ReflectionConditionTerms parsed = shared::rcparse(line);
    ph.IREFCN[j] = {};
    for (std::size_t t = 0; t < parsed.terms.size(); ++t) ph.IREFCN[j][t + 1] = parsed.terms[t];
    ph.NRCTRM[j] = parsed.count;
  }
  if (!closed && !shared::is_block_end(shared::read_line(m, block)))
    shared::jobend("Too many reflection-condition lines (at most 7) for phase " + std::to_string(iphase));
  ph.NRCLIN = nlines;
}

}  // namespace crystal
