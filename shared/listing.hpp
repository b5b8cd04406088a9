// The listing: standard output unless a test redirects it.
#pragma once

#include <ostream>

namespace shared {

std::ostream& listing();
// Redirects the listing (tests); pass nullptr to return to standard output.
void set_listing(std::ostream* os);

}  // namespace shared
