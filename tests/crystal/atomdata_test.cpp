/*
 * Runs crystal::asfdc on small sets of species and checks what it writes to the listing and to the
 * species tables. A test points VORNIK at a database directory for the length of a scope, fills a
 * renewed job with set_species, then runs the reader through stop_message, which gives nullopt
 * when the job did not stop and otherwise the message. Since set_species renews the job, values
 * set by hand must come after it, and each run reads the tables of the latest job.
 */
#include "tests/support/read_file.hpp"
#include "crystal/atomdata.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shared/controls.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"
#include "tests/crystal/atom_db.hpp"
#include "tests/support/test_job.hpp"
#include "xtal_support.hpp"

using test_support::tm;

namespace {

using xtal_test::ScopedVornik;
using xtal_test::stop_message;

using xtal_test::kDb;

using test_support::read_file;

// Pure species as the species reader leaves them, in a job of their own: names,
// database symbols (the name cut at "*"), amounts of atoms.
void set_species(int nbeam, int ntarg, double density, const std::vector<std::pair<std::string, double>>& names) {
  // This has to come first: the assignments below must land in the new job's tables.
  test_support::renew_job();
  auto& sp = tm().species();
  tm().controls().NBEAM = nbeam;
  tm().radiation().NTARG = ntarg;
  tm().radiation().DENSITY = density;
  sp.NPURE = static_cast<int>(names.size());
  // The species tables are used from index 1, while `names` starts at 0.
  for (std::size_t i = 1; i <= names.size(); ++i) {
    const std::string& name = names[i - 1].first;
    sp.SPNAME[i] = shared::padded(name, 5);
    // Without a "*", find gives npos and substr keeps the whole name. "Mn*" gives the name "Mn*
    // ", the symbol "Mn   " and MAGSP 1.
    sp.SPSYMB[i] = shared::padded(name.substr(0, name.find('*')), 5);
    sp.MAGSP[i] = name.find('*') != std::string::npos ? 1 : 0;
    sp.CATOM[i] = names[i - 1].second;
  }
}

TEST(Asfdc, XrayTableMatchesGolden) {
  ScopedVornik env(kDb);
  // Fe and the magnetic Fe* share one record of the file.
  set_species(1, 4, 0.0, {{"Fe", 0}, {"O2-", 0}, {"Mn*", 0}, {"Fe*", 0}});
  std::string listing;
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }, &listing), std::nullopt);
  EXPECT_EQ(listing, read_file(xtal_test::kDataDir + "/asfdc_xray.lst"));
  const auto& sp = tm().species();
  EXPECT_DOUBLE_EQ(sp.ATWT[1], 55.845);
  // Species 1 and 4 have the same symbol, so one record must fill every species that matches it,
  // not just the first.
  EXPECT_DOUBLE_EQ(sp.ATWT[4], 55.845);
  EXPECT_DOUBLE_EQ(sp.ATWT[2], 15.9994);
  EXPECT_DOUBLE_EQ(sp.ASF[2][4], 1.62091);
  EXPECT_DOUBLE_EQ(sp.BSF[3][2], 0.3432);
  EXPECT_DOUBLE_EQ(sp.CSF[3], 1.0896);
}

TEST(Asfdc, NeutronTablesMatchGolden) {
  ScopedVornik env(kDb);
  const std::vector<std::pair<std::string, double>> names = {{"Fe", 0.02}, {"O", 0.03}, {"Mn*", 0.01}};
  set_species(0, 0, 0.0, names);
  std::string listing;
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }, &listing), std::nullopt);
  EXPECT_EQ(listing, read_file(xtal_test::kDataDir + "/asfdc_neutron.lst"));
  {
    // The inner block ends this reference before set_species renews the job below; the second `sp`
    // is taken from the new job.
    const auto& sp = tm().species();
    // For neutrons CSF carries the scattering length, where the X-ray run above has a term of the
    // scattering factor.
    EXPECT_DOUBLE_EQ(sp.CSF[3], -3.75);        // scattering length, fm
    EXPECT_DOUBLE_EQ(sp.SIGMAA[1], 2.56e-28);  // barns to m**2
    EXPECT_DOUBLE_EQ(sp.ASF[1][1], 11.7695);   // read as well
    // The density given was 0, so no number densities are worked out and ATOMNO stays 0.
    EXPECT_EQ(sp.ATOMNO[1], 0.0);
    EXPECT_EQ(sp.DELTF1[1], 0.0);
  }

  set_species(0, 0, 5.2, names);
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }, &listing), std::nullopt);
  EXPECT_EQ(listing, read_file(xtal_test::kDataDir + "/asfdc_neutron_density.lst"));
  // 0.02 mol of Fe atoms in a sample of 0.02 x 55.845 + 0.03 x 15.9994 + 0.01 x 54.938 g
  // = 2.146262 g at 5.2 g/cm**3.
  const auto& sp = tm().species();
  // The volume is 2.146262 / 5.2 = 0.41274 cm**3 and the factor 1e6 turns cm**-3 into m**-3, which
  // gives about 2.918e28. The tolerance is relative, one part in 1e9.
  EXPECT_NEAR(sp.ATOMNO[1], 0.02 * 6.0221367e23 / (2.146262 / 5.2) * 1e6, 1e-9 * sp.ATOMNO[1]);
}

