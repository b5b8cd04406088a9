// The example blocks of docs/control-input.md, read from the file as it stands: every
// block of control input runs as written inside a job of the project's, every block of
// a file's contents is read by a job, every block that quotes what the program prints
// is found in what its job prints, and every block of the file is claimed here, so a
// block added to the reference without a row or a mark, or a row whose block is gone,
// fails. A block is an indented code block of the Markdown text; its first line names
// it.
//
// A quoted block (a message, listing lines) is tied to the job that prints it by an
// HTML comment, invisible when the Markdown is shown, on the line of prose right above
// the block's blank line:
//
//   <!-- printed by: NexcOnOneLine -->
//
// NexcOnOneLine is a row of kPrinters below: its job runs, and the block must stand in
// its listing and standard error taken together, with each line break and the blanks
// around it read as one blank on both sides (so the reference may wrap a message where
// it likes, but the blanks inside a line count), and with "..." standing for any text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "folders.hpp"
#include "tests/e2e/run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

const fs::path kDocs = fs::path(VORNIK_SOURCE_DIR) / "docs" / "control-input.md";
const std::string kExamples = std::string(VORNIK_SOURCE_DIR) + "/examples/";
const std::string kStructure = e2e::kDataDir + "/options_structure/";

struct Block {
  int line;  // of its first line in the docs
  std::string text;
  std::string printer;  // the job that prints it, for a quoted block (its mark's name)
  std::string first() const { return text.substr(0, text.find('\n')); }
};

