/*
 * Derives the output names of a run from the listing name, stops runs that cannot give a sound
 * CIF, and turns the finished CIF into ASCII. The refusals end alike: the message goes to the
 * terminal and to report_stop, then ProgramStop{1} is thrown, so a normal return means that the
 * check passed. The name checks need just a FileNames; the job checks need the listing that
 * openlst has loaded. Files are passed along as RecordFile objects, which openlst and opencif
 * replace and write_in_ascii edits once the CIF has its records.
 */
#include "cifconv/program.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"

namespace cifconv {

FileNames file_names(std::string_view listing_name) {
  FileNames names;
  names.listing = std::string(listing_name);
  // The base is cut at the last "." of the file name, not of the path: "dir.v2/x.lst"
  // gives "dir.v2/x.", and a file name without a "." is kept whole ("x" gives "x.").
  const std::size_t slash = listing_name.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = listing_name.rfind('.');
  // For "dir.v2/x" the slash is at 6, so name_start is 7; the dot at 3 lies before it and belongs
  // to the folder, so a "." is appended instead of cutting there.
  const std::string base = dot == std::string_view::npos || dot < name_start
                               ? std::string(listing_name) + "."
                               : std::string(listing_name.substr(0, dot + 1));
  names.intermediate = base + "tmp";
  names.cif = base + "cif";
  return names;
}

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  // The error-code overloads keep a file system failure from throwing; a comparison that fails
  // goes on to the path test below.
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
    const bool eq = std::filesystem::equivalent(a, b, ec);
    if (!ec && eq) return true;
  }
  // Names of files that do not exist yet: compared as absolute, normalised paths.
  const auto norm = [](const std::string& p) {
    std::error_code e;
    // weakly_canonical resolves links in the part of the path that exists and normalises the rest,
    // so "./x.cif" and "x.cif" match before the file is there.
    return std::filesystem::weakly_canonical(std::filesystem::absolute(p, e), e).lexically_normal();
  };
  return norm(a) == norm(b);
}

void refuse_own_outputs(const FileNames& names) {
  for (const std::string* out : {&names.cif, &names.intermediate}) {
    // A listing "x.tmp" passes the first round, against "x.cif", and is stopped in the second,
    // against "x.tmp".
    if (!same_file(*out, names.listing)) continue;
    stop_message("THE LISTING FILE " + names.listing + " IS ALSO THE OUTPUT FILE " + *out +
                 ": RENAME THE LISTING (FOR EXAMPLE TO name.lst)");
    throw ProgramStop{1};
  }
}

std::string cif_write_failure(const std::string& cif, const std::string& why) {
  std::string reason = why;
  // The cast is needed because toupper is undefined for negative char values. The file name is
  // left out of this, as its case can matter.
  for (char& c : reason) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "CANNOT WRITE THE CIF FILE " + cif + (reason.empty() ? "" : " (" + reason + ")");
}

void refuse_unwritable_cif(const FileNames& names) {
  const std::string why = fortio::why_not_replaceable(names.cif);
  if (why.empty()) return;
  stop_message(cif_write_failure(names.cif, why));
  throw ProgramStop{1};
}

namespace {

constexpr std::size_t kBannerWidth = 50;

// A banner line: "**", the text centred in the 46 columns between, "**".
std::string framed(std::string_view text) {
  const std::size_t inner = kBannerWidth - 4;
  // The text must fit in the 46 columns, since the unsigned subtraction would wrap. An odd
  // remainder goes to the right: 25 characters get 10 blanks before them and 11 after.
  const std::size_t left = (inner - text.size()) / 2;
  std::string line = "**" + std::string(left, ' ') + std::string(text);
  line.resize(kBannerWidth - 2, ' ');
  return line + "**";
}

}  // namespace

// Returns to its caller: the throw of ProgramStop that follows each call is what ends the run.
void stop_message(std::string_view text) {
  fortio::write(terminal(), "(5X,A)", text);
  report_stop(text);
}

void banner(std::ostream& os) {
  const std::string stars(kBannerWidth, '*');
  const std::string lines[] = {
      stars,
      "**                   tarsino                    **",
      framed("CONVERSION PROGRAM OF THE"),
      "**     RIETVELD ANALYSIS OUTPUT (*.lst) FILE    **",
      "**            TO THE CIF FORMAT FILE            **",
      framed(""),
      framed("FOR LISTINGS WRITTEN BY VORNIK"),
      framed("USAGE: tarsino name.lst"),
      framed(""),
      stars,
  };
  for (const std::string& line : lines) os << free_record({std::string_view(line)}) << '\n';
}

