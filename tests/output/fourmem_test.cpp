// The Fourier and maximum-entropy reflection files on a hand-made reflection table:
// grouping at d differences equal to EPSD, just above it and along a chain of three;
// group sums computed by hand; announced counts equal to the records that follow; Bijvoet
// mates; zero denominators. The MEM file is compared byte for byte with a fixture that
// an independent Python struct reader decodes (tools/read_mem_file.py).
#include "output/fourmem.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "output/model.hpp"
#include "pattern/memfile.hpp"
#include "pattern/reflcols.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/records.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/support/read_file.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

namespace fs = std::filesystem;
using shared::ix;

struct MemRow {
  int phase, h, k, l;
  double d;
  int status;
  double fcr0, fci0, fcr, fci, ical, iobs, mult, xlp;
  int ka1 = 0;
  int bijv = 0;
};

// A record of the MEM file read back.
struct MemFile {
  std::vector<std::vector<std::byte>> records;
  std::int32_t i32(std::size_t r, std::size_t item) const {
    std::int32_t v = 0;
    std::memcpy(&v, records.at(r).data() + 4 * item, 4);
    return v;
  }
  float f32(std::size_t r, std::size_t item) const {
    float v = 0;
    std::memcpy(&v, records.at(r).data() + 4 * item, 4);
    return v;
  }
};

class FourmemTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  fs::path dir;

  void SetUp() override {
    tm().set_listing(&out);
    dir = fs::temp_directory_path() / ("vornik_fourmem_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    tm().set_command_line({"job.ins", "", "", "", (dir / "x.fou").string(), "", (dir / "x.mem").string()});
    auto& c = tm().controls();
    c.NBEAM = 1;
    c.NMODE = 0;
    c.NFR = 1;
    c.NMEM = 1;
    auto& o = tm().output_data();
    o.NFPX = {0, 64, 64, 128};
    o.TSCAT = 123.456;
    o.TITMEM = "Test MEM title";
    o.MEED = {0, 0, 0, 0, 1, 2, 3, 1, 0};
    o.EPSD = 0.25;
    o.TSCAT1 = 100.0;
    o.TSCAT2 = 0.0;
    auto& ph = tm().phases()[1];
    ph.NSPGR = 225;
    ph.NSETT = 1;
    ph.SPG = "A-225  ";
    ph.NCENTR = 1;
    auto& K = tm().param_index();
    K.KPHBEG[1] = 21;
    auto& P = tm().params();
    for (int i = 0; i < 6; ++i) P.AUSER[ix(38 + i)] = i < 3 ? 4.2117 : 90.0;
    tm().tables().PHSCAL[1] = 0.00123;
    tm().tables().PHSSIG[1] = 0.00004;
  }
  void TearDown() override {
    tm().set_listing(nullptr);
    tm().set_command_line({});
    fs::remove_all(dir);
  }

  static void table(const std::vector<MemRow>& rows) {
    auto& R = tm().reflections();
    R.NREFL = static_cast<int>(rows.size());
    auto& C = tm().reflcols();
    auto& F = tm().read_reflections();
    for (int k = 1; k <= R.NREFL; ++k) {
      const MemRow& r = rows[ix(k - 1)];
      const auto uk = ix(k);
      R.IORDER[uk] = k;
      R.IPHASE[uk] = r.phase;
      R.IH[uk] = r.h;
      R.IK[uk] = r.k;
      R.IL[uk] = r.l;
      R.DSPAC[uk] = r.d;
      R.MULT[uk] = r.mult;
      R.XLP[uk] = r.xlp;
      R.KA1REF[uk] = r.ka1;
      R.IBIJV[uk] = r.bijv;
      C.IRSTAT[uk] = r.status;
      C.FCR[uk] = r.fcr;
      C.FCI[uk] = r.fci;
      C.FSFF[uk] = r.fcr * r.fcr + r.fci * r.fci;
      C.ICAL[uk] = r.ical;
      C.IOBS[uk] = r.iobs;
      F.FCR0[uk] = r.fcr0;
      F.FCI0[uk] = r.fci0;
    }
  }

  // Phase 1 (X-rays, centrosymmetric) with phase 2 between its reflections.
  static void grouping_table() {
    table({
        {1, 1, 1, 0, 3.0, 1, 1, 1, 1, 1, 50, 50, 12, 1},            // excluded region: single
        {1, 1, 1, 1, 2.5, 0, 3, 4, 3, 4, 100, 144, 8, 2},           // group A (d difference 0.25 = EPSD)
        {2, 1, 0, 0, 2.3, 0, 1, 1, 1, 1, 10, 10, 6, 1},             // another phase between members
        {1, 2, 0, 0, 2.25, 0, 6, 8, 6, 8, 50, 32, 6, 1.5},          // group A, last
        {1, 2, 0, 0, 2.25, 0, 6, 8, 6, 8, 25, 16, 3, 1.5, 4},       // its K-alpha2 copy
        {1, 2, 1, 0, 1.9999999, 0, 3, 4, 3.1, 4.2, 100, 144, 24, 1},  // 0.2500001 above: single
        {1, 2, 1, 1, 1.5, 0, 1, 0, 1, 0, 10, 40, 4, 1},             // group B, a chain of three
        {1, 2, 2, 0, 1.25, 1, 2, 0, 2, 0, 20, 20, 2, 1},
        {1, 3, 1, 0, 1.0, 0, 0, 3, 0, 3, 30, 120, 2, 2},
        {1, 2, 2, 2, 0.9, 2, 1, 1, 1, 1, 0, 0, 8, 1},               // weak
        {1, 3, 2, 1, 0.8, 3, 1, 1, 1, 1, 0, 0, 48, 1},              // beyond the data
        {2, 4, 0, 0, 0.7, 3, 1, 1, 1, 1, 0, 0, 6, 1},
    });
  }

  MemFile mem() const {
    fortio::BinaryRecordReader reader;
    EXPECT_TRUE(reader.open((dir / "x.mem").string()));
    MemFile m;
    std::vector<std::byte> rec;
    while (reader.read_record(rec) == fortio::BinaryRecordReader::Status::ok) m.records.push_back(rec);
    return m;
  }
};

