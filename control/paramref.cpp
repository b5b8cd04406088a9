#include "control/paramref.hpp"

#include <algorithm>
#include <array>

#include "shared/jobend.hpp"
#include "shared/fortio/text.hpp"

namespace control {

namespace {

struct SiteName {
  std::string_view name;
  int position;
};
// Names that stand for a position under a site label (case-sensitive).
constexpr std::array<SiteName, 17> kSiteNames{{
    {"g", 1},      {"x", 2},      {"y", 3},      {"z", 4},       {"B", 5},   {"beta11", 5},
    {"B11", 5},    {"beta22", 6}, {"B22", 6},    {"beta33", 7},  {"B33", 7}, {"beta12", 8},
    {"B12", 8},    {"beta13", 9}, {"B13", 9},    {"beta23", 10}, {"B23", 10},
}};

// Value of 1 to 4 decimal digits; false for anything longer (no such number is valid:
// there are at most 1999 parameters).
bool small_number(std::string_view digits, int& value) {
  if (digits.empty() || digits.size() > 4 || !shared::all_digits(digits)) return false;
  value = 0;
  for (char c : digits) value = 10 * value + (c - '0');
  return true;
}

// Position a site-parameter name stands for, 0 when the item is none. The item's first
// six characters are compared, both padded with blanks.
int site_position(std::string_view item) {
  const std::string head = shared::padded(item, 6);
  for (const auto& s : kSiteNames)
    if (head == shared::padded(s.name, 6)) return s.position;
  return 0;
}

// Name of a label: its text before the first "/".
std::string_view label_name(std::string_view label) { return shared::trimmed(label.substr(0, label.find('/'))); }

[[noreturn]] void refuse(std::string_view message, std::string_view ref, std::string_view where) {
  shared::jobend(std::string(message) + std::string(ref) + std::string(where));
}

}  // namespace

SeparatedRef lblsep(std::string_view ref) {
  SeparatedRef s{std::string(ref), 0};
  const auto k = ref.find(',');
  if (k != std::string_view::npos) {
    s.comma = static_cast<int>(k) + 1;
  } else if (!shared::all_digits(ref)) {
    s.work += ",1";  // a bare label means its first parameter
    s.comma = static_cast<int>(ref.size()) + 1;
  }
  return s;
}

int numpar(int NPAR, std::string_view ref, const shared::LabelTable& L, std::string_view where) {
  if (ref.empty()) shared::jobend("A parameter reference is empty");
  if (ref.size() > kMaxRefLen)
    refuse("A parameter reference is longer than " + std::to_string(kMaxRefLen) + " characters: ", ref, where);

  const SeparatedRef s = lblsep(ref);
  const std::string_view r = s.work;  // the text messages quote
  int value = 0;

  if (s.comma == 0) {
    if (!small_number(r, value) || value > NPAR || value < 1) refuse("Parameter number out of range: ", r, where);
    return value;
  }

  const auto comma = static_cast<std::size_t>(s.comma);  // 1-based
  const std::string_view item = r.substr(comma);
  if (item.empty() || item.find(',') != std::string_view::npos || r.find_first_of("()") != std::string_view::npos)
    refuse("Bad parameter number: ", r, where);

  int position = site_position(item);
  if (position == 0) {
    if (!small_number(item, value)) refuse("A label is followed by a bad number: ", r, where);
    if (value < 1) refuse("Negative number in (LABEL,NUMBER): ", r, where);
    position = value;
  }

  const std::string_view wanted = r.substr(0, comma - 1);
  int first = 1;  // number of the first parameter of label l
  for (int l = 1; l <= L.NLBL; ++l) {
    const auto ul = static_cast<std::size_t>(l);
    const std::string_view name = label_name(L.PLABEL[ul]);
    if (!name.empty() && shared::text_equal(name, wanted)) {
      // The first label of that name decides, whatever later ones hold.
      if (position > L.NPLBL[ul]) refuse("Too large number in (LABEL,NUMBER): ", r, where);
      // On a label with anisotropic displacement parameters position 5 is beta11: a
      // bare "B" there is taken for a mistake.
      if (L.NPLBL[ul] >= 7 && r.back() == 'B') refuse("A label is followed by a bad number: ", r, where);
      return first + position - 1;
    }
    first += L.NPLBL[ul];
  }
  refuse("Such a label has not been input: ", wanted, where);
}

}  // namespace control