void openlst(fortio::RecordFile& listing, fortio::RecordFile& intermediate, const std::string& listing_name) {
  if (shared::is_blank(listing_name)) {
    stop_message("NO LISTING FILE GIVEN (USAGE: tarsino name.lst)");
    throw ProgramStop{1};
  }
  // A listing of the largest job VORNIK takes stays well inside these; a device
  // without end or a file of nothing but line ends is refused before it fills memory.
  constexpr fortio::ReadLimits kListingLimits{2000000, 10000, std::size_t{512} << 20};
  fortio::LoadedFile loaded;
  std::error_code ec;
  // A folder is not loaded; `loaded` then keeps its default state and goes through the same checks
  // as a failed load.
  if (!std::filesystem::is_directory(listing_name, ec)) loaded = fortio::RecordFile::load(listing_name, kListingLimits);
  // Comes before the test of loaded.file so that a listing over the limits is reported as such,
  // not as one that cannot be opened.
  if (const std::string fault = bound_fault("THE LISTING FILE " + listing_name, "A LISTING", loaded, kListingLimits);
      !fault.empty()) {
    stop_message(fault);
    throw ProgramStop{1};
  }
  if (!loaded.file) {
    stop_message("CANNOT OPEN THE LISTING FILE " + listing_name);
    throw ProgramStop{1};
  }
  listing = std::move(*loaded.file);
  intermediate = fortio::RecordFile();
}

void refuse_fits_without_structure(fortio::RecordFile& listing, const std::string& listing_name) {
  const int mode = listing_mode(listing);
  // Done before the mode is judged, so that a listing that passes is handed on at its first
  // record.
  listing.rewind();
  // Modes outside 4 to 6 all pass, so a return does not prove that the mode is 0 or 1.
  if (mode < 4 || mode > 6) return;
  const std::string fit = mode == 6 ? "A PROFILE FIT" : "A LE BAIL FIT";
  const std::string what = "THE LISTING " + listing_name + " IS OF " + fit + " (NMODE = " + std::to_string(mode) +
                           "): IT HOLDS NO STRUCTURE TO WRITE AS A CIF";
  const std::string which = "LISTINGS OF RIETVELD REFINEMENTS (NMODE = 0) AND OF SIMULATIONS (NMODE = 1) CONVERT";
  fortio::write(terminal(), "(5X,A)", what);
  fortio::write(terminal(), "(5X,A)", which);
  report_stop(what + "; " + which);
  throw ProgramStop{1};
}

void refuse_unended_job(const fortio::RecordFile& listing, const std::string& listing_name) {
  // Three outcomes: no value for a normal end, an empty text when the closing line is missing,
  // otherwise the job's own stop message.
  const std::optional<std::string> stop = job_stop(listing);
  if (!stop) return;
  const std::string what =
      stop->empty() ? "THE LISTING " + listing_name +
                          " HAS NO \"*** End of job ***\" LINE: ITS JOB STOPPED WITHOUT ITS CLOSING LINES, IS STILL "
                          "RUNNING, OR THE LISTING IS CUT SHORT"
                    : "THE LISTING " + listing_name + " IS OF A JOB THAT STOPPED: " + *stop;
  const std::string which = "ONLY THE LISTING OF A JOB THAT ENDED NORMALLY CONVERTS";
  fortio::write(terminal(), "(5X,A)", what);
  fortio::write(terminal(), "(5X,A)", which);
  report_stop(what + "; " + which);
  throw ProgramStop{1};
}

void write_in_ascii(fortio::RecordFile& cif, const std::string& listing_name) {
  // Works on a copy, so `cif` stays as it is until the last line.
  std::vector<std::string> lines = cif.records();
  bool changed = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::vector<AsciiReplacement> replaced;
    std::string line = cif_ascii(lines[k], replaced);
    if (replaced.empty()) continue;
    std::string what;
    bool unknown = false;
    for (const AsciiReplacement& r : replaced) {
      const bool coded = r.written != "?";
      // Stays true once set: a single "?" makes the report of the whole line a warning.
      unknown = unknown || !coded;
      // A character U+4E2D written as "?" adds "U+4E2D AS ? (THE CIF HAS NO CODE FOR IT)"; without
      // the "U+" prefix the note says that the input was not UTF-8.
      what += (what.empty() ? "" : ", ") + r.what + " AS " + r.written +
              (coded ? "" : r.what.starts_with("U+") ? " (THE CIF HAS NO CODE FOR IT)" : " (NOT UTF-8 TEXT)");
    }
    std::string shown;  // blanks run together: the line's columns do not matter here
    for (char c : line)
      if (!(c == ' ' && !shown.empty() && shown.back() == ' ')) shown += c;
    // Lines are replaced one for one, so k + 1 is also the line number in the final CIF.
    report_line(std::string(unknown ? "WARNING: " : "") + "THE LISTING " + listing_name + " GIVES " + what +
                " IN LINE " + std::to_string(k + 1) + " OF THE CIF, WHICH HOLDS ASCII CHARACTERS ONLY: " +
                shared::stripped(shown));
    // Must follow the building of `shown`, which reads `line` before it is moved away.
    lines[k] = std::move(line);
    changed = true;
  }
  if (changed) cif = fortio::RecordFile(std::move(lines));
}

void opencif(fortio::RecordFile& cif) { cif = fortio::RecordFile(); }

}  // namespace cifconv
