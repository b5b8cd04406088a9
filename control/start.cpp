#include "control/start.hpp"

#include <fstream>
#include <iomanip>
#include <sstream>

#include "shared/fortio/format.hpp"
#include "shared/jobend.hpp"
#include "shared/listing.hpp"
#include "shared/platform.hpp"

namespace control {

void initial() {
  auto& s = shared::job_start();
  s.tstart = shared::cpu_seconds();
  s.insnam = shared::command_argument(1);
  if (s.insnam.empty()) shared::jobend("No control input file was given: VORNIK name.ins [name.int ...]");
  std::ifstream in(s.insnam, std::ios::binary);
  if (!in) shared::jobend("Cannot open the control input file: " + s.insnam);
  std::string first;
  if (!std::getline(in, first))
    shared::jobend("An error occurred during reading *.ins. The end-of-line code may be incorrect");

  const auto now = shared::local_time();
  auto two = [](int v) {
    std::ostringstream o;
    o << std::setw(2) << std::setfill('0') << v;
    return o.str();
  };
  std::ostringstream year;
  year << std::setw(4) << std::setfill('0') << now.year;
  fortio::write(shared::listing(), "(//1H ,85X,11A)", two(now.hour), ":", two(now.minute), ":",
                two(now.second), ", ", year.str(), ".", two(now.month), ".", two(now.day));
}

namespace {
constexpr const char* kBlockLetters[12] = {
    "VV        VV      OOOOOO      RRRRRRRRR      NN        NN   IIIIII   KK       KK",
    "VV        VV    OO      OO    RR      RR     NNN       NN     II     KK      KK",
    " VV      VV    OO        OO   RR       RR    NNNN      NN     II     KK     KK",
    " VV      VV    OO        OO   RR       RR    NN NN     NN     II     KK    KK",
    " VV      VV    OO        OO   RR      RR     NN  NN    NN     II     KK   KK",
    "  VV    VV     OO        OO   RRRRRRRRR      NN   NN   NN     II     KKKKKK",
    "  VV    VV     OO        OO   RR   RR        NN    NN  NN     II     KK  KK",
    "   VV  VV      OO        OO   RR    RR       NN     NN NN     II     KK   KK",
    "   VV  VV      OO        OO   RR     RR      NN      NNNN     II     KK    KK",
    "    VVVV       OO        OO   RR      RR     NN       NNN     II     KK     KK",
    "    VVVV        OO      OO    RR       RR    NN        NN     II     KK      KK",
    "     VV           OOOOOO      RR        RR   NN        NN   IIIIII   KK       KK",
};
}  // namespace

void banner() {
  auto& out = shared::listing();
  fortio::Items first;
  first.add("Welcome to");
  for (int i = 0; i < 6; ++i) first.add(kBlockLetters[i]);
  out << fortio::format_items("(54X,A///(20X,A))", first);
  fortio::Items second;
  for (int i = 6; i < 12; ++i) second.add(kBlockLetters[i]);
  out << fortio::format_items("(20X,A)", second);
  fortio::write(out, "(//17X,A///)",
                "Whole-pattern fitting of X-ray and neutron diffraction data: Rietveld, Le Bail and profile refinement");
}

}  // namespace control
