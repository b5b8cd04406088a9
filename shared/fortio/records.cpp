// Record files in memory, atomic rewrites, and framed binary records.
#include "shared/fortio/records.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fortio {

namespace {

// Whole-file read through stdio so that a directory or an I/O error shows as a failure
// instead of an empty file.
std::optional<std::string> read_whole_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return text;
}

// Closes `fd`; false when the close reports a failure. Linux releases the descriptor
// even when close() is interrupted (EINTR): closing it again could close another file,
// and the writes before it have succeeded, so an interruption is no failure.
bool close_reporting_failure(int fd) { return ::close(fd) == 0 || errno == EINTR; }

// The mode the replacement file should carry: the old file's, or what a plain create
// would give. mkstemp makes the file private (0600), which would otherwise stick to a
// rewritten control input.
mode_t replacement_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  return new_file_mode();
}

// The umask can be read only by setting it: read while a job on another thread creates
// a file, the setting (000) would be that file's mask. So it is read once, at the
// process's start, before main and so before any thread.
mode_t startup_umask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}
[[maybe_unused]] const mode_t g_umask_read_at_start = startup_umask();

void put_u32(std::vector<std::byte>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::byte>((v >> (8 * k)) & 0xFFu));
}

void put_u64(std::vector<std::byte>& out, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::byte>((v >> (8 * k)) & 0xFFu));
}

