// The example blocks of docs/control-input.md, read from the file as it stands: every
// block of control input runs as written inside a job of the project's, every block of
// a file's contents is read by a job, every block that quotes what the program prints
// is found in what its job prints, and every block of the file is claimed here, so a
// block added to the reference without a row or a mark, or a row whose block is gone,
// fails. A block is an indented or fenced code block of the Markdown text; its first
// line names it. The quotes of the prose of README.md, data/README.md and every Markdown
// file of docs/ are checked alike, and so are the blocks of the first two: each is
// quoted output, or is claimed by a row of kBlockClaims whose check runs it or holds it
// against what it stands for.
//
// What the program prints is tied to the job that prints it by an HTML comment, which
// the Markdown, shown, hides:
//
//   <!-- printed by: NexcOnOneLine -->
//
// NexcOnOneLine is a row of kPrinters below: its job runs, and the text must stand in
// its listing and standard error taken together, with each line break and the blanks
// around it read as one blank on both sides (so a text may wrap where it likes, but the
// blanks inside a line count), and with "..." standing for any text.
// - A quoted block: the mark stands on the line of prose right above the block's blank
//   line.
// - A quote in the prose (a text between double quotes, a quote within it such as the
//   "-" of "... is given as "-", ..." staying inside): the mark stands after it in its
//   paragraph (the lines between two blank lines), and covers every quote of the
//   paragraph since the mark before. Write it right after the closing quote, on the
//   same line: `... ("Check decay parameters" <!-- printed by: EtaH0Zero -->)`; a line
//   that begins with a mark ends a Markdown paragraph.
// A quote that no mark covers fails, unless it is one of kNotPrinted (a heading, a
// column name, a word of the prose) or kCheckedElsewhere (a text whose job needs more
// than a row here); so does a mark that names no row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

const fs::path kSource = fs::path(VORNIK_SOURCE_DIR);
const fs::path kDocs = kSource / "docs" / "control-input.md";
const fs::path kReadme = kSource / "README.md";
const fs::path kDataReadme = kSource / "data" / "README.md";
const std::string kExamples = std::string(VORNIK_SOURCE_DIR) + "/examples/";
const std::string kStructure = e2e::kDataDir + "/options_structure/";

struct Block {
  std::string doc;  // the file's name, from the top folder
  int line;         // of its first line in the file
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

// A quoted text of the prose, between double quotes (a quote within it, as the "-" of
// "... is given as "-", ...", stays inside: a '"' after a blank, a line's start, '(' or
// '[' opens a quote, any other closes one).
struct Quote {
  std::string doc;  // the file's name, from the top folder
  int line;         // of its opening '"'
  std::string text;
  std::string printer;  // the job that prints it ("" for a quote no mark covers)
};

struct DocText {
  std::vector<Block> blocks;
  std::vector<Quote> quotes;
};

// The names of the marks of a text, in order, and where each stands.
const std::regex& mark_in_prose() {
  static const std::regex mark(R"(<!-- printed by: (\S+) -->)");
  return mark;
}

// The quotes of one paragraph of prose (its lines joined by line breaks, from line
// `first` of `doc`), each with the mark that covers it: the first mark after it in the
// paragraph. Code spans hold no quote.
void paragraph_quotes(const std::string& doc, int first, const std::string& text, std::vector<Quote>& quotes) {
  static const std::regex code_span("`[^`]*`");
  const std::string prose = std::regex_replace(text, code_span, "``");
  std::vector<std::pair<std::size_t, std::string>> marks;
  for (std::sregex_iterator it(prose.begin(), prose.end(), mark_in_prose()), end; it != end; ++it)
    marks.emplace_back(static_cast<std::size_t>(it->position(0)), (*it)[1].str());
  const auto line_of = [&](std::size_t at) {
    return first + static_cast<int>(std::count(prose.begin(), prose.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  };
  int depth = 0;
  std::size_t open = 0;
  for (std::size_t i = 0; i < prose.size(); ++i) {
    if (prose.compare(i, 4, "<!--") == 0) {
      i = prose.find("-->", i);
      if (i == std::string::npos) break;
      continue;
    }
    if (prose[i] != '"') continue;
    const char before = i == 0 ? ' ' : prose[i - 1];
    if (before == ' ' || before == '\n' || before == '(' || before == '[') {
      if (depth++ == 0) open = i;
    } else if (depth > 0 && --depth == 0) {
      Quote q{doc, line_of(open), prose.substr(open + 1, i - open - 1), ""};
      for (const auto& [at, name] : marks)
        if (at > i) {
          q.printer = name;
          break;
        }
      quotes.push_back(q);
    }
  }
  if (depth > 0) quotes.push_back({doc, line_of(open), "(a quote not closed) " + prose.substr(open, 60), ""});
}

bool fence(const std::string& s) { return s.compare(indent_of(s), 3, "```") == 0; }

// The code blocks (indented, or between fences) and the quotes of the prose of a
// Markdown file.
DocText read_doc(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const std::string name = path.lexically_relative(kSource).generic_string();
  DocText doc;
  std::size_t context = 0;  // the text column of the last line of prose
  std::string printer;      // named by that line, when it is a mark
  std::string paragraph;    // the prose since the last blank line or block
  int paragraph_line = 0;
  const auto end_paragraph = [&] {
    if (!paragraph.empty()) paragraph_quotes(name, paragraph_line, paragraph, doc.quotes);
    paragraph.clear();
  };
  static const std::regex mark(R"(^ *<!-- printed by: (\S+) --> *$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (blank(lines[i])) {
      end_paragraph();
      continue;
    }
    if (fence(lines[i])) {
      // Its lines as they stand but for the fence's own indentation; the mark, when it
      // is quoted, on the line above the fence.
      end_paragraph();
      const std::size_t strip = indent_of(lines[i]);
      Block b{name, static_cast<int>(i + 2), "", printer};
      printer.clear();
      std::size_t j = i + 1;
      for (; j < lines.size() && !fence(lines[j]); ++j)
        b.text += lines[j].substr(std::min(strip, indent_of(lines[j]))) + "\n";
      doc.blocks.push_back(b);
      i = j;
      continue;
    }
    const bool after_blank = i > 0 && blank(lines[i - 1]);
    const std::size_t strip = context + 4;
    if (!after_blank || indent_of(lines[i]) < strip) {
      context = content_column(lines[i]);
      std::smatch m;
      printer = std::regex_match(lines[i], m, mark) ? m[1].str() : std::string();
      if (paragraph.empty()) paragraph_line = static_cast<int>(i + 1);
      paragraph += lines[i] + "\n";
      continue;
    }
    Block b{name, static_cast<int>(i + 1), "", printer};
    printer.clear();
    std::size_t end = i;
    for (std::size_t j = i; j < lines.size(); ++j) {
      if (blank(lines[j])) continue;
      if (indent_of(lines[j]) < strip) break;
      end = j;
    }
    for (std::size_t j = i; j <= end; ++j) b.text += (blank(lines[j]) ? std::string() : lines[j].substr(strip)) + "\n";
    doc.blocks.push_back(b);
    i = end;
  }
  end_paragraph();
  return doc;
}

std::vector<Block> doc_blocks() { return read_doc(kDocs).blocks; }

// The documents whose quotes and blocks are checked: the README, the databases' README
// and every Markdown file of docs/.
std::vector<fs::path> documents() {
  std::vector<fs::path> docs = {kReadme, kDataReadme};
  for (const auto& entry : fs::directory_iterator(kDocs.parent_path()))
    if (entry.path().extension() == ".md") docs.push_back(entry.path());
  std::sort(docs.begin() + 2, docs.end());
  return docs;
}

// The blocks and the quotes of the prose of every document.
DocText read_documents() {
  DocText all;
  for (const fs::path& doc : documents()) {
    const DocText d = read_doc(doc);
    all.blocks.insert(all.blocks.end(), d.blocks.begin(), d.blocks.end());
    all.quotes.insert(all.quotes.end(), d.quotes.begin(), d.quotes.end());
  }
  return all;
}

std::vector<Quote> doc_quotes() { return read_documents().quotes; }
std::vector<Block> all_blocks() { return read_documents().blocks; }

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
  const fs::path& dir() const { return dir_; }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) const { return read_file(dir_ / name); }
  e2e::FolderRun run(const std::string& args, const std::string& prefix = "") const {
    return e2e::run_in_folder(dir_, e2e::kDatabases, args, prefix);
  }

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
  std::string prefix = "";  // a shell command run before it, in its folder
  std::string control = "job.ins";  // the name at position 1
};

