// Runs the built VORNIK through the job sequence on control inputs with the project's
// databases, and compares the listing of the sections it reads with what the formats
// give, and every stop with its message and exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "folders.hpp"
#include "tests/support/read_file.hpp"
#include "vornik_run.hpp"

namespace {

namespace fs = std::filesystem;

using e2e::kDataDir;

using e2e::Job;

// VORNIK on the control input at `ins`, with VORNIK naming the project's databases.
Job run_vornik(const std::string& ins) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  return e2e::run_vornik_args("'" + ins + "'");
}

// A control input written to a fresh file for one run.
Job run_lines(const std::string& name, const std::vector<std::string>& lines) {
  const fs::path dir = fs::temp_directory_path() / ("vornik_jobseq_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ins = dir / (name + ".ins");
  {
    std::ofstream f(ins);
    for (const auto& l : lines) f << l << '\n';
  }
  Job r = run_vornik(ins.string());
  fs::remove_all(dir);
  return r;
}

using test_support::read_file;

// The listing from the section heading on, without the banner and the clock.
std::string from_sections(const std::string& out) {
  const std::size_t a = out.find("       *** Data given by user and system ***");
  return a == std::string::npos ? std::string() : out.substr(a);
}

// The message of the error stop: the line after two empty lines that precedes the
// end-of-job lines; "" for a stop without one.
std::string stop_message_after_empty_line(const std::string& out) {
  const std::size_t e = out.find("\n\n\n\n       *** End of job ***");
  if (e == std::string::npos) return "?no end of job";
  const std::size_t b = out.rfind('\n', e - 1);
  if (b == std::string::npos || b < 1 || out[b - 1] != '\n') return "";
  const std::string line = out.substr(b + 1, e - b - 1);
  return line.compare(0, 11, std::string(11, ' ')) == 0 ? line.substr(11) : "";
}

// The realistic job: a simulation of periclase. It reads every section this build
// holds and either stops cleanly, with status 1, where the job sequence reaches work the
// build does not have, or, once every step exists, ends normally. It never ends in
// another way.
TEST(JobSequence, PericlaseSimulationRunsAsFarAsTheBuildGoes) {
  const Job r = run_vornik(kDataDir + "/mgo_simulation.ins");
  const std::string listing = from_sections(r.out);
  const std::string expect = read_file(kDataDir + "/mgo_simulation.lst");
  ASSERT_FALSE(expect.empty());
  ASSERT_GE(listing.size(), expect.size()) << r.out;
  EXPECT_EQ(listing.substr(0, expect.size()), expect);
  const std::string message = stop_message_after_empty_line(r.out);
  if (r.status == 0) {
    EXPECT_EQ(message, "") << r.out;
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(message.find(") is not available in this build of VORNIK"), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("--- VORNIK"), std::string::npos);
}

// The whole listing of the periclase simulation, from the first section to the end.
// Checked by hand: |F(111)| = 4(f_Mg - f_O) and |F(200)| = 4(f_Mg + f_O) with the
// displacement factors, 200 the strongest line, 220 about half and 111 about a tenth of
// it, U = B/(8 pi**2), beta11 = B a*²/4, and the density 3.583 g/cm**3 of MgO.
TEST(JobSequence, PericlaseSimulationEndsNormallyWithItsWholeListing) {
  const Job r = run_vornik(kDataDir + "/mgo_simulation.ins");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string listing =
      std::regex_replace(from_sections(r.out), std::regex("CPU time = +[0-9]+ min +[0-9]+\\.[0-9]+ s"), "CPU time = <t>");
  EXPECT_EQ(listing, read_file(kDataDir + "/mgo_simulation_full.lst"));
}

// Title, switches and radiation lines of each kind of radiation, then a fixed rest.
std::vector<std::string> job(const std::vector<std::string>& head, const std::vector<std::string>& species,
                             const std::vector<std::string>& phases) {
  std::vector<std::string> l = head;
  l.insert(l.end(), species.begin(), species.end());
  l.insert(l.end(), phases.begin(), phases.end());
  l.insert(l.end(), {"}", "NPRFN = 1", "NSHIFT = 0"});
  return l;
}

const std::string kPericlase = "'Periclase' 'A-225' 0 0 1 0  1 0 0  0  0 0 1";

struct Excerpt {
  const char* name;
  std::vector<std::string> lines;
  std::string text;  // must stand in the listing as it is
};
// The case's name stands for it in the test's name.
void PrintTo(const Excerpt& c, std::ostream* os) { *os << c.name; }

class JobListing : public ::testing::TestWithParam<Excerpt> {};

TEST_P(JobListing, HoldsTheExcerpt) {
  const Job r = run_lines(GetParam().name, GetParam().lines);
  EXPECT_NE(r.out.find(GetParam().text), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);  // the input ends before its parameters do
}

INSTANTIATE_TEST_SUITE_P(
    Radiation, JobListing,
    ::testing::Values(
        Excerpt{"Synchrotron",
                job({"Synchrotron", "2 0 1", "0.7 0.95 0.0 0.4"}, {"'Mg' 'O' /", "0.05 0.04 0.01 0.006"}, {"'MgO' 'A-225' 0 0 1 0  1 0 0  0  0 0 1"}),
                "\n           NBEAM = 2     NMODE = 0     NPRINT = 1\n"
                "\n\n           Wavelength = 0.70000 Angstroms     PCOR = 0.9500     CTHM = 0.000000     MUR = 0.400000\n"
                "\n\n           Coefficients for analytic approximations of scattering factors and dispersion terms\n"
                "\n          No. Atom    a1         b1         a2         b2         a3         b3         a4         b4         c"
                "         DELTF1   DELTF2\n"
                "           1 Mg     5.420400   2.827500   2.173500  79.261100   1.226900   0.380800   2.307300   7.193700"
                "   0.858400    0.0500   0.0400\n"},
        Excerpt{"NeutronDensity",
                job({"Neutrons", "0 0 1", "1.8 0.5 3.58"}, {"'Mg' 1.0 'O' 1.0 /"}, {"'MgO' 'A-225' 0 1 0  1 0 0  0  0 0 1"}),
                "\n\n           Wavelength = 1.80000 Angstroms     RADIUS =  0.50 cm     DENSITY = 3.58000 g/cm**3\n"
                "\n\n           Scattering lengths, cross sections, and amounts of atoms\n"},
        Excerpt{"NeutronMuR",
                job({"Neutrons", "0 0 1", "1.8 0.5 -0.75"}, {"'Mg' 1.0 'O' 1.0 /"}, {"'MgO' 'A-225' 0 1 0  1 0 0  0  0 0 1"}),
                "\n\n           Wavelength = 1.80000 Angstroms     RADIUS =  0.50 cm     MUR = 0.750000\n"
                "\n\n           Scattering lengths, cross sections, and amounts of atoms\n"},
        Excerpt{"VirtualAndMagneticSpecies",
                job({"Magnetic", "0 0 1", "2.4 0.5 5.0"},
                    {"'Mn*' 1.0 'O' 1.0 /", "2  0.422 17.684 0.5948 6.005 0.0043 -0.609 -0.0219",
                     "'MnO' 'Mn*' 0.5 'O' 0.5 /", "}"},
                    {"'MnO' 'A-225' 0 1 0  1 0 0  0  0 0 1"}),
                "           " + std::string(91, '-') +
                    "\n           Virtual atom, constituents, and their fractions\n"
                    "              3   MnO       Mn*     0.500000      O       0.500000\n"
                    "\n\n"
                    "           Coefficients for analytical approximations to magnetic form factors\n\n"
                    "             Mn*    L = 2  CMFF:   0.4220 17.6840  0.5948  6.0050  0.0043 -0.6090 -0.0219\n"
                    "\n\n           Phase #1: MnO"},
        Excerpt{"TwoPhases",
                job({"Two phases", "1 0 1", "4 0.5 0.8 0 0"}, {"'Mg' 'O' 'Si' /"},
                    {kPericlase, "'Quartz' 'A-154' 0 0 1 0  0 0 1  0  0 0 1"}),
                "\n\n           Phase #1: Periclase                \n"
                "           Space group: F m -3 m   (VOL. A, 225)             \n"
                "           Crystal system and Laue-symmetry class: cubic, m3m                          \n"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(JobSequence, SecondPhaseIsListedWithItsOwnSpaceGroup) {
  const Job r = run_lines("two", job({"Two phases", "1 0 1", "4 0.5 0.8 0 0"}, {"'Mg' 'O' 'Si' /"},
                                     {kPericlase, "'Quartz' 'A-154' 0 0 1 0  0 0 1  0  0 0 1"}));
  const std::string expect =
      "\n\n           Phase #2: Quartz                   \n"
      "           Space group: P 32 2 1   (VOL. A, 154)             \n"
      "           Crystal system and Laue-symmetry class: trigonal, -3m (hexagoanl lattice)   \n"
      "           LPAIR = 0\n"
      "\n"
      "           Preferred-orientation correction\n"
      "             NPROR = 0\n"
      "\n"
      "           Anisotropic-broadening axis: ( 0, 0, 1)\n"
      "\n"
      "           Coordinates of equivalent positions\n";
  EXPECT_NE(r.out.find(expect), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\n\n           NPRFN = 1\n           NSHIFT = 0\n"), std::string::npos);
}

struct BadJob {
  const char* name;
  std::vector<std::string> lines;
  const char* message;
};
// The case's name stands for it in the test's name.
void PrintTo(const BadJob& c, std::ostream* os) { *os << c.name; }

class JobStops : public ::testing::TestWithParam<BadJob> {};

TEST_P(JobStops, WithItsMessageAndStatusOne) {
  const Job r = run_lines(GetParam().name, GetParam().lines);
  EXPECT_EQ(r.status, 1);
  // The folder of the control input varies from run to run: "<dir>" stands for it.
  const std::string dir = std::regex_replace(stop_message_after_empty_line(r.out), std::regex("/[^ ]*/vornik_jobseq_[0-9]+/"), "<dir>/");
  EXPECT_EQ(dir, GetParam().message) << r.out;
}

std::vector<std::string> seventeen_phases() {
  std::vector<std::string> phases(17, kPericlase);
  return job({"t", "1 0 1", "4 0.5 0.8 0 0"}, {"'Mg' 'O' /"}, phases);
}

const std::vector<std::string> kXray = {"t", "1 0 1", "4 0.5 0.8 0 0"};

INSTANTIATE_TEST_SUITE_P(
    Table, JobStops,
    ::testing::Values(
        BadJob{"TargetOutOfRange", job({"t", "1 0 1", "8 0.5 0.8 0 0"}, {"'Mg' 'O' /"}, {kPericlase}),
               "NTARG out of range: NTARG = 8 names no X-ray target; the targets are 1 Ag, 2 Mo, 3 Cu K-beta, 4 Cu, "
               "5 Co, 6 Fe, 7 Cr (K-alpha1 and K-alpha2 but for 3) (line 3 of the control input "
               "<dir>/TargetOutOfRange.ins: 8 0.5 0.8 0 0)"},
        BadJob{"NmodeOutOfRange", job({"t", "1 7 1", "4 0.5 0.8 0 0"}, {"'Mg' 'O' /"}, {kPericlase}),
               "Control parameter out of range (line 2 of the control input <dir>/NmodeOutOfRange.ins: 1 7 1)"},
        BadJob{"SpeciesWithoutApostrophes", job(kXray, {"Mg 'O' /"}, {kPericlase}),
               "The name of pure species should be enclosed by a pair of apostrophes (line 4 of the control input "
               "<dir>/SpeciesWithoutApostrophes.ins: Mg 'O' /)"},
        BadJob{"IonWithNeutrons", job({"t", "0 0 1", "1.8 0.5 3.58"}, {"'Mg2+' 1.0 'O' 1.0 /"}, {kPericlase}),
               "Ionic species should not be input in neutron diffraction"},
        BadJob{"BadLcmff",
               job({"t", "0 0 1", "1.8 0.5 3.58"}, {"'Mn*' 1.0 'O' 1.0 /", "3 0.4 17.7 0.6 6.0 0.0 -0.6 -0.02"},
                   {kPericlase}),
               "Invalid LCMFF value"},
        BadJob{"TooManySpecies",
               job(kXray,
                   {"'H' 'Li' 'Be' 'B' 'C' 'N' 'O' 'F' 'Na' 'Mg' 'Al' 'Si' 'P' 'S' /", "'X' 'Si' 0.5 'O' 0.5 /",
                    "'Y' 'Si' 0.5 'O' 0.5 /", "}"},
                   {kPericlase}),
               "Too large number of chemical species (line 6 of the control input <dir>/TooManySpecies.ins: 'Y' 'Si' "
               "0.5 'O' 0.5 /)"},
        BadJob{"SeventeenPhases", seventeen_phases(), "Too large number of phases"},
        BadJob{"BijvoetInCentrosymmetricGroup", job(kXray, {"'Mg' 'O' /"}, {"'MgO' 'A-225' 0 1 1 0  1 0 0  0  0 0 1"}),
               "No Bijvoet pairs should be generated for a space group with an inversion center at the origin (line 5 "
               "of the control input <dir>/BijvoetInCentrosymmetricGroup.ins: 'MgO' 'A-225' 0 1 1 0  1 0 0  0  0 0 1)"},
        BadJob{"NoPhase", job(kXray, {"'Mg' 'O' /"}, {}),
               "No phase has been input: at least one phase line should precede \"}\""}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Site lines without the phases' own lines: the two phases' blocks, 24 places each
// besides their sites, end past the parameter vector although the 1977 values fit in
// it. The job stops with the count message before anything reads past the vector.
TEST(JobSequence, PhaseBlocksPastTheParameterVectorStopCleanly) {
  std::vector<std::string> l = {"Too long", "1 2 1", "4 0.5 0.8 0 0", "'Mg' 'O' /",
                                "'P1' 'A-225' 0 0 1 0  1 0 0  0  0 0 1", "'P2' 'A-225' 0 0 1 0  1 0 0  0  0 0 1",
                                "}", "1", "0", "Parameters {",
                                "SHIFT 0 0 0 0  0000", "ROUGH 0 0 0 0  0000",
                                "BKGD 20 0 0 0 0 0 0 0 0 0 0 0  000000000000", "SCALE 0.001  0"};
  for (int s = 1; s <= 195; ++s)
    l.push_back("M" + std::to_string(s) + "/Mg 1.0 0.1 0.2 0.3 0.01 0.01 0.01 0.001 0.001 0.001  0000000000");
  l.insert(l.end(), {"SCALE2 0.001 0", "Q1/O 1.0 0.1 0.2 0.3 0.4  00000", "}", "Constraints {", "}"});
  const Job r = run_lines("toolong", l);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stop_message_after_empty_line(r.out), "The number of parameters input is too small") << r.out;
}

// The periclase job with some lines changed: the checks after the parameter block,
// which need the sites of every phase.
struct Variant {
  const char* name;
  std::vector<std::pair<std::string, std::string>> changes;  // line as it stands, new line
  const char* message;
};
// The case's name stands for it in the test's name.
void PrintTo(const Variant& c, std::ostream* os) { *os << c.name; }

class PericlaseVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(PericlaseVariant, StopsAfterTheParameterBlock) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(kDataDir + "/mgo_simulation.ins"));
  std::size_t changed = 0;
  for (std::string l; std::getline(in, l);) {
    for (const auto& [from, to] : GetParam().changes)
      if (l == from) {
        l = to;
        ++changed;
        break;
      }
    lines.push_back(l);
  }
  ASSERT_EQ(changed, GetParam().changes.size());
  const Job r = run_lines(GetParam().name, lines);
  EXPECT_EQ(r.status, 1);
  // The message begins with the row's text (a count's message goes on with the groups).
  const std::string want = GetParam().message;
  EXPECT_EQ(stop_message_after_empty_line(r.out).substr(0, want.size()), want) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PericlaseVariant,
    ::testing::Values(
        Variant{"OneParameterTooMany",
                {{"O/O    1.0 0.5 0.5 0.5 0.45  00000", "O/O    1.0 0.5 0.5 0.5 0.45 0.1  000000"}},
                "The number of parameters input is too large: the parameter block gives 55 values where 54 are "
                "needed"},
        Variant{"RefinedSiteInMemFitting",
                {{"NMODE = 1", "NMODE = 2"},
                 {"Mg/Mg  1.0 0.0 0.0 0.0 0.30  00000", "Mg/Mg  1.0 0.0 0.0 0.0 0.30  00001"}},
                "ID(I) for each structure parameter should not be 1 in MEM-based pattern fitting"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