TEST(Asfdc, DispersionTermsByTarget) {
  ScopedVornik env(kDb);
  struct Case {
    // NTARG runs against the order of the record: 7 takes the first pair, 4 the fourth, 2 and 1
    // the last two, and 3 has no pair.
    int nbeam, ntarg;
    double f1, f2;  // expected f', f'' of Cu
  };
  // The Cu record's pairs in the order Cr, Fe, Co, Cu K-alpha, Mo, Ag.
  const Case cases[] = {
      {1, 7, -0.7921, 1.1931}, {1, 6, -1.1282, 0.8865}, {1, 5, -1.3372, 0.77},  {1, 4, -2.0227, 0.5889},
      {1, 2, 0.2617, 1.2653},  {1, 1, 0.2656, 0.8259},
      {1, 3, 9.0, 8.0},  // Cu K-beta and synchrotron radiation keep the user's values
      {2, 0, 9.0, 8.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ntarg);
    set_species(c.nbeam, c.ntarg, 0.0, {{"Cu", 0}});
    // These stand for the user's values and match no pair of the record, so a case that expects 9
    // and 8 shows that the reader left them alone. They are set after set_species, which would
    // otherwise discard them.
    tm().species().DELTF1[1] = 9.0;
    tm().species().DELTF2[1] = 8.0;
    EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }), std::nullopt);
    EXPECT_DOUBLE_EQ(tm().species().DELTF1[1], c.f1);
    EXPECT_DOUBLE_EQ(tm().species().DELTF2[1], c.f2);
    // The atomic weight is filled in even where the dispersion terms are kept.
    EXPECT_DOUBLE_EQ(tm().species().ATWT[1], 63.546);
  }
}

TEST(Asfdc, MissingSymbolsAreListed) {
  ScopedVornik env(kDb);
  // "fe" is missing although "Fe" is found: symbols are compared with their case. The reader goes
  // through all species before it stops, so both wrong symbols are listed.
  set_species(1, 4, 0.0, {{"Fe", 0}, {"Xx", 0}, {"Si", 0}, {"fe", 0}});
  std::string listing;
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }, &listing), "");
  EXPECT_EQ(listing.substr(0, listing.find("*** End")),
            "\n\n           Wrong chemical symbol(s)\n             Xx   \n             fe   \n\n\n\n       ");
  // With no species at all the job stops as well; no symbol follows the heading, so the heading
  // itself is the message.
  set_species(1, 4, 0.0, {});
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }, &listing), "Wrong chemical symbol(s)");
}

TEST(Asfdc, WholeFileIsSearched) {
  xtal_test::TempDir dir("asfdc");
  ScopedVornik env(dir.path());
  std::vector<std::string> lines;
  // The 300 filler records put 900 lines before the one wanted, so a search that gives up early
  // would miss Fe.
  for (int r = 0; r < 300; ++r)
    lines.insert(lines.end(), {"Q" + std::to_string(r), "1 1 1 1 1 1 1 1 1 1", "0 0 0 0 0 0 0 0 0 0 0 0 0 0"});
  lines.insert(lines.end(), {"Fe          55.845", "1 2 3 4 5 6 7 8 9 10", "1 2 3 4 5 6 7 8 9 10 11 12 13 14"});
  dir.write("asfdc", lines);
  set_species(1, 7, 0.0, {{"Fe", 0}});
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }), std::nullopt);
  // The ninth number of the second line goes to CSF, and NTARG 7 takes the first number of the
  // third line as f'.
  EXPECT_DOUBLE_EQ(tm().species().CSF[1], 9.0);
  EXPECT_DOUBLE_EQ(tm().species().DELTF1[1], 1.0);
}

