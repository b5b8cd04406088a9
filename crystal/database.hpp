// The database files (space groups, atomic data) in the directory named by the
// environment variable VORNIK.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "shared/fortio/records.hpp"

namespace crystal {

// The database files the program reads.
inline constexpr std::array<std::string_view, 3> kDatabaseFiles = {"spgri", "spgra", "asfdc"};

// What a database file may hold: the generated files (data/README.md) have a few
// thousand lines of at most 125 characters and 60 kB; these bounds leave room for
// databases many times larger, and a file of nothing but line ends, or a device without
// end, is refused before it fills memory.
inline constexpr fortio::ReadLimits kDatabaseLimits{100000, 1000, std::size_t{8} << 20};

// The path of the database file `name`; empty when VORNIK is unset.
std::string database_path(std::string_view name);

// Reads the database file `name` ("spgri", "spgra", "asfdc") whole. Stops the job
// naming VORNIK when the variable is unset, and naming the path and VORNIK when the
// file cannot be read or is past kDatabaseLimits.
fortio::RecordFile open_database(std::string_view name);

}  // namespace crystal
