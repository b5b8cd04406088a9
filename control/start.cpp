#include "control/start.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <system_error>
#include <vector>

#include "crystal/database.hpp"
#include "control/model.hpp"
#include "shared/files.hpp"

#include "shared/fortio/format.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/platform.hpp"

namespace control {

std::vector<shared::ReadFile> database_files() {
  std::vector<shared::ReadFile> databases;
  for (const auto name : crystal::kDatabaseFiles) {
    const std::string path = crystal::database_path(name);
    if (!path.empty()) databases.push_back({path, "the database file " + std::string(name)});
  }
  return databases;
}

void initial(control::Model& m) {
  auto& s = m.job_start();
  s.tstart = shared::cpu_seconds();
  s.insnam = m.command_argument(1);
  if (s.insnam.empty()) shared::jobend("No control input file was given: VORNIK name.ins [name.int ...]");
  // "-" is no name for the standard input here: the control input is read more than
  // once and may be rewritten in place.
  shared::refuse_placeholder(m, 1);
  std::error_code ec;
  if (std::filesystem::is_directory(s.insnam, ec))
    shared::jobend("The control input " + s.insnam + " is a folder, not a file: VORNIK name.ins [name.int ...]");
  // A pipe or a device cannot be read a second time, nor rewritten in place after a
  // refinement: the control input must be a plain file.
  if (const auto st = std::filesystem::status(s.insnam, ec);
      !ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
    shared::jobend("The control input " + s.insnam +
                   " is not a plain file (a pipe or a device): it is read more than once and may be rewritten "
                   "after a refinement, so give it as a file: VORNIK name.ins [name.int ...]");
  std::ifstream in(s.insnam, std::ios::binary);
  if (!in) shared::jobend("Cannot open the control input file: " + s.insnam);
  // A file with NUL bytes near its start is not text (a binary file given by mistake):
  // say so rather than echo its bytes in later messages.
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (const auto nul = head.find('\0'); nul != std::string::npos)
    shared::jobend("The control input " + s.insnam + " is not a text file (a NUL byte in line " +
                   std::to_string(1 + std::count(head.begin(), head.begin() + static_cast<long>(nul), '\n')) + ")");
  in.clear();
  in.seekg(0);
  std::string first;
  if (!std::getline(in, first))
    shared::jobend("An error occurred during reading *.ins. The end-of-line code may be incorrect");
  // The outputs the job writes are checked once its controls say which they are
  // (check_outputs), before its work starts.

  const auto now = shared::local_time();
  auto two = [](int v) {
    std::ostringstream o;
    o << std::setw(2) << std::setfill('0') << v;
    return o.str();
  };
  std::ostringstream year;
  year << std::setw(4) << std::setfill('0') << now.year;
  fortio::write(m.listing(), "(//1H ,85X,11A)", two(now.hour), ":", two(now.minute), ":",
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

void banner(const control::Model& m) {
  auto& out = m.listing();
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