std::uint64_t get_le(const std::byte* p, int nbytes) {
  std::uint64_t v = 0;
  for (int k = nbytes - 1; k >= 0; --k) v = (v << 8) | std::to_integer<std::uint64_t>(p[k]);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Temporary files removed on a signal

namespace {

// Fixed storage, so the handler reads nothing that an allocation could be moving. A
// slot is taken by one compare-and-swap (jobs on several threads enter their files at
// once) and its path is written before it is marked entered, the only state in which
// the handler reads it.
constexpr int kTempSlots = 16;
constexpr std::size_t kTempPathMax = 4096;
enum SlotState : int { kFree, kTaken, kEntered };
struct TempSlot {
  std::atomic<int> state{kFree};
  char path[kTempPathMax];
};
TempSlot g_temps[kTempSlots];

// While files are being renamed into place (SignalsHeld), a signal waits for the step
// to end: ended half-way, the step would leave some files new and some old.
// A count for the whole process, not a flag of the thread: the program's own signals
// come to its main thread only (the parallel loops' threads block them), but a test
// may run jobs on several threads, whose holds overlap; the last one to end delivers.
std::atomic<int> g_holds{0};
std::atomic<int> g_held_signal{0};

// The text written on standard error when a signal ends the process (set_signal_notice):
// two buffers, the one the handler may read and the one being filled, so the handler
// never reads a text while it changes (the mutex keeps two setters from filling one
// buffer at once). They are never destroyed: a signal that comes
// while the process exits, after the static objects are gone, still finds its text.
std::string* const g_notices = new std::string[2];
std::atomic<int> g_notice{-1};  // the buffer of the current text; -1: none
std::mutex g_notice_mutex;      // one setter at a time

void remove_temps_and_reraise(int sig) {
  if (g_holds.load(std::memory_order_acquire) > 0) {
    g_held_signal.store(sig, std::memory_order_release);
    return;
  }
  const int saved = errno;
  for (auto& t : g_temps)
    if (t.state.load(std::memory_order_acquire) == kEntered) ::unlink(t.path);
  // No notice (-1): no file of the job has been put in place since it started (or the
  // process has run no job).
  if (const int k = g_notice.load(std::memory_order_acquire); k >= 0) {
    (void)write_all(STDERR_FILENO, g_notices[k]);
  }
  errno = saved;
  // The default action back: the signal, blocked while its handler runs, then ends the
  // process as it would have.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// Once per process; a thread that comes meanwhile waits until the handler is in place,
// so no file is entered before a signal would remove it.
void install_temp_handler() {
  static const bool installed = [] {
    // Every signal that ends the process by default and that a user or a terminal sends:
    // an interrupt, a termination request, a hang-up (the terminal closed) and a quit.
    constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (const int sig : kEnding) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      // A signal the caller chose to ignore stays ignored.
      if (old.sa_handler == SIG_IGN) continue;
      struct sigaction act {};
      act.sa_handler = remove_temps_and_reraise;
      // A second of these signals waits until the first has removed the files.
      sigemptyset(&act.sa_mask);
      for (const int other : kEnding) sigaddset(&act.sa_mask, other);
      // The handler returns only while signals are held (SignalsHeld), and the call it
      // came in (a write to a slow device, a file call on a network file system) then
      // goes on instead of failing, so that the held step ends as it would have before
      // the signal ends the process. A call the system does not restart is made again
      // by retry_interrupted.
      act.sa_flags = SA_RESTART;
      ::sigaction(sig, &act, nullptr);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

int enter_temp_file(const std::string& path) {
  install_temp_handler();
  if (path.size() >= kTempPathMax) return -1;
  for (int k = 0; k < kTempSlots; ++k) {
    auto& t = g_temps[k];
    int free = kFree;
    if (!t.state.compare_exchange_strong(free, kTaken, std::memory_order_acquire)) continue;
    std::memcpy(t.path, path.c_str(), path.size() + 1);
    t.state.store(kEntered, std::memory_order_release);
    return k;
  }
  return -1;
}

void leave_temp_file(int slot) {
  if (slot >= 0 && slot < kTempSlots) g_temps[slot].state.store(kFree, std::memory_order_release);
}

SignalsHeld::SignalsHeld() {
  install_temp_handler();
  g_holds.fetch_add(1, std::memory_order_acq_rel);
}

SignalsHeld::~SignalsHeld() {
  if (g_holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (const int sig = g_held_signal.exchange(0, std::memory_order_acq_rel); sig != 0) remove_temps_and_reraise(sig);
}

bool write_all(int fd, std::string_view text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void set_signal_notice(const std::string& text) {
  const std::lock_guard lock(g_notice_mutex);
  if (text.empty()) {
    g_notice.store(-1, std::memory_order_release);
    return;
  }
  const int next = g_notice.load(std::memory_order_acquire) == 0 ? 1 : 0;
  g_notices[next] = text;
  g_notice.store(next, std::memory_order_release);
}

int make_entered_temp(std::string& path, int& slot) {
  slot = -1;
  const std::string pattern = path;
  // Entered for removal on a signal before a signal can end the process: one between
  // the file's creation and its entry would leave it behind.
  const SignalsHeld held;
  int fd = -1;
  do {
    path = pattern;  // a failed attempt may have filled in the X's
    fd = ::mkstemp(path.data());
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) slot = enter_temp_file(path);
  return fd;
}

bool sync_and_close(int fd) {
  // A file system that cannot sync (EINVAL) is no reason to give up the file.
  const bool synced = retry_interrupted([&] { return ::fsync(fd); }) == 0 || errno == EINVAL || errno == ENOTSUP;
  return close_reporting_failure(fd) && synced;
}

mode_t new_file_mode() { return static_cast<mode_t>(0666 & ~startup_umask()); }

// ---------------------------------------------------------------------------------------
// RecordFile

LoadedFile RecordFile::load(const std::string& path, const ReadLimits& limits) {
  LoadedFile result;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    result.fault = LoadFault::cannot_read;
    return result;
  }
  std::vector<std::string> recs;
  std::string rec;
  bool open_line = false;  // a record has begun and its line end is not read yet
  const auto end_record = [&] {
    if (!rec.empty() && rec.back() == '\r') rec.pop_back();
    recs.push_back(std::move(rec));
    rec.clear();
    open_line = false;
  };
  char buf[65536];
  std::size_t n = 0, total = 0;
  while (result.fault == LoadFault::none && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    total += n;
    if (total > limits.bytes) {
      result.fault = LoadFault::too_large;
      break;
    }
    std::size_t i = 0;
    while (i < n) {
      if (!open_line && recs.size() >= limits.lines) {
        result.fault = LoadFault::too_many_lines;
        break;
      }
      open_line = true;
      const void* nl = std::memchr(buf + i, '\n', n - i);
      const std::size_t end = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - buf) : n;
      rec.append(buf + i, end - i);
      // One character more than the limit may be the "\r" of a CRLF line end.
      if (rec.size() > limits.length + 1 || (rec.size() == limits.length + 1 && rec.back() != '\r')) {
        result.fault = LoadFault::line_too_long;
        break;
      }
      if (nl != nullptr) end_record();
      i = end + 1;
    }
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (result.fault == LoadFault::too_many_lines && limits.rest_ignored) {
    result.fault = LoadFault::none;
    result.file = RecordFile(std::move(recs));
    return result;
  }
  if (result.fault != LoadFault::none) {
    result.line = recs.size() + 1;
    return result;
  }
  if (failed) {
    result.fault = LoadFault::cannot_read;
    return result;
  }
  if (open_line) {
    end_record();
    if (recs.back().size() > limits.length) {
      result.fault = LoadFault::line_too_long;
      result.line = recs.size();
      return result;
    }
  }
  result.file = RecordFile(std::move(recs));
  return result;
}

std::optional<RecordFile> RecordFile::load(const std::string& path) {
  const auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  std::vector<std::string> recs;
  recs.reserve(static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text->size();
    std::size_t len = end - start;
    // A "\r" before the line end (CRLF files) is part of the line end, not of the record.
    if (len > 0 && (*text)[start + len - 1] == '\r') --len;
    recs.emplace_back(*text, start, len);
    start = end + 1;
  }
  return RecordFile(std::move(recs));
}

bool RecordFile::next_record(std::string& rec) {
  if (pos_ >= records_.size()) return false;
  rec = records_[pos_++];
  return true;
}

void RecordFile::write_record(std::string rec) {
  // A sequential write makes the written record the last one of the file.
  records_.resize(pos_);
  records_.push_back(std::move(rec));
  ++pos_;
}

std::string RecordFile::text() const {
  std::string text;
  for (const auto& r : records_) {
    text += r;
    text += '\n';
  }
  return text;
}

bool RecordFile::save_atomically(const std::string& path) const { return write_file_atomically(path, text()); }

std::string temp_template(const std::string& path) {
  constexpr std::size_t kKept = 40;  // characters of the name kept in the temporary's
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, start) + "." + path.substr(start, kKept) + ".XXXXXX";
}

bool write_file_atomically(const std::string& path, const std::string& text) {
  std::string tmp = temp_template(path);
  int slot = -1;
  const int fd = make_entered_temp(tmp, slot);
  if (fd < 0) return false;
  bool ok = write_all(fd, text);
  ok = ok && retry_interrupted([&] { return ::fchmod(fd, replacement_mode(path)); }) == 0;
  ok = sync_and_close(fd) && ok;
  ok = ok && retry_interrupted([&] { return std::rename(tmp.c_str(), path.c_str()); }) == 0;
  if (!ok) (void)retry_interrupted([&] { return ::unlink(tmp.c_str()); });
  leave_temp_file(slot);
  return ok;
}

std::string link_target(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  for (int hop = 0; hop < 40 && fs::is_symlink(p, ec); ++hop) {
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  const fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : c).string();
}

bool write_protected(const std::string& path, mode_t mode) {
  return ::access(path.c_str(), W_OK) != 0 || (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string why_not_replaceable(const std::string& path) {
  const std::string target = link_target(path);
  struct stat st {};
  // Links that lead back to themselves (or through more links than are followed) end in
  // a link: writing "there" would replace that link by a plain file.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(target.c_str(), &st) != 0)
    return "its symbolic links form a loop";
  if (::stat(target.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  if (write_protected(target, st.st_mode)) return "it is write-protected";
  return {};
}

std::string replace_file(const std::string& path, const std::string& text) {
  if (std::string why = why_not_replaceable(path); !why.empty()) return why;
  // The temporary beside the file is a new file (mkstemp, O_EXCL) under a name no one
  // can know beforehand: a file or a link planted beside the target is never written
  // through or replaced.
  return write_file_atomically(link_target(path), text) ? std::string() : "the new text could not be written";
}

// ---------------------------------------------------------------------------------------
// Framed binary records

// The frames gather in a buffer written out in large pieces by write_all, so that a
// failed write is seen at the record or the close that makes it.
struct BinaryRecordWriter::Impl {
  int fd = -1;
  std::string buffer;
  bool failed = false;
};

namespace {

constexpr std::size_t kBinaryBuffer = std::size_t{1} << 16;

}  // namespace

BinaryRecordWriter::BinaryRecordWriter(BinaryRecordWriter&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}

BinaryRecordWriter& BinaryRecordWriter::operator=(BinaryRecordWriter&& other) noexcept {
  if (this != &other) {
    close();
    delete impl_;
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

bool BinaryRecordWriter::open(const std::string& path) {
  close();
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (fd < 0) return false;
  if (impl_ == nullptr) impl_ = new Impl;
  *impl_ = Impl{};
  impl_->fd = fd;
  return true;
}

bool BinaryRecordWriter::write_record(std::span<const std::byte> bytes) {
  if (!is_open() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  std::vector<std::byte> count;
  put_u32(count, static_cast<std::uint32_t>(bytes.size()));
  std::string& b = impl_->buffer;
  b.append(reinterpret_cast<const char*>(count.data()), 4);
  b.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  b.append(reinterpret_cast<const char*>(count.data()), 4);
  if (b.size() >= kBinaryBuffer) {
    if (!impl_->failed && !write_all(impl_->fd, b)) impl_->failed = true;
    b.clear();
  }
  return !impl_->failed;
}

bool BinaryRecordWriter::close() {
  if (!is_open()) return true;
  bool ok = !impl_->failed && write_all(impl_->fd, impl_->buffer);
  ok = close_reporting_failure(impl_->fd) && ok;
  impl_->fd = -1;
  impl_->buffer.clear();
  return ok;
}

bool BinaryRecordWriter::is_open() const { return impl_ != nullptr && impl_->fd >= 0; }

BinaryRecordWriter::~BinaryRecordWriter() {
  close();
  delete impl_;
}

struct BinaryRecordReader::Impl {
  std::FILE* f = nullptr;
  std::uint64_t size = 0;  // bytes in the file when it was opened
  std::uint64_t pos = 0;   // offset of the next frame
  bool failed = false;     // after a bad frame the position means nothing until rewind
};

BinaryRecordReader::BinaryRecordReader(BinaryRecordReader&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}

BinaryRecordReader& BinaryRecordReader::operator=(BinaryRecordReader&& other) noexcept {
  if (this != &other) {
    if (impl_ != nullptr && impl_->f != nullptr) std::fclose(impl_->f);
    delete impl_;
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

bool BinaryRecordReader::open(const std::string& path) {
  if (impl_ != nullptr && impl_->f != nullptr) std::fclose(impl_->f);
  if (impl_ == nullptr) impl_ = new Impl;
  *impl_ = Impl{};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return false;
  }
  impl_->f = f;
  impl_->size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

BinaryRecordReader::Status BinaryRecordReader::read_record(std::vector<std::byte>& bytes) {
  if (impl_ == nullptr || impl_->f == nullptr || impl_->failed) return Status::error;
  Impl& s = *impl_;
  const auto fail = [&s] {
    s.failed = true;
    return Status::error;
  };
  std::byte head[4];
  const std::size_t got = std::fread(head, 1, 4, s.f);
  if (got == 0 && std::feof(s.f)) return Status::end_of_file;
  if (got != 4) return fail();
  const std::uint64_t n = get_le(head, 4);
  // A count larger than what is left of the file is a damaged frame: refuse it before
  // allocating.
  if (s.pos + 8 + n > s.size) return fail();
  std::vector<std::byte> data(static_cast<std::size_t>(n));
  std::byte tail[4];
  if (n > 0 && std::fread(data.data(), 1, data.size(), s.f) != data.size()) return fail();
  if (std::fread(tail, 1, 4, s.f) != 4 || get_le(tail, 4) != n) return fail();
  s.pos += n + 8;
  bytes = std::move(data);
  return Status::ok;
}

void BinaryRecordReader::rewind() {
  if (impl_ == nullptr || impl_->f == nullptr) return;
  std::rewind(impl_->f);
  impl_->pos = 0;
  impl_->failed = false;
}

BinaryRecordReader::~BinaryRecordReader() {
  if (impl_ != nullptr && impl_->f != nullptr) std::fclose(impl_->f);
  delete impl_;
}

// ---------------------------------------------------------------------------------------
// Little-endian fields

RecordPacker& RecordPacker::i32(std::int32_t v) {
  put_u32(bytes_, std::bit_cast<std::uint32_t>(v));
  return *this;
}

RecordPacker& RecordPacker::f32(float v) {
  put_u32(bytes_, std::bit_cast<std::uint32_t>(v));
  return *this;
}

RecordPacker& RecordPacker::f64(double v) {
  put_u64(bytes_, std::bit_cast<std::uint64_t>(v));
  return *this;
}

RecordPacker& RecordPacker::chars(std::string_view s, std::size_t length) {
  for (std::size_t k = 0; k < length; ++k)
    bytes_.push_back(static_cast<std::byte>(k < s.size() ? s[k] : ' '));
  return *this;
}

bool RecordUnpacker::i32(std::int32_t& v) {
  if (remaining() < 4) return false;
  v = std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(bytes_.data() + pos_, 4)));
  pos_ += 4;
  return true;
}

bool RecordUnpacker::f32(float& v) {
  if (remaining() < 4) return false;
  v = std::bit_cast<float>(static_cast<std::uint32_t>(get_le(bytes_.data() + pos_, 4)));
  pos_ += 4;
  return true;
}

bool RecordUnpacker::f64(double& v) {
  if (remaining() < 8) return false;
  v = std::bit_cast<double>(get_le(bytes_.data() + pos_, 8));
  pos_ += 8;
  return true;
}

bool RecordUnpacker::chars(std::string& s, std::size_t length) {
  if (remaining() < length) return false;
  s.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
  pos_ += length;
  return true;
}

}  // namespace fortio
