// The command-line file table: every file besides the control input, the databases
// and the per-phase reflection lists is named by its position on the command line.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "shared/fortio/records.hpp"

namespace shared {

struct FileSlot {
  int position;       // command-line position, 1 to 12
  int unit;           // the fixed unit number the position stands for
  bool unformatted;   // framed binary records
  bool read;          // the program reads this file (it must exist)
  const char* what;   // what the file is, for messages
};

// The table entry of a position; stops the job for a position outside 1 to 12.
const FileSlot& file_slot(int position);

// The file name at `position` (whole, never cut); empty when the argument is absent.
std::string openfile(int position);

// Opens a file the program reads: its whole text, or stops with a message naming the
// position and the file when it is absent or cannot be read.
fortio::RecordFile open_text_input(int position);
std::unique_ptr<fortio::BinaryRecordReader> open_binary_input(int position);

// Opens a file the program writes (created or replaced); stops when it cannot be.
std::unique_ptr<std::ofstream> open_text_output(int position);
std::unique_ptr<fortio::BinaryRecordWriter> open_binary_output(int position);

// Replaces the file `path` by `text` as one step: the text goes to a temporary file in
// the same folder, which is renamed over `path` only once it is complete, so a failing
// write or a stop in between leaves the old file as it was. Returns false (and leaves
// no temporary behind) when the new file could not be written.
bool replace_file(const std::string& path, const std::string& text);

}  // namespace shared
