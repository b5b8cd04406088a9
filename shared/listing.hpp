// What the program keeps of a listing that goes to standard output.
#pragma once

#include <string>

namespace shared {

// Has standard output keep the end of what goes through it, so that a stop whose
// reason the listing alone holds can repeat it on standard error. main calls it once,
// before the first line.
void keep_stdout_tail();

// The last line holding text that went to standard output, blanks trimmed (empty when
// nothing did, or keep_stdout_tail was not called): the reason of a stop that printed
// its own lines.
std::string last_stdout_line();

}  // namespace shared
