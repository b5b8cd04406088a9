// The command-line file table: every file besides the control input, the databases
// and the per-phase reflection lists is named by its position on the command line.
#pragma once

#include <cstddef>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/fortio/file_text.hpp"
#include "shared/fortio/records.hpp"

namespace shared {

class Model;

struct FileSlot {
  int position;       // command-line position, 1 to 12
  int unit;           // the fixed unit number the position stands for
  bool unformatted;   // framed binary records
  bool read;          // the program reads this file (it must exist)
  const char* what;   // what the file is, for messages
};

// The table entry of a position; stops the job for a position outside 1 to 12.
const FileSlot& file_slot(int position);

// The names a command line gives at a position the job does not use ("-", "none"):
// never taken as a file, and refused where the job reads or writes that position.
bool is_placeholder(std::string_view name);

// Stops the job when the name at `position` is a placeholder, naming the position and
// the control that has the job read or write it (every job reads its control input).
void refuse_placeholder(const shared::Model& m, int position);

// Whether `position` names a plain file that exists (not a placeholder): what decides
// whether an optional file, the visualisation file, takes part in the job.
bool names_a_file(const shared::Model& m, int position);

// The file name at `position` (whole, never cut); empty when the argument is absent.
std::string openfile(const shared::Model& m, int position);

// Opens a file the program reads: its whole text, or stops with a message naming the
// position and the file when it is absent or cannot be read.
fortio::RecordFile open_text_input(shared::Model& m, int position);
// The message for a text file that is past its bounds (or cannot be read); `file` says
// which file it is ("the reflection list file hklm.ph1").
std::string bound_message(const std::string& file, const fortio::LoadedFile& loaded,
                          const fortio::ReadLimits& limits);
std::unique_ptr<fortio::BinaryRecordReader> open_binary_input(shared::Model& m, int position);

// A file the job reads besides the command-line positions (a database file, a
// reflection list), which no output may name (check_output_positions).
struct ReadFile {
  std::string path;
  std::string what;  // for the message, e.g. "the database file spgri"
};

// Refuses, before anything is written, an output that names (by any path or link) the
// same file as another position or one of `others`, or a folder; the message names
// both positions. The outputs are those a job will write, known once its controls are
// read and before its work starts: each of the positions `used` must be named, and its
// folder must take a new file. Only these positions, the control input, the positions
// read so far, the existing files at read positions and `others` are compared: an
// output position the job does not use is never held against the others.
void check_output_positions(const shared::Model& m, const std::vector<int>& used, const std::vector<ReadFile>& others);

// True when the two paths name one file: the same device and inode where the file
// exists, the same absolute path with links resolved where it does not.
bool same_file(const std::string& a, const std::string& b);

struct PendingOutput;  // one output of the job that is not complete yet

// A text file the program writes. What is written goes to a temporary file in the same
// folder, renamed over the named file by close() once every write has succeeded; the
// named file is never touched before. An output dropped without close() (the job
// stopped while writing it) is removed, and the file it would replace stays as it was.
// A device (such as /dev/null) is written in place, as no file is replaced there.
class OutputFile : public std::ofstream {
 public:
  OutputFile(shared::Model& m, int position);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  // Completes the file; stops the job naming the position when a write failed.
  void close();

 private:
  std::shared_ptr<PendingOutput> pending_;
};

// The same for framed binary records.
class BinaryOutputFile {
 public:
  BinaryOutputFile(shared::Model& m, int position);
  BinaryOutputFile(const BinaryOutputFile&) = delete;
  BinaryOutputFile& operator=(const BinaryOutputFile&) = delete;
  ~BinaryOutputFile();

  bool write_record(std::span<const std::byte> bytes);
  // Completes the file; stops the job naming the position when a write failed. Returns
  // true (so it reads like fortio::BinaryRecordWriter::close).
  bool close();

 private:
  fortio::BinaryRecordWriter writer_;
  bool failed_ = false;
  std::shared_ptr<PendingOutput> pending_;
};

// Stops the job when `text`, the whole new text of the file at `position`, holds a
// number that its field cannot give (asterisks, or no number, in its place): the text is
// dropped, the file it would replace stays as it was, and the message names the first
// such value, its edit descriptor and the file. A writer calls this once its file's text
// is complete, before it writes the text out and completes the file.
void refuse_unprintable(shared::Model& m, int position, const fortio::FileText& text);

// Opens a file the program writes (created or replaced when complete); stops when it
// cannot be.
std::unique_ptr<OutputFile> open_text_output(shared::Model& m, int position);
std::unique_ptr<BinaryOutputFile> open_binary_output(shared::Model& m, int position);

// "the files it wrote: A and B", for the messages of a job whose other results are
// lost; `files` as in JobStart::outputs_written.
std::string files_written_text(const std::vector<std::string>& files);

// Ends every output of the job still open: completes them at a normal end (returning
// the message of the first one that cannot be completed, empty when all could), or
// drops them after a stop, so no partial file replaces a user's file. Called by the
// error stop. The rewrites of files the job reads (stage_rewrite) are left for
// finish_rewrites at a normal end, and dropped after a stop. Every file the job puts
// in place, here, when its writer closes it or by finish_rewrites, is named in
// m.job_start().outputs_written as it is, and a signal that ends the job later names
// them all on standard error.
std::string finish_outputs(shared::Model& m, bool complete);

// The seam through which the file layer removes the names it made (::unlink unless a
// test puts in another, such as one that fails as a folder does that takes new entries
// but gives none up); returns the one it replaces. A name it cannot remove is named in
// a warning on standard error.
using RemoveName = int (*)(const char* path);
RemoveName set_remove_name(RemoveName f);

// Stages the new text of a file the job reads and rewrites in place (the control
// input, position 1; the visualisation file, position 12): the lines, each ended as
// the old file's first line is, go in full to a new temporary file beside it now; the
// file itself is replaced only by finish_rewrites. Stops the job naming the position
// when the text cannot be written, the file then being untouched.
void stage_rewrite(shared::Model& m, int position, const std::vector<std::string>& lines);

// Replaces the files staged by stage_rewrite (complete: the listing is written whole)
// or drops their new text, leaving them as they were; returns the message of the first
// one that could not be replaced (empty when all were).
std::string finish_rewrites(shared::Model& m, bool complete);

}  // namespace shared
