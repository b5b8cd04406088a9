// The listing: standard output unless a test redirects it.
#pragma once

#include <ostream>
#include <string>

namespace shared {

std::ostream& listing();
// Redirects the listing (tests); pass nullptr to return to standard output.
void set_listing(std::ostream* os);

// The last line holding text that went to standard output's listing, blanks trimmed
// (empty for a redirected listing): the reason of a stop that printed its own lines.
std::string last_listing_line();

}  // namespace shared