void PrintTo(const Printer& p, std::ostream* os) { *os << p.name; }

// A background file of one value a line, one line per point of the example's data: it
// gives half as many pairs as the data give points.
std::string one_value_a_line() {
  std::string text;
  for (int i = 0; i < 4751; ++i) text += "25.0\n";
  return text;
}

// The example's pattern with its line 2, the count of points, made `count`.
std::string example_pattern_counting(int count) {
  std::string text = read_file(kExamples + "forsterite_xray.int");
  const std::size_t a = text.find('\n') + 1;
  return text.replace(a, text.find('\n', a) - a, std::to_string(count));
}

// The example's pattern with every intensity divided by 100: weights 1/y a hundred times
// the counts' make the objective a hundredth of the points, so SI**2 comes out below 0.
std::string example_pattern_over_100() {
  std::istringstream in(read_file(kExamples + "forsterite_xray.int"));
  std::string text, line;
  for (int n = 0; n < 2 && std::getline(in, line); ++n) text += line + "\n";
  char point[64];
  for (double t = 0, y = 0; in >> t >> y;) {
    std::snprintf(point, sizeof point, "%.4f %.4f\n", t, y / 100.0);
    text += point;
  }
  return text;
}

const std::string kForsterite = kExamples + "forsterite_rietveld.ins";
// The simulation of the two-reflection job's model with the K-alpha2 ratio `r12`, from 24
// to 40 degrees; kSimulateFirst runs it and writes its pattern, ten times the plot file's
// counts, as self.int.
std::string two_reflections_simulated(const std::string& r12) {
  std::string ins = read_file(e2e::kRefineDir + "rutile_two_reflections.ins");
  ins = spliced(ins, {{"R12 = 0.03", "R12", "R12 = " + r12}, {"NMODE = 0", "NMODE", "NMODE = 1"}}, "");
  return ins.substr(0, ins.find("# ---- NEXC with")) + "24.0 40.0 0.02 4\n8.0\n";
}
const std::string kSimulateFirst =
    "VORNIK='" + e2e::kDatabases.string() + "' '" + VORNIK_BIN_DIR +
    "/VORNIK' sim.ins none none sim.dat > /dev/null && "
    "awk 'NF >= 2 && $1 + 0 == $1 && $2 + 0 == $2 { n++; p[n] = $1 \" \" 10 * $2 } "
    "END { print \"GENERAL\"; print n; for (i = 1; i <= n; i++) print p[i] }' sim.dat > self.int && ";
