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

// The path of the database file `name`; empty when VORNIK is unset.
std::string database_path(std::string_view name);

// Reads the database file `name` ("spgri", "spgra", "asfdc") whole. Stops the job
// naming VORNIK when the variable is unset, and naming the path when the file cannot
// be read.
fortio::RecordFile open_database(std::string_view name);

}  // namespace crystal
