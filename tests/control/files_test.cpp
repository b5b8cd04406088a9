// The outputs of the file table: written beside their file and put in place only when
// complete, never over a file of the job; and the file identity behind the check.
#include "shared/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/platform.hpp"
#include "tests/support/read_file.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vornik_files_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    tm().set_listing(&listing_);
  }
  void TearDown() override {
    tm().set_listing(nullptr);
    tm().set_command_line({});
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream f(dir_ / name, std::ios::binary);
    f << text;
  }
  // The names in the folder, to see that no temporary file stays behind.
  int files() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }

  fs::path dir_;
  std::ostringstream listing_;
};

TEST_F(OutputFiles, CloseReplacesTheFileKeepingItsMode) {
  write("plot.dat", "old\n");
  ::chmod(path("plot.dat").c_str(), 0640);
  tm().set_command_line({"job.ins", "", "", path("plot.dat")});
  auto out = shared::open_text_output(tm(), 4);
  *out << "new\n";
  EXPECT_EQ(read_file(path("plot.dat")), "old\n");  // nothing reaches the file before close
  out->close();
  EXPECT_EQ(read_file(path("plot.dat")), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path("plot.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640U);
  EXPECT_EQ(files(), 1);
}

TEST_F(OutputFiles, AnOutputDroppedUnfinishedLeavesTheOldFile) {
  write("plot.dat", "old\n");
  tm().set_command_line({"job.ins", "", "", path("plot.dat")});
  {
    auto out = shared::open_text_output(tm(), 4);
    *out << "partial";
  }
  EXPECT_EQ(read_file(path("plot.dat")), "old\n");
  EXPECT_EQ(files(), 1);
}

// The plot file stays open until the end of the job: a normal end completes it, a stop
// drops it.
TEST_F(OutputFiles, TheEndOfTheJobCompletesOrDropsWhatIsOpen) {
  for (const int status : {shared::kExitNormal, shared::kExitFailure}) {
    SCOPED_TRACE(status);
    write("plot.dat", "old\n");
    tm().set_command_line({"job.ins", "", "", path("plot.dat")});
    auto out = shared::open_text_output(tm(), 4);
    *out << "new\n";
    EXPECT_NE(test_support::stop_status(tm(), [&] { shared::jobend(status == 0 ? " " : "Stopped", status); }), -1);
    EXPECT_EQ(read_file(path("plot.dat")), status == 0 ? "new\n" : "old\n");
    EXPECT_EQ(files(), 1);
  }
}

// The normal end returns to main rather than throwing; it completes the outputs the
// same way, and one it cannot complete turns the end into a failure naming it.
TEST_F(OutputFiles, TheNormalEndReturnedToMainCompletesOrFails) {
  write("plot.dat", "old\n");
  tm().set_command_line({"job.ins", "", "", path("plot.dat")});
  auto plot = shared::open_text_output(tm(), 4);
  *plot << "new\n";
  EXPECT_EQ(shared::finish_job(tm(), " ", shared::kExitNormal), shared::kExitNormal);
  EXPECT_EQ(read_file(path("plot.dat")), "new\n");

  tm().set_command_line({"job.ins", "", "", "/dev/full"});
  auto full = shared::open_text_output(tm(), 4);
  *full << std::string(1 << 16, 'x');
  EXPECT_EQ(shared::finish_job(tm(), " ", shared::kExitNormal), shared::kExitFailure);
  const std::string text = listing_.str();
  const auto named = text.rfind("Cannot write the pattern file for plotting (command-line position 4): /dev/full");
  ASSERT_NE(named, std::string::npos);
  EXPECT_NE(text.find("*** End of job ***", named), std::string::npos);
}

// The rewrites of the files the job read go in place all together or not at all: a
// file that can no longer take its new text (made a folder, its new text lost) before
// the renames, or a rename that fails after the first, leaves every one as it was, and
// the message names the one that failed and the others left unchanged.
TEST_F(OutputFiles, TheRewritesOfTheInputsAreAllOrNothing) {
  const std::string unchanged_both =
      "; it and the control input file (command-line position 1): " + path("job.ins") + " are left unchanged";
  const struct {
    const char* name;
    std::function<void()> meanwhile;  // between the staging and the end of the job
    std::string message;              // "" when both are rewritten
  } cases[] = {
      {"both take their new text", [] {}, ""},
      {"the visualisation file made a folder",
       [&] {
         fs::remove(path("x.pqd"));
         fs::create_directory(path("x.pqd"));
       },
       "Cannot rewrite the visualisation file (command-line position 12): " + path("x.pqd") +
           " (it is not a plain file)" + unchanged_both},
      {"the visualisation file made read-only",
       [&] { fs::permissions(path("x.pqd"), fs::perms::owner_read); },
       "Cannot rewrite the visualisation file (command-line position 12): " + path("x.pqd") +
           " (it is write-protected)" + unchanged_both},
      // Its rename fails after the control input's has succeeded: that one is put back.
      {"the second new text removed",
       [&] {
         for (const auto& e : fs::directory_iterator(dir_))
           if (e.path().filename().string().rfind(".x.pqd.", 0) == 0) fs::remove(e.path());
       },
       "Cannot rewrite the visualisation file (command-line position 12): " + path("x.pqd") +
           " (no such file or directory)" + unchanged_both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    write("job.ins", "old control input\n");
    write("x.pqd", "old visualisation file\n");
    ::chmod(path("job.ins").c_str(), 0640);
    struct stat before {};
    ASSERT_EQ(::stat(path("job.ins").c_str(), &before), 0);
    tm().set_command_line({path("job.ins"), "", "", "", "", "", "", "", "", "", "", path("x.pqd")});
    shared::stage_rewrite(tm(), 1, {"new control input"});
    shared::stage_rewrite(tm(), 12, {"new visualisation file"});
    c.meanwhile();
    EXPECT_EQ(shared::finish_rewrites(tm(), true), c.message);
    if (c.message.empty()) {
      EXPECT_EQ(read_file(path("job.ins")), "new control input\n");
      EXPECT_EQ(read_file(path("x.pqd")), "new visualisation file\n");
    } else {
      // The very file the user had: its bytes, its mode and its inode.
      EXPECT_EQ(read_file(path("job.ins")), "old control input\n");
      struct stat after {};
      ASSERT_EQ(::stat(path("job.ins").c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode & 07777, 0640U);
      if (fs::is_regular_file(path("x.pqd"))) {
        EXPECT_EQ(read_file(path("x.pqd")), "old visualisation file\n");
      }
    }
    EXPECT_EQ(files(), 2);  // no temporary and no second name left
    fs::permissions(path("x.pqd"), fs::perms::owner_all, fs::perm_options::add);
  }
}

// In a folder that takes new names but gives none up (an append-only folder; here the
// file layer's removal made to fail), the second name that keeps the old control input
// while the rewrites go in place cannot be removed after them: it is named in a warning,
// and no other name is left (the second name used to be sought through up to 100
// placeholder files, each left behind). So is the temporary of an output dropped
// unfinished.
TEST_F(OutputFiles, ANameThatCannotBeRemovedIsNamedInAWarning) {
  struct Seam {
    shared::RemoveName before = shared::set_remove_name([](const char*) {
      errno = EPERM;
      return -1;
    });
    ~Seam() { shared::set_remove_name(before); }
  };
  const std::string warning = "VORNIK: warning: cannot remove ";
  const std::string why = ", a file the job made (" + std::string(std::strerror(EPERM)) + "); remove it by hand\n";
  // Every name of the folder but `known`.
  const auto others = [&](std::initializer_list<std::string> known) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (std::find(known.begin(), known.end(), e.path().filename().string()) == known.end())
        names.push_back(e.path().string());
    return names;
  };
  {
    write("job.ins", "old control input\n");
    write("x.pqd", "old visualisation file\n");
    tm().set_command_line({path("job.ins"), "", "", "", "", "", "", "", "", "", "", path("x.pqd")});
    shared::stage_rewrite(tm(), 1, {"new control input"});
    shared::stage_rewrite(tm(), 12, {"new visualisation file"});
    ::testing::internal::CaptureStderr();
    std::string message;
    {
      const Seam seam;
      message = shared::finish_rewrites(tm(), true);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "");
    EXPECT_EQ(read_file(path("job.ins")), "new control input\n");
    EXPECT_EQ(read_file(path("x.pqd")), "new visualisation file\n");
    const auto left = others({"job.ins", "x.pqd"});
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(fs::path(left[0]).filename().string().rfind(".job.ins.", 0), 0U) << left[0];
    EXPECT_EQ(read_file(left[0]), "old control input\n");
    EXPECT_EQ(said, warning + left[0] + why);
  }
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  {
    write("plot.dat", "old\n");
    tm().set_command_line({"job.ins", "", "", path("plot.dat")});
    ::testing::internal::CaptureStderr();
    {
      const Seam seam;
      auto out = shared::open_text_output(tm(), 4);
      *out << "partial";
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(path("plot.dat")), "old\n");
    const auto left = others({"plot.dat"});
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(said, warning + left[0] + why);
  }
}

TEST_F(OutputFiles, BinaryRecordsTheSameWay) {
  write("mem.bin", "old");
  tm().set_command_line({"job.ins", "", "", "", "", "", path("mem.bin")});
  auto out = shared::open_binary_output(tm(), 7);
  const std::byte rec[2] = {std::byte{1}, std::byte{2}};
  ASSERT_TRUE(out->write_record(rec));
  EXPECT_EQ(read_file(path("mem.bin")), "old");
  EXPECT_TRUE(out->close());
  EXPECT_EQ(read_file(path("mem.bin")), std::string("\x02\0\0\0\x01\x02\x02\0\0\0", 10));
  EXPECT_EQ(files(), 1);
}

// An output named through a symbolic link replaces the file the link points to; the
// link stays.
TEST_F(OutputFiles, ALinkKeepsPointingAtTheNewFile) {
  write("real.dat", "old\n");
  fs::create_symlink("real.dat", dir_ / "link.dat");
  tm().set_command_line({"job.ins", "", "", path("link.dat")});
  auto out = shared::open_text_output(tm(), 4);
  *out << "new\n";
  out->close();
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.dat"));
  EXPECT_EQ(read_file(path("real.dat")), "new\n");
}

TEST_F(OutputFiles, AFailingWriteStopsNamingThePositionAndKeepsNothing) {
  tm().set_command_line({"job.ins", "", "", "/dev/full"});
  auto out = shared::open_text_output(tm(), 4);
  *out << std::string(1 << 16, 'x');
  EXPECT_NE(test_support::stop_status(tm(), [&] { out->close(); }), -1);
  EXPECT_NE(listing_.str().find("Cannot write the pattern file for plotting (command-line position 4): /dev/full"),
            std::string::npos);
}

TEST_F(OutputFiles, SameFileByAnyRoute) {
  write("a.txt", "a");
  write("b.txt", "a");
  fs::create_symlink("a.txt", dir_ / "sym.txt");
  fs::create_hard_link(dir_ / "a.txt", dir_ / "hard.txt");
  fs::create_directories(dir_ / "sub");
  const struct {
    std::string x, y;
    bool same;
  } cases[] = {
      {path("a.txt"), path("a.txt"), true},
      {path("a.txt"), (dir_ / "." / "a.txt").string(), true},
      {path("a.txt"), (dir_ / "sub" / ".." / "a.txt").string(), true},
      {path("a.txt"), path("sym.txt"), true},
      {path("a.txt"), path("hard.txt"), true},
      {path("a.txt"), path("b.txt"), false},  // same bytes, another file
      {path("new.txt"), (dir_ / "sub" / ".." / "new.txt").string(), true},  // neither exists yet
      {path("new.txt"), path("a.txt"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x + " / " + c.y);
    EXPECT_EQ(shared::same_file(c.x, c.y), c.same);
  }
}

}  // namespace

namespace {

// The rewrite of a file the job reads, as the job makes it (stage_rewrite, then
// finish_rewrites at the normal end): the file behind a link takes the new text and
// the link stays, the lines end as the old file's first line does, the longest names
// take it too, and no temporary file stays behind.
TEST_F(OutputFiles, TheRewriteReplacesTheRealFileKeepingLinkAndLineEnds) {
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) names.push_back(e.path().lexically_relative(dir_).string());
    std::sort(names.begin(), names.end());
    return names;
  };
  fs::create_directories(dir_ / "real");
  std::ofstream(dir_ / "real" / "f.ins") << "old\r\nlines\r\n";
  fs::create_symlink("real/f.ins", dir_ / "f.ins");
  tm().set_command_line({path("f.ins")});
  shared::stage_rewrite(tm(), 1, {"new", "text"});
  EXPECT_EQ(read_file(dir_ / "real" / "f.ins"), "old\r\nlines\r\n");  // nothing before the end of the job
  EXPECT_EQ(shared::finish_rewrites(tm(), true), "");
  EXPECT_TRUE(fs::is_symlink(dir_ / "f.ins"));
  EXPECT_EQ(read_file(dir_ / "real" / "f.ins"), "new\r\ntext\r\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"f.ins", "real", "real/f.ins"}));

  for (const std::size_t length : {248u, 255u}) {
    SCOPED_TRACE(length);
    const fs::path p = dir_ / std::string(length, 'x');
    std::ofstream(p) << "old\n";
    tm().set_command_line({p.string()});
    shared::stage_rewrite(tm(), 1, {"new"});
    EXPECT_EQ(shared::finish_rewrites(tm(), true), "");
    EXPECT_EQ(read_file(p), "new\n");
    fs::remove(p);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"f.ins", "real", "real/f.ins"}));
}

}  // namespace
