// Values from outside are checked where they enter: each bad value of the control input
// or of the intensity data ends the job with status 1 and a message that names the
// value, the record and the file; the message also stands on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>

#include "folders.hpp"
#include "listing_text.hpp"
#include "tests/e2e/run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

using e2e::kDataDir;
using e2e::kDatabases;

class BadValues : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vornik_badval_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream f(dir_ / name, std::ios::binary);
    f << text;
  }

  fs::path dir_;
};

// The text with the first match of `from` replaced; the test fails when there is none.
using e2e::edited;

TEST_F(BadValues, ControlInputValuesStopNamingValueRecordAndFile) {
  const std::string sim = read_file(kDataDir + "/mgo_simulation.ins");
  const std::string ins = "job.ins";
  // The simulation with its X-ray records replaced by a neutron or synchrotron `record`.
  const auto beam = [&](const char* nbeam, const std::string& record) {
    return edited(edited(sim, "NBEAM = 1", nbeam), "NTARG = 4\nR12 = 0.5\nCTHM = 0.7998\nNSURFR = 0\nNTRAN = 0\n",
                  record);
  };
  const auto neutron = [&](const std::string& record) { return beam("NBEAM = 0", record); };
  const auto synchrotron = [&](const std::string& record) { return beam("NBEAM = 2", record); };
  const struct {
    const char* name;
    std::string text;
    std::string message;
    std::string args = "job.ins";  // the command line, after a shell command run before VORNIK
    std::string prefix = "";
  } cases[] = {
      {"CTHM above 1", edited(sim, "CTHM = 0.7998", "CTHM = 1.5"),
       "CTHM = 1.5 in the X-ray record of the control input job.ins lies outside [0, 1] (line 9 of the control input "
       "job.ins: CTHM = 1.5)"},
      // Checked before the echo, which showed them as asterisks (CTHM =*********).
      {"CTHM beyond its field", edited(sim, "CTHM = 0.7998", "CTHM = 12345"),
       "CTHM = 12345 in the X-ray record of the control input job.ins lies outside [0, 1] (line 9 of the control "
       "input job.ins: CTHM = 12345)"},
      {"NSURFR beyond its field", edited(sim, "NSURFR = 0", "NSURFR = 100"),
       "Invalid NSURFR value (line 10 of the control input job.ins: NSURFR = 100)"},
      {"NPRINT beyond its field", edited(sim, "NPRINT = 0", "NPRINT = 100"),
       "Control parameter out of range (line 5 of the control input job.ins: NPRINT = 100)"},
      {"neutron wavelength", neutron("-1.5 0.5 3.58\n"),
       "WLEN = -1.5 in the neutron record of the control input job.ins is not positive: it is the wavelength (line 7 "
       "of the control input job.ins: -1.5 0.5 3.58)"},
      // The geometry values of NTRAN 1 to 3 and of the synchrotron and neutron records,
      // before any echo: each was taken, echoed as asterisks (PCOR = 1000, RGON = 18500)
      // or gave a NaN objective (MUR = 1000).
      {"PCOR 1000", edited(sim, "NTRAN = 0", "NTRAN = 2\n1000 0.5"),
       "PCOR = 1000 in the NTRAN = 2 record of the control input job.ins lies outside [0, 1]: it is the fraction of "
       "the monochromator's polarisation taken as an ideal crystal's, the rest a mosaic crystal's (line 12 of the "
       "control input job.ins: 1000 0.5)"},
      {"PCOR -0.1 as a name", edited(sim, "NTRAN = 0", "NTRAN = 2\nPCOR = -0.1\nSABS = 1"),
       "PCOR = -0.1 in the NTRAN = 2 record of the control input job.ins lies outside [0, 1]: it is the fraction of "
       "the monochromator's polarisation taken as an ideal crystal's, the rest a mosaic crystal's (line 12 of the "
       "control input job.ins: PCOR = -0.1)"},
      {"SABS -1", edited(sim, "NTRAN = 0", "NTRAN = 2\n0.5 -1"),
       "SABS = -1 in the NTRAN = 2 record of the control input job.ins is negative: it is mu t of the sample, its "
       "linear attenuation coefficient times its thickness (line 12 of the control input job.ins: 0.5 -1)"},
      {"SABS 10.5 on its own line", edited(sim, "NTRAN = 0", "NTRAN = 2\nPCOR = 0.5\nSABS = 10.5"),
       "SABS = 10.5 in the NTRAN = 2 record of the control input job.ins is above 10: a sample of mu t = 10 lets "
       "through exp(-10) = 4.5E-5 of the beam at normal incidence, too little for a powder pattern (line 13 of the "
       "control input job.ins: SABS = 10.5)"},
      {"MUR 3.6", edited(sim, "NTRAN = 0", "NTRAN = 3\nMUR = 3.6"),
       "MUR = 3.6 in the NTRAN = 3 record of the control input job.ins is above 3.58: the absorption factor of a "
       "cylinder, exp[-(1.7133 - 0.0368 sin**2 theta) muR + (0.0927 + 0.375 sin**2 theta) muR**2], is a form for "
       "small mu R that beyond it exceeds 1 at the highest angles, more than a sample without absorption gives (line 12 of the control input "
       "job.ins: MUR = 3.6)"},
      {"MUR -1", edited(sim, "NTRAN = 0", "NTRAN = 3\n-1"),
       "MUR = -1 in the NTRAN = 3 record of the control input job.ins is negative: it is mu R of the cylindrical "
       "sample, its linear attenuation coefficient times its radius, 0 for no absorption correction (line 12 of the "
       "control input job.ins: -1)"},
      {"DSANG 0", edited(sim, "NTRAN = 0", "NTRAN = 1\n0 185 20"),
       "DSANG should be positive when NTRAN = 1 (line 12 of the control input job.ins: 0 185 20)"},
      {"DSANG 180", edited(sim, "NTRAN = 0", "NTRAN = 1\n180 185 20"),
       "DSANG = 180 in the NTRAN = 1 record of the control input job.ins is not below 180 degrees: it is the opening "
       "angle of the divergence slit in degrees (line 12 of the control input job.ins: 180 185 20)"},
      {"RGON 18500", edited(sim, "NTRAN = 0", "NTRAN = 1\n0.5 18500 20"),
       "RGON = 18500 in the NTRAN = 1 record of the control input job.ins is above 999.99 mm, the most the listing "
       "gives: it is the goniometer radius in mm (line 12 of the control input job.ins: 0.5 18500 20)"},
      {"RGON -185 on its own line", edited(sim, "NTRAN = 0", "NTRAN = 1\nDSANG = 0.5\nRGON = -185\nSWIDTH = 20"),
       "RGON should be positive when NTRAN = 1 (line 13 of the control input job.ins: RGON = -185)"},
      {"SWIDTH 0", edited(sim, "NTRAN = 0", "NTRAN = 1\n0.5 185 0"),
       "SWIDTH should be positive when NTRAN = 1 (line 12 of the control input job.ins: 0.5 185 0)"},
      {"SWIDTH 100", edited(sim, "NTRAN = 0", "NTRAN = 1\n0.5 185 100"),
       "SWIDTH = 100 in the NTRAN = 1 record of the control input job.ins is above 99.99 mm, the most the listing "
       "gives: it is the width of the sample in mm (line 12 of the control input job.ins: 0.5 185 100)"},
      {"synchrotron PCOR 1000", synchrotron("0.8 1000 1.0 0.5\n"),
       "PCOR = 1000 in the synchrotron record of the control input job.ins lies outside [0, 1]: it is the fraction "
       "of the beam polarised in the scattering plane (line 7 of the control input job.ins: 0.8 1000 1.0 0.5)"},
      {"synchrotron MUR -0.5", synchrotron("WLEN = 0.8\nPCOR = 0.0\nCTHM = 1.0\nMUR = -0.5\n"),
       "MUR = -0.5 in the synchrotron record of the control input job.ins is negative: it is mu R of the "
       "cylindrical sample, its linear attenuation coefficient times its radius, 0 for no absorption correction "
       "(line 10 of the control input job.ins: MUR = -0.5)"},
      // A negative third value is -MUR: its line is DENSITY's.
      {"neutron MUR 5", neutron("WLEN = 1.5\nRADIUS = 0.5\nDENSITY = -5\n"),
       "MUR = 5 in the neutron record of the control input job.ins is above 3.58: the absorption factor of a "
       "cylinder, exp[-(1.7133 - 0.0368 sin**2 theta) muR + (0.0927 + 0.375 sin**2 theta) muR**2], is a form for "
       "small mu R that beyond it exceeds 1 at the highest angles, more than a sample without absorption gives (line 9 of the control input "
       "job.ins: DENSITY = -5)"},
      // Echoed as asterisks and taken (a negative radius gave an absorption factor above 1;
      // a density of 150 was echoed as asterisks and fitted).
      {"neutron wavelength 150", neutron("150 0.5 3.58\n"),
       "WLEN = 150 in the neutron record of the control input job.ins is above 99.99999 Angstroms, the most the "
       "listing gives: it is the wavelength (line 7 of the control input job.ins: 150 0.5 3.58)"},
      {"neutron RADIUS -0.5", neutron("WLEN = 1.5\nRADIUS = -0.5\nDENSITY = 3.58\n"),
       "RADIUS = -0.5 in the neutron record of the control input job.ins is negative: it is the radius of the "
       "cylindrical sample in cm, 0 for no absorption correction (line 8 of the control input job.ins: RADIUS = "
       "-0.5)"},
      {"neutron RADIUS 1000", neutron("1.5 1000 3.58\n"),
       "RADIUS = 1000 in the neutron record of the control input job.ins is above 999.99 cm, the most the listing "
       "gives: it is the radius of the cylindrical sample in cm (line 7 of the control input job.ins: 1.5 1000 "
       "3.58)"},
      {"neutron DENSITY 150", neutron("1.5 0.5 150\n"),
       "DENSITY = 150 in the neutron record of the control input job.ins is above 99.99999 g/cm**3, the most the "
       "listing gives: it is the density of the sample (line 7 of the control input job.ins: 1.5 0.5 150)"},
      {"synchrotron wavelength 100", synchrotron("100 0.5 1.0 0.5\n"),
       "WLEN = 100 in the synchrotron record of the control input job.ins is above 99.99999 Angstroms, the most the "
       "listing gives: it is the wavelength (line 7 of the control input job.ins: 100 0.5 1.0 0.5)"},
      // Forsterite (Mg2SiO4, 3.2 g/cm**3 at 1.5 Angstroms) in a can of 200 cm: mu R = 200
      // x 0.3667 from the bound coherent, incoherent and absorption cross sections of
      // Mg, Si and O (26.77 barn a formula unit, 1.370E22 units a cm**3). Taken, it gave
      // a NaN objective.
      {"neutron MUR from RADIUS and DENSITY",
       edited(read_file(kDataDir + "/refine/forsterite_neutron.ins"), "1.5 0.0 0.0", "1.5 200.0 3.2"),
       "MUR = 73.35, computed from RADIUS = 200 cm and DENSITY = 3.2 g/cm**3 with the cross sections of the species, "
       "in the neutron record of the control input job.ins is above 3.58: the absorption factor of a cylinder, "
       "exp[-(1.7133 - 0.0368 sin**2 theta) muR + (0.0927 + 0.375 sin**2 theta) muR**2], is a form for small mu R "
       "that beyond it exceeds 1 at the highest angles, more than a sample without absorption gives (line 7 of the "
       "control input job.ins: 1.5 200.0 3.2)",
       "job.ins '" + kDataDir + "/refine/forsterite_neutron.int'"},
      {"NPAT beyond the layouts", edited(sim, "20.0 120.0 0.02 0", "20.0 120.0 0.02 9"),
       "NPAT = 9 in the simulation record of the control input job.ins is none of the plot-file layouts 2 to 5 "
       "(0 for none) (line 41 of the control input job.ins: 20.0 120.0 0.02 9)"},
      {"NPAT below the layouts", edited(sim, "20.0 120.0 0.02 0", "20.0 120.0 0.02 -1"),
       "NPAT = -1 in the simulation record of the control input job.ins is none of the plot-file layouts 2 to 5 "
       "(0 for none) (line 41 of the control input job.ins: 20.0 120.0 0.02 -1)"},
      {"negative lattice constant", edited(sim, "CELLQ  4.2117", "CELLQ  -4.2117"),
       "The lattice constant a = -4.2117 in the parameter line CELLQ (line 31) of the control input job.ins is "
       "negative"},
      // The metric takes an angle by its cosine: -57.23 would be taken as 57.23.
      {"negative rhombohedral angle",
       edited(read_file(kDataDir + "/refine/bismuth_neutron_sim.ins"), "57.23 57.23 57.23", "-57.23 -57.23 -57.23"),
       "The angle alpha = -57.23 in the parameter line CELLQ (line 28) of the control input job.ins is negative"},
      {"negative angle beta", edited(sim, "90.0 90.0 90.0", "90.0 -100.0 90.0"),
       "The angle beta = -100 in the parameter line CELLQ (line 31) of the control input job.ins is negative"},
      {"angle above 180", edited(sim, "90.0 90.0 90.0", "90.0 90.0 200.0"),
       "The angle gamma = 200 in the parameter line CELLQ (line 31) of the control input job.ins is above 180 "
       "degrees"},
      // Texts longer than their fields, which were cut without a word.
      {"phase name of 26 characters", edited(sim, "'Periclase'", "'Periclase from the Urals 1'"),
       "The phase name 'Periclase from the Urals 1' of phase #1 (line 16 of the control input job.ins:   'Periclase "
       "from the Urals 1' 'A-225' 0 0 1 0  1 0 0  0  0 0 1) has 26 characters, more than the 25 of its field"},
      {"label of 26 characters", edited(sim, "Mg/Mg  1.0", "Mg_in_the_octahedral_site/Mg  1.0"),
       "The label Mg_in_the_octahedral_site/Mg (line 32 of the control input job.ins) is longer than the 25 "
       "characters of its field"},
      {"negative occupancy", edited(sim, "Mg/Mg  1.0", "Mg/Mg  -1.0"),
       "The occupancy g = -1 in the parameter line Mg/Mg (line 32) of the control input job.ins is negative"},
      {"unquoted phase line", edited(sim, "'Periclase' 'A-225'", "Periclase A-225"),
       "Bad imaginary species line or phase line: Periclase A-225 0 0 1 0  1 0 0  0  0 0 1 (a phase line gives "
       "its name and space group in apostrophes: 'Periclase' 'A-225' ...)"},
      {"space group not in the database", edited(sim, "'A-225'", "'A-229-5'"),
       "Bad space group specification: A-229-5 (space group 229 in setting 5 is not in the database file spgra) (line "
       "16 of the control input job.ins:   'Periclase' 'A-229-5' 0 0 1 0  1 0 0  0  0 0 1)"},
      {"long line", edited(sim, "NBEAM = 1", "NBEAM = 1 # " + std::string(200, '-')),
       "Too long line (line 3, 212 characters; the first 80 shown): NBEAM = 1 # " + std::string(68, '-')},
      {"binary control input", std::string("Periclase\n\x01\x02", 12) + std::string(3, '\0') + "\n",
       "The control input job.ins is not a text file (a NUL byte in line 2)"},
      // Mistakes named where they are made: the block, line, label and what was expected.
      {"a block without its '}'", edited(sim, "0 0 1\n}\nNPRFN", "0 0 1\nNPRFN"),
       "Missing '}': the block \"Phases {\" opened at line 15 of the control input job.ins is not closed before "
       "the block \"Parameters {\" at line 20; a block ends with a line beginning with \"}\""},
      {"the last block without its '}'", edited(sim, "Constraints {\n}\n", "Constraints {\n"),
       "Missing '}': the block \"Constraints {\" opened at line 36 of the control input job.ins is not closed "
       "before the end of the file, and runs into \"NCUT = 0\" at line 38; a block ends with a line beginning with "
       "\"}\""},
      {"a phase line one value short", edited(sim, "0 0 1\n}", "0 1\n}"),
       "Invalid value in the phase line: invalid integer value '}' (line 17 of the control input job.ins: }); line 16 "
       "of the control input job.ins, \"  'Periclase' 'A-225' 0 0 1 0  1 0 0  0  0 1\", gives 12 values where the "
       "phase line takes 13, so the read ran on into the next line: is a value missing?"},
      {"a site of an unknown species", edited(sim, "O/O    1.0", "O/Ox   1.0"),
       "A bad chemical species name was input: Ox    (site label O/Ox, line 33 of the control input job.ins); the "
       "species of the job are Mg, O"},
      {"a site line one value short", edited(sim, "0.5 0.5 0.45  00000", "0.5 0.5  0000"),
       "The number of parameters of site #  2 for phase #1 is too small: the site O/O (line 33 of the control input "
       "job.ins) gives 4 values where it takes 5: g x y z, B (INDIV = 1)"},
      {"neutron record names out of order",
       neutron("WLEN = 1.5\nDENSITY = 3.58\nRADIUS = 0.5\n"),
       "The line 8 of the control input job.ins, \"DENSITY = 3.58\", gives DENSITY where RADIUS is expected (the "
       "neutron record WLEN RADIUS DENSITY (a negative DENSITY is -MUR))"},
      // A name is a label, but one of another record's values is the sign of lines read
      // for others: MUR where the neutron record reads the density would be a density.
      {"a name of another record in the neutron record",
       neutron("WLEN = 1.5\nRADIUS = 0.5\nMUR = 2\n"),
       "The line 9 of the control input job.ins, \"MUR = 2\", gives MUR where DENSITY is expected (the neutron record "
       "WLEN RADIUS DENSITY (a negative DENSITY is -MUR))"},
      {"control input through a pipe", sim,
       "The control input /dev/stdin is not a plain file (a pipe or a device): it is read more than once and may be "
       "rewritten after a refinement, so give it as a file: VORNIK name.ins [name.int ...]",
       "/dev/stdin", "cat job.ins |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(ins, c.text);
    const auto r = e2e::run_in_folder(dir_, kDatabases, c.args, c.prefix);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(e2e::stop_message(r.out), c.message) << r.out;
    EXPECT_EQ(r.err, "VORNIK: " + c.message + "\n");
    EXPECT_EQ(read_file(dir_ / ins), c.text);
    // No echo before the stop shows a value as asterisks.
    EXPECT_EQ(r.out.find("=*"), std::string::npos) << r.out;
  }
}

// A value that cannot give a finite result the listing and the plot file can print
// stops the job before its work, naming the value and its line; before, each ran to
// the end (exit 0) with asterisks or NaN in place of numbers. So does a background that
// makes the objective function at the start not finite, or not below the value that
// marks a refused parameter set: it stops before the first cycle, naming the point and
// the background, and writes nothing (before, the refinement with 1e308 never ended,
// and the one with 1e10 "converged" at that value to a cell of NaN). An observed count
// far above its neighbours, under a reflection only once the first cycle has moved
// the peaks, passes the start but gives that reflection an intensity, re-estimated
// after the first cycle or iteration, that the objective cannot take: the job stops
// there, naming the point.
TEST_F(BadValues, ValuesWithoutAFinitePrintableResultStopNamingTheirLine) {
  const std::string sim = read_file(kDataDir + "/mgo_simulation.ins");
  const std::string lebail = read_file(kDataDir + "/refine/forsterite_lebail.ins");
  const auto cubic = [](const std::string& value) {
    return value +
           " in the parameter line CELLQ of the control input job.ins does not fit the crystal system of phase #1, "
           "cubic: a = b = c, alpha = beta = gamma = 90 (line 31 of the control input job.ins)";
  };
  const std::string rietveld = read_file(kDataDir + "/refine/forsterite_rietveld.ins");
  const std::string rutile = read_file(kDataDir + "/refine/rutile_sim.ins");
  const std::string zincite = read_file(std::string(VORNIK_TEST_DIR) + "/cifconv/data/zincite_sim.ins");
  const auto orthorhombic = [](const std::string& angle) {
    return "The angle " + angle +
           " in the parameter line CELLQ of the control input job.ins does not fit the crystal system of phase #1, "
           "orthorhombic: alpha = beta = gamma = 90 (line 32 of the control input job.ins)";
  };
  const auto hexagonal = [](const std::string& angle) {
    return "The angle " + angle +
           " in the parameter line CELLQ of the control input job.ins does not fit the crystal system of phase #1, "
           "hexagonal: a = b, alpha = beta = 90, gamma = 120 (line 31 of the control input job.ins)";
  };
  const std::string options = kDataDir + "/options/";
  const std::string lebail_files = "job.ins job.int b3 p4 f5 d6 m7 l8 m9 s10 job.sff";
  // b4, fixed at 0, given a value.
  const std::string bkgd = "BKGD   115.0 -12.0 4.0 0.0 0.0";
  const auto b4 = [&bkgd](const std::string& text, const char* value) {
    return edited(text, bkgd, "BKGD   115.0 -12.0 4.0 0.0 " + std::string(value));
  };
  // The Le Bail job with its control input rewritten at a normal end (NUPDT 1).
  const std::string lebail_rewritten = edited(lebail, "NDA ----\n0 0 0 0", "NDA ----\n1 0 0 0");
  const std::string conjugate = "2 0\n50 0.05 0.00001 0 0.0\n";
  const std::string background_at_15 =
      "The objective function at the start parameters is NaN; at 2-theta = 15.000 the background is NaN beside an "
      "observed 153.000: check the background coefficients b0 to b11 of the parameter line BKGD";
  const std::string background_1e10 =
      "The objective function at the start parameters is 2.901136E+20, not below 1.000000E+20, the value that "
      "marks parameters the pattern model refuses; at 2-theta = 109.980 the background is 9.957935E+09 beside an "
      "observed 118.000: check the background coefficients b0 to b11 of the parameter line BKGD";
  // The two-phase refinement with its last record, the radii, replaced.
  const std::string mixture = read_file(kDataDir + "/refine/mixture_rietveld.ins");
  const auto radii = [&mixture](const std::string& record) {
    return edited(mixture, "one per phase ----\n0.0 0.0\n", "one per phase ----\n" + record + "\n");
  };
  const auto too_large = [](const std::string& value, const std::string& line, int n) {
    return "EFFRAD of phase #2 = " + value +
           " in the record EFFRAD (one per phase) of the control input job.ins is above 99.999 micrometres, the "
           "largest radius taken: particles of 0.1 mm give no powder pattern (too few of them lie in the beam), and "
           "the microabsorption table shows R up to 99.999 (line " + std::to_string(n) +
           " of the control input job.ins: " + line + ")";
  };
  const std::string bismuth = read_file(kDataDir + "/refine/bismuth_neutron_sim.ins");
  // Rutile's simulation in P-1 with the angles given.
  const auto triclinic = [&rutile](const std::string& angles) {
    return edited(edited(rutile, "'A-136'", "'A-2'"), "90.0 90.0 90.0", angles);
  };
  // The forsterite data with one count of 1e15 at 2-theta = 30.
  const std::string huge_count =
      edited(read_file(kDataDir + "/refine/forsterite_xray.int"), "\n30.0000 418\n", "\n30.0000 1.0E15\n");
  struct Case {
    Case(const char* n, std::string t, std::string msg, std::string a = "job.ins job.int",
         std::string d = kDataDir + "/refine/forsterite_xray.int", std::string b = "", std::string dt = "")
        : name(n), text(std::move(t)), message(std::move(msg)), args(std::move(a)), data(std::move(d)),
          background(std::move(b)), data_text(std::move(dt)) {}
    const char* name;
    std::string text;
    std::string message;
    std::string args;        // the command line
    std::string data;        // copied to job.int
    std::string background;  // job.bkg, "" for none
    std::string data_text;   // job.int instead of `data`, "" for none
  };
  const Case cases[] = {
      {"R12 = 1e308", edited(sim, "R12 = 0.5", "R12 = 1e308"),
       "R12 = 1e+308 in the X-ray record of the control input job.ins is larger than 99.999999, the most the "
       "listing gives (line 8 of the control input job.ins: R12 = 1e308)"},
      {"R12 = 100", edited(sim, "R12 = 0.5", "R12 = 100"),
       "R12 = 100 in the X-ray record of the control input job.ins is larger than 99.999999, the most the "
       "listing gives (line 8 of the control input job.ins: R12 = 100)"},
      {"PC = 1e308", edited(sim, "20.0 120.0 0.02 0", "20.0 120.0 0.02 2\n1e308"),
       "PC = 1e+308 in the cut-off record PC of the control input job.ins is larger than 99.99 FWHMs, the most the "
       "listing gives (line 42 of the control input job.ins: 1e308)"},
      {"PC = 100", edited(lebail, "\n8.0\n", "\n100\n"),
       "PC = 100 in the cut-off record PC of the control input job.ins is larger than 99.99 FWHMs, the most the "
       "listing gives (line 43 of the control input job.ins: 100)"},
      {"CHGPC = 1000", edited(lebail, "\n0 1.0\n", "\n0 1000\n"),
       "CHGPC = 1000 in the start-estimate record INCMULT CHGPC of the control input job.ins is no factor for the cut-off PC = "
       "8 (above 0, and PC x CHGPC below 1000) (line 46 of the control input job.ins: 0 1000)"},
      {"CHGPC = -1", edited(lebail, "\n0 1.0\n", "\n0 -1\n"),
       "CHGPC = -1 in the start-estimate record INCMULT CHGPC of the control input job.ins is no factor for the cut-off PC = "
       "8 (above 0, and PC x CHGPC below 1000) (line 46 of the control input job.ins: 0 -1)"},
      // A cell must be one of its crystal system: the ties make only the tied lengths equal.
      {"cubic cell angle alpha 1", edited(sim, "4.2117 4.2117 4.2117 90.0 90.0 90.0", "4.2117 4.2117 4.2117 1 90.0 90.0"),
       cubic("The angle alpha = 1")},
      {"cubic cell angle beta 1", edited(sim, "4.2117 4.2117 4.2117 90.0 90.0 90.0", "4.2117 4.2117 4.2117 90.0 1 90.0"),
       cubic("The angle beta = 1")},
      {"cubic cell angle gamma 60", edited(sim, "4.2117 4.2117 4.2117 90.0 90.0 90.0", "4.2117 4.2117 4.2117 90 90 60"),
       cubic("The angle gamma = 60")},
      {"cubic cell b apart from a", edited(sim, "4.2117 4.2117 4.2117 90.0", "4.2117 4.3 4.2117 90.0"),
       cubic("The lattice constant b = 4.3")},
      {"orthorhombic cell angle 91", edited(lebail, "4.751 90.0 90.0 90.0", "4.751 90.0 91.0 90.0"),
       orthorhombic("beta = 91")},
      // Past the rounding of the digits written (a relative 1e-4: 0.009 degree of a right
      // angle, 0.012 of 120), a value tied by the system is another cell.
      {"orthorhombic cell angle 90.01", edited(lebail, "4.751 90.0 90.0 90.0", "4.751 90.0 90.01 90.0"),
       orthorhombic("beta = 90.01")},
      {"tetragonal cell a 4.59, b 4.60", edited(rutile, "4.5937 4.5937 2.9587", "4.59 4.60 2.9587"),
       "The lattice constant b = 4.6 in the parameter line CELLQ of the control input job.ins does not fit the "
       "crystal system of phase #1, tetragonal: a = b, alpha = beta = gamma = 90 (line 32 of the control input "
       "job.ins)"},
      {"hexagonal cell gamma 90", edited(zincite, "90.0 90.0 120.0", "90.0 90.0 90.0"), hexagonal("gamma = 90")},
      {"hexagonal cell gamma 119.98", edited(zincite, "90.0 90.0 120.0", "90.0 90.0 119.98"),
       hexagonal("gamma = 119.98")},
      // An effective particle radius (micrometres) from 0 to 99.999: -50 printed as
      // asterisks and corrected the mass fractions, 1e308 ran every cycle before the
      // correction stopped naming no record. Each names its phase and the line that gives it.
      {"EFFRAD -50", radii("-50 0.0"),
       "EFFRAD of phase #1 = -50 in the record EFFRAD (one per phase) of the control input job.ins is negative: it is "
       "the effective radius of the phase's particles in micrometres, 0 for no microabsorption correction (line 66 "
       "of the control input job.ins: -50 0.0)"},
      {"EFFRAD 1e308", radii("0.0 1e308"), too_large("1e+308", "0.0 1e308", 66)},
      {"EFFRAD 100 on a second line", radii("0.0\n100"), too_large("100", "100", 67)},
      // Just past the largest radius taken, which the next table runs.
      {"EFFRAD 99.9995", radii("0.0 99.9995"), too_large("99.9995", "0.0 99.9995", 66)},
      // A cell no crystal has or the listing cannot show, and an occupancy the listing
      // cannot show: each ran to exit 0 with asterisks or Infinity in the listing.
      {"cell of 1e-30", edited(sim, "4.2117 4.2117 4.2117", "1e-30 1e-30 1e-30"),
       "The lattice parameters of phase #1 in the parameter line CELLQ (line 31) of the control input job.ins (1e-30 "
       "1e-30 1e-30 90 90 90) give a lattice translation a of 1e-30 Angstrom, shorter than 1 Angstrom: it would "
       "repeat each atom at that distance, where atoms of one kind stand 2 Angstrom and more apart in any crystal; "
       "check a, b, c, alpha, beta and gamma"},
      {"rhombohedral angles of 1 degree", edited(bismuth, "57.23 57.23 57.23", "1 1 1"),
       "The lattice parameters of phase #1 in the parameter line CELLQ (line 28) of the control input job.ins "
       "(4.7459 4.7459 4.7459 1 1 1) give a cell whose volume is 0.00026 times a x b x c, below 0.001: a metric so "
       "near singular keeps none of the seven digits of the values in the reciprocal metric the refinement varies; "
       "check a, b, c, alpha, beta and gamma"},
      {"rhombohedral angles of 119.99 degrees", edited(bismuth, "57.23 57.23 57.23", "119.99 119.99 119.99"),
       "The lattice parameters of phase #1 in the parameter line CELLQ (line 28) of the control input job.ins "
       "(4.7459 4.7459 4.7459 119.99 119.99 119.99) give a lattice translation a + b + c of 0.143 Angstrom, shorter "
       "than 1 Angstrom: it would repeat each atom at that distance, where atoms of one kind stand 2 Angstrom and "
       "more apart in any crystal; check a, b, c, alpha, beta and gamma"},
      {"monoclinic beta 179.99", triclinic("90.0 179.99 90.0"),
       "The lattice parameters of phase #1 in the parameter line CELLQ (line 32) of the control input job.ins "
       "(4.5937 4.5937 2.9587 90 179.99 90) give a cell whose volume is 0.00017 times a x b x c, below 0.001: a "
       "metric so near singular keeps none of the seven digits of the values in the reciprocal metric the "
       "refinement varies; check a, b, c, alpha, beta and gamma"},
      {"monoclinic beta 1", triclinic("90.0 1 90.0"),
       "The lattice parameters of phase #1 in the parameter line CELLQ (line 32) of the control input job.ins "
       "(4.5937 4.5937 2.9587 90 1 90) give a lattice translation 2a - 3c of 0.349 Angstrom, shorter than 1 "
       "Angstrom: it would repeat each atom at that distance, where atoms of one kind stand 2 Angstrom and more "
       "apart in any crystal; check a, b, c, alpha, beta and gamma"},
      {"cell lengths of 1e30", edited(sim, "4.2117 4.2117 4.2117", "1e30 1e30 1e30"),
       "The lattice parameters of phase #1 in the parameter line CELLQ (line 31) of the control input job.ins (1e+30 "
       "1e+30 1e+30 90 90 90) give a length a of 1e+30 Angstrom, larger than 9999.99999, the most the listing gives; "
       "check a, b, c, alpha, beta and gamma"},
      {"occupancy 1e308", edited(sim, "Mg/Mg  1.0", "Mg/Mg  1e308"),
       "The occupancy g = 1e+308 in the parameter line Mg/Mg (line 32) of the control input job.ins gives n = neq x "
       "g = 4 x 1e+308 atoms of the site in the cell, more than 9999.9999, the most the listing gives"},
      {"Le Bail background coefficient 1e10", b4(lebail_rewritten, "1.0E10"), background_1e10,
       lebail_files},
      {"Le Bail background coefficient 1e10, Gauss-Newton",
       edited(b4(lebail, "1.0E10"), "0 0\n0 100", "1 0\n0 100"), background_1e10, lebail_files},
      {"Rietveld background coefficient 1e308", b4(rietveld, "1.0E308"), background_at_15},
      {"Le Bail background coefficient 1e308", b4(lebail_rewritten, "1.0E308"),
       background_at_15, lebail_files},
      {"Le Bail background coefficient 1e308, conjugate directions",
       edited(b4(lebail, "1.0E308"), "0 0\n0 100 0.0001 2 0 0.0 0.0\n", conjugate),
       background_at_15, lebail_files},
      {"background table height 1e308", read_file(options + "bkg_table.ins"),
       "The objective function at the start parameters is NaN; at 2-theta = 26.500 the background is -Infinity "
       "beside an observed 52.0000: check the background file job.bkg",
       "job.ins job.int job.bkg", options + "base.int",
       edited(read_file(options + "base_table.bkg"), "60.0 38.8157", "60.0 1e308")},
      {"Le Bail count 1e15, Marquardt", lebail,
       "The objective function with the integrated intensities calculated before cycle #2 is 9.668467E+24, not "
       "below 1.000000E+20, the value that marks parameters the pattern model refuses; at 2-theta = 29.820 the "
       "calculated intensity is 7.539975E+13 beside an observed 3461.00: check the scale factors and the profile "
       "parameters",
       lebail_files, "", "", huge_count},
      // Iteration 1 takes a reflection out of the generation window (its widths move the
      // upper end): it leaves the pattern, as from a start at those values.
      {"Le Bail count 1e15, conjugate directions",
       edited(lebail, "0 0\n0 100 0.0001 2 0 0.0 0.0\n", conjugate),
       "The objective function with the integrated intensities calculated after iteration 1 is 9.859906E+24, not "
       "below 1.000000E+20, the value that marks parameters the pattern model refuses; at 2-theta = 29.860 the "
       "calculated intensity is 1.058466E+14 beside an observed 6604.00: check the scale factors and the profile "
       "parameters",
       lebail_files, "", "", huge_count},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("job.ins", c.text);
    if (c.data_text.empty())
      fs::copy_file(c.data, dir_ / "job.int", fs::copy_options::overwrite_existing);
    else
      write("job.int", c.data_text);
    if (!c.background.empty()) write("job.bkg", c.background);
    const std::string data = read_file(dir_ / "job.int");
    const auto r = e2e::run_in_folder(dir_, kDatabases, c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(e2e::stop_message(r.out), c.message) << r.out;
    EXPECT_EQ(r.err, "VORNIK: " + c.message + "\n");
    // Stopped before any profile was computed, or before the first cycle: no R factors,
    // no ending, nothing written (the structure-factor list and the rewrite of the
    // control input of the Le Bail jobs are dropped). The conjugate directions list
    // the R factors of their first iteration before its re-estimation.
    if (c.message.find("after iteration") == std::string::npos) {
      EXPECT_EQ(r.out.find("Rwp"), std::string::npos);
    }
    EXPECT_EQ(r.out.find("onverged"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "job.sff"));
    EXPECT_EQ(read_file(dir_ / "job.ins"), c.text);
    EXPECT_EQ(read_file(dir_ / "job.int"), data);
  }
}

// What a job takes as given, or cut with the listing saying so: a negative B, a title
// past its 80 columns (cut at a character: column 80 falls inside an alpha here), a
// phase name of 25 Greek letters (50 bytes, kept whole).
TEST_F(BadValues, ValuesTakenOrCutArePointedOutInTheListing) {
  const std::string sim = read_file(kDataDir + "/mgo_simulation.ins");
  const std::string title(79, 'T');
  const std::string alphas = "\xCE\xB1\xCE\xB2\xCE\xB3";
  std::string greek;
  for (int i = 0; i < 25; ++i) greek += "\xCE" + std::string(1, static_cast<char>(0xB1 + i % 15));
  const struct {
    const char* name;
    std::string text;
    std::string listed;
  } cases[] = {
      {"negative B", edited(sim, "0.0 0.0 0.0 0.30", "0.0 0.0 0.0 -0.30"),
       "\n\n           Warning: B = -0.3 in the parameter line Mg/Mg of the control input job.ins is negative\n"},
      {"title past column 80", edited(sim, "Periclase MgO, simulated Cu K-alpha pattern", title + alphas),
       "\n           Title: " + title + " \n\n           Warning: the title in line 1 of the control input job.ins goes "
       "on beyond column 80, the end of its field: it is cut after \"" + title + "\"\n\n"},
      {"phase name of 25 Greek letters",
       edited(sim, "'Periclase' 'A-225' 0 0 1 0", "'" + greek + "'\n  'A-225' 0 0 1 0"),
       "\n\n           Phase #1: " + greek + "\n           Space group: "},
      // The geometry values at their bounds run.
      {"MUR at 3.58", edited(sim, "NTRAN = 0", "NTRAN = 3\n3.58"), "           NTRAN = 3     MUR = 3.580000\n"},
      {"PCOR 1 and SABS 10", edited(sim, "NTRAN = 0", "NTRAN = 2\n1 10"),
       "           NTRAN = 2     PCOR = 1.0000     SABS =10.00000\n"},
      // The largest particle radius taken, in the two-phase simulation without its plot
      // file: the microabsorption table shows it.
      {"EFFRAD at 99.999",
       edited(edited(read_file(kDataDir + "/refine/mixture_sim.ins"),
                     "0.02 4\n# ---- profile cut-off: multiples of the FWHM ----\n8.0\n", "0.02 0\n"),
              "one per phase ----\n0.0 0.0\n", "one per phase ----\n0.0 99.999\n"),
       "\n             Periclase                 99.999    28.680 "},
      {"DSANG, RGON and SWIDTH at their bounds", edited(sim, "NTRAN = 0", "NTRAN = 1\n179.9999 999.99 99.99"),
       "           NTRAN = 1     DSANG =179.9999 degrees      RGON =999.99 mm     SWIDTH =99.99 mm\n"},
      // Mg at 2499.99 in MgO: the mass per MgO grows from 40.304 to 24.305 x 2499.99 + 15.999
      // = 60778.0 amu, the density from 3.58335 to 3.58335 x 60778.0 / 40.304 = 5403.6 g/cm**3,
      // past the nine columns of its field, which widens.
      {"a density past its field", edited(sim, "Mg/Mg  1.0", "Mg/Mg  2499.99"), " = 5403.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("job.ins", c.text);
    const auto r = e2e::run_in_folder(dir_, kDatabases, "job.ins");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.listed), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// The forsterite refinement on its data given as one "2-theta intensity" pair per line.
TEST_F(BadValues, IntensityDataStopsNamingPointLineAndFile) {
  write("job.ins", read_file(kDataDir + "/refine/forsterite_rietveld.ins"));
  std::string pairs = read_file(kDataDir + "/refine/forsterite_xray.int");
  pairs = pairs.substr(pairs.find("15.0000"));  // without the GENERAL header
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"2-theta falls", edited(pairs, "15.0200 148\n15.0400 152\n", "15.0400 152\n15.0200 148\n"),
       "2-theta does not rise at point 3 (line 3) of the intensity data file job.int: 15.02 follows 15.04"
       "; the file is read in the free-format layout, chosen by its first line (GENERAL, IGOR, BT-1, VSCT, OVLP, "
       "FVFM, HB-4, D1A, D2B, D20; *CLASS in line 2 for X-rays, EXPNO =  for neutrons; any other first line starts "
       "the free-format layout); a header line of this layout gives the number of points, the first 2-theta and "
       "the step, in that order"},
      {"2-theta repeats", edited(pairs, "15.0200 148\n", "15.0000 148\n"),
       "2-theta does not rise at point 2 (line 2) of the intensity data file job.int: 15 follows 15"
       "; the file is read in the free-format layout, chosen by its first line (GENERAL, IGOR, BT-1, VSCT, OVLP, "
       "FVFM, HB-4, D1A, D2B, D20; *CLASS in line 2 for X-rays, EXPNO =  for neutrons; any other first line starts "
       "the free-format layout); a header line of this layout gives the number of points, the first 2-theta and "
       "the step, in that order"},
      {"negative count under 1/y weights", edited(pairs, "15.0400 152\n", "15.0400 -152\n"),
       "The intensity -152 at point 3 (line 3) of the intensity data file job.int is negative; weights 1/y need "
       "positive counts (give the data with its own weights)"},
      {"negative point count", "GENERAL\n-5\n" + pairs,
       "The number of points -5 in the count line (line 2) of the intensity data file job.int is negative"},
      {"negative count in a header", "-5 15.0 0.02\n152 148\n",
       "The number of points -5 in the header line (line 1) of the intensity data file job.int is negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("job.int", c.text);
    const auto r = e2e::run_in_folder(dir_, kDatabases, "job.ins job.int");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(e2e::stop_message(r.out), c.message) << r.out.substr(0, 3000);
    EXPECT_EQ(r.err, "VORNIK: " + c.message + "\n");
  }
}

}  // namespace
