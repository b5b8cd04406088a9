// The intermediate file's shared pieces: free-format records and the record writers.
#include "cifconv/intermediate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

TEST(FreeRecord, ListDirectedLayout) {
  // A leading blank; integers right-justified in 11 columns with a blank before them;
  // texts follow texts directly, but get a blank after an integer.
  struct Case {
    std::string got;
    std::string expected;
  };
  // An integer takes twelve columns in all, a blank and then eleven, so 0 gets eleven blanks
  // before it and -12345 gets six. A text keeps its own leading blanks behind the record's blank,
  // so "  0.25" comes out with three.
  const Case cases[] = {
      {cifconv::free_record({"WRONG INPUT FILE"}), " WRONG INPUT FILE"},
      {cifconv::free_record({" NPRINT(OUTPUT MODE) > 0"}), "  NPRINT(OUTPUT MODE) > 0"},
      {cifconv::free_record({0}), "           0"},
      {cifconv::free_record({-12345}), "      -12345"},
      {cifconv::free_record({"UNKNOWN SPACE GROUP FOR PHASE", 2}), " UNKNOWN SPACE GROUP FOR PHASE" + std::string(11, ' ') + "2"},
      {cifconv::free_record({"AT ", 1, " OF ", 12}),
       " AT " + std::string(11, ' ') + "1" + "  OF " + std::string(10, ' ') + "12"},
      {cifconv::free_record({"A", "B"}), " AB"},
      {cifconv::free_record({"  0.25"}), "   0.25"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(IntermediateRecords, WritersGiveTheRecordLayouts) {
  fortio::RecordFile f;
  cifconv::put_text(f, "CELL_BEGIN");
  cifconv::put_text(f, "m-3m  ");  // trailing blanks are kept
  cifconv::put_free(f, "1");
  cifconv::put_free(f, 3);
  cifconv::put_phase_mark(f, 1);
  cifconv::put_phase_mark(f, 12);
  cifconv::put_count(f, 7);
  // The number's width depends on the writer: put_free gives an integer twelve columns,
  // put_phase_mark two, so that 1 and 12 line up, and put_count three.
  const std::vector<std::string> expected = {"CELL_BEGIN", "m-3m  ", " 1", "           3", "Phase # 1", "Phase #12", "  7"};
  EXPECT_EQ(f.records(), expected);
}

TEST(IntermediateRecords, SaveReplacesAnOlderLongerFileWhole) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("cifconv_intermediate_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "x.tmp").string();
  {
    // The old file holds 1001 characters against the 18 of the new one, so a save that did not
    // truncate would leave a tail of z's. The inner scope closes the stream and so writes the text
    // out before the save.
    std::ofstream old(path);
    old << std::string(1000, 'z') << "\n";
  }
  fortio::RecordFile f;
  cifconv::put_text(f, "GENERAL_BEGIN");
  cifconv::put_text(f, "###");
  ASSERT_TRUE(cifconv::save_intermediate(f, path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "GENERAL_BEGIN\n###\n");
  // A missing directory is not created; the save reports false.
  EXPECT_FALSE(cifconv::save_intermediate(f, (dir / "no_such_dir" / "x.tmp").string()));
  std::filesystem::remove_all(dir);
}

TEST(Terminal, RedirectsAndReturns) {
  std::ostringstream os;
  cifconv::set_terminal(&os);
  cifconv::terminal() << "x";
  // The stream is a local, so the redirection has to end before it is destroyed.
  cifconv::set_terminal(nullptr);
  EXPECT_EQ(os.str(), "x");
  EXPECT_EQ(&cifconv::terminal(), &std::cout);
}

}  // namespace
