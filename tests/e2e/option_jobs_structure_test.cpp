// The structure and control-input options end to end: each job refines a pattern that
// VORNIK simulated, with Poisson counting noise (tools/make_structure_option_fixtures.sh),
// from a perturbed start, with each least-squares method and with conjugate directions
// where the option allows them. Every job must end with a truthful ending and bring
// every refined parameter back to the simulation's value within three standard
// deviations, with a fit that reaches the noise; each option adds a check that it acted:
//
//   option                                   job              checks besides the truth
//   site-parameter derivatives (g, x, y, z,  sites            -
//     B)
//   distance and angle restraints (NC 1,     restraints       the restraints are active at
//     argument 8)                                             the start and the restrained
//                                                             distances and angle end near
//                                                             their targets
//                                            restraints_      Mn-O1 restrained away from
//                                            pulled           the data's distance ends
//                                                             inside its band, at a cost
//                                                             in Rwp; the rest at the truth
//   per-cycle parameter lists (NAUTO 1)      cycles           the lists as the listing echoes
//                                                             them
//   If / else if / else and Go to            branches_plan1   the parameters refined are
//                                            to _plan3        those of the branch the plan
//                                                             chooses; a record jumped over
//                                                             would stop the job
//   user reflection conditions (LSPSYM 1)    lspsym           the reflections are those of
//                                                             the body-centred lattice
//   user-given symmetry (LSPSYM 2): Im-3m     lspsym2          the same reflections, each
//     on the record of Pm-3m                                  with the multiplicity of
//                                                             m-3m and the |F| of two
//                                                             atoms; Fe's two equivalent
//                                                             positions
//   magnetic scattering (a magnetic species, magnetic         (the moment is among the
//     its moment, the moments' direction)                     refined parameters)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "final_table.hpp"
#include "folders.hpp"
#include "option_jobs_structure.hpp"
#include "run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace structure_options {

namespace fs = std::filesystem;

const std::string kDir = e2e::kDataDir + "/options_structure/";
const std::string kMethodHeading = "# ---- method: NLESQ NESD; NAUTO NCYCL CONV NCONV NC T FINC ----\n";

// Parameter numbers of the jobs' phase (the parameter blocks' layout).
constexpr int kBkgd0 = 9;   // the first background coefficient; the rest follow it
constexpr int kScale = 21;  // the scale factor of phase 1
constexpr int kCellA = 38;  // a; b and c follow it

enum class Extra { none, restraints, restraints_pulled, cycles, branches, lspsym, lspsym2 };

struct Job {
  const char* name;
  const char* ins;      // the refinement's control input
  const char* data;     // its intensity data
  const char* sim;      // the simulation's control input, the truth
  const char* lsq;      // the record after NLESQ NESD for least squares
  const char* condir;   // the record after NLESQ NESD for conjugate directions ("" none)
  Extra extra;
  int plan = 0;         // the branches' plan (IPLAN@)
  std::map<int, double> truth_over = {};  // true values the simulation's block does not hold
};

const char* const kLsq = "0 30 0.00001 2 0 0.0 0.0";
const char* const kCondir = "60 0.1 0.000001 0 0.0";

const Job kJobs[] = {
    {"sites", "mnox_sites.ins", "mnox.int", "mnox_sim.ins", kLsq, kCondir, Extra::none},
    {"restraints", "mnox_restraints.ins", "mnox.int", "mnox_sim.ins", "0 30 0.00001 2 1 10000.0 10.0",
     "60 0.1 0.000001 1 10000.0", Extra::restraints},
    // Mn-O1 restrained 0.03 Angstroms (some twelve e.s.d.s of the coordinates) longer
    // than the data have it. The driver raises the penalty parameter while the penalty
    // is not zero, so the objective changes from cycle to cycle until the distance is
    // inside its band. Least squares only: conjugate directions keep T as read.
    {"restraints_pulled", "mnox_restraints_pulled.ins", "mnox.int", "mnox_sim.ins",
     "0 80 0.00001 2 1 10000.0 10.0", "", Extra::restraints_pulled},
    {"cycles", "mnox_cycles.ins", "mnox.int", "mnox_sim.ins", "1 30 0.00001 2 0 0.0 0.0", "", Extra::cycles},
    {"branches_plan1", "mnox_branches.ins", "mnox.int", "mnox_sim.ins", kLsq, kCondir, Extra::branches, 1},
    {"branches_plan2", "mnox_branches.ins", "mnox.int", "mnox_sim.ins", kLsq, kCondir, Extra::branches, 2},
    {"branches_plan3", "mnox_branches.ins", "mnox.int", "mnox_sim.ins", kLsq, kCondir, Extra::branches, 3},
    // The simulation's Fe on 2a of Im-3m is Fe1 on 1a and Fe2 on 1b of Pm-3m; Fe2's B
    // (tied to Fe1's) is the same.
    {"lspsym", "bcc_iron_lspsym.ins", "bcc_iron.int", "bcc_iron_sim.ins", kLsq, kCondir, Extra::lspsym, 0,
     {{54, 0.35}}},
    // The simulation's Fe on 2a of Im-3m, the group given by the user: one site, as in
    // the simulation.
    {"lspsym2", "bcc_iron_lspsym2.ins", "bcc_iron.int", "bcc_iron_sim.ins", kLsq, kCondir, Extra::lspsym2},
    {"magnetic", "mnox_magnetic.ins", "mnox_magnetic.int", "mnox_magnetic_sim.ins", kLsq, kCondir, Extra::none},
};