TEST_F(FourmemTest, GroupsCountsAndRecordsOfTheMemFile) {
  grouping_table();
  const auto counts = output::fourmem(tm());
  EXPECT_EQ(counts, (std::array<int, 4>{1, 1, 2, 2}));  // NEXCLD NWEAK NHIEND NGRP
  const auto& C = tm().reflcols();
  const int status[] = {1, 4, 0, 4, 0, 0, 4, 4, 4, 2, 3, 3};
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(C.IRSTAT[ix(k)], status[k - 1]) << k;

  const MemFile m = mem();
  // 7 header records, 2 singles, NGRP, 2 x (CNT + members), NUNOBS, 2 unobserved.
  ASSERT_EQ(m.records.size(), 7u + 2 + 1 + (1 + 2) + (1 + 3) + 1 + 2);
  const std::size_t sizes[] = {70, 24, 12, 9, 8, 8, 4, 28, 28, 4, 4, 24, 16, 4, 24, 16, 16, 4, 12, 12};
  for (std::size_t r = 0; r < m.records.size(); ++r) EXPECT_EQ(m.records[r].size(), sizes[r]) << r;
  EXPECT_EQ(m.i32(6, 0), 2);  // NOBS: the two single records
  // Excluded reflection: Io = Ic, so FO = FC; intensity ICAL |Fo|^2 / FSFF = 50.
  EXPECT_FLOAT_EQ(m.f32(7, 3), 1.0f);
  EXPECT_FLOAT_EQ(m.f32(7, 5), static_cast<float>(std::sqrt(2.0)));
  EXPECT_FLOAT_EQ(m.f32(7, 6), 50.0f);
  EXPECT_EQ(m.i32(9, 0), 2);  // NGRP
  // Group A: V = 36 and 64; S1 = 36 x 100/25 + 64 x 50/100 = 176; S2 = 8 x 2 + 6 x 1.5
  // = 25; S3 = 36 x 16 + 64 x 9 = 1152; modulus sqrt(1152/25).
  EXPECT_EQ(m.i32(10, 0), 2);
  EXPECT_EQ(m.i32(11, 2), 1);
  EXPECT_FLOAT_EQ(m.f32(11, 3), static_cast<float>(std::sqrt(1152.0 / 25.0)));
  EXPECT_FLOAT_EQ(m.f32(11, 4), 176.0f);
  EXPECT_EQ(m.i32(11, 5), 8);
  EXPECT_EQ(m.i32(12, 0), 2);
  EXPECT_EQ(m.i32(12, 3), 6);
  // Group B, first and last differing by 0.5 > EPSD: V = 4, 4, 36; S1 = 40 + 20 + 120;
  // S2 = 4 + 2 + 4; S3 = 16 + 8 + 144.
  EXPECT_EQ(m.i32(13, 0), 3);
  EXPECT_FLOAT_EQ(m.f32(14, 3), static_cast<float>(std::sqrt(16.8)));
  EXPECT_FLOAT_EQ(m.f32(14, 4), 180.0f);
  EXPECT_EQ(m.i32(17, 0), 2);  // NUNOBS, then (2,2,2) and (3,2,1)
  EXPECT_EQ(m.i32(19, 0), 3);

  // The file as the independent reader decoded it.
  if (const char* keep = std::getenv("VORNIK_FIXTURE_OUT"))
    fs::copy_file(dir / "x.mem", fs::path(keep) / "mem_groups.bin", fs::copy_options::overwrite_existing);
  const fs::path data = fs::path(VORNIK_TEST_DIR) / "output" / "data";
  EXPECT_EQ(test_support::read_file(dir / "x.mem"), test_support::read_file(data / "mem_groups.bin"));
}