const std::string kTch = e2e::kRefineDir + "forsterite_tch.ins";
const std::string kSplit = e2e::kRefineDir + "forsterite_rietveld.ins";
const std::string kRutile = e2e::kRefineDir + "rutile_rietveld.ins";
const std::string kRutileData = "'" + e2e::kRefineDir + "rutile_xray.int'";
const std::string kTwoReflections = e2e::kRefineDir + "rutile_two_reflections.ins";
const std::string kWeakRutileData = "'" + e2e::kRefineDir + "rutile_weak_xray.int'";
const std::string kUvw = e2e::kRefineDir + "forsterite_uvw.ins";
const std::string kLeBail = e2e::kRefineDir + "forsterite_lebail.ins";
const std::string kMixture = e2e::kRefineDir + "mixture_rietveld.ins";
const std::string kMixtureData = "'" + e2e::kRefineDir + "mixture_xray.int'";
const std::string kNeutronData = "'" + e2e::kRefineDir + "forsterite_neutron.int'";
const std::string kPulled = kStructure + "mnox_restraints_pulled.ins";
const std::string kPulledArgs = "'" + kStructure + "mnox.int' - - - - - '" + kStructure + "mnox_distances.lst'";
// The example's site lines, for a job that takes none.
const std::string kForsteriteSites =
    "Mg1/Mg  1.0 0.0 0.0 0.0 0.60  00001\nMg2/Mg  1.0 0.2790 0.25 0.9890 0.35  01011\n"
    "Si/Si   1.0 0.0960 0.25 0.4240 0.45  01011\nO1/O    1.0 0.0890 0.25 0.7680 0.40  01011\n"
    "O2/O    1.0 0.4450 0.25 0.2240 0.75  01011\n"
    "O3/O    1.0 0.1650 0.0310 0.2800 0.0025 0.0055 0.0100 0.0 0.0 0.0  0111111111";
