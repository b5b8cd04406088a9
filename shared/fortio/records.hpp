// Record files: text files held as a list of records with Fortran's sequential
// positioning (read, write, rewind, backspace by one record), and framed binary
// record files.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "shared/fortio/read.hpp"

namespace fortio {

struct ReadLimits;
struct LoadedFile;

// A sequential text file kept in memory. Reading a file strips the line end ("\n",
// and a "\r" before it). Also serves as a scratch file.
class RecordFile : public RecordSource {
 public:
  RecordFile() = default;
  explicit RecordFile(std::vector<std::string> records) : records_(std::move(records)) {}

  // Loads a whole text file; std::nullopt when it cannot be opened or read. A last line
  // without "\n" is a record too; an empty file has no records.
  static std::optional<RecordFile> load(const std::string& path);

  // Loads a text file line by line, stopping at the first line past `limits`: a device
  // without end or a file of nothing but line ends costs no more than the limits.
  static LoadedFile load(const std::string& path, const ReadLimits& limits);

  bool next_record(std::string& rec) override;  // READ: false at end of file
  void write_record(std::string rec);  // WRITE: truncates after the current position
  void rewind() { pos_ = 0; }
  void backspace() { if (pos_ > 0) --pos_; }
  bool at_end() const { return pos_ >= records_.size(); }
  std::size_t position() const { return pos_; }  // records before the current one
  const std::vector<std::string>& records() const { return records_; }

  // The records, each followed by "\n": the file's text.
  std::string text() const;

  // Writes text() in full to a temporary file beside `path` and renames it over `path`,
  // so a failure leaves the old file intact.
  bool save_atomically(const std::string& path) const;

 private:
  std::vector<std::string> records_;
  std::size_t pos_ = 0;
};

// The bounds of a file read line by line: what is past them is never held.
struct ReadLimits {
  std::size_t lines;   // records
  std::size_t length;  // characters of one record, its line end not counted
  std::size_t bytes;   // the whole file
  bool rest_ignored = false;  // lines past `lines` are left unread, not refused
};
enum class LoadFault { none, cannot_read, too_many_lines, line_too_long, too_large };
struct LoadedFile {
  std::optional<RecordFile> file;  // set when fault is none
  LoadFault fault = LoadFault::none;
  std::size_t line = 0;  // the line past a limit (1-based)
};

// The mkstemp template of a temporary file beside `path`: a hidden name from the first
// characters of the file's name, short enough for the file system's limit on a name
// (255 bytes) whatever the length of the name it stands beside.
std::string temp_template(const std::string& path);

// Temporary files of the process that an interrupt (SIGINT), a termination request
// (SIGTERM), a hang-up (SIGHUP) or a quit (SIGQUIT) must not leave behind: the handler,
// installed with the first entry, unlinks every entered path and then lets the signal
// end the process as it would have. (A closed pipe, SIGPIPE, is the program's to ignore,
// so that the failed write takes its own path.)
// enter_temp_file returns the slot to give back to leave_temp_file once the file is
// renamed or removed; -1 when the path is too long or every slot is taken (the file is
// then only not removed on a signal).
int enter_temp_file(const std::string& path);
void leave_temp_file(int slot);

// While one lives, those signals wait: a step that renames several files into place
// (and puts them back when one cannot be) ends whole before a signal ends the process,
// the files it leaves behind being removed then. Only here does the handler return: it
// notes the signal, and the end of the last hold raises it again. A file call of the
// step that the signal interrupted is restarted by the system (SA_RESTART) or, where
// the system fails it instead (EINTR), made again (retry_interrupted), so that the step
// ends as it would have: the file renamed into place, not left as it was. A failure of
// such a call never reaches the user in any case, since the signal ends the process at
// the end of the step.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();
};

// What is written on standard error when one of those signals ends the process, after
// the temporary files are removed, such as the files the job has put in place by then.
// Empty: nothing is written (a job clears it as it starts, so that a signal never names
// the files of an earlier job of the same process).
void set_signal_notice(const std::string& text);

// A new temporary file from the mkstemp template `path` (which takes the file's name),
// entered for removal on a signal (its slot in `slot`, for leave_temp_file): its open
// descriptor, or -1 when it cannot be made.
int make_entered_temp(std::string& path, int& slot);

