/*
 * Locates a database file through VORNIK and loads it whole, ending the job with a separate
 * message for a missing directory, an unreadable file and one past the limits.
 */
#include "crystal/database.hpp"

#include "shared/files.hpp"
#include "shared/jobend.hpp"
#include "shared/platform.hpp"
#include "shared/fortio/text.hpp"

namespace crystal {

std::string database_path(std::string_view name) {
  const std::string dir(shared::trimmed(shared::environment("VORNIK")));
  // A value of blanks counts as unset; the empty path is the signal open_database tests.
  if (dir.empty()) return {};
  return dir + "/" + std::string(name);
}

fortio::RecordFile open_database(std::string_view name) {
  const std::string path = database_path(name);
  if (path.empty())
    shared::jobend("The environment variable VORNIK is not set; it must name the directory of the database file " +
                    std::string(name));
  auto loaded = fortio::RecordFile::load(path, kDatabaseLimits);
  // Tested before the missing file below, whose message speaks of exceeded bounds.
  if (loaded.fault == fortio::LoadFault::cannot_read)
    shared::jobend("Cannot open the database file " + path + " (directory from the environment variable VORNIK)");
  if (!loaded.file)
    shared::jobend(shared::bound_message(
        "the database file " + path + " (directory from the environment variable VORNIK)", loaded, kDatabaseLimits));
  return std::move(*loaded.file);
}

}  // namespace crystal
