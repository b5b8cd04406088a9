// The modes that refine no structure (Le Bail, profile fitting, pattern fitting from a
// maximum-entropy result) take any control input whose structure parameters are coded
// for refinement: they fix those parameters and fit as if the codes were 0. Each job
// here runs twice, once with every structure code (the overall Q included) set to 1 and
// once with them 0; the two listings must agree line for line apart from the clock.
// Before the codes were cleared together with the refined-variable map, the cleared
// parameters kept empty rows in the normal matrix and every such job stopped with "The
// coefficient matrix is not positive definite".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "folders.hpp"
#include "tests/e2e/masked_listing.hpp"
#include "tests/e2e/run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

using e2e::kRefineDir;
using e2e::kDatabases;

// The control input with the overall Q's code (the last of the CELLQ line) set to `code`
// and, with `sites`, every code of each site line (a label with "/").
std::string with_structure_codes(const std::string& text, char code, bool sites) {
  const std::regex site(R"(^([A-Za-z][A-Za-z0-9]*/[A-Za-z]+ .*  )([0-9]+)$)");
  const std::regex cellq(R"(^(CELLQ .*  [0-9]{6})[0-9]$)");
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (sites && std::regex_match(line, m, site))
      line = m[1].str() + std::string(m[2].length(), code);
    else if (std::regex_match(line, m, cellq))
      line = m[1].str() + code;
    out += line + '\n';
  }
  return out;
}

std::string with_mode(const std::string& text, int mode) {
  return std::regex_replace(text, std::regex(R"(\nNMODE = [0-9]\n)"), "\nNMODE = " + std::to_string(mode) + "\n");
}

struct ModeJob {
  const char* name;
  const char* ins;
  int mode;       // -1: the input's own
  const char* intensity;
  bool scale_fixed;  // the scale factor's code set to 0 (Le Bail has no use for it)
  const char* fba;   // the maximum-entropy result at position 9, or ""
  bool sites;        // the site codes set too, not only the overall Q's
  const char* refusal;  // the mode's own stop for such codes, or ""
};
// The case's name stands for it in the test's name.
void PrintTo(const ModeJob& c, std::ostream* os) { *os << c.name; }

class StructureCodesOfModesWithoutStructure : public ::testing::TestWithParam<ModeJob> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vornik_modecodes_" + std::to_string(::getpid()) + "_" + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  e2e::FolderRun run(const std::string& text, const std::string& stem) {
    const auto& p = GetParam();
    std::ofstream(dir_ / (stem + ".ins"), std::ios::binary) << text;
    std::string args = stem + ".ins '" + (fs::path(kRefineDir) / p.intensity).string() + "'";
    // Scratch names up to position 11 (Le Bail writes its structure-factor list there);
    // the positions a job does not use are never opened.
    for (int pos = 3; pos <= 11; ++pos)
      args += pos == 9 && *p.fba != '\0' ? " '" + (fs::path(kRefineDir) / p.fba).string() + "'"
                                        : " " + stem + "." + std::to_string(pos);
    return e2e::run_in_folder(dir_, kDatabases, args);
  }

  fs::path dir_;
};

TEST_P(StructureCodesOfModesWithoutStructure, FitAsWithTheCodesZero) {
  const auto& p = GetParam();
  std::string base = read_file(fs::path(kRefineDir) / p.ins);
  ASSERT_FALSE(base.empty()) << p.ins;
  if (p.mode >= 0) base = with_mode(base, p.mode);
  if (p.scale_fixed) base = std::regex_replace(base, std::regex(R"(\nSCALE +([0-9.Ee+-]+) +1\n)"), "\nSCALE  $1  0\n");
  const std::string coded = with_structure_codes(base, '1', p.sites);
  const std::string fixed = with_structure_codes(base, '0', p.sites);
  ASSERT_NE(coded, fixed);

  const auto a = run(coded, "coded");
  if (*p.refusal != '\0') {
    EXPECT_EQ(a.status, 1);
    EXPECT_NE(a.err.find(p.refusal), std::string::npos) << a.err;
    EXPECT_EQ(e2e::stop_message(a.out), p.refusal);
    return;
  }
  const auto b = run(fixed, "fixed");
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(e2e::masked_listing(a.out), e2e::masked_listing(b.out));
  EXPECT_NE(a.out.find("Rwp ="), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StructureCodesOfModesWithoutStructure,
    ::testing::Values(
        ModeJob{"rietveld_input_in_mode_5", "forsterite_rietveld.ins", 5, "forsterite_xray.int", true, "", true, ""},
        ModeJob{"lebail", "forsterite_lebail.ins", -1, "forsterite_xray.int", false, "", true, ""},
        ModeJob{"profile_fit", "forsterite_profile.ins", -1, "forsterite_xray.int", false, "", true, ""},
        ModeJob{"mem_overall_q", "forsterite_mem.ins", -1, "forsterite_neutron.int", false, "forsterite_neutron.fba",
                false, ""},
        ModeJob{"mem_overall_q_mode_3", "forsterite_mem.ins", 3, "forsterite_neutron.int", false,
                "forsterite_neutron.fba", false, ""},
        // Pattern fitting from a maximum-entropy density refuses refined sites itself.
        ModeJob{"mem_sites", "forsterite_mem.ins", -1, "forsterite_neutron.int", false, "forsterite_neutron.fba", true,
                "ID(I) for each structure parameter should not be 1 in MEM-based pattern fitting"}),
    [](const auto& job) { return std::string(job.param.name); });

}  // namespace