// `call` (a file call returning -1 with errno on failure) made again for as long as a
// signal interrupts it (EINTR). The program's own handler returns to an interrupted call
// only while signals are held (SignalsHeld): there the retry lets the held step finish
// before the signal ends the process. Elsewhere that handler ends the process and never
// returns; a retry there serves only a handler that a program running jobs (a test) may
// have installed for other signals.
template <class Call>
auto retry_interrupted(Call call) {
  for (;;) {
    const auto r = call();
    if (r != -1 || errno != EINTR) return r;
  }
}

// Writes all of `text` to `fd`, going on after a partial write and after an
// interruption (as retry_interrupted); false on a failure.
bool write_all(int fd, std::string_view text);
// Syncs `fd` to the disk (where the file system can) and closes it; false when either
// fails.
bool sync_and_close(int fd);

// The mode of a file the program creates, as a plain create gives it: 0666 less the
// umask the process had when it started (read once then, never set again).
mode_t new_file_mode();

// The file a write to `path` reaches: the path made absolute, every symbolic link of its
// last component followed and the links of its folders resolved as far as they exist.
std::string link_target(const std::string& path);

// A file its owner made read-only (`mode` its stat mode): one this process may not
// write, or one without any write permission (which the superuser could write all the
// same).
bool write_protected(const std::string& path, mode_t mode);

// Replaces the file `path` by `text` as the user's file: where `path` is a link, the
// file behind it is replaced and the link stays; a file that is write-protected, or not
// a plain file, is left alone. The text goes through write_file_atomically. Returns why
// the file was not replaced ("it is write-protected", "it is not a plain file", "its
// symbolic links form a loop", "the new text could not be written"), empty when it
// was. A missing file is created.
std::string replace_file(const std::string& path, const std::string& text);
// The same refusals before any text exists: empty when `path` may be replaced.
std::string why_not_replaceable(const std::string& path);

// Writes `text` to `path` through a temporary file beside it (removed on failure) and a
// rename; the file keeps the permissions of the one it replaces. False when any step
// fails, the old file then being untouched.
bool write_file_atomically(const std::string& path, const std::string& text);

// Framed binary records: a 4-byte little-endian byte count, the bytes, the count again.
class BinaryRecordWriter {
 public:
  BinaryRecordWriter() = default;
  BinaryRecordWriter(const BinaryRecordWriter&) = delete;  // owns its file
  BinaryRecordWriter& operator=(const BinaryRecordWriter&) = delete;
  BinaryRecordWriter(BinaryRecordWriter&& other) noexcept;
  BinaryRecordWriter& operator=(BinaryRecordWriter&& other) noexcept;
  bool open(const std::string& path);
  bool write_record(std::span<const std::byte> bytes);
  bool close();
  bool is_open() const;
  ~BinaryRecordWriter();

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

class BinaryRecordReader {
 public:
  enum class Status { ok, end_of_file, error };
  BinaryRecordReader() = default;
  BinaryRecordReader(const BinaryRecordReader&) = delete;  // owns its file
  BinaryRecordReader& operator=(const BinaryRecordReader&) = delete;
  BinaryRecordReader(BinaryRecordReader&& other) noexcept;
  BinaryRecordReader& operator=(BinaryRecordReader&& other) noexcept;
  bool open(const std::string& path);
  // Reads the next record; error when the frame is truncated, the two counts differ or
  // the count runs past the end of the file. After an error every read gives error
  // until rewind.
  Status read_record(std::vector<std::byte>& bytes);
  void rewind();
  ~BinaryRecordReader();

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

// Little-endian packing of record fields.
class RecordPacker {
 public:
  RecordPacker& i32(std::int32_t v);
  RecordPacker& f32(float v);
  RecordPacker& f64(double v);
  RecordPacker& chars(std::string_view s, std::size_t length);  // blank-padded
  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

class RecordUnpacker {
 public:
  explicit RecordUnpacker(std::span<const std::byte> bytes) : bytes_(bytes) {}
  // Each returns false (and leaves v unchanged) when the record is too short.
  bool i32(std::int32_t& v);
  bool f32(float& v);
  bool f64(double& v);
  bool chars(std::string& s, std::size_t length);
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const std::byte> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace fortio