// The method records of a job (NLESQ NESD and the next), from the line "0 0" on.
Splice method(const std::string& records) { return {"0 0", "0 30", records}; }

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
    // Records 1 to 3 and the species.
    {"ConditionsListed", kExamples + "mgo_simulation.ins", {{"NPRINT = 0", "NPRINT", "NPRINT = 2"}}, ""},
    {"NbeamOutOfRange", kForsterite, {{"NBEAM = 1", "NBEAM", "NBEAM = 3"}}, "examples.int"},
    {"SlitAngleZero", kForsterite, {{"NTRAN = 0", "NTRAN", "NTRAN = 1\n0.0 185.0 20.0"}}, "examples.int"},
    {"NeutronMuRAbove358", e2e::kRefineDir + "forsterite_neutron.ins", {{"1.5 0.0 0.0", "1.5", "1.5 200 3.2"}},
     kNeutronData},
    // Phases and space groups.
    {"SymbolForSpaceGroup", kForsterite,
     {{"  'Forsterite'", "  'Forsterite'", "  'Forsterite' 'Pnma' 0 0 1 0  1 0 0  0  0 0 1"}}, "examples.int"},
    {"ForsteriteSimulated", e2e::kRefineDir + "forsterite_sim.ins", {}, ""},
    {"SettingTwo", e2e::kRefineDir + "forsterite_sim.ins",
     {{"  'Forsterite'", "  'Forsterite'", "  'Forsterite' 'A-62-2' 0 0 1 0  1 0 0  0  0 0 1"}}, ""},
    // Profiles and their widths.
    {"RdZero", kTch, {{"AXIAL", "AXIAL", "AXIAL  0.018 0.0 0.0 0.0  1000"}}, "examples.int"},
    {"EtaH0Zero", kSplit, {{"ETA", "ETA", "ETA    0.5 0.0 0.0 0.0  0000"}}, "examples.int"},
    {"GaussianWidthAtLowAngles", kTch, {{"UVWP", "UVWP", "UVWP   0.005 -0.0025 -0.0035  0.0  1110"}},
     "examples.int"},
    {"LorentzianWidthAtTheTop", kTch, {{"XY", "XY", "XY     -0.018 0.0 0.012 0.0  1010"}}, "examples.int"},
    {"SplitWidthAtLowAngles", kSplit, {{"FWHM", "FWHM", "FWHM   0.010 0.0 -0.004  0.0  1110"}}, "examples.int"},
    {"SplitWidthAtTheTop", kSplit, {{"FWHM", "FWHM", "FWHM   -0.010 0.0 0.004  0.0  1110"}}, "examples.int"},
    {"RsAndRdAlike", kTch, {{"AXIAL", "AXIAL", "AXIAL  0.018 0.018 0.0 0.0  1100"}}, "examples.int"},
    // rd refined alone on a pattern without axial divergence: held above 0, cycle after
    // cycle, and the cycles run out.
    {"RdHeld", kTch, {{"AXIAL", "AXIAL", "AXIAL  0.018 0.015 0.0 0.0  0100"}}, "examples.int"},
    {"RdNotSearched", kTch,
     {{"AXIAL", "AXIAL", "AXIAL  0.018 0.015 0.0 0.0  0100"}, method("2 0\n1 0.1 0.000001 0 0.0")}, "examples.int"},
    // The parameter block.
    {"SitesInALeBailFit", kLeBail, {{"CELLQ", "CELLQ", "CELLQ  10.184 5.982 4.751 90.0 90.0 90.0 0.0  1110000\n" +
                                                          kForsteriteSites}},
     "examples.int - - - - - - - - out.sff"},
    {"NoSitesWithNmode5", kLeBail, {{"NMODE = 4", "NMODE", "NMODE = 5"}}, "examples.int - - - - - - - - out.sff"},
    {"NoCell", kSplit, {{"CELLQ", "CELLQ", "CELLQ  10.184 5.982 0.0 90.0 90.0 90.0 0.0  1110000"}}, "examples.int"},
    {"ShortTranslation", e2e::kRefineDir + "rutile_sim.ins",
     {{"  'Rutile'", "  'Rutile'", "  'Rutile' 'A-2' 0 0 1 0  1 0 0  0  0 0 1"},
      {"CELLQ", "CELLQ", "CELLQ  4.5937 4.5937 2.9587 90.0 1 90.0 0.0  0000000"}},
     ""},
    {"RightAngleRefined", kRutile, {{"CELLQ", "CELLQ", "CELLQ  4.5900 4.5900 2.9610 90.0 90.0 90.0 0.0  1011110"}},
     kRutileData},
    {"LengthAsRounded", kRutile,
     {{"CELLQ", "CELLQ", "CELLQ  4.5935 4.59355 2.9610 90.0 90.0 90.0 0.0  1010000"}, method("0 0\n0 0 0.00001 2 0 0.0 0.0")},
     kRutileData},
    {"LengthOffTheSystem", kRutile, {{"CELLQ", "CELLQ", "CELLQ  4.59 4.60 2.9610 90.0 90.0 90.0 0.0  1010000"}},
     kRutileData},
    {"HeldCoordinateRefined", kTch, {{"Mg2/Mg", "Mg2/Mg", "Mg2/Mg  1.0 0.2790 0.25 0.9890 0.35  01111"}},
     "examples.int"},
    {"TiedCoordinateApart", e2e::kRefineDir + "bismuth_neutron.ins",
     {{"Bi/Bi", "Bi/Bi", "Bi/Bi  1.0 0.2330 0.2330 0.2330 0.60  01121"}, {"A(Bi,3)", "A(Bi,3)", ""}},
     "'" + e2e::kRefineDir + "bismuth_neutron.int'"},
    {"TiedCoordinateHeld", kRutile,
     {{"O/O", "O/O", "O/O    1.0 0.3020 0.3020 0.0 .0050 .0050 .0120 -.0005 0.0 0.0  0010121100"},
      {"A(O,3)", "A(O,3)", ""}},
     kRutileData},
    // Codes and linear constraints.
    {"ScaleCodeThree", kSplit, {{"SCALE", "SCALE", "SCALE  0.00033  3"}}, "examples.int"},
    {"ConstraintOffTheSite", kRutile, {{"A(O,3)", "A(O,3)", "A(O,3)=0.5*A(O,2)"}}, kRutileData},
    {"ConstraintsTooFew", kRutile, {{"A(O,6)", "A(O,6)", ""}}, kRutileData},
    {"ConstraintOnALineOfItsOwn", kRutile, {{"A(O,6)", "A(O,6)", "A(O,6)=A(O,5)\nA(Ti,5)=0.5*A(O,5)"}}, kRutileData},
    {"ConstraintAfterASemicolon", kRutile, {{"A(O,6)", "A(O,6)", "A(O,6)=A(O,5); A(Ti,5)=0.5*A(O,5)"}}, kRutileData},
    // Records 9 to 14.
    {"SimulationWithNpat3", kExamples + "mgo_simulation.ins", {{"20.0 120.0", "20.0", "20.0 120.0 0.02 3\n0.001"}},
     "- - plot.dat"},
    {"SimulationWithNpat1", kExamples + "mgo_simulation.ins", {{"20.0 120.0", "20.0", "20.0 120.0 0.02 1\n0.001"}},
     ""},
    // The example's Le Bail fit with its scale refined.
    {"LeBailScaleRefined", kExamples + "forsterite_lebail.ins", {{"SCALE", "SCALE", "SCALE  0.00033  1"}},
     "examples.int - - - - - - - - out.sff"},
    {"LeBailTwoCycles", kLeBail, {{"0 0", "0 100", "0 0\n0 2 0.0001 2 0 0.0 0.0"}}, "examples.int - - - - - - - - out.sff"},
    {"NegativeSiSquared", kSplit,
     {{"BKGD", "BKGD", "BKGD   1.15 -0.12 0.04 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  111100000000"},
      {"SCALE", "SCALE", "SCALE  0.0000033  1"},
      method("0 1\n0 3 0.00001 2 0 0.0 0.0")},
     "low.int", {{"low.int", example_pattern_over_100()}}},
    {"NotRewritten", e2e::kDataDir + "/options/top_width.ins", {{"0 0 0 0", "0 0 0 0", "1 0 0 0"}},
     "'" + e2e::kDataDir + "/options/top_width.int'"},
    {"SlashForAReference", kForsterite,
     {method("0 0\n1 30 0.00001 2 0 0.0 0.0\nCycle lists {\nSCALE BKGD,1\n/\n}")}, "examples.int"},
    {"CycleListsMissing", kForsterite, {method("0 0\n1 30 0.00001 2 0 0.0 0.0")}, "examples.int"},
    {"MemOfPhaseTwo", kMixture,
     {{"NMODE = 0", "NMODE", "NMODE = 2"}, {"0 0 0 0", "0 0 0 0", "0 0 2 0\n'Periclase' 0 0 0 0 1 0 0.0001 283.0 3.3"}},
     kMixtureData + " - - - - m7 - '" + e2e::kRefineDir + "forsterite_neutron.fba'"},
    {"EffradPast99999", kMixture, {{"0.0 0.0", "0.0 0.0", "0.0 1e308"}}, kMixtureData},
    // Intensity data.
    {"TwoThetaFalls", kSplit, {}, "job.int",
     {{"job.int", "GENERAL\n5\n15.00 153\n15.02 148\n14.04 152\n15.06 160\n15.08 171\n"}}},
    {"PointsPastTheCount", kSplit, {}, "count.int", {{"count.int", example_pattern_counting(4000)}}},
    // Endings.
    {"Converged", kUvw, {}, "examples.int"},
    {"AtTheMinimum", kUvw, {method("0 0\n0 30 0.0001 3 0 0.0 0.0")}, "examples.int"},
    {"ConjugateDirectionsConverged", kUvw, {method("2 0\n60 0.1 0.000001 0 0.0")}, "examples.int"},
    {"ObjectiveDoesNotDecrease", kPulled, {{"# ---- method", "0 80", "# ---- method\n1 0\n0 80 0.00001 2 1 10000.0 10.0"}},
     kPulledArgs},
    {"PenaltyTooLarge", kPulled,
     {{"# ---- method", "0 80", "# ---- method\n0 0\n0 80 0.00001 2 1 1e8 10.0"}, {"1  1.7827", "1  1.7827", "1  1.60  0.0001"}},
     kPulledArgs},
    {"LeBailLowestObjective", e2e::kRefineDir + "forsterite_neutron.ins",
     {{"NMODE = 0", "NMODE", "NMODE = 5"}, method("2 0\n30 0.05 0.00001 0 0.0")},
     kNeutronData + " - - - - - - - - out.sff"},
    // Two reflections that cannot tell the zero and cos 2theta shifts from a and c.
    {"NearlySingular", kTwoReflections, {method("2 0\n60 0.1 0.000001 0 0.0")}, kWeakRutileData},
    // One cycle from where the widths of the TCH job's conjugate-direction fit stop.
    {"PinnedWidth", e2e::kRefineDir + "forsterite_tch_pinned.ins", {}, "'" + e2e::kRefineDir + "forsterite_xray.int'"},
    // The same, stopped by its iteration limit.
    {"MiterReached", kTwoReflections, {method("2 0\n20 0.1 0.000001 0 0.0")}, kWeakRutileData},
    {"StepFromANearlySingularMatrix", kTwoReflections, {}, kWeakRutileData},
    // The two reflections' peaks carried out of the data by a zero shift held at 9.9 deg.
    {"PeaksLost", kTwoReflections,
     {{"SHIFT", "SHIFT", "SHIFT  9.9 0.0 0.0 0.0  0000"},
      {"CELLQ", "CELLQ", "CELLQ  4.5937 4.5937 2.9587 90.0 90.0 90.0 0.0  0000000"}},
     kWeakRutileData},
    {"PeaksLostAfterNcycl", kTwoReflections,
     {{"SHIFT", "SHIFT", "SHIFT  9.9 0.0 0.0 0.0  0000"},
      {"CELLQ", "CELLQ", "CELLQ  4.5937 4.5937 2.9587 90.0 90.0 90.0 0.0  0000000"},
      method("0 0\n0 1 0.00001 2 0 0.0 0.0")},
     kWeakRutileData},
    // Anglesite whose Gaussian width nearly vanishes near 62 degrees, from the TCH start
    // with U, V, W refined: trial steps refused on the width, then held on it.
    {"WidthRefusedAndHeld", e2e::kRefineDir + "anglesite_narrow.ins",
     {{"UVWP", "UVWP", "UVWP   0.005 -0.0025 0.0035 0.0  1110"}, {"XY", "XY", "XY     0.018 0.0 0.012 0.0  1010"},
      {"AXIAL", "AXIAL", "AXIAL  0.018 0.015 0.0 0.0  0100"}},
     "'" + e2e::kRefineDir + "anglesite_gauss_xray.int'"},
    // Periclase's scale alone refined on the pattern of forsterite alone.
    {"PhaseNotDetected", kMixture,
     {{"FWHM2", "FWHM2", "FWHM2  0.0025 -0.001 0.0025  0.0  0000"},
      {"CELLQ2", "CELLQ2", "CELLQ2 4.2100 4.2100 4.2100 90.0 90.0 90.0 0.0  0000000"}},
     "'" + e2e::kRefineDir + "forsterite_xray.int'"},
    // Zincite's neutron pattern from a cell 0.5 % long, by conjugate directions.
    {"SearchCarriesThePeaksOut", e2e::kRefineDir + "zincite_neutron.ins",
     {{"CELLQ", "CELLQ", "CELLQ  3.2660 3.2660 5.2326 90.0 90.0 120.0 0.0  1010000"},
      method("2 0\n60 0.1 0.000001 0 0.0")},
     "'" + e2e::kRefineDir + "zincite_neutron.int'"},
    {"MarquardtLimit", kTch, {{"UVWP", "UVWP", "UVWP   0.05 -0.02 0.003 0.0  1110"}}, "examples.int"},
    {"LineSearchesStuck", kUvw, {method("2 0\n100 0.1 0.0 0 0.0")}, "examples.int"},
    // On the noise-free pattern of the two-reflection model itself, simulated first.
    {"SteadyAtANearlySingularMatrix", kTwoReflections,
     {{"SHIFT", "SHIFT", "SHIFT  0.002 0.0 0.0 0.0  1100"},
      {"BKGD", "BKGD", "BKGD   9.9 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  100000000000"},
      {"SCALE", "SCALE", "SCALE  0.0000817  1"}},
     "self.int", {{"sim.ins", two_reflections_simulated("0.03")}}, kSimulateFirst},
    {"StepFromTheMatrixBefore", kTwoReflections,
     {{"R12 = 0.03", "R12", "R12 = 0.2"}, {"CELLQ", "CELLQ", "CELLQ  4.6000 4.6000 2.9550 90.0 90.0 90.0 0.0  1010000"}},
     "self.int", {{"sim.ins", two_reflections_simulated("0.2")}}, kSimulateFirst},
    // The README's: the placeholder where a file is needed, and a listing that cannot be
    // written.
    {"PlaceholderAtAPositionWritten", kForsterite,
     {{"0 0 0 0", "0 0 0 0", "0 0 1 0\n'Forsterite' 0 0 0 0 1 0 0.0001 283.0 3.3"}}, "examples.int - - - - -"},
    {"PlaceholderForTheControlInput", kForsterite, {}, "examples.int", {}, "", "-"},
    {"ListingLost", kForsterite, {{"# ---- NEXC, NBKGD", "8.0", "0\n0\n2\n8.0"}}, "examples.int - plot.dat", {},
     "exec >/dev/full;"},
    // tarsino's stop for a listing that is not there, its standard error caught with the
    // listing; the VORNIK run after it stops at once on the placeholder.
    {"TarsinoListingMissing", kForsterite, {}, "", {},
     "'" + std::string(VORNIK_BIN_DIR) + "/tarsino' nothere.lst </dev/null 2>&1;", "-"},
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
  // Each quoted block, then each quote of the prose, the job prints.
  std::vector<std::pair<std::string, Block>> quotes;
  const DocText docs = read_documents();
  for (const auto& b : docs.blocks)
    if (b.printer == p.name) quotes.emplace_back("block", b);
  for (const auto& q : docs.quotes)
    if (q.printer == p.name) quotes.emplace_back("quote", Block{q.doc, q.line, q.text, q.printer});
  ASSERT_FALSE(quotes.empty()) << "no block or quote of the documents is marked <!-- printed by: " << p.name
                               << " -->";
  JobFolder job;
  job.write("job.ins", spliced(read_file(p.host), p.splices, ""));
  for (const auto& [name, text] : p.files) job.write(name, text);
  const auto run = job.run(p.control + " " + p.args, p.prefix);
  const std::string printed = run.out + "\n" + run.err;
  for (const auto& [kind, b] : quotes)
    EXPECT_NE(quoted_in(printed, b.text), std::string::npos)
        << "the " << kind << " at line " << b.line << " of " << b.doc << ":\n"
        << b.text << "\nis not what its job printed:\n"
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

