// The per-cycle derivative tables and the code clearing of the modes without
// structure: the limit on refined structure parameters, tables that do not change
// when prepared twice, the structure codes freed by clrid, and the kernels that add the
// structure terms at a point.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "refine/derivatives.hpp"
#include "refine/model.hpp"
#include "shared/aplcon.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

// Phase 1 from A(21) with n structure parameters after the overall Q, all refined.
void structure_block(int n) {
  tm().controls().NPHASE = 1;
  auto& K = tm().param_index();
  auto& P = tm().params();
  K.KPHBEG[1] = 21;
  K.KPHEND[1] = 21 + K.KOVB + n - 1;
  P.NPAR = K.KPHEND[1];
  for (int j = 21 + K.KOVB; j <= K.KPHEND[1]; ++j) P.IDIN[ix(j)] = shared::kRefined;
  refine::setvar(tm(), 1, P.NPAR);
}

TEST(DerivativeTables, FourHundredStructureParametersAndNoMore) {
  structure_block(400);
  refine::CycleDerivatives D;
  refine::sfderv(tm(), tm().params().A, D);
  EXPECT_EQ(D.NSF, 400);
  EXPECT_EQ(D.NSFPAR[ix(21 + tm().param_index().KOVB + 399)], 400);

  structure_block(401);
  std::ostringstream out;
  tm().set_listing(&out);
  EXPECT_NE(test_support::stop_status(tm(), [&] { refine::sfderv(tm(), tm().params().A, D); }), -1);
  tm().set_listing(nullptr);
  EXPECT_NE(out.str().find("NSF is too small"), std::string::npos) << out.str();
}

// Preparing the tables twice (two cycles without a refresh between them) gives the
// same tables: nothing of the pattern model is scaled in place.
TEST(DerivativeTables, PreparedTwiceTheSame) {
  fd_test::JobSpec js;
  js.NPRFN = 1;
  js.species = {{20.0, 4.0, 2.0, 0.0}, {8.0, 2.0, 0.5, 0.6}};
  fd_test::PhaseSpec ph;
  ph.laueg = 5;
  ph.ops = {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"};
  ph.cell = {5.1, 6.3, 7.2, 90, 90, 90};
  ph.sites = {{1, 1.0, {0.11, 0.23, 0.37}, 1, {0.8}}, {2, 0.9, {0.31, 0.12, 0.07}, 1, {1.2}}};
  ph.prof = {0, 1e-6, 0, 1e-6, 0, 1.0, 0, 0, 0, 0.5, 0, 0.5, 0, 0, 0};
  ph.npror = 1;
  ph.ipov = {1, 0, 0};
  ph.po1 = 0.7;
  ph.po2 = 0.4;
  js.phases = {ph};
  js.ka2 = true;
  fd_test::Harness h(js);
  const int b = fd_test::Harness::par(1, 0);
  h.codes({b, b + 15, b + 16, b + 17, h.site(0) + 1, h.site(1) + 4});
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  fd_test::all_flags(true);
  const auto dpof2 = tm().reflcols().DPOF2;
  refine::CycleDerivatives first, second;
  refine::sfderv(tm(), A, first);
  refine::sfderv(tm(), A, second);
  EXPECT_EQ(tm().reflcols().DPOF2, dpof2);
  EXPECT_EQ(first.DYDPO2, second.DYDPO2);
  EXPECT_EQ(first.DYDPO1, second.DYDPO1);
  EXPECT_EQ(first.DYINC_, second.DYINC_);
  EXPECT_EQ(first.DTTDG_, second.DTTDG_);
  EXPECT_EQ(first.DYDS, second.DYDS);
}

// The modes without structure refinement free the structure parameters of every phase
// (the overall Q, the sites, the moment angles) and count the constrained ones left.
TEST(DerivativeTables, ClridFreesTheStructureParameters) {
  tm().controls().NPHASE = 2;
  auto& K = tm().param_index();
  auto& P = tm().params();
  K.KPHBEG[1] = 21;
  K.KPHEND[1] = 52;
  K.KPHBEG[2] = 53;
  K.KPHEND[2] = 80;
  for (int j : {1, 22, 44, 45, 60, 76, 80}) P.IDIN[ix(j)] = P.ID[ix(j)] = shared::kRefined;
  for (int j : {23, 49, 54, 77}) P.IDIN[ix(j)] = P.ID[ix(j)] = shared::kConstrained;
  int nlcon = -1;
  shared::clrid(tm(), 80, nlcon);
  for (int j : {44, 45, 49, 76, 77, 80}) {
    EXPECT_EQ(P.ID[ix(j)], shared::kFixed) << j;
    EXPECT_EQ(P.IDIN[ix(j)], shared::kFixed) << j;
  }
  for (int j : {1, 22, 60}) EXPECT_EQ(P.ID[ix(j)], shared::kRefined) << j;
  EXPECT_EQ(nlcon, 2);  // A(23) and A(54) keep their constraints
  shared::clrid(tm(), 0, nlcon);
  EXPECT_EQ(nlcon, 0);
}

// The structure terms of a run, by the machine's widest kernel and by pairs, against
// the products and sums written out one element at a time: the same bits, for runs of
// every length around the vector widths (whole blocks of thirty-two, a part under a
// mask), several shares in a given order, rows of the table longer than the run, and
// terms whose sum depends on the order.
TEST(DerivativeTables, StructureTermsOfARunAreTheSameBitsByEveryKernel) {
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
  };
  const std::size_t nsf = 90;
  const int nrefl = 7;
  std::vector<double> table(nsf * nrefl);
  for (std::size_t e = 0; e < table.size(); ++e) table[e] = next() * (e % 5 == 0 ? 1e9 : 1.0);
  const std::vector<refine::StructureShare> shares = {{3, 0.7}, {1, -1e-9}, {7, 12.5}, {2, next()}, {5, 1e8}};
  for (const int count : {1, 7, 8, 9, 31, 32, 33, 40, 64, 71, 89}) {
    for (const int nshares : {1, 2, 5}) {
      for (const int first_row : {0, 1}) {
        if (first_row + count > static_cast<int>(nsf)) continue;
        SCOPED_TRACE(testing::Message() << count << " rows from " << first_row << ", " << nshares << " shares");
        std::vector<double> start(100);
        for (auto& v : start) v = next();
        std::vector<double> expect = start;
        for (int t = 0; t < count; ++t) {
          double acc = expect[ix(t) + 3];
          for (int e = 0; e < nshares; ++e) {
            const double product = shares[ix(e)].prf * table[ix(shares[ix(e)].k - 1) * nsf + ix(first_row + t)];
            acc = acc + product;
          }
          expect[ix(t) + 3] = acc;
        }
        for (const int lanes : {0, 2}) {
          std::vector<double> got = start;
          refine::add_run_terms(got.data() + 3, table.data() + first_row, nsf, shares.data(), count, nshares, lanes);
          EXPECT_EQ(got, expect) << "lanes " << lanes;
        }
      }
    }
  }
}

}  // namespace