struct Case {
  const Job* job;
  int nlesq;
};

std::vector<Case> all_cases() {
  std::vector<Case> v;
  for (const auto& j : kJobs)
    for (int nlesq : {0, 1, 2})
      if (nlesq < 2 || *j.condir != '\0') v.push_back({&j, nlesq});
  return v;
}

// The job and the method, as the test's name and CTest's give them.
std::string label(const Case& c) {
  static const char* const method[] = {"marquardt", "gauss_newton", "conjugate_directions"};
  return std::string(c.job->name) + "_" + method[c.nlesq];
}
std::string case_name(const testing::TestParamInfo<Case>& info) { return label(info.param); }
void PrintTo(const Case& c, std::ostream* os) { *os << label(c); }

// The job's control input with the method records of the case (and the plan).
std::string control_input(const Case& c) {
  std::string ins = test_support::read_file(kDir + c.job->ins);
  const auto at = ins.find(kMethodHeading);
  if (at == std::string::npos) return "";
  const auto from = at + kMethodHeading.size();
  const auto to = ins.find('\n', ins.find('\n', from) + 1) + 1;
  const std::string records = c.nlesq == 2 ? std::string("2 0\n") + c.job->condir + "\n"
                                           : std::to_string(c.nlesq) + " 0\n" + c.job->lsq + "\n";
  ins.replace(from, to - from, records);
  if (c.job->plan != 0) {
    const std::string flag = "IPLAN@ = 3";
    const auto p = ins.find(flag);
    if (p == std::string::npos) return "";
    ins.replace(p, flag.size(), "IPLAN@ = " + std::to_string(c.job->plan));
  }
  return ins;
}

const std::string kNoDecrease =
    "VORNIK: Refinement stopped: the objective function does not decrease; not converged.\n";

// How a refinement ended, from its line on standard error.
bool converged(const std::string& err) {
  return err.rfind("VORNIK: Refinement converged:", 0) == 0 ||
         err.rfind("VORNIK: Refinement ended at the minimum to within", 0) == 0;
}

// The first and the last value of "NAME =" in a text.
double first_value(const std::string& s, const std::string& name) {
  const auto p = s.find(name + " =");
  return p == std::string::npos ? std::nan("") : std::atof(s.c_str() + p + name.size() + 2);
}

// A row of the reflection summary: |F(nucl)| and the multiplicity m.
struct Listed {
  double f = 0.0;
  int m = 0;
};

// The rows of the reflection summary of the listing (NPRINT 1) by their indices "h k l".
std::map<std::string, Listed> listed_rows(const std::string& out) {
  std::map<std::string, Listed> rows;
  const auto at = out.find("*** Summary of possible reflections");
  if (at == std::string::npos) return rows;
  std::istringstream in(out.substr(out.find("No.   Phase", at)));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) {
    // No. Phase h k l Code 2-theta d Iobs Ical |F(nucl)| |F(magn)| POF FWHM m Dd/d
    std::istringstream f(line);
    int no = 0, phase = 0, h = 0, k = 0, l = 0;
    std::string skip;
    Listed r;
    if (!(f >> no >> phase >> h >> k >> l)) break;
    f >> skip >> skip >> skip >> skip >> skip >> r.f >> skip >> skip >> skip >> r.m;
    rows[std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l)] = r;
  }
  return rows;
}

// The indices "h k l" of the reflection summary of the listing (NPRINT 1).
std::set<std::string> listed_reflections(const std::string& out) {
  std::set<std::string> hkl;
  for (const auto& [i, r] : listed_rows(out)) hkl.insert(i);
  return hkl;
}

class StructureOptionJob : public testing::TestWithParam<Case> {};

