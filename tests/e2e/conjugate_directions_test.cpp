// The conjugate-direction method alone (NLESQ 2) against least squares on the same data:
// three jobs on the noisy simulated patterns of tools/make_refine_fixtures.sh, each from
// a start away from the minimum, refined both ways in the test. Every parameter that
// least squares refines ends within 0.3 of its e.s.d. of the least-squares value, and the
// objective of the final cycle (evaluated afresh at the result) lies within 1e-4 of the
// least-squares one.
//
// The objective steps by about one unit of chi-squared where a profile range gains or
// loses a data point. A search without derivatives used to stop on such steps, several
// e.s.d.s away; the method now holds the ranges through each iteration. Least squares
// can itself end one step above the point the method reaches: in the mixture both ends
// are minima of the objective with the ranges as they stand there (a Gauss-Newton step
// from either changes nothing), and they differ in one data point, 4096, which lies
// inside the range of reflection 324 at the least-squares end and just outside it at
// the conjugate-direction end, 1.07 units (2.2e-4) lower, with every parameter within
// 0.3 e.s.d. A lower objective is the better fit of the same model, so the bound below
// allows one such step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "final_table.hpp"
#include "folders.hpp"
#include "listing_text.hpp"
#include "run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;

using e2e::kRefineDir;
using e2e::kLeastSquares;  // the fixtures' own records
const std::string kConjugate = "2 0\n100 0.1 0.00001 0 0.0\n";
using e2e::kFinalHeading;
const std::string kConverged =
    "VORNIK: Refinement converged: no variable and not the objective function changed by more than ACC in an "
    "iteration.\n";

struct MethodJob {
  const char* name;
  const char* ins;
  const char* data;
  // Lines of the .ins replaced (the start and the refinement codes).
  std::vector<std::pair<std::string, std::string>> edits;
};

void PrintTo(const MethodJob& job, std::ostream* os) { *os << job.name; }

e2e::FolderRun run(const MethodJob& job, const std::string& records) {
  std::string ins = test_support::read_file(kRefineDir + job.ins);
  auto replace = [&](const std::string& from, const std::string& to) {
    const auto at = ins.find(from);
    if (at == std::string::npos) return false;
    ins.replace(at, from.size(), to);
    return true;
  };
  for (const auto& [from, to] : job.edits)
    if (!replace(from, to)) return {"", "edit not found: " + from, -1};
  if (!replace(kLeastSquares, records)) return {"", "no method records", -1};
  const fs::path dir = fs::temp_directory_path() / ("vornik_cd_" + std::string(job.name) + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "job.ins") << ins;
  auto r = e2e::run_in_folder(dir, fs::path(VORNIK_SOURCE_DIR) / "data",
                              "job.ins '" + kRefineDir + job.data + "'");
  fs::remove_all(dir);
  return r;
}

// The objective of the final cycle (its first "OF =" line).
using e2e::final_objective;

class ConjugateDirections : public ::testing::TestWithParam<MethodJob> {};

TEST_P(ConjugateDirections, ReachTheLeastSquaresMinimum) {
  const MethodJob& job = GetParam();
  const auto lsq = run(job, kLeastSquares);
  const auto cd = run(job, kConjugate);
  ASSERT_EQ(lsq.status, 0) << lsq.err;
  ASSERT_EQ(cd.status, 0) << cd.err;
  EXPECT_EQ(cd.err, kConverged);

  const auto a = e2e::final_table(lsq.out);
  const auto b = e2e::final_table(cd.out);
  int refined = 0;
  for (const auto& [i, row] : a) {
    if (row.second <= 0.0) continue;  // not refined
    SCOPED_TRACE(i);
    ++refined;
    ASSERT_TRUE(b.count(i));
    EXPECT_LE(std::abs(b.at(i).first - row.first), 0.3 * row.second)
        << "least squares " << row.first << " +- " << row.second << ", conjugate directions " << b.at(i).first;
  }
  EXPECT_GT(refined, 2);

  const double of_lsq = final_objective(lsq.out), of_cd = final_objective(cd.out);
  ASSERT_GT(of_lsq, 0.0);
  EXPECT_LE(of_cd, of_lsq * (1.0 + 1e-4));
  EXPECT_GE(of_cd, of_lsq * (1.0 - 3e-4));
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ConjugateDirections,
    ::testing::Values(
        // The widths alone, from a start whose first trial steps make widths squared
        // negative (refused).
        MethodJob{"widths", "forsterite_uvw.ins", "forsterite_xray.int", {}},
        // The whole profile and the zero shift, with the scale and the background.
        MethodJob{"profile",
            "forsterite_uvw.ins",
            "forsterite_xray.int",
            {{"SHIFT  0.01997 0.0 0.0 0.0  0000", "SHIFT  0.0 0.0 0.0 0.0  1000"},
             {"BKGD   121.48 -17.88 9.527 0.193 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  000000000000",
              "BKGD   115.0 -12.0 4.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  111100000000"},
             {"SCALE  0.0003071  0", "SCALE  0.00028  1"},
             {"FWHM   0.010 -0.006 0.0015  0.0  1110", "FWHM   0.006 -0.003 0.004  0.0  1110"},
             {"ASYM   1.0 0.0 0.0  0.0  0000", "ASYM   1.2 0.0 0.0  0.0  1000"},
             {"ETA    0.5 0.0 0.5 0.0  0000", "ETA    0.4 0.0 0.6 0.0  1010"}}},
        // Two phases: the zero shift, background, both scales, the widths and cells.
        MethodJob{"two_phases", "mixture_rietveld.ins", "mixture_xray.int", {}}),
    [](const ::testing::TestParamInfo<MethodJob>& p) { return std::string(p.param.name); });