TEST_F(FourmemTest, FourierFileHeaderAndRows) {
  grouping_table();
  output::fourmem(tm());
  const std::string text = test_support::read_file(dir / "x.fou");
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 9u + 7);  // phase 1's selected reflections
  EXPECT_EQ(lines[0], "# The following data were recorded by VORNIK-SX.");
  EXPECT_EQ(lines[2], "#        a         b         c     alpha      beta     gamma");
  EXPECT_EQ(lines[3], "   4.21170   4.21170   4.21170  90.00000  90.00000  90.00000");
  EXPECT_EQ(lines[5], "   64   64  128  225    1    A");
  EXPECT_EQ(lines[7], "     123.456");
  EXPECT_EQ(lines[8], "#   h    k    l          FO(R)          FO(I)          FC(R)          FC(I)");
  // (2,1,0): r = 1.2, Fo = (3.1 x 0.2 + 3, 4.2 x 0.2 + 4) = (3.62, 4.84), |Fo|^2 = 36.53;
  // the calculated phase (3, 4)/5 with the observed modulus.
  const double fo = std::sqrt(36.53);
  std::istringstream row(lines[12]);
  int h, k, l;
  double v[4];
  row >> h >> k >> l >> v[0] >> v[1] >> v[2] >> v[3];
  EXPECT_EQ(h * 100 + k * 10 + l, 210);
  EXPECT_NEAR(v[0], 0.6 * fo, 1e-6);
  EXPECT_NEAR(v[1], 0.8 * fo, 1e-6);
  EXPECT_EQ(v[2], 3.0);
  EXPECT_EQ(v[3], 4.0);
}

TEST_F(FourmemTest, WithoutGroupingNothingIsMarked) {
  grouping_table();
  tm().output_data().MEED[7] = 0;
  EXPECT_EQ(output::fourmem(tm()), (std::array<int, 4>{2, 1, 2, 0}));
  for (int k = 1; k <= 12; ++k) EXPECT_NE(tm().reflcols().IRSTAT[ix(k)], 4);
  const MemFile m = mem();
  EXPECT_EQ(m.i32(6, 0), 7);  // every observed reflection of phase 1 is single
  ASSERT_EQ(m.records.size(), 7u + 7 + 1 + 1 + 2);
  EXPECT_EQ(m.i32(14, 0), 0);  // the group section is the record 0
}

