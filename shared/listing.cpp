#include "shared/listing.hpp"

#include <iostream>

namespace shared {
namespace {
std::ostream* g_listing = nullptr;
}

std::ostream& listing() { return g_listing ? *g_listing : std::cout; }
void set_listing(std::ostream* os) { g_listing = os; }

}  // namespace shared