// Quotes of the prose that are no text the program prints: headings of the documents,
// names of a file's columns, the placeholder and words of the prose. Each is the whole
// quote, so a quote garbled into one of them, or one of them garbled, is no longer here.
const std::vector<std::string> kNotPrinted = {
    "Volume letters and setting numbers",  // a heading of data/README.md
    "Which profile for laboratory X-ray data",  // a heading of the reference
    "Running VORNIK",                          // a heading of the README
    "2-theta intensity",                       // the columns of a layout
    "number of points, first 2-theta, step",   // the columns of a header line
    "-",                                       // the placeholder of a position
    ".",                                       // where tarsino cuts the name
    "current job",                             // a word of the prose
    "+n/d",                                    // the form of a translation in the databases
};

// Every quote of the prose of the reference and the README is covered by a mark whose job
// prints it (checked above), or is one of the texts above: no message is quoted unchecked.
// Quotes whose job no row of kPrinters can run, each marked with its name here, its whole
// text, and the test that checks the program prints it.
struct CheckedElsewhere {
  const char* mark;
  std::string text;
  const char* test;
};
const std::vector<CheckedElsewhere> kCheckedElsewhere = {
    // A signal that comes once the plot file is in place (the test times it by the
    // job's own file calls).
    {"EndedBySignal",
     "VORNIK: the job was ended by a signal; every file it writes is as it was but for the files it wrote: the "
     "pattern file for plotting (command-line position 4): plot.dat",
     "FileSafety.AnInterruptedRunLeavesNoPartialOrTemporaryFile"},
};