TEST_F(FourmemTest, BijvoetMatesNeitherStopTheJobNorTakeAGroupsFirstRecord) {
  // An acentric X-ray phase with Bijvoet pairs; each mate stands before its partner.
  auto& ph = tm().phases()[1];
  ph.NCENTR = 0;
  ph.LPAIR = 1;
  tm().controls().NFR = 0;
  tm().output_data().EPSD = 0.01;
  table({
      {1, -1, -1, -1, 2.0, 0, 3, 4, 3, 4, 50, 50, 4, 1, 0, 1},
      {1, 1, 1, 1, 2.0, 0, 3, 4, 3, 4, 50, 50, 4, 1},
      {1, -2, 0, 0, 1.995, 0, 1, 1, 1, 1, 10, 10, 3, 1, 0, 1},
      {1, 2, 0, 0, 1.995, 0, 1, 1, 1, 1, 10, 10, 3, 1},
      {1, -3, -1, 0, 1.5, 0, 2, 0, 2, 0, 8, 8, 12, 1, 0, 1},
      {1, 3, 1, 0, 1.5, 0, 2, 0, 2, 0, 8, 8, 12, 1},
      {1, -3, -3, -3, 0.9, 2, 1, 0, 1, 0, 0, 0, 4, 1, 0, 1},
      {1, 3, 3, 3, 0.9, 2, 1, 0, 1, 0, 0, 0, 4, 1},
  });
  EXPECT_EQ(output::fourmem(tm()), (std::array<int, 4>{0, 2, 0, 1}));
  const MemFile m = mem();
  ASSERT_EQ(m.records.size(), 7u + 1 + 1 + (1 + 2) + 1 + 1);
  EXPECT_EQ(m.i32(6, 0), 1);   // NOBS: (3,1,0) alone
  EXPECT_EQ(m.i32(7, 0), 3);
  EXPECT_EQ(m.i32(8, 0), 1);   // one group, of (1,1,1) and (2,0,0)
  EXPECT_EQ(m.i32(9, 0), 2);
  EXPECT_EQ(m.i32(10, 0), 1);  // its first record is (1,1,1), multiplicity doubled
  EXPECT_EQ(m.i32(10, 5), 8);
  EXPECT_EQ(m.i32(11, 0), 2);
  EXPECT_EQ(m.i32(11, 3), 6);
  EXPECT_EQ(m.i32(12, 0), 1);  // NUNOBS: (3,3,3) once
  EXPECT_EQ(m.i32(13, 0), 3);
}

TEST_F(FourmemTest, ZeroDenominatorsWriteZeroNeverNaN) {
  // A Le Bail mode has no calculated pair, and one reflection has no calculated intensity.
  tm().controls().NMODE = 4;
  tm().controls().NFR = 0;
  tm().output_data().MEED[7] = 0;
  table({{1, 1, 0, 0, 3.0, 0, 1, 1, 1, 1, 0, 10, 6, 1}, {1, 1, 1, 0, 2.0, 0, 1, 1, 1, 1, 5, 10, 12, 1}});
  tm().reflcols().FSFF[2] = 0.0;
  output::fourmem(tm());
  const MemFile m = mem();
  ASSERT_EQ(m.records.size(), 7u + 2 + 1 + 1);
  for (std::size_t i = 3; i < 7; ++i) EXPECT_EQ(m.f32(7, i), 0.0f) << i;  // Ic = 0: nothing observed
  // No calculated phase: FO(R), FO(I) are 0; FSFF = 0 gives the intensity 0.
  EXPECT_EQ(m.f32(8, 3), 0.0f);
  EXPECT_EQ(m.f32(8, 4), 0.0f);
  EXPECT_TRUE(std::isfinite(m.f32(8, 5)));
  EXPECT_EQ(m.f32(8, 6), 0.0f);
}

}  // namespace