TEST(Asfdc, FailuresNameTheirCause) {
  {
    // The block ends this setting before the next ScopedVornik is made.
    ScopedVornik env("");
    set_species(1, 4, 0.0, {{"Fe", 0}});
    EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }),
              "The environment variable VORNIK is not set; it must name the directory of the database file asfdc");
  }
  // The directory exists but holds no asfdc yet, so opening the file is what fails. The runs down
  // to the incomplete record reuse the Fe species set above.
  xtal_test::TempDir dir("asfdc_bad");
  ScopedVornik env(dir.path());
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }),
            "Cannot open the database file " + dir.path() + "/asfdc (directory from the environment variable VORNIK)");
  // The second line of a record needs ten numbers; here it has eight, and the message quotes the
  // line.
  dir.write("asfdc", {"Fe          55.845", "1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8 9 10 11 12 13 14"});
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }), "Damaged atomic-data file asfdc: record of Fe: 1 2 3 4 5 6 7 8");
  dir.write("asfdc", {"Fe          55.845", "1 2 3 4 5 6 7 8 9 10"});
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }), "Damaged atomic-data file asfdc: the record of Fe is incomplete");

  dir.write("asfdc", {"Fe          55.845", "1 2 3 4 5 6 7 8 9 10", "1 2 3 4 5 6 7 8 9 10 11 12 13 14"});
  // The density must not be 0 here, or the number densities would not be calculated at all. With
  // an amount of 0 the mass they depend on is 0, and the job stops.
  set_species(0, 0, 5.0, {{"Fe", 0.0}});
  EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }),
            "The number densities of atoms cannot be calculated: the sum of CATOM x atomic weight is 0");
}

// Every record of the project's atomic-data file is read, for X-rays and neutrons,
// 14 species at a time; the species take the weights of their symbol lines.
TEST(Asfdc, EveryRecordOfTheProjectFile) {
  const std::string data = std::string(VORNIK_SOURCE_DIR) + "/data";
  const auto file = fortio::RecordFile::load(data + "/asfdc");
  if (!file) GTEST_SKIP() << "data/asfdc is not there yet";
  ScopedVornik env(data);
  std::vector<std::pair<std::string, double>> symbols;
  std::vector<double> weights;
  // A record is three lines; the bound r + 2 keeps an incomplete one at the end from being taken.
  for (std::size_t r = 0; r + 2 < file->records().size(); r += 3) {
    // The symbol stands in columns 1 to 5 of the first line and the weight in the ten columns from
    // 10. The amount 1.0 keeps the sample's mass above 0 for the neutron runs, which have a
    // density.
    symbols.push_back({std::string(shared::trimmed(file->records()[r].substr(0, 5))), 1.0});
    weights.push_back(std::stod(file->records()[r].substr(9, 10)));
  }
  // Without this a nearly empty file would pass, as the loops below would have little to check.
  ASSERT_GT(symbols.size(), 200u);
  for (int nbeam : {0, 1}) {
    for (std::size_t first = 0; first < symbols.size(); first += shared::kMaxPure) {
      // The last batch holds what is left: 30 symbols would go as 14, 14 and 2.
      const std::size_t n = std::min<std::size_t>(shared::kMaxPure, symbols.size() - first);
      const std::vector<std::pair<std::string, double>> batch(symbols.begin() + static_cast<long>(first),
                                                              symbols.begin() + static_cast<long>(first + n));
      SCOPED_TRACE(batch.front().first);
      set_species(nbeam, 4, 1.0, batch);
      EXPECT_EQ(stop_message([] { crystal::asfdc(tm()); }), std::nullopt);
      // Species i of the batch is symbol first + i - 1 of the file: with `first` 14, species 1
      // takes weights[14].
      for (std::size_t i = 1; i <= n; ++i) EXPECT_DOUBLE_EQ(tm().species().ATWT[i], weights[first + i - 1]);
    }
  }
}

}  // namespace
