// Parameter references: the short texts by which the linear constraints and the
// per-cycle lists name one parameter of the parameter vector, resolved through the
// label table of the parameter block.
//
//   12          parameter number 12
//   O1,3        third parameter under label O1 (a label's name is its text before "/")
//   O1,x        site-parameter name for a position: g x y z B beta11..beta23 B11..B23
//   O1          first parameter under label O1
#pragma once

#include <string>
#include <string_view>

#include "shared/params.hpp"

namespace control {

// Longest reference that can be valid: a label of 25 characters, a comma and a
// six-character site-parameter name. Longer references are refused.
inline constexpr std::size_t kMaxRefLen = shared::kLenLbl + 1 + 6;

// A reference split at its comma. A bare label gets ",1" appended; `comma` is the
// 1-based position of the comma in `work`, 0 for a plain number.
struct SeparatedRef {
  std::string work;
  int comma = 0;
};
SeparatedRef lblsep(std::string_view ref);

// Parameter number (1..NPAR) of a reference written without blanks. Every malformed
// reference, or one to a label that does not exist, ends the job with a message that
// quotes it, followed by `where` (the line it stands on, for instance).
int numpar(int NPAR, std::string_view ref, const shared::LabelTable& L, std::string_view where = {});

}  // namespace control