TEST_P(StructureOptionJob, EndsTruthfullyAtTheSimulatedStructure) {
  const Case& c = GetParam();
  const Job& job = *c.job;
  const std::string ins = control_input(c);
  ASSERT_FALSE(ins.empty()) << job.ins;
  const std::string folder =
      "vornik_structure_option_" + std::to_string(getpid()) + "_" + job.name + std::to_string(c.nlesq);
  const fs::path dir = fs::temp_directory_path() / folder;
  fs::create_directories(dir);
  std::ofstream(dir / "job.ins") << ins;
  const bool restrained = job.extra == Extra::restraints || job.extra == Extra::restraints_pulled;
  const std::string listing = restrained ? "'" + kDir + "mnox_distances.lst'" : "-";
  const auto run = e2e::run_in_folder(dir, e2e::kDatabases,
                                      "job.ins '" + kDir + job.data + "' - - - - - " + listing);
  fs::remove_all(dir);
  ASSERT_EQ(run.status, 0) << run.err << run.out.substr(run.out.size() > 3000 ? run.out.size() - 3000 : 0);

  // The truth: the simulation's values; the scale factor and the background come out
  // multiplied by the factor K of the noise script, which the first point (no peak
  // near it, where the simulation holds its flat background b0) shows.
  auto truth = e2e::block_values(kDir + job.sim);
  for (const auto& [i, v] : job.truth_over) truth[i] = v;
  const auto expected = e2e::file_numbers(kDir + job.data + ".expected");
  ASSERT_FALSE(expected.empty());
  const double K = expected[0] / truth.at(kBkgd0);
  truth[kScale] *= K;

  const bool pulled = job.extra == Extra::restraints_pulled;
  const auto rows = e2e::final_table(run.out);
  ASSERT_FALSE(rows.empty()) << run.out;
  std::set<int> refined;
  std::string misses;
  for (const auto& [i, row] : rows) {
    const auto [a, s] = row;
    if (s <= 0.0) continue;
    refined.insert(i);
    // The background is left out: with weights 1/yobs a least-squares level sits about
    // one count below the mean of Poisson counts, more than its e.s.d. at these counts.
    if (i >= kBkgd0 && i < kBkgd0 + 12) continue;
    // The coordinates that the pulled restraint moves (x and z of Mn and O1).
    if (pulled && (i == 46 || i == 48 || i == 51 || i == 53)) continue;
    if (!truth.count(i)) {
      misses += " " + std::to_string(i) + " (no true value)";
      continue;
    }
    if (std::abs(a - truth.at(i)) > 3.0 * s)
      misses += " " + std::to_string(i) + ": " + std::to_string(a) + " +- " + std::to_string(s) + " (true " +
                std::to_string(truth.at(i)) + ")";
  }
  const bool at_truth = misses.empty();

  // The ending: converged or at the minimum, at the truth, for every method.
  if (pulled && c.nlesq == 0) {
    // The penalty parameter raised from cycle to cycle (to 6e10) leaves no steady
    // objective for the convergence test; Marquardt's parameter then outgrows its limit
    // with the distance on the edge of its band, where the last raise of T moved the
    // objective by less than its value per degree of freedom: the restrained minimum.
    EXPECT_TRUE(converged(run.err)) << run.err;
    EXPECT_TRUE(at_truth) << misses;
  } else if (pulled) {
    // Gauss-Newton stops some 5 above Marquardt's objective (about two e.s.d.s of the
    // variables jointly), its last raise of T having moved it by more: not converged.
    EXPECT_EQ(run.err, kNoDecrease);
    EXPECT_TRUE(at_truth) << misses;
  } else {
    EXPECT_TRUE(converged(run.err)) << run.err;
    EXPECT_TRUE(at_truth) << misses;
  }

  // The fit reaches the noise: Rwp that of the expected counts against the observed;
  // the pulled restraint costs some of the fit, no more than a fifth.
  const double rwp_noise = e2e::noise_rwp(e2e::file_numbers(kDir + job.data), expected);
  const double rwp = e2e::last_factor(run.out, "Rwp");
  if (pulled) {
    EXPECT_GT(rwp, 1.03 * rwp_noise);
    EXPECT_LT(rwp, 1.2 * rwp_noise);
  } else {
    EXPECT_NEAR(rwp, rwp_noise, 0.03 * rwp_noise);
  }

  switch (job.extra) {
    case Extra::none:
      break;
    case Extra::restraints:
    case Extra::restraints_pulled: {
      // Active from the start (the start is outside the tolerated deviations), and
      // inside them, or within the statistics, at the end. Coordinates: Mn 46-48, O1
      // 51-53, O2 56-58; O2 moved by the mirror (x, -y+1/2, z).
      EXPECT_GT(first_value(run.out, "PF"), 0.0);
      auto v = [&](int i) { return rows.at(i).first; };
      const double abc[3] = {v(kCellA), v(kCellA + 1), v(kCellA + 2)};
      auto dist = [&](const double p[3], const double q[3]) {
        double s = 0.0;
        for (int r = 0; r < 3; ++r) s += (p[r] - q[r]) * (p[r] - q[r]) * abc[r] * abc[r];
        return std::sqrt(s);
      };
      const double mn[3] = {v(46), v(47), v(48)}, o1[3] = {v(51), v(52), v(53)};
      const double o2[3] = {v(56), 0.5 - v(57), v(58)};
      const double d1 = dist(mn, o1), d2 = dist(mn, o2), d12 = dist(o1, o2);
      const double angle = std::acos((d1 * d1 + d2 * d2 - d12 * d12) / (2.0 * d1 * d2)) * 180.0 / M_PI;
      // The pulled distance ends inside its band of 1.7827 +- 0.002 (to rounding).
      if (pulled)
        EXPECT_NEAR(d1, 1.7827, 0.002 + 0.0002);
      else
        EXPECT_NEAR(d1, 1.7527, 0.005 + 0.01);
      EXPECT_NEAR(d2, 1.8865, 0.005 + 0.01);
      EXPECT_NEAR(angle, 98.5898, 0.5 + 0.5);
      break;
    }
    case Extra::cycles:
      EXPECT_NE(run.out.find("\n             Cycle # 1:  21   9  10\n"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("\n             Cycle # 2:  21   9  10  38  39  40\n"), std::string::npos);
      break;
    case Extra::branches: {
      // O2's g, x, y, z, B are parameters 55 to 59.
      const std::set<int> plans[] = {{56}, {56, 57, 58}, {55, 56, 57, 58, 59}};
      std::set<int> o2;
      for (int i : refined)
        if (i >= 55 && i <= 59) o2.insert(i);
      EXPECT_EQ(o2, plans[job.plan - 1]);
      break;
    }
    case Extra::lspsym: {
      // Pm-3m alone would also list 100, 111, 210, 221 and 300, 311 in this range: the
      // user's condition leaves those of the body-centred lattice.
      const std::set<std::string> bcc = {"1 1 0", "2 0 0", "2 1 1", "2 2 0", "3 1 0"};
      EXPECT_EQ(listed_reflections(run.out), bcc);
      break;
    }
    case Extra::lspsym2: {
      // The user's symmetry, echoed, replaces the record's: the condition of body
      // centring, whose translation (1/2, 1/2, 1/2) gives Fe its second position.
      EXPECT_NE(run.out.find("           LAUEG  = 15\n           NCENTR = 1\n"
                             "           Non-standard symmetry conditions\n             hkl: h+k+l=2n"),
                std::string::npos);
      EXPECT_NE(run.out.find("             (0,0,0)+  (1/2,1/2,1/2)+\n"), std::string::npos);
      EXPECT_NE(run.out.find("             Fe           2   1.0000   2.0000"), std::string::npos);
      // By hand: the reflections of the body-centred lattice in this range with their
      // multiplicities in m-3m, and |F| = 2 b exp(-B / (4 d^2)) with b = 9.45 fm, the
      // refined B and d = a / sqrt(h^2 + k^2 + l^2); printed to six digits.
      const std::map<std::string, int> bcc = {{"1 1 0", 12}, {"2 0 0", 6}, {"2 1 1", 24}, {"2 2 0", 12}, {"3 1 0", 24}};
      const auto listed = listed_rows(run.out);
      EXPECT_EQ(listed_reflections(run.out).size(), bcc.size());
      const double a = rows.at(kCellA).first, B = rows.at(49).first;
      for (const auto& [hkl, m] : bcc) {
        const auto at = listed.find(hkl);
        if (at == listed.end()) {
          ADD_FAILURE() << hkl << " not listed";
          continue;
        }
        std::istringstream f(hkl);
        int h = 0, k = 0, l = 0;
        f >> h >> k >> l;
        const double d2 = a * a / (h * h + k * k + l * l);
        EXPECT_EQ(at->second.m, m) << hkl;
        EXPECT_NEAR(at->second.f, 2.0 * 9.45 * std::exp(-B / (4.0 * d2)), 2e-4) << hkl;
      }
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Options, StructureOptionJob, testing::ValuesIn(all_cases()), case_name);

}  // namespace structure_options