std::size_t indent_of(const std::string& s) {
  const std::size_t n = s.find_first_not_of(' ');
  return n == std::string::npos ? s.size() : n;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// Where the text of a line begins: after its indentation and, for a list item, after the
// item's mark ("- ", "1. "). A code block is indented four columns past that.
std::size_t content_column(const std::string& s) {
  static const std::regex mark(R"(^ *(- |\d+\. ))");
  std::smatch m;
  if (std::regex_search(s, m, mark)) return static_cast<std::size_t>(m.length(0));
  return indent_of(s);
}

std::vector<Block> doc_blocks() {
  std::ifstream in(kDocs);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<Block> blocks;
  std::size_t context = 0;  // the text column of the last line of prose
  std::string printer;      // named by that line, when it is a mark
  static const std::regex mark(R"(^ *<!-- printed by: (\S+) --> *$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (blank(lines[i])) continue;
    const bool after_blank = i > 0 && blank(lines[i - 1]);
    const std::size_t strip = context + 4;
    if (!after_blank || indent_of(lines[i]) < strip) {
      context = content_column(lines[i]);
      std::smatch m;
      printer = std::regex_match(lines[i], m, mark) ? m[1].str() : std::string();
      continue;
    }
    Block b{static_cast<int>(i + 1), "", printer};
    printer.clear();
    std::size_t end = i;
    for (std::size_t j = i; j < lines.size(); ++j) {
      if (blank(lines[j])) continue;
      if (indent_of(lines[j]) < strip) break;
      end = j;
    }
    for (std::size_t j = i; j <= end; ++j) b.text += (blank(lines[j]) ? std::string() : lines[j].substr(strip)) + "\n";
    blocks.push_back(b);
    i = end;
  }
  return blocks;
}

// A block, found by the start of its first line (the test fails when no block or more
// than one begins so).
std::string block(const std::string& first) {
  std::vector<Block> found;
  for (const auto& b : doc_blocks())
    if (b.first().rfind(first, 0) == 0) found.push_back(b);
  EXPECT_EQ(found.size(), 1U) << "blocks of " << kDocs << " beginning \"" << first << "\"";
  return found.empty() ? std::string() : found.front().text;
}

// The commands of the worked job, which are the README's (the reference-job test runs
// them): a block that is neither input nor quoted output.
const std::vector<std::string> kCommands = {
    "export VORNIK=",
};

// An edit of the host job: the lines from the first that begins with `from` through the
// first after it that begins with `to` are replaced by `text` ("@" stands for the block).
struct Splice {
  std::string from, to, text;
};

struct Row {
  const char* name;
  std::string first;  // the block's first line begins so
  std::string host;   // the job it runs in
  std::vector<Splice> splices;
  std::string args;        // after the control input, in the job's folder
  std::string file = "";   // where the block is a file's contents: the file's name
  // Other blocks of the docs the job reads: file name and the block's first line.
  std::vector<std::pair<std::string, std::string>> doc_files = {};
  std::string stop = "";   // a part of the stop expected ("" for a normal end)
  // What the block asks of the files the job writes (or of its listing), checked after
  // a normal end; none when the exit status is all.
  std::function<void(const e2e::FolderRun&, const class JobFolder&, const std::string& blk)> check = nullptr;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string spliced(const std::string& host, const std::vector<Splice>& splices, const std::string& blk) {
  std::vector<std::string> lines;
  std::istringstream in(host);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (const Splice& s : splices) {
    std::string text = s.text;
    if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, blk);
    std::size_t a = 0;
    while (a < lines.size() && lines[a].rfind(s.from, 0) != 0) ++a;
    EXPECT_LT(a, lines.size()) << "no line of the host job begins \"" << s.from << "\"";
    std::size_t b = a;
    while (b < lines.size() && lines[b].rfind(s.to, 0) != 0) ++b;
    EXPECT_LT(b, lines.size()) << "no line of the host job from \"" << s.from << "\" on begins \"" << s.to << "\"";
    if (b >= lines.size()) continue;
    std::vector<std::string> mid;
    std::istringstream t(text);
    for (std::string l; std::getline(t, l);) mid.push_back(l);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(a), lines.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(a), mid.begin(), mid.end());
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A folder of the test's own, removed after it.
class JobFolder {
 public:
  JobFolder() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("vornik_docs_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(kExamples + "forsterite_xray.int", dir_ / "examples.int");
  }
  ~JobFolder() { fs::remove_all(dir_); }
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) const { return read_file(dir_ / name); }
  e2e::FolderRun run(const std::string& args) const { return e2e::run_in_folder(dir_, e2e::kDatabases, args); }

 private:
  fs::path dir_;
};

class DocsExamples : public ::testing::TestWithParam<Row> {};

// The five points of the GENERAL example lie below forsterite's first reflection: a
// forsterite job that has read and checked every file stops there.
const std::string kBelowReflections = "No reflection of phase 1 (Forsterite) lies in the 2-theta window 15 to";

const std::vector<Row> kRows = {
    {"PhaseLine", "'Forsterite' 'A-62' 0 0 1 0", kExamples + "forsterite_rietveld.ins",
     {{"  'Forsterite'", "  'Forsterite'", "@"}}, "examples.int"},
    {"LaboratoryStartValues", "GAUSS ", e2e::kRefineDir + "forsterite_tch.ins", {{"UVWP", "AXIAL", "@"}},
     "examples.int"},
    {"SecondPhaseLines", "SCALE2 ", e2e::kRefineDir + "mixture_rietveld.ins", {{"SCALE2", "O/O", "@"}},
     "'" + e2e::kRefineDir + "mixture_xray.int'"},
    {"ParameterLine", "FWHM   0.0050", kExamples + "forsterite_rietveld.ins", {{"FWHM", "FWHM", "@"}},
     "examples.int"},
    {"Constraints", "A(Mg1,5)=A(Mg2,5)", kExamples + "forsterite_rietveld.ins",
     {{"Mg1/Mg", "Mg1/Mg", "Mg1/Mg  1.0 0.0 0.0 0.0 0.60  00002"},
      {"Si/Si", "Si/Si", "Si/Si   1.0 0.0960 0.25 0.4240 0.45  01012"},
      {"O2/O", "O2/O", "O2/O    1.0 0.4450 0.25 0.2240 0.75  01012"},
      {"Constraints {", "}", "Constraints {\n@}"}},
     "examples.int"},
    {"PlotOptions", "5", kExamples + "forsterite_rietveld.ins", {{"# ---- NEXC, NBKGD", "8.0", "0\n0\n@8.0"}},
     "examples.int - plot.txt", "", {}, "",
     [](const e2e::FolderRun&, const JobFolder& job, const std::string&) {
       // An IGOR Pro text file whose commands carry the record's numbers: the
       // background wave (5: 1), the difference curve 2000 counts down (7), markers of
       // size 3 (8) 1000 counts down (11), tick labels of 12 points (9).
       const std::string plot = job.read("plot.txt");
       EXPECT_TRUE(plot.starts_with("IGOR\n")) << plot.substr(0, 200);
       for (const char* command : {"WAVES/O twoth, yobs, ycal, delta, bg\n", "offset(delta)={0,  -2000}",
                                   "msize(yphase_1)=3", "offset(yphase_1)={0,  -1000}", "fSize=12"})
         EXPECT_NE(plot.find(command), std::string::npos) << command;
     }},
    {"Restraints", "0 30 0.00001 2 1 10000.0 10.0", kStructure + "mnox_restraints.ins",
     {{"0 30 0.00001 2 1 10000.0 10.0", "}", "@"}}, "'" + kStructure + "mnox.int' - - - - - distances.lst", "",
     {{"distances.lst", " ATOMIC PARAMETERS FOR PHASE #1"}}, "",
     [](const e2e::FolderRun& run, const JobFolder& job, const std::string& blk) {
       // Each restraint of the block is taken (its item, expected value and band, in
       // the listing's table), and the listing at position 8 is only read.
       EXPECT_EQ(job.read("distances.lst"), block(" ATOMIC PARAMETERS FOR PHASE #1"));
       const std::size_t table = run.out.find("I    NSCONS     EXPCTD    DEVDA\n");
       ASSERT_NE(table, std::string::npos) << run.out;
       std::istringstream rows(run.out.substr(table + 32));
       std::istringstream lines(blk);
       std::string line;
       std::getline(lines, line);  // the NAUTO record
       std::getline(lines, line);  // Restraints {
       int n = 0;
       for (; std::getline(lines, line) && !line.starts_with("}");) {
         std::istringstream given(line);
         int item = 0, i = 0, nscons = 0;
         double expected = 0, band = 0, e = 0, b = 0;
         ASSERT_TRUE(given >> item >> expected >> band) << line;
         ASSERT_TRUE(rows >> i >> nscons >> e >> b);
         EXPECT_EQ(i, ++n);
         EXPECT_EQ(nscons, item);
         EXPECT_DOUBLE_EQ(e, expected);
         EXPECT_DOUBLE_EQ(b, band);
       }
       EXPECT_EQ(n, 3);
     }},
    {"CycleLists", "1 30 0.00001 2 0 0.0 0.0", kExamples + "forsterite_rietveld.ins",
     {{"0 30 0.00001 2 0 0.0 0.0", "0 30", "@"}}, "examples.int"},
    {"OutputRecords", "0 1 1 0", kExamples + "forsterite_rietveld.ins", {{"# ---- NUPDT", "0 0 0 0", "@"}},
     "examples.int - - fourier.txt - meb.bin", "", {}, "",
     [](const e2e::FolderRun&, const JobFolder& job, const std::string&) {
       // The Fourier file's header carries the grid and F(000); the maximum-entropy
       // file's first record is the title in its 70 bytes, and a record holds TSCAT1
       // and TSCAT2 as two 4-byte reals.
       const std::string fourier = job.read("fourier.txt");
       EXPECT_NE(fourier.find("\n   32   32   32   62"), std::string::npos) << fourier.substr(0, 400);
       EXPECT_NE(fourier.find("# Total electrons or coherent scattering lengths\n     280.000\n"), std::string::npos);
       const std::string meb = job.read("meb.bin");
       const std::string frame("\x46\0\0\0", 4);
       EXPECT_EQ(meb.substr(0, 78), frame + "Forsterite" + std::string(60, ' ') + frame);
       const float tscat[2] = {283.0F, 3.3F};
       std::string pair(8, '\0');
       std::memcpy(pair.data(), tscat, 8);
       EXPECT_NE(meb.find(std::string("\x08\0\0\0", 4) + pair + std::string("\x08\0\0\0", 4)), std::string::npos);
     }},
    {"DrawingSettings", "0 0 0 1", kExamples + "forsterite_rietveld.ins", {{"# ---- NUPDT", "0 0 0 0", "@"}},
     "examples.int - - - draw.dat", "", {}, "",
     [](const e2e::FolderRun&, const JobFolder& job, const std::string&) {
       // The file ends with the settings, each line in 72 columns, the count of sites
       // of line 201 made forsterite's.
       const std::string draw = job.read("draw.dat");
       const auto line = [](const std::string& text) { return text + std::string(72 - text.size(), ' ') + "\n"; };
       const std::string tail = "ENDSYM\n" + line("  101    6    1    1") + line("  201    6    0") + line("  102    3");
       ASSERT_GE(draw.size(), tail.size());
       EXPECT_EQ(draw.substr(draw.size() - tail.size()), tail);
     }},
    {"GeneralLayout", "GENERAL", kExamples + "forsterite_rietveld.ins", {}, "five.int", "five.int", {},
     kBelowReflections},
    {"FreeLayout", "* Cu K-alpha scan", kExamples + "forsterite_rietveld.ins", {}, "scan.int", "scan.int", {},
     kBelowReflections},
    {"BackgroundFile", "15.00 25.2", kExamples + "forsterite_rietveld.ins",
     {{"BKGD", "BKGD", "BKGD   115.0 -12.0 4.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  000000000000"},
      {"# ---- NEXC, NBKGD", "8.0", "0\n2\n0\n8.0"}},
     "five.int job.bkg", "job.bkg", {{"five.int", "GENERAL"}}, kBelowReflections},
};

TEST_P(DocsExamples, RunsAsWritten) {
  const Row& r = GetParam();
  const std::string blk = block(r.first);
  ASSERT_FALSE(blk.empty());
  JobFolder job;
  job.write("job.ins", spliced(read_file(r.host), r.splices, r.file.empty() ? blk : std::string()));
  if (!r.file.empty()) job.write(r.file, blk);
  for (const auto& [name, first] : r.doc_files) job.write(name, block(first));
  const auto run = job.run("job.ins " + r.args);
  if (r.stop.empty()) {
    ASSERT_EQ(run.status, 0) << run.err << "\n" << job.read("job.ins");
    if (r.check) r.check(run, job, blk);
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(r.stop), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, DocsExamples, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// A job that prints what a quoted block of the reference shows: the host job with its
// splices, the files written into its folder beside it, and its arguments.
struct Printer {
  const char* name;  // as the blocks' marks give it
  std::string host;
  std::vector<Splice> splices;
  std::string args;
  std::vector<std::pair<std::string, std::string>> files = {};
};

void PrintTo(const Printer& p, std::ostream* os) { *os << p.name; }

// A background file of one value a line, one line per point of the example's data: it
// gives half as many pairs as the data give points.
std::string one_value_a_line() {
  std::string text;
  for (int i = 0; i < 4751; ++i) text += "25.0\n";
  return text;
}

const std::string kForsterite = kExamples + "forsterite_rietveld.ins";

const std::vector<Printer> kPrinters = {
    {"NexcOnOneLine", kForsterite, {{"# ---- NEXC, NBKGD", "8.0", "# ---- NEXC, NBKGD\n0 0 0 8.0"}}, "examples.int"},
    {"PhaseLineShort", kForsterite, {{"  'Forsterite'", "  'Forsterite'", "  'Forsterite' 'A-62' 0 0 1 0  1 0 0  0  0 1"}},
     "examples.int"},
    {"PhasesLeftOpen", kForsterite, {{"  'Forsterite'", "}", "  'Forsterite' 'A-62' 0 0 1 0  1 0 0  0  0 0 1"}},
     "examples.int"},
    {"SameLabel", e2e::kRefineDir + "mixture_rietveld.ins", {{"SCALE2", "SCALE2", "SCALE  0.00030  1"}},
     "'" + e2e::kRefineDir + "mixture_xray.int'"},
    {"AnisoLeftOut", kForsterite, {{"ANISO", "ANISO", ""}}, "examples.int"},
    {"SiteShort", kForsterite,
     {{"Mg1/Mg", "Mg1/Mg", "Mg1/Mg  1.0 0.0 0.0 0.0  0000"},
      {"O3/O", "O3/O", "O3/O 1.0 .165 .031 .28 .0025 .0055 .01 0 0 0 0 01111111110"}},
     "examples.int"},
    {"BackgroundOneValueALine", kForsterite,
     {{"BKGD", "BKGD", "BKGD   115.0 -12.0 4.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  000000000000"},
      {"# ---- NEXC, NBKGD", "8.0", "0\n2\n0\n8.0"}},
     "examples.int job.bkg", {{"job.bkg", one_value_a_line()}}},
    {"CutOffOfPeakIntensity", kForsterite, {{"8.0", "8.0", "0.001"}}, "examples.int"},
    {"DrawingSettingNotNumbers", kForsterite, {{"# ---- NUPDT", "0 0 0 0", "0 0 0 1\n    5   text"}},
     "examples.int - - - draw.dat"},
    {"ReflectionListFile", kExamples + "mgo_simulation.ins", {}, "",
     {{"hklm.ph1", "(3I4,I6)\n   1   1   1     8\n   2   0   0     6\n   2   2   0    12\n"}}},
    {"ReflectionsGeneratedAgain", e2e::kRefineDir + "anglesite_narrow.ins", {},
     "'" + e2e::kRefineDir + "anglesite_xray.int'"},
};

// A text as a quote of it is compared: each line break, with the blanks around it, one
// blank, and no blank at either end.
std::string unwrapped(const std::string& text) {
  static const std::regex line_break(R"([ \t]*\n[ \t]*)");
  std::string s = std::regex_replace(text, line_break, " ");
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Where `quote` stands in `printed`, its "..." standing for any text: the offset of its
// first piece, or npos.
std::size_t quoted_in(const std::string& printed, const std::string& quote) {
  const std::string p = unwrapped(printed);
  const std::string q = unwrapped(quote);
  std::vector<std::string> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t dots = q.find("...", at);
    pieces.push_back(q.substr(at, dots == std::string::npos ? std::string::npos : dots - at));
    if (dots == std::string::npos) break;
    at = dots + 3;
  }
  // The first piece anywhere, each next one after the one before.
  for (std::size_t start = p.find(pieces.front()); start != std::string::npos;
       start = p.find(pieces.front(), start + 1)) {
    std::size_t at = start + pieces.front().size();
    bool all = true;
    for (std::size_t k = 1; k < pieces.size() && all; ++k) {
      const std::size_t found = p.find(pieces[k], at);
      all = found != std::string::npos;
      if (all) at = found + pieces[k].size();
    }
    if (all) return start;
  }
  return std::string::npos;
}

TEST(DocsQuotedBlocks, TheComparisonHoldsTheBlanksAndTheDots) {
  const std::string printed = "VORNIK: The line 47 of the control input job.ins, \"0 0 0 8.0\", gives 4 values\n"
                              "           Cut-off:  2.014 % of a peak,  0.020 %\n";
  EXPECT_NE(quoted_in(printed, "The line 47 of the control\n    input job.ins, \"0 0 0 8.0\""), std::string::npos);
  EXPECT_NE(quoted_in(printed, "The line ... job.ins, ... gives 4"), std::string::npos);
  EXPECT_NE(quoted_in(printed, "4 values\nCut-off:  2.014 %"), std::string::npos);
  // A blank lost or added inside a line, a garbled word, pieces out of order.
  EXPECT_EQ(quoted_in(printed, "Cut-off: 2.014 %"), std::string::npos);
  EXPECT_EQ(quoted_in(printed, "The line  47"), std::string::npos);
  EXPECT_EQ(quoted_in(printed, "The line 46 of the control"), std::string::npos);
  EXPECT_EQ(quoted_in(printed, "gives 4 ... The line 47"), std::string::npos);
}

class DocsQuoted : public ::testing::TestWithParam<Printer> {};

TEST_P(DocsQuoted, ArePrintedByTheirJob) {
  const Printer& p = GetParam();
  std::vector<Block> quotes;
  for (const auto& b : doc_blocks())
    if (b.printer == p.name) quotes.push_back(b);
  ASSERT_FALSE(quotes.empty()) << "no block of " << kDocs << " is marked <!-- printed by: " << p.name << " -->";
  JobFolder job;
  job.write("job.ins", spliced(read_file(p.host), p.splices, ""));
  for (const auto& [name, text] : p.files) job.write(name, text);
  const auto run = job.run("job.ins " + p.args);
  const std::string printed = run.out + "\n" + run.err;
  for (const auto& b : quotes)
    EXPECT_NE(quoted_in(printed, b.text), std::string::npos)
        << "the block at line " << b.line << " of " << kDocs << ":\n"
        << b.text << "is not what its job printed:\n"
        << run.err << printed.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Blocks, DocsQuoted, ::testing::ValuesIn(kPrinters),
                         [](const auto& p) { return std::string(p.param.name); });

// The objective values of a listing's "OF =" lines, in order.
std::vector<double> objectives(const std::string& listing) {
  std::vector<double> of;
  static const std::regex line(R"(OF = *([-+0-9.Ee]+))");
  for (std::sregex_iterator it(listing.begin(), listing.end(), line), end; it != end; ++it)
    of.push_back(std::stod((*it)[1]));
  return of;
}

// The recipe of section 10, step by step: the example run with NUPDT 1, its rewritten
// control input given the block's records, and the block's command with the folder's
// file names. The restart begins where the first run ended and stops within a few
// cycles, as the reference says.
TEST(DocsExampleBlocks, LeBailRestartRecipe) {
  JobFolder job;
  std::string first_job = read_file(kExamples + "forsterite_lebail.ins");
  const std::size_t nupdt = first_job.rfind("0 0 0 0");
  ASSERT_NE(nupdt, std::string::npos);
  first_job.replace(nupdt, 7, "1 0 0 0");
  job.write("job.ins", first_job);
  job.write("job.int", read_file(kExamples + "forsterite_xray.int"));
  const auto first = job.run("job.ins job.int - - - - - - - - first.sff");
  ASSERT_EQ(first.status, 0) << first.err;
  job.write("job.ins", spliced(job.read("job.ins"), {{"# ---- Le Bail start values", "0 1.0", "@"}},
                               block("# ---- Le Bail start values: NSFF = 1")));
  std::string command = block("bin/VORNIK job.ins");
  command = command.substr(std::string("bin/VORNIK ").size());
  command = command.substr(0, command.find(" >"));
  const auto second = job.run(command);
  ASSERT_EQ(second.status, 0) << second.err;
  const auto a = objectives(first.out);
  const auto b = objectives(second.out);
  ASSERT_FALSE(a.empty());
  ASSERT_GE(b.size(), 2U);
  EXPECT_NEAR(b.front(), a.back(), 1e-5 * a.back());
  EXPECT_NE(second.out.find("Refinement converged"), std::string::npos);
  EXPECT_EQ(second.out.find("Cycle # 6"), std::string::npos) << "more than five cycles";
}

// The reflection list of a phase from a file in the job's folder: the layout the
// reference gives is read, the listing names the file, and the list holds the file's
// reflections alone.
TEST(DocsExampleBlocks, ReflectionListFromAFile) {
  JobFolder job;
  job.write("job.ins", read_file(kExamples + "mgo_simulation.ins"));
  job.write("hklm.ph1", "(3I4,I6)\n   1   1   1     8\n   2   0   0     6\n   2   2   0    12\n");
  const auto run = job.run("job.ins");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string named = block("Indices and multiplicities have been input from hklm.ph1");
  EXPECT_NE(run.out.find("\n           " + named.substr(0, named.find('\n'))), std::string::npos);
  // Cu K-alpha1 and K-alpha2 entries of the three reflections, and no other.
  const std::size_t list = run.out.find("*** Summary of possible reflections");
  ASSERT_NE(list, std::string::npos);
  std::istringstream rows(run.out.substr(list));
  int entries = 0;
  for (std::string l; std::getline(rows, l);) {
    std::istringstream w(l);
    int no = 0, phase = 0, h = 0, k = 0, l3 = 0;
    if (w >> no >> phase >> h >> k >> l3 && phase == 1) ++entries;
  }
  EXPECT_EQ(entries, 6);
}

TEST(DocsExampleBlocks, EachIsRunOrQuoted) {
  const auto blocks = doc_blocks();
  ASSERT_GE(blocks.size(), 20U);
  // Blocks the tests above use beside their rows: the restraint listing, and the Le Bail
  // restart's record and command.
  const std::vector<std::string> used = {" ATOMIC PARAMETERS FOR PHASE #1", "# ---- Le Bail start values: NSFF = 1",
                                         "bin/VORNIK job.ins job.int - - - - - - - first.sff second.sff"};
  for (const auto& b : blocks) {
    const std::string first = b.first();
    const auto begins = [&](const std::string& p) { return first.rfind(p, 0) == 0; };
    bool claimed = false;
    for (const auto& r : kRows) claimed = claimed || begins(r.first);
    for (const auto& c : kCommands) claimed = claimed || begins(c);
    if (!b.printer.empty()) {
      claimed = std::any_of(kPrinters.begin(), kPrinters.end(), [&](const Printer& p) { return b.printer == p.name; });
      EXPECT_TRUE(claimed) << "the block at line " << b.line << " is marked as printed by " << b.printer
                           << ", which is no job of kPrinters";
    }
    for (const auto& u : used) claimed = claimed || begins(u);
    EXPECT_TRUE(claimed) << "the block at line " << b.line << " of " << kDocs << " (\"" << first
                         << "\") is neither run by a test here nor listed as quoted";
  }
}

}  // namespace
