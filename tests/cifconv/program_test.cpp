// The converter program's file names, banner and listing open.
#include "cifconv/program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "cifconv/intermediate.hpp"

namespace {

// Each row gives a listing name and the two names built from it. In "dir.v2/x" the last dot stands
// before the slash, so nothing is cut and the result is "dir.v2/x.tmp"; in "trailing." the dot is
// the last character, so the cut leaves "trailing" and no double dot appears.
TEST(FileNames, BaseEndsAtTheLastDotOfTheFileName) {
  struct Case {
    std::string listing, intermediate, cif;
  };
  const std::string long_base(120, 'a');  // longer than any fixed-length name field
  const Case cases[] = {
      {"x.lst", "x.tmp", "x.cif"},
      {"./x.lst", "./x.tmp", "./x.cif"},
      {"run.1.lst", "run.1.tmp", "run.1.cif"},  // several dots: the last one counts
      {"a.b.lst", "a.b.tmp", "a.b.cif"},
      {"noext", "noext.tmp", "noext.cif"},      // no dot: the name is kept whole
      {"dir.v2/x.lst", "dir.v2/x.tmp", "dir.v2/x.cif"},  // a dot in a directory is no cut
      {"dir.v2/x", "dir.v2/x.tmp", "dir.v2/x.cif"},
      {"sub/job.lst", "sub/job.tmp", "sub/job.cif"},
      {"trailing.", "trailing.tmp", "trailing.cif"},
      {long_base + ".lst", long_base + ".tmp", long_base + ".cif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    const cifconv::FileNames n = cifconv::file_names(c.listing);
    EXPECT_EQ(n.listing, c.listing);
    EXPECT_EQ(n.intermediate, c.intermediate);
    EXPECT_EQ(n.cif, c.cif);
  }
}

TEST(Banner, TenFramedLines) {
  std::ostringstream os;
  cifconv::banner(os);
  std::istringstream in(os.str());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Fatal on a mismatch, because the fixed indexes below would read past the end of a shorter
  // banner.
  ASSERT_EQ(lines.size(), 10u);
  const std::string stars(50, '*');
  EXPECT_EQ(lines[0], " " + stars);
  EXPECT_EQ(lines[9], " " + stars);
  EXPECT_EQ(lines[1], " **                   tarsino                    **");
  EXPECT_EQ(lines[3], " **     RIETVELD ANALYSIS OUTPUT (*.lst) FILE    **");
  EXPECT_EQ(lines[4], " **            TO THE CIF FORMAT FILE            **");
  EXPECT_EQ(lines[5], " **" + std::string(46, ' ') + "**");
  EXPECT_EQ(lines[8], lines[5]);
  // A framed row is one blank, two stars, 46 columns of text and two stars: 1 + 2 + 46 + 2 = 51.
  // The size is asserted first since substr(49) throws on a row shorter than 49 characters.
  for (int i = 1; i <= 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(lines[static_cast<std::size_t>(i)].size(), 51u);
    EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(0, 3), " **");
    EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(49), "**");
  }
}

struct OpenResult {
  bool stopped = false;
  int status = 0;
  std::string terminal;
  std::string error;  // standard error
};

// Runs openlst with both output streams captured and turns a ProgramStop into data, so a test can
// check the status and the messages together. The caller owns both record files and inspects them
// afterwards.
OpenResult open(const std::string& name, fortio::RecordFile& listing, fortio::RecordFile& tmp) {
  std::ostringstream term, err;
  cifconv::set_terminal(&term);
  cifconv::set_error_stream(&err);
  OpenResult r;
  try {
    cifconv::openlst(listing, tmp, name);
  } catch (const cifconv::ProgramStop& stop) {
    r.stopped = true;
    r.status = stop.status;
  }
  // The streams are locals of this call, so the converter must drop its pointers to them before
  // they are destroyed.
  cifconv::set_terminal(nullptr);
  cifconv::set_error_stream(nullptr);
  r.terminal = term.str();
  r.error = err.str();
  return r;
}

TEST(Openlst, ReadsTheListingAndStartsTheIntermediateFileEmpty) {
  fortio::RecordFile listing;
  // Starts with one record, so that finding it empty afterwards shows openlst cleared it.
  fortio::RecordFile tmp(std::vector<std::string>{"left over"});
  const OpenResult r = open(std::string(VORNIK_TEST_DIR) + "/cifconv/data/listing.lst", listing, tmp);
  EXPECT_FALSE(r.stopped);
  EXPECT_GT(listing.records().size(), 100u);
  EXPECT_TRUE(tmp.records().empty());
}

TEST(Openlst, AListingThatCannotBeOpenedStopsNamingIt) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("cifconv_openlst_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    std::string name;
    std::string message;
  };
  // A missing file, a name that exists but is a directory, and no name at all, which has its own
  // message.
  const Case cases[] = {
      {(dir / "missing.lst").string(), "     CANNOT OPEN THE LISTING FILE " + (dir / "missing.lst").string() + "\n"},
      {dir.string(), "     CANNOT OPEN THE LISTING FILE " + dir.string() + "\n"},
      {"", "     NO LISTING FILE GIVEN (USAGE: tarsino name.lst)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fortio::RecordFile listing;
    fortio::RecordFile tmp;
    const OpenResult r = open(c.name, listing, tmp);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.terminal, c.message);
    // Standard error carries the same text with the program name in place of the five leading
    // blanks.
    EXPECT_EQ(r.error, "tarsino: " + c.message.substr(5));
  }
  // Must come before remove_all, which deletes the evidence.
  EXPECT_TRUE(std::filesystem::is_empty(dir));  // nothing written
  std::filesystem::remove_all(dir);
}

}  // namespace
