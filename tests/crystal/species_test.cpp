#include "crystal/species.hpp"

#include <gtest/gtest.h>

#include "shared/controls.hpp"
#include "shared/species.hpp"
#include "tests/support/test_job.hpp"
#include "xtal_support.hpp"

using test_support::tm;

namespace {

using xtal_test::set_ins;
using xtal_test::stop_message;

TEST(Chkmix, TellsVirtualAtomLinesFromPhaseLines) {
  const std::pair<const char*, int> cases[] = {
      {"'Forsterite' 'I-62' 0 0 1 0 1 0 0 0 1 0 0", 0},
      {"  'Fo'   'A-15-3' 0", 0},
      {"'Forsterite' I-62 0 0 1", 0},  // specification without apostrophes
      {"'Mix1' 'Fe' 0.6 'Co' 0.4 /", 1},
      {"'Mix1' 'i-62' 1.0 /", 1},  // only an upper-case volume letter opens a phase
      {"}", 0},                     // the phases end at once
  };
  for (const auto& [line, flag] : cases) {
    SCOPED_TRACE(line);
    set_ins({line, "second"});
    EXPECT_EQ(crystal::chkmix(tm()), flag);
    std::string again;
    ASSERT_TRUE(tm().ins().next_record(again));  // the line is put back
    EXPECT_EQ(again, line);
  }
  for (const char* line : {"Mix1 Fe 0.6 /", "'Mix1 Fe 0.6 /"}) {
    set_ins({line});
    EXPECT_EQ(stop_message([] { crystal::chkmix(tm()); }),
              "Bad imaginary species line or phase line: " + std::string(line) +
                  " (a phase line gives its name and space group in apostrophes: 'Periclase' 'A-225' ...)");
  }
  set_ins({});
  EXPECT_EQ(stop_message([] { crystal::chkmix(tm()); }), "Bad imaginary species line or phase line");
}

// Pure species in a job of their own: 1 Fe (weight 10), 2 Co (weight 20), 3 Mn*
// (magnetic, weight 30).
void three_pure_species(int nbeam) {
  test_support::renew_job();
  auto& sp = tm().species();
  tm().controls().NBEAM = nbeam;
  sp.NPURE = 3;
  const char* names[] = {"", "Fe   ", "Co   ", "Mn*  "};
  for (std::size_t i = 1; i <= 3; ++i) {
    sp.SPNAME[i] = names[i];
    sp.ATWT[i] = 10.0 * static_cast<double>(i);
    sp.DELTF2[i] = 1.0 * static_cast<double>(i);
  }
  sp.MAGSP[3] = 1;
}

TEST(Rdfrct, SumsOverComponents) {
  three_pure_species(1);
  auto& sp = tm().species();
  crystal::rdfrct(tm(), "  'Mix1' 'Fe' 0.5 'Co' 0.5 /", 4, 1);
  EXPECT_EQ(sp.SPNAME[4], "Mix1 ");
  EXPECT_EQ(sp.NVCOMP[1], 2);
  EXPECT_EQ(sp.IVCOMP[1][1], 1);
  EXPECT_EQ(sp.IVCOMP[1][2], 2);
  EXPECT_DOUBLE_EQ(sp.ATWT[4], 15.0);
  EXPECT_DOUBLE_EQ(sp.DELTF2[4], 1.5);

  // Fractions are kept as given; in an X-ray job a magnetic component does not make
  // the virtual atom magnetic.
  crystal::rdfrct(tm(), "'Mix2' 'Co' 0.7, 'Mn*' 0.2 /", 5, 2);
  EXPECT_DOUBLE_EQ(sp.VFRAC[2][1], 0.7);
  EXPECT_DOUBLE_EQ(sp.VFRAC[2][2], 0.2);
  EXPECT_DOUBLE_EQ(sp.ATWT[5], 0.7 * 20 + 0.2 * 30);
  EXPECT_EQ(sp.MAGSP[5], 0);
}

TEST(Rdfrct, NeutronJobMagneticComponent) {
  three_pure_species(0);
  auto& sp = tm().species();
  crystal::rdfrct(tm(), "'FeMn' 'Fe' 0.5 'Mn*' 0.5 /", 4, 1);
  EXPECT_EQ(sp.MAGSP[4], 1);
  EXPECT_DOUBLE_EQ(sp.ATWT[4], 20.0);
  EXPECT_DOUBLE_EQ(sp.DELTF2[4], 0.0);
}

TEST(Rdfrct, BadLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"Mix1 'Fe' 1.0 /", "The name of virtual atom should be enclosed by apostrophes"},
      {"'Mix1' 'Fe' 1.0", "The last character in a virtual species line should be '/'"},
      {"'Mix1' 'Fe' 0.5 , , 0.3, 'Co' 0.2 /", "A bad chemical species name was input:      "},
      {"'Mix1' 'Ni' 1.0 /", "A bad chemical species name was input: Ni   "},
      {"'Mix1' 'Fe' 0.2 'Co' 0.2 'Mn*' 0.2 'Fe' 0.2 'Co' 0.2 'Mn*' 0.1 /",
       "More than five constituents in the virtual-atom line: 'Mix1' 'Fe' 0.2 'Co' 0.2 'Mn*' 0.2 'Fe' 0.2 'Co' 0.2 'Mn*' 0.1 /"},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    three_pure_species(1);
    EXPECT_EQ(stop_message([line = line] { crystal::rdfrct(tm(), line, 4, 1); }), message);
  }
  // Another virtual atom is no component: only pure species are searched.
  three_pure_species(1);
  crystal::rdfrct(tm(), "'Mix1' 'Fe' 1.0 /", 4, 1);
  EXPECT_EQ(stop_message([] { crystal::rdfrct(tm(), "'Mix2' 'Mix1' 1.0 /", 5, 2); }),
            "A bad chemical species name was input: Mix1 ");
  EXPECT_EQ(stop_message([] { crystal::rdfrct(tm(), "'Mix11' 'Fe' 1.0 /", 15, 11); }),
            "Too many virtual atoms: at most 10 are allowed");
}

}  // namespace
