// Record files (loading, sequential positioning, atomic rewrite) and framed binary
// records with their little-endian fields.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "shared/fortio/records.hpp"

namespace {

namespace fs = std::filesystem;
using fortio::BinaryRecordReader;
using fortio::RecordFile;
using Recs = std::vector<std::string>;

// A fresh directory per test, removed afterwards.
class RecordsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "fortio_records_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void put(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

using RecordFileTest = RecordsDir;

TEST_F(RecordFileTest, LoadSplitsLinesAndStripsLineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    Recs want;
  };
  const Case cases[] = {
      {"LF", "a\nb\n", {"a", "b"}},
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      {"no final line end", "a\nb", {"a", "b"}},
      {"CRLF without final LF", "a\r\nb\r", {"a", "b"}},
      {"empty file", "", {}},
      {"one empty line", "\n", {""}},
      {"empty lines kept", "a\n\n\r\nb\n", {"a", "", "", "b"}},
      {"CR inside a line kept", "a\rb\n", {"a\rb"}},
      {"blanks kept", "  x  \n", {"  x  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(path("in.txt"), c.bytes);
    const auto f = RecordFile::load(path("in.txt"));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->records(), c.want);
    EXPECT_EQ(f->position(), 0u);
  }
  EXPECT_FALSE(RecordFile::load(path("missing.txt")).has_value());
  EXPECT_FALSE(RecordFile::load(dir_.string()).has_value());  // a directory is not a file
}

TEST(RecordFile, ReadBackspaceRewind) {
  RecordFile f(Recs{"a", "b", "c"});
  std::string r;
  f.backspace();  // at the start: stays there
  EXPECT_EQ(f.position(), 0u);
  ASSERT_TRUE(f.next_record(r));
  ASSERT_TRUE(f.next_record(r));
  EXPECT_EQ(r, "b");
  f.backspace();
  ASSERT_TRUE(f.next_record(r));
  EXPECT_EQ(r, "b");
  ASSERT_TRUE(f.next_record(r));
  EXPECT_EQ(r, "c");
  EXPECT_TRUE(f.at_end());
  EXPECT_FALSE(f.next_record(r));
  EXPECT_EQ(r, "c");
  EXPECT_EQ(f.position(), 3u);
  f.backspace();
  ASSERT_TRUE(f.next_record(r));
  EXPECT_EQ(r, "c");
  f.rewind();
  ASSERT_TRUE(f.next_record(r));
  EXPECT_EQ(r, "a");
}

TEST(RecordFile, WriteTruncatesAfterTheCurrentRecord) {
  RecordFile f(Recs{"a", "b", "c", "d"});
  std::string r;
  f.next_record(r);
  f.next_record(r);
  f.write_record("X");
  EXPECT_EQ(f.records(), (Recs{"a", "b", "X"}));
  EXPECT_TRUE(f.at_end());
  f.write_record("Y");
  EXPECT_EQ(f.records(), (Recs{"a", "b", "X", "Y"}));
  // Rewriting the last record read: backspace, then write.
  f.backspace();
  f.write_record("Z");
  EXPECT_EQ(f.records(), (Recs{"a", "b", "X", "Z"}));
  f.rewind();
  f.write_record("only");
  EXPECT_EQ(f.records(), (Recs{"only"}));
  EXPECT_EQ(f.position(), 1u);
  // A scratch file: written, rewound, read back.
  RecordFile scratch;
  scratch.write_record("1");
  scratch.write_record("2");
  scratch.rewind();
  ASSERT_TRUE(scratch.next_record(r));
  EXPECT_EQ(r, "1");
}

// Read line by line within bounds, a file gives the records of the whole-file load; the
// first line past a bound stops the read and is named.
TEST_F(RecordFileTest, BoundedLoadStopsAtTheFirstLinePastItsLimits) {
  using fortio::LoadFault;
  struct Case {
    const char* name;
    std::string bytes;
    fortio::ReadLimits limits;
    LoadFault fault;
    std::size_t line;
  };
  const std::string big(70000, 'x');  // longer than the read's buffer
  const Case cases[] = {
      {"within", "ab\ncd\n", {2, 2, 100}, LoadFault::none, 0},
      {"CRLF at the length limit", "ab\r\ncd\r\n", {2, 2, 100}, LoadFault::none, 0},
      {"CR at the end of the last line", "ab\ncd\r", {2, 2, 100}, LoadFault::none, 0},
      {"a line too many", "ab\ncd\ne\n", {2, 2, 100}, LoadFault::too_many_lines, 3},
      {"empty lines count", "\n\n\n", {2, 2, 100}, LoadFault::too_many_lines, 3},
      {"a line too long", "ab\ncde\n", {5, 2, 100}, LoadFault::line_too_long, 2},
      {"a last line too long", "ab\ncde", {5, 2, 100}, LoadFault::line_too_long, 2},
      {"a long line across reads", "a\n" + big + "\n", {5, 69999, 1000000}, LoadFault::line_too_long, 2},
      {"a long line across reads within", "a\n" + big + "\n", {5, 70000, 1000000}, LoadFault::none, 0},
      {"too large", big, {5, 100000, 1000}, LoadFault::too_large, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(path("in.txt"), c.bytes);
    const auto loaded = RecordFile::load(path("in.txt"), c.limits);
    EXPECT_EQ(loaded.fault, c.fault);
    if (c.fault == LoadFault::none) {
      ASSERT_TRUE(loaded.file.has_value());
      EXPECT_EQ(loaded.file->records(), RecordFile::load(path("in.txt"))->records());
    } else {
      EXPECT_FALSE(loaded.file.has_value());
      if (c.fault != LoadFault::too_large) {
        EXPECT_EQ(loaded.line, c.line);
      }
    }
  }
  EXPECT_EQ(RecordFile::load(path("missing.txt"), {5, 5, 5}).fault, LoadFault::cannot_read);
  // A reader that takes only the first lines leaves the rest unread.
  put(path("in.txt"), "a\nb\nc\n" + big + "\n");
  const auto first = RecordFile::load(path("in.txt"), {2, 1, 1000000, true});
  ASSERT_TRUE(first.file.has_value());
  EXPECT_EQ(first.file->records(), (Recs{"a", "b"}));
  // A device without end costs no more than the line limit.
  EXPECT_EQ(RecordFile::load("/dev/zero", {5, 1000, 1u << 30}).fault, LoadFault::line_too_long);
}

// The temporary beside a file whose name is at the file system's limit still fits it.
TEST_F(RecordFileTest, AFileNameOfTheLongestLengthIsReplaced) {
  for (const std::size_t length : {248u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const std::string tmpl = fortio::temp_template(path(name));
    EXPECT_EQ(fs::path(tmpl).parent_path(), dir_);
    EXPECT_LE(fs::path(tmpl).filename().string().size(), 255u);
    put(path(name), "old\n");
    ASSERT_TRUE(fortio::write_file_atomically(path(name), "new\n"));
    EXPECT_EQ(get(path(name)), "new\n");
    EXPECT_EQ(entries(), (Recs{name}));
    fs::remove(path(name));
  }
}

TEST_F(RecordFileTest, SaveAtomicallyReplacesTheFileAndLeavesNoTemporary) {
  const std::string p = path("job.ins");
  put(p, "old contents\nmore\n");
  ::chmod(p.c_str(), 0640);
  RecordFile f(Recs{"x", "", "  y  "});
  ASSERT_TRUE(f.save_atomically(p));
  EXPECT_EQ(get(p), "x\n\n  y  \n");
  EXPECT_EQ(entries(), (Recs{"job.ins"}));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the rewritten file keeps its permissions
  const auto back = RecordFile::load(p);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->records(), f.records());
  // No records: an empty file.
  ASSERT_TRUE(RecordFile().save_atomically(p));
  EXPECT_EQ(get(p), "");
}

// The replacement the converter makes of its CIF: the file behind a link takes the
// text and the link stays; a name planted beside it as a would-be temporary is neither
// written through nor removed; a write-protected file is refused and kept.
TEST_F(RecordFileTest, ReplaceFileWritesTheRealFileThroughAFreshTemporary) {
  fs::create_directories(dir_ / "real");
  put(path("real/f.cif"), "old\n");
  fs::create_symlink("real/f.cif", dir_ / "f.cif");
  put(path("victim"), "the user's");
  fs::create_symlink("../victim", dir_ / "real" / ".f.cif.tmp0");
  EXPECT_EQ(fortio::replace_file(path("f.cif"), "new\n"), "");
  EXPECT_TRUE(fs::is_symlink(dir_ / "f.cif"));
  EXPECT_EQ(get(path("real/f.cif")), "new\n");
  EXPECT_EQ(get(path("victim")), "the user's");
  std::vector<std::string> in_real;
  for (const auto& e : fs::directory_iterator(dir_ / "real")) in_real.push_back(e.path().filename().string());
  std::sort(in_real.begin(), in_real.end());
  EXPECT_EQ(in_real, (Recs{".f.cif.tmp0", "f.cif"}));

  put(path("ro"), "keep\n");
  fs::permissions(path("ro"), fs::perms::owner_read);
  EXPECT_EQ(fortio::replace_file(path("ro"), "new\n"), "it is write-protected");
  EXPECT_EQ(get(path("ro")), "keep\n");
  fs::permissions(path("ro"), fs::perms::owner_all);
}

// A new file gets what a plain create gives under the umask the process started with
// (read once then; nothing here sets it since), not the private mode of a temporary file.
TEST_F(RecordFileTest, NewFileGetsTheUsualPermissions) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(fortio::write_file_atomically(path("new.txt"), "abc"));
  EXPECT_EQ(get(path("new.txt")), "abc");
  struct stat st {};
  ASSERT_EQ(::stat(path("new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  EXPECT_EQ(fortio::new_file_mode(), 0666u & ~mask);
}

TEST_F(RecordFileTest, FailedSaveReturnsFalseAndLeavesNothingBehind) {
  // The directory does not exist: no temporary can be made.
  EXPECT_FALSE(fortio::write_file_atomically(path("nodir/out.txt"), "abc"));
  EXPECT_FALSE(RecordFile(Recs{"a"}).save_atomically(path("nodir/out.txt")));
  EXPECT_FALSE(fs::exists(path("nodir")));
  // The target is a directory: the rename fails after the temporary was written; the
  // temporary goes and the directory with its contents stays.
  fs::create_directory(path("target"));
  put(path("target/keep"), "kept");
  EXPECT_FALSE(RecordFile(Recs{"a"}).save_atomically(path("target")));
  EXPECT_EQ(entries(), (Recs{"target"}));
  EXPECT_EQ(get(path("target/keep")), "kept");
}

// ---------------------------------------------------------------------------------------

std::vector<std::byte> bytes_of(std::initializer_list<int> v) {
  std::vector<std::byte> b;
  for (int x : v) b.push_back(static_cast<std::byte>(x));
  return b;
}

TEST(RecordPacker, LittleEndianLayout) {
  fortio::RecordPacker p;
  p.i32(1).i32(-2).f32(1.0f).f64(1.0).chars("ab", 4).chars("abcdef", 3);
  const auto want = bytes_of({0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 'a',  'b',  ' ',  ' ',
                              'a',  'b',  'c'});
  EXPECT_EQ(p.bytes(), want);
}

TEST(RecordUnpacker, ReadsBackAndRefusesShortRecords) {
  fortio::RecordPacker p;
  p.i32(-123456789).f32(-2.5f).f64(0.1).chars("Cu", 5);
  fortio::RecordUnpacker u(p.bytes());
  std::int32_t i = 0;
  float f = 0;
  double d = 0;
  std::string s;
  ASSERT_TRUE(u.i32(i));
  ASSERT_TRUE(u.f32(f));
  ASSERT_TRUE(u.f64(d));
  ASSERT_TRUE(u.chars(s, 5));
  EXPECT_EQ(i, -123456789);
  EXPECT_EQ(f, -2.5f);
  EXPECT_EQ(d, 0.1);
  EXPECT_EQ(s, "Cu   ");
  EXPECT_EQ(u.remaining(), 0u);
  EXPECT_FALSE(u.i32(i));
  EXPECT_EQ(i, -123456789);

  const auto three = bytes_of({1, 2, 3});
  fortio::RecordUnpacker short_rec(three);
  EXPECT_FALSE(short_rec.f32(f));
  EXPECT_FALSE(short_rec.f64(d));
  EXPECT_FALSE(short_rec.chars(s, 4));
  EXPECT_EQ(s, "Cu   ");
  EXPECT_EQ(short_rec.remaining(), 3u);
}

using BinaryRecords = RecordsDir;

TEST_F(BinaryRecords, RoundTripAndFrameLayout) {
  const std::string p = path("f.bin");
  const std::vector<std::vector<std::byte>> recs = {
      bytes_of({1, 2, 3}), {}, std::vector<std::byte>(1000, std::byte{0xAB})};
  {
    fortio::BinaryRecordWriter w;
    ASSERT_TRUE(w.open(p));
    for (const auto& r : recs) ASSERT_TRUE(w.write_record(r));
    // Left open: the destructor closes and flushes.
  }
  const std::string raw = get(p);
  ASSERT_EQ(raw.size(), 3 + 8 + 0 + 8 + 1000 + 8u);
  EXPECT_EQ(raw.substr(0, 11), std::string("\x03\0\0\0\x01\x02\x03\x03\0\0\0", 11));
  EXPECT_EQ(raw.substr(11, 8), std::string(8, '\0'));
  EXPECT_EQ(raw.substr(19, 4), std::string("\xE8\x03\0\0", 4));

  BinaryRecordReader rd;
  ASSERT_TRUE(rd.open(p));
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::byte> got;
    for (const auto& r : recs) {
      ASSERT_EQ(rd.read_record(got), BinaryRecordReader::Status::ok);
      EXPECT_EQ(got, r);
    }
    EXPECT_EQ(rd.read_record(got), BinaryRecordReader::Status::end_of_file);
    EXPECT_EQ(rd.read_record(got), BinaryRecordReader::Status::end_of_file);
    rd.rewind();
  }
}

TEST_F(BinaryRecords, DamagedFramesAreErrors) {
  struct Case {
    const char* name;
    std::string bytes;  // one good record "AB" first, then the damage
  };
  const std::string good("\x02\0\0\0AB\x02\0\0\0", 10);
  const Case cases[] = {
      {"partial count", std::string("\x05\0", 2)},
      {"data cut short", std::string("\x05\0\0\0abc", 7)},
      {"trailing count missing", std::string("\x02\0\0\0ab", 6)},
      {"trailing count cut short", std::string("\x02\0\0\0ab\x02\0", 8)},
      {"counts differ", std::string("\x02\0\0\0ab\x03\0\0\0", 10)},
      {"absurd length", std::string("\xFF\xFF\xFF\xFFxxxx\xFF\xFF\xFF\xFF", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(path("d.bin"), good + c.bytes);
    BinaryRecordReader rd;
    ASSERT_TRUE(rd.open(path("d.bin")));
    std::vector<std::byte> got;
    ASSERT_EQ(rd.read_record(got), BinaryRecordReader::Status::ok);
    EXPECT_EQ(got, bytes_of({'A', 'B'}));
    EXPECT_EQ(rd.read_record(got), BinaryRecordReader::Status::error);
    EXPECT_EQ(got, bytes_of({'A', 'B'}));
    // The position is lost after a bad frame: no guessing at what follows.
    EXPECT_EQ(rd.read_record(got), BinaryRecordReader::Status::error);
    rd.rewind();
    ASSERT_EQ(rd.read_record(got), BinaryRecordReader::Status::ok);
  }
}

TEST_F(BinaryRecords, OpenFailuresAndUnopenedHandles) {
  BinaryRecordReader rd;
  std::vector<std::byte> got;
  EXPECT_EQ(rd.read_record(got), BinaryRecordReader::Status::error);
  EXPECT_FALSE(rd.open(path("missing.bin")));
  EXPECT_FALSE(rd.open(dir_.string()));
  EXPECT_EQ(rd.read_record(got), BinaryRecordReader::Status::error);
  rd.rewind();

  fortio::BinaryRecordWriter w;
  EXPECT_FALSE(w.is_open());
  EXPECT_FALSE(w.write_record(bytes_of({1})));
  EXPECT_FALSE(w.open(path("nodir/x.bin")));
  EXPECT_TRUE(w.close());

  // Moving a writer hands over its file.
  ASSERT_TRUE(w.open(path("m.bin")));
  fortio::BinaryRecordWriter w2(std::move(w));
  EXPECT_TRUE(w2.is_open());
  ASSERT_TRUE(w2.write_record(bytes_of({7})));
  EXPECT_TRUE(w2.close());
  EXPECT_FALSE(w2.is_open());
  ASSERT_TRUE(rd.open(path("m.bin")));
  ASSERT_EQ(rd.read_record(got), BinaryRecordReader::Status::ok);
  EXPECT_EQ(got, bytes_of({7}));
  // Reopening a writer truncates.
  ASSERT_TRUE(w2.open(path("m.bin")));
  EXPECT_TRUE(w2.close());
  EXPECT_EQ(get(path("m.bin")), "");
}

// An interrupt or a termination request while a temporary file is open removes it, and
// the process still ends by the signal (its parent sees what it would have seen). A signal
// the process was started to ignore (a run under nohup, or in the background of a shell)
// stays ignored: the run goes on and its temporaries stay its own.
TEST(TempFileRegistry, ASignalRemovesTheEnteredTemporariesAndEndsTheProcess) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    struct sigaction now {};
    ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
    const bool ignored = now.sa_handler == SIG_IGN;
    const fs::path dir = fs::temp_directory_path() / ("vornik_tempsig_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path kept = dir / "kept.tmp", left = dir / "left.tmp";
    std::ofstream(kept) << "x";
    std::ofstream(left) << "y";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      fortio::enter_temp_file(kept.string());
      fortio::leave_temp_file(fortio::enter_temp_file(left.string()));  // given back: not removed
      ::raise(sig);
      ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(fs::exists(kept));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig);
      }
      EXPECT_FALSE(fs::exists(kept));
    }
    EXPECT_TRUE(fs::exists(left));
    fs::remove_all(dir);
  }
}

// Jobs on several threads enter their temporaries at once: each entry takes a slot no
// other holds meanwhile (a slot taken by check-then-store could go to two threads, the
// second path overwriting the first, whose file a signal would then leave behind).
TEST(TempFileRegistry, ThreadsEnteringAtOnceNeverShareASlot) {
  constexpr int kThreads = 8, kRounds = 20000, kSlots = 16;
  std::array<std::atomic<int>, kSlots> holder{};  // 0: free, else the thread's number
  std::atomic<int> shared_slots{0}, without_slot{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string path = "/nonexistent/vornik_slot_" + std::to_string(t);
      for (int r = 0; r < kRounds; ++r) {
        const int slot = fortio::enter_temp_file(path);
        if (slot < 0) {
          ++without_slot;
          continue;
        }
        if (holder[static_cast<std::size_t>(slot)].exchange(t) != 0) ++shared_slots;
        holder[static_cast<std::size_t>(slot)].store(0);
        fortio::leave_temp_file(slot);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared_slots.load(), 0);
  EXPECT_EQ(without_slot.load(), 0);  // 8 threads never fill 16 slots
}

}  // namespace