TEST(DocsQuotedProse, EachQuoteIsMarkedWithTheJobThatPrintsIt) {
  const auto quotes = doc_quotes();
  ASSERT_GE(quotes.size(), 50U);
  std::vector<std::string> unused = kNotPrinted;
  for (const auto& q : quotes) {
    if (q.printer.empty()) {
      const auto listed = std::find(unused.begin(), unused.end(), unwrapped(q.text));
      const bool known = std::find(kNotPrinted.begin(), kNotPrinted.end(), unwrapped(q.text)) != kNotPrinted.end();
      if (listed != unused.end()) unused.erase(listed);
      EXPECT_TRUE(known) << "the quote at line " << q.line << " of " << q.doc << ", \"" << q.text
                         << "\", is covered by no mark <!-- printed by: NAME --> after it in its paragraph";
      continue;
    }
    const auto elsewhere = std::find_if(kCheckedElsewhere.begin(), kCheckedElsewhere.end(),
                                        [&](const CheckedElsewhere& c) { return q.printer == c.mark; });
    if (elsewhere != kCheckedElsewhere.end()) {
      EXPECT_EQ(unwrapped(q.text), elsewhere->text) << "the quote at line " << q.line << " of " << q.doc
                                                    << " is not the text " << elsewhere->test << " checks";
      continue;
    }
    EXPECT_TRUE(std::any_of(kPrinters.begin(), kPrinters.end(), [&](const Printer& p) { return q.printer == p.name; }))
        << "the quote at line " << q.line << " of " << q.doc << " is marked as printed by " << q.printer
        << ", which is no job of kPrinters";
  }
  for (const auto& u : unused) ADD_FAILURE() << "\"" << u << "\" of kNotPrinted is quoted nowhere";
}

// The blocks of the documents beside the reference: each quoted one is marked with the
// job that prints it (DocsQuoted checks it), and each other is claimed by a row below,
// whose check is that what the block says holds.
struct BlockClaim {
  const char* name;
  std::string doc;    // the file, from the top folder
  std::string first;  // the block's first line begins so
  std::function<void(const Block&)> check;
};