// The laboratory X-ray job with the Thompson-Cox-Hastings profile and axial divergence
// (forsterite_tch.ins, the benchmark's job) with the controls a user would give the
// method, on every third point of the split pseudo-Voigt pattern of the other jobs
// (forsterite_xray_coarse.int, made by awk 'NR == 1; NR == 2 {print 1584}
// NR > 2 && (NR - 3) % 3 == 0' forsterite_xray.int; the model is not the simulation's,
// so the fit is not perfect): the whole job, and background, scale and U, V, W alone
// (forsterite_tch_uvw.ins). The first searches along U drive the Gaussian width to zero
// at the high-angle end, the edge of the region where the objective is defined; there
// every axis is refused on one side and rises on the other, and the method used to stay
// there: the widths alone reported convergence at 96 times the least-squares objective,
// the whole job crept on until its iterations ran out at 74 times it. A closing
// least-squares check now tells that point from the minimum and the method goes on from
// it. The method must end at the least-squares minimum or say it did not converge; on
// these jobs it reaches the minimum (within 0.11 e.s.d.; on the whole pattern, 4751
// points, within 0.18 e.s.d.).
TEST(ConjugateDirectionsWithTch, ReachTheLeastSquaresMinimumFromTheEdgeOfTheRegion) {
  for (const char* ins : {"forsterite_tch.ins", "forsterite_tch_uvw.ins"}) {
    SCOPED_TRACE(ins);
    const MethodJob job{"tch", ins, "forsterite_xray_coarse.int", {}};
    const auto lsq = run(job, kLeastSquares);
    const auto cd = run(job, "2 0\n50 0.05 0.00001 0 0.0\n");
    ASSERT_EQ(lsq.status, 0) << lsq.err;
    ASSERT_EQ(cd.status, 0) << cd.err;
    // The reflection set that the trial steps of the line searches change (their widths
    // move the window's upper end across reflections) is said for the values the
    // iterations reach, not for every trial.
    const auto lines_with = [&](const std::string& text) {
      std::size_t n = 0;
      for (auto at = cd.out.find(text); at != std::string::npos; at = cd.out.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_LE(lines_with("Reflections generated again"), lines_with("ITER   =") + 1);
    if (cd.err != kConverged) {
      // Short of the minimum it must say so; but here it should have reached it.
      EXPECT_NE(cd.err.find("not converged"), std::string::npos) << cd.err;
      ADD_FAILURE() << "did not reach the minimum: " << cd.err << e2e::tail_of(cd.out);
      continue;
    }
    const auto a = e2e::final_table(lsq.out);
    const auto b = e2e::final_table(cd.out);
    int refined = 0;
    for (const auto& [i, row] : a) {
      if (row.second <= 0.0) continue;
      SCOPED_TRACE(i);
      ++refined;
      ASSERT_TRUE(b.count(i));
      EXPECT_LE(std::abs(b.at(i).first - row.first), row.second)
          << "least squares " << row.first << " +- " << row.second << ", conjugate directions " << b.at(i).first;
    }
    EXPECT_GE(refined, 8);
    EXPECT_NEAR(final_objective(cd.out), final_objective(lsq.out), 1e-3 * final_objective(lsq.out));
  }
}

// Conjugate directions (MITER 50, STEP 0.05, ACC 1e-5) from the job's start converge
// where least squares from it does.
void converges_at_the_least_squares_minimum(const MethodJob& job) {
  const auto lsq = run(job, kLeastSquares);
  const auto cd = run(job, "2 0\n50 0.05 0.00001 0 0.0\n");
  ASSERT_EQ(lsq.status, 0) << lsq.err;
  ASSERT_EQ(cd.status, 0) << cd.err;
  EXPECT_EQ(cd.err, kConverged) << e2e::tail_of(cd.out);
  EXPECT_NEAR(final_objective(cd.out), final_objective(lsq.out), 1e-5 * final_objective(lsq.out));
}

// The same job on the whole pattern (4751 points) from its own start, as the benchmark
// runs it. The searches meet the widths' edge in the first iteration and keep meeting
// it: the Gaussian sigma**2, and the Lorentzian FWHM at 2 0 0, refused at one reflection
// after another. Trials refused for a width were halved back towards the best point,
// hundreds an iteration, creeping up on the edge from inside, and the closing check's
// step lost its part in the width's parameters; the fit ran out of its 50 iterations at
// 5440.47 after 13,491 evaluations. A search now takes a refused trial to just inside the
// edge the width locates, and the check's step goes along that edge: it converges at the
// least-squares minimum.
TEST(ConjugateDirectionsWithTch, ConvergeAtTheMinimumAlongTheWidthsEdgeOnTheWholePattern) {
  const MethodJob job{"tch_whole", "forsterite_tch.ins", "forsterite_xray.int", {}};
  converges_at_the_least_squares_minimum(job);
}

// A stall that the least-squares check does not mend: from U, V, W 1.25 times the stored
// ones on the coarse pattern the searches, the search along the check's step and those
// from directions conjugate in its normal matrix all gained nothing at 3610.34 (more
// than twice the minimum), and the method stopped there. Started afresh from the axes,
// it goes on to the least-squares minimum.
TEST(ConjugateDirectionsWithTch, AStallTheCheckDoesNotMendGoesOnFromTheAxesToTheMinimum) {
  const MethodJob job{"stall_axes", "forsterite_tch.ins", "forsterite_xray_coarse.int",
                      {{"UVWP   0.005 -0.0025 0.0035  0.0  1110", "UVWP   0.00625 -0.003125 0.004375  0.0  1110"}}};
  converges_at_the_least_squares_minimum(job);
}

// Least squares, then conjugate directions from where it ended (NAUTO 3), on the
// forsterite job: the method starts from directions conjugate in the last normal matrix,
// one e.s.d. long, so it has next to nothing left to find. From the axes scaled to the
// values it took 750 evaluations at ACC 1e-5 (the relative ACC test on the poorly
// determined variables needs several sweeps); now 437.
TEST(ConjugateDirectionsAfterLeastSquares, ConvergeInAFewHundredEvaluationsWhereLeastSquaresEnded) {
  const MethodJob job{"after_least_squares", "forsterite_rietveld.ins", "forsterite_xray.int", {}};
  const auto lsq = run(job, kLeastSquares);
  const auto both = run(job, "0 0\n3 30 0.00001 2 0 0.0 0.0\n100 0.1 0.00001\n");
  ASSERT_EQ(lsq.status, 0) << lsq.err;
  ASSERT_EQ(both.status, 0) << both.err;
  // Each method says how it ended; the conjugate-direction one comes last.
  ASSERT_GE(both.err.size(), kConverged.size());
  EXPECT_EQ(both.err.substr(both.err.size() - kConverged.size()), kConverged) << both.err;

  const auto head = both.out.find(kFinalHeading);
  const auto count = both.out.rfind("NFUNCT =", head);
  ASSERT_NE(count, std::string::npos);
  const int evaluations = std::atoi(both.out.c_str() + count + 8);
  EXPECT_GT(evaluations, 35);  // at least one search along each of the 34 directions
  EXPECT_LE(evaluations, 500);

  const auto a = e2e::final_table(lsq.out);
  const auto b = e2e::final_table(both.out);
  for (const auto& [i, row] : a) {
    if (row.second <= 0.0) continue;
    SCOPED_TRACE(i);
    ASSERT_TRUE(b.count(i));
    EXPECT_LE(std::abs(b.at(i).first - row.first), 0.05 * row.second);
  }
  EXPECT_NEAR(final_objective(both.out), final_objective(lsq.out), 1e-5 * final_objective(lsq.out));
}

// A width refused in the searches after the last iteration's report (a fit that stops
// with its Gaussian width pinned at zero) is said under the final ITER line, as the
// search's ("After iteration 33: a step would take the widths ..."); left pending, the
// final cycle printed it as its own "Cycle # 1: ..." in the final section. The TCH job
// on the coarse pattern with its Lorentzian widths fixed broader than the peaks: the
// Gaussian width has to go to zero, and the searches end against that edge (the fit
// starting from U, V, W 1.25 times the stored ones that stalled so now goes on from the
// axes to the minimum).
TEST(ConjugateDirectionsWithTch, AWidthRefusedAfterTheLastReportIsTheSearchesNote) {
  const MethodJob job{"after_report", "forsterite_tch.ins", "forsterite_xray_coarse.int",
                      {{"XY     0.018 0.0 0.012 0.0  1010", "XY     0.03 0.0 0.02 0.0  0000"}}};
  const auto cd = run(job, "2 0\n50 0.05 0.00001 0 0.0\n");
  ASSERT_EQ(cd.status, 0) << cd.err;
  const std::regex last(R"(\n {11}ITER   = *([0-9]+) +NFUNCT = *[0-9]+\n\n {11}After iteration ([0-9]+): a step would take )"
                        R"(the widths where the profile refuses them \(Inappropriate U, V, W, P for phase No\. 1: at )"
                        R"(2-theta = [^\n]*; the fit does not go there\.\n)");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(cd.out, found, last)) << e2e::tail_of(cd.out);
  EXPECT_EQ(found[1].str(), found[2].str());
  const auto final_at = cd.out.find(e2e::kFinalHeading);
  ASSERT_NE(final_at, std::string::npos);
  EXPECT_EQ(cd.out.find("Cycle # 1: a step would take", final_at), std::string::npos) << cd.out.substr(final_at);
}

}  // namespace
