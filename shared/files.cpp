#include "shared/files.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "shared/jobend.hpp"
#include "shared/platform.hpp"

namespace shared {
namespace {

constexpr std::array<FileSlot, 12> kFileTable = {{
    {1, 5, false, true, "control input"},
    {2, 3, false, true, "intensity data"},
    {3, 8, false, true, "background"},
    {4, 20, false, false, "pattern file for plotting"},
    {5, 21, false, false, "reflection file for Fourier or maximum-entropy analysis"},
    {6, 9, false, false, "crystal-structure drawing file"},
    {7, 30, true, false, "maximum-entropy reflection file"},
    {8, 10, false, true, "distance/angle listing"},
    {9, 32, true, true, "maximum-entropy result"},
    {10, 22, false, true, "structure-factor file"},
    {11, 23, false, false, "structure-factor list"},
    {12, 9998, false, true, "visualisation file"},
}};

std::string describe(const FileSlot& slot, const std::string& name) {
  return "the " + std::string(slot.what) + " file (command-line position " + std::to_string(slot.position) +
         (name.empty() ? ")" : "): " + name);
}

std::string required_name(int position) {
  const FileSlot& slot = file_slot(position);
  std::string name = openfile(position);
  if (name.empty()) jobend("No file name was given for " + describe(slot, name));
  return name;
}

}  // namespace

const FileSlot& file_slot(int position) {
  if (position < 1 || position > static_cast<int>(kFileTable.size()))
    jobend("Invalid command-line file position " + std::to_string(position));
  return kFileTable[static_cast<std::size_t>(position) - 1];
}

std::string openfile(int position) {
  file_slot(position);
  return shared::command_argument(position);
}

fortio::RecordFile open_text_input(int position) {
  const std::string name = required_name(position);
  auto file = fortio::RecordFile::load(name);
  if (!file) jobend("Cannot open " + describe(file_slot(position), name));
  return std::move(*file);
}

std::unique_ptr<fortio::BinaryRecordReader> open_binary_input(int position) {
  const std::string name = required_name(position);
  auto reader = std::make_unique<fortio::BinaryRecordReader>();
  if (!reader->open(name)) jobend("Cannot open " + describe(file_slot(position), name));
  return reader;
}

std::unique_ptr<std::ofstream> open_text_output(int position) {
  const std::string name = required_name(position);
  auto out = std::make_unique<std::ofstream>(name, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!*out) jobend("Cannot create " + describe(file_slot(position), name));
  return out;
}

std::unique_ptr<fortio::BinaryRecordWriter> open_binary_output(int position) {
  const std::string name = required_name(position);
  auto writer = std::make_unique<fortio::BinaryRecordWriter>();
  if (!writer->open(name)) jobend("Cannot create " + describe(file_slot(position), name));
  return writer;
}

bool replace_file(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir / ("." + target.filename().string() + ".tmp" + std::to_string(attempt));
    std::error_code ec;
    if (!fs::exists(temp, ec)) break;
  }
  bool ok = false;
  {
    std::ofstream out(temp, std::ios::out | std::ios::trunc | std::ios::binary);
    if (out) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.flush();
      ok = static_cast<bool>(out);
    }
  }
  std::error_code ec;
  if (ok) {
    // Keep the permissions the user gave the file.
    const auto perms = fs::status(target, ec).permissions();
    if (!ec) fs::permissions(temp, perms, ec);
    fs::rename(temp, target, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(temp, ec);
  return ok;
}

}  // namespace shared
