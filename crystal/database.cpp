#include "crystal/database.hpp"

#include "shared/jobend.hpp"
#include "shared/platform.hpp"
#include "shared/fortio/text.hpp"

namespace crystal {

std::string database_path(std::string_view name) {
  const std::string dir(shared::trimmed(shared::environment("VORNIK")));
  if (dir.empty()) return {};
  return dir + "/" + std::string(name);
}

fortio::RecordFile open_database(std::string_view name) {
  const std::string path = database_path(name);
  if (path.empty())
    shared::jobend("The environment variable VORNIK is not set; it must name the directory of the database file " +
                    std::string(name));
  auto file = fortio::RecordFile::load(path);
  if (!file) shared::jobend("Cannot open the database file " + path + " (directory from the environment variable VORNIK)");
  return std::move(*file);
}

}  // namespace crystal