void PrintTo(const BlockClaim& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> lines_of_block(const Block& b) {
  std::vector<std::string> lines;
  std::istringstream in(b.text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool executable(const fs::path& p) {
  return fs::is_regular_file(p) && (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Commands that CI runs as they stand: each names a script of the tree, and a line of
// .ci/run that is no comment holds its words in a row.
void run_by_ci(const Block& b) {
  std::vector<std::vector<std::string>> ci;
  std::istringstream in(read_file(kSource / ".ci" / "run"));
  for (std::string l; std::getline(in, l);)
    if (!unwrapped(l).starts_with("#")) ci.push_back(words_of(l));
  for (const auto& line : lines_of_block(b)) {
    const auto command = words_of(line);
    if (command.empty() || command.front().starts_with("#")) continue;
    EXPECT_TRUE(executable(kSource / command.front())) << line;
    EXPECT_TRUE(std::any_of(ci.begin(), ci.end(), [&](const std::vector<std::string>& words) {
      return std::search(words.begin(), words.end(), command.begin(), command.end()) != words.end();
    })) << ".ci/run does not run \"" << line << "\"";
  }
}

// A tool of the tree given with placeholders: it runs, and takes every option the block
// gives it.
void tool_options(const Block& b) {
  const auto words = words_of(b.first());
  ASSERT_FALSE(words.empty());
  const fs::path tool = kSource / words.front();
  ASSERT_TRUE(executable(tool)) << tool;
  JobFolder job;
  const auto help = e2e::shell_in_folder(job.dir(), "'" + tool.string() + "' --help");
  ASSERT_EQ(help.status, 0) << help.err;
  for (const auto& w : words)
    if (w.starts_with("--")) {
      EXPECT_NE(help.out.find(w + " "), std::string::npos) << w << " is no option of " << tool;
    }
}

// The README's first jobs, run as written in a folder laid out as the top folder (its
// examples, databases and programs reached by links): each refinement converges, the Le
// Bail fit writes its list at position 11, and it takes about the cycles its comment says.
void first_jobs(const Block& b) {
  JobFolder job;
  fs::create_directories(job.dir() / "examples");
  for (const auto& entry : fs::directory_iterator(kSource / "examples"))
    if (entry.is_regular_file())
      fs::create_symlink(entry.path(), job.dir() / "examples" / entry.path().filename());
  fs::create_directory_symlink(kSource / "data", job.dir() / "data");
  fs::create_directory_symlink(VORNIK_BIN_DIR, job.dir() / "bin");
  job.write("first_jobs.sh", b.text);
  const auto run = e2e::shell_in_folder(job.dir(), "bash -e first_jobs.sh");
  ASSERT_EQ(run.status, 0) << run.err;
  static const std::regex about(R"(about (\d+) cycles)");
  int cycles = 0;  // the figure of the comment above a command, for that command
  int jobs = 0;
  for (const auto& line : lines_of_block(b)) {
    std::smatch m;
    if (std::regex_search(line, m, about)) cycles = std::stoi(m[1]);
    if (!line.starts_with("bin/VORNIK ")) continue;
    ++jobs;
    const auto words = words_of(line);
    const std::string listing = job.read(words.back());
    EXPECT_NE(listing.find("Refinement converged"), std::string::npos) << line;
    if (std::find(words.begin(), words.end(), "examples/forsterite_lebail.ins") != words.end()) {
      EXPECT_TRUE(fs::exists(job.dir() / words[11])) << "no structure-factor list at position 11: " << line;
    }
    if (cycles > 0) {
      const std::size_t last = listing.rfind("Cycle #");
      ASSERT_NE(last, std::string::npos) << line;
      EXPECT_NEAR(std::stoi(listing.substr(last + 7)), cycles, 0.1 * cycles) << line;
      cycles = 0;
    }
  }
  EXPECT_EQ(jobs, 3);
}

// The synopsis of VORNIK: the variable it names is the one the program asks for, and its
// positions are the rows of the README's table of positions, a file of a given kind at
// the row that names that kind.
void vornik_synopsis(const Block& b) {
  const auto lines = lines_of_block(b);
  ASSERT_EQ(lines.size(), 2U);
  ASSERT_TRUE(lines[0].starts_with("export VORNIK="));
  JobFolder job;
  job.write("job.ins", read_file(kExamples + "mgo_simulation.ins"));
  const auto unset = e2e::shell_in_folder(job.dir(), "env -u VORNIK '" + std::string(VORNIK_BIN_DIR) + "/VORNIK' job.ins");
  EXPECT_NE(unset.err.find("The environment variable VORNIK is not set"), std::string::npos) << unset.err;

  std::string synopsis = lines[1].substr(0, lines[1].find(" >"));
  std::erase(synopsis, '[');
  std::erase(synopsis, ']');
  auto names = words_of(synopsis);
  ASSERT_EQ(names.front(), "VORNIK");
  names.erase(names.begin());
  std::vector<std::string> rows;  // the table's rows, by position
  std::istringstream readme(read_file(kReadme));
  bool table = false;
  for (std::string l; std::getline(readme, l);) {
    if (l.starts_with("| position | file |")) table = true;
    if (!table || l.starts_with("| position") || l.starts_with("|---")) continue;
    if (!l.starts_with("| ")) break;
    EXPECT_EQ(l.substr(2, l.find(" |") - 2), std::to_string(rows.size() + 1)) << l;
    rows.push_back(l);
  }
  ASSERT_EQ(names.size(), rows.size()) << lines[1];
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t dot = names[i].rfind('.');
    if (dot == std::string::npos) continue;
    EXPECT_NE(rows[i].find("`*" + names[i].substr(dot) + "`"), std::string::npos) << names[i] << " at " << rows[i];
  }
}

// The synopsis of tarsino: the variable it names is the one the program asks for, the
// command is its usage line, and it converts a listing so.
void tarsino_synopsis(const Block& b) {
  const auto lines = lines_of_block(b);
  ASSERT_EQ(lines.size(), 2U);
  ASSERT_TRUE(lines[0].starts_with("export DATABASE="));
  JobFolder job;
  job.write("name.lst", read_file(std::string(VORNIK_TEST_DIR) + "/cifconv/data/simulation_mgo.lst"));
  const std::string tarsino = "'" + std::string(VORNIK_BIN_DIR) + "/tarsino' ";
  const auto usage = e2e::shell_in_folder(job.dir(), tarsino + "</dev/null");
  EXPECT_NE((usage.out + usage.err).find("USAGE: " + lines[1]), std::string::npos) << usage.out << usage.err;
  ASSERT_TRUE(lines[1].starts_with("tarsino "));
  const std::string command = tarsino + lines[1].substr(8);
  const auto unset = e2e::shell_in_folder(job.dir(), "env -u DATABASE " + command);
  EXPECT_NE(unset.err.find("ENVIRONMENT VARIABLE DATABASE IS NOT SET"), std::string::npos) << unset.err;
  const auto set = e2e::shell_in_folder(job.dir(), "DATABASE='" + e2e::kDatabases.string() + "' " + command);
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_TRUE(fs::exists(job.dir() / "name.cif"));
}

// The figure of the models: each line names a layer's model and its header, which
// declares it in that namespace, extending the model of the line below.
void model_figure(const Block& b) {
  const auto lines = lines_of_block(b);
  std::vector<std::pair<std::string, std::string>> models;  // namespace, header
  for (const auto& line : lines) {
    const auto words = words_of(line);
    if (words.empty() || !words.front().ends_with("::Model")) continue;
    models.emplace_back(words.front().substr(0, words.front().size() - 7), words.back());
  }
  ASSERT_EQ(models.size(), 7U) << b.text;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& [ns, header] = models[i];
    const std::string text = read_file(kSource / header);
    EXPECT_NE(text.find("namespace " + ns + " {"), std::string::npos) << header;
    const std::string base = i + 1 < models.size() ? " : public " + models[i + 1].first + "::Model {" : " {";
    EXPECT_NE(text.find("\nclass Model" + base), std::string::npos) << header << " does not declare Model" << base;
  }
}

// The settings list of the databases' README: tools/check_databases.sh (CI) compares the
// lines between its two marks with what the generator lists.
void settings_checked_by_the_generator(const Block& b) {
  const std::string script = read_file(kSource / "tools" / "check_databases.sh");
  const std::string doc = read_file(kDataReadme);
  for (const char* mark : {"<!-- settings table -->", "<!-- end of settings table -->"}) {
    EXPECT_NE(script.find(mark), std::string::npos) << mark;
    EXPECT_NE(doc.find(std::string(mark) + "\n"), std::string::npos) << mark;
  }
  EXPECT_NE(doc.find("<!-- settings table -->\n```\n" + b.text + "```\n<!-- end of settings table -->"),
            std::string::npos);
}

const std::vector<BlockClaim> kBlockClaims = {
    {"RunExample", "README.md", "tools/run-example.sh", run_by_ci},
    {"RunTests", "README.md", "tools/run-tests.sh", run_by_ci},
    {"FirstJobs", "README.md", "export VORNIK=\"$PWD/data\"", first_jobs},
    {"VornikSynopsis", "README.md", "export VORNIK=/path/to/vornik/data", vornik_synopsis},
    {"TarsinoSynopsis", "README.md", "export DATABASE=/path/to/vornik/data", tarsino_synopsis},
    {"CompareBuilds", "README.md", "tools/compare_builds.py ", tool_options},
    {"CdFamily", "README.md", "tools/cd_family.py ", tool_options},
    {"ModelFigure", "README.md", "control::Model ", model_figure},
    {"SettingsList", "data/README.md", "I-3: ", settings_checked_by_the_generator},
};

bool claims(const BlockClaim& c, const Block& b) { return b.doc == c.doc && b.first().rfind(c.first, 0) == 0; }

TEST(DocsExampleBlocks, EachOutsideTheReferenceIsClaimedOrQuoted) {
  std::vector<int> found(kBlockClaims.size(), 0);
  for (const auto& b : all_blocks()) {
    if (b.doc == kDocs.lexically_relative(kSource).generic_string()) continue;  // DocsExampleBlocks claims them
    int claimed = 0;
    for (std::size_t i = 0; i < kBlockClaims.size(); ++i)
      if (claims(kBlockClaims[i], b)) ++claimed, ++found[i];
    if (!b.printer.empty())
      claimed += std::any_of(kPrinters.begin(), kPrinters.end(), [&](const Printer& p) { return b.printer == p.name; });
    EXPECT_EQ(claimed, 1) << "the block at line " << b.line << " of " << b.doc << " (\"" << b.first()
                          << "\") is claimed by " << claimed << " rows of kBlockClaims or marks naming a job";
  }
  for (std::size_t i = 0; i < kBlockClaims.size(); ++i)
    EXPECT_EQ(found[i], 1) << kBlockClaims[i].name << " claims " << found[i] << " blocks";
}

class DocsOtherBlocks : public ::testing::TestWithParam<BlockClaim> {};

TEST_P(DocsOtherBlocks, HoldWhatTheySay) {
  const BlockClaim& c = GetParam();
  for (const auto& b : all_blocks())
    if (claims(c, b)) return c.check(b);
  FAIL() << "no block of " << c.doc << " begins \"" << c.first << "\"";
}

INSTANTIATE_TEST_SUITE_P(Blocks, DocsOtherBlocks, ::testing::ValuesIn(kBlockClaims),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
