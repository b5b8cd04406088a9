#include "cifconv/cif.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "shared/fortio/format.hpp"

namespace cifconv {

namespace {

std::string g_fixed_date_time;

// The time and tag of the block identifiers, taken once per run so that every block
// names the others alike.
struct BlockStamp {
  std::string date_time;  // YYYY-MM-DDThh:mm:ss
  std::string tag;        // eight hexadecimal digits
};
std::optional<BlockStamp> g_stamp;

const BlockStamp& block_stamp() {
  if (g_stamp) return *g_stamp;
  BlockStamp st;
  if (!g_fixed_date_time.empty()) {
    st.date_time = g_fixed_date_time.substr(0, 10) + "T" + g_fixed_date_time.substr(11, 5) + ":00";
    st.tag = "00000000";
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    st.date_time = fortio::format("(I4.4,'-',I2.2,'-',I2.2,'T',I2.2,':',I2.2,':',I2.2)", t.tm_year + 1900,
                                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)
                       .substr(0, 19);
    std::random_device source;
    const std::uint32_t tag = source() ^ (static_cast<std::uint32_t>(::getpid()) * 2654435761u);
    for (int shift = 28; shift >= 0; shift -= 4) st.tag += "0123456789abcdef"[(tag >> shift) & 0xFu];
  }
  g_stamp = st;
  return *g_stamp;
}

using namespace cifout;

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

bool equals_ci(std::string_view s, std::string_view word) { return s.size() == word.size() && starts_with_ci(s, word); }

}  // namespace

namespace cifout {

void put(fortio::RecordFile& cif, std::string line) { cif.write_record(std::move(line)); }
void blank(fortio::RecordFile& cif) { cif.write_record(" "); }
void block_head(fortio::RecordFile& cif) {
  blank(cif);
  put(cif, kSeparator);
  blank(cif);
}
void named(fortio::RecordFile& cif, std::string_view name, int pad, std::string_view value) {
  cif.write_record(std::string(name) + std::string(static_cast<std::size_t>(pad), ' ') + std::string(value));
}
void empty_field(fortio::RecordFile& cif, std::string_view name) {
  put(cif, std::string(name));
  put(cif, ";");
  put(cif, ";");
}
std::string block_id(std::string_view name) {
  const BlockStamp& st = block_stamp();
  return st.date_time + "|" + std::string(name) + "." + st.tag + "|..creator_name..|..instr_name..";
}
std::string phase_block_name(int phase) { return std::string(phase < 10 ? "PHASE_0" : "PHASE_") + std::to_string(phase); }
void block_error(std::string_view section) { endprog("ERROR IN <" + std::string(section) + "> BLOCK"); }
void enter(fortio::RecordFile& tmp, int mode, std::string_view key, std::string_view section) {
  int found = 0;
  findstring(mode, tmp, key, static_cast<int>(key.size()), found);
  if (found != 1) block_error(section);
  skipline(tmp, 1);
}
std::string next_record(fortio::RecordFile& tmp, std::string_view section) {
  std::string rec;
  if (!tmp.next_record(rec)) block_error(section);
  return rec;
}

}  // namespace cifout

namespace {

// The CIF codes of U+00C0 to U+017F, 16 code points a row, two characters each: the
// accent (or the mark of a letter of its own) and the letter, blanks where the CIF has
// no code. The accent of a letter is that of its canonical decomposition (U+00E9 is
// e and U+0301, the acute: \'e).
constexpr std::array<std::string_view, 12> kLatinCodes = {
    "`A'A^A~A\"A%A  ,C`E'E^E\"E`I'I^I\"I",  // U+00C0
    "  ~N`O'O^O~O\"O  /O`U'U^U\"U'Y  &s",    // U+00D0
    "`a'a^a~a\"a%a  ,c`e'e^e\"e`i'i^i\"i",  // U+00E0
    "  ~n`o'o^o~o\"o  /o`u'u^u\"u'y  \"y",   // U+00F0
    "=A=a(A(a;A;a'C'c^C^c.C.c<C<c<D<d",     // U+0100
    "/D/d=E=e(E(e.E.e;E;e<E<e^G^g(G(g",     // U+0110
    ".G.g,G,g^H^h    ~I~i=I=i(I(i;I;i",     // U+0120
    ".I?i    ^J^j,K,k  'L'l,L,l<L<l  ",     // U+0130
    "  /L/l'N'n,N,n<N<n      =O=o(O(o",     // U+0140
    ">O>o    'R'r,R,r<R<r'S's^S^s,S,s",     // U+0150
    "<S<s,T,t<T<t    ~U~u=U=u(U(u    ",     // U+0160
    ">U>u;U;u^W^w^Y^y\"Y'Z'z.Z.z<Z<z  ",    // U+0170
};
// The Greek capitals U+0391 to U+03A9 (U+03A2 is unassigned) by their CIF letters;
// the small letters U+03B1 to U+03C9 take the same letters in lower case (U+03C2, the
// final sigma, is s).
constexpr std::string_view kGreekCodes = "ABGDEZHQIKLMNXOPR STUFCYW";

// The CIF code of a code point, "" where the CIF has none.
std::string cif_code(char32_t cp) {
  if (cp >= 0xC0 && cp < 0x180) {
    const std::string_view row = kLatinCodes[(cp - 0xC0) / 16];
    const std::size_t at = 2 * ((cp - 0xC0) % 16);
    return row[at] == ' ' ? std::string() : "\\" + std::string(row.substr(at, 2));
  }
  if (cp == 0xB5) return "\\m";  // the micro sign, a Greek mu
  if (cp >= 0x391 && cp <= 0x3A9 && kGreekCodes[cp - 0x391] != ' ') return "\\" + std::string(1, kGreekCodes[cp - 0x391]);
  if (cp >= 0x3B1 && cp <= 0x3C9) {
    const char letter = cp == 0x3C2 ? 'S' : kGreekCodes[cp - 0x3B1];
    return "\\" + std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
  }
  return {};
}

// v in hexadecimal digits, at least `digits` of them.
std::string hex_digits(std::uint32_t v, std::size_t digits) {
  std::string out;
  for (; v != 0 || out.size() < digits; v >>= 4) out.insert(out.begin(), "0123456789ABCDEF"[v & 15]);
  return out;
}

// The code point of the UTF-8 sequence at text[at] and its length in bytes; length 0
// where no well-formed sequence starts there (a stray continuation byte, a lead byte
// without its continuations, an overlong form, a surrogate, a code past U+10FFFF).
std::pair<char32_t, std::size_t> utf8_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t n = 0;
  char32_t cp = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  if (at + n > text.size()) return {0, 0};
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char c = byte(at + k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {0, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

}  // namespace

namespace {

// cif_ascii; `spell` writes a character without a CIF code as its code point ("U+20AC"),
// a byte that is not UTF-8 text as "0xE9", in place of "?".
std::string ascii_form(std::string_view text, std::vector<AsciiReplacement>& replaced, bool spell) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto u = static_cast<unsigned char>(text[at]);
    if (u == '\t' || (u >= 0x20 && u <= 0x7E)) {
      out += text[at++];
      continue;
    }
    AsciiReplacement r;
    std::string spelled;
    if (u < 0x80) {  // a control character
      r.what = spelled = "U+" + hex_digits(u, 4);
      ++at;
    } else if (const auto [cp, n] = utf8_at(text, at); n > 0) {
      r.what = spelled = "U+" + hex_digits(cp, 4);
      r.written = cif_code(cp);
      at += n;
    } else {
      spelled = "0x" + hex_digits(u, 2);
      r.what = "THE BYTE " + spelled;
      ++at;
    }
    if (r.written.empty()) r.written = spell ? spelled : "?";
    out += r.written;
    replaced.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::string cif_ascii(std::string_view text, std::vector<AsciiReplacement>& replaced) {
  return ascii_form(text, replaced, false);
}

std::string cif_ascii_spelled(std::string_view text) {
  std::vector<AsciiReplacement> replaced;
  return ascii_form(text, replaced, true);
}

[[noreturn]] void endprog(std::string_view message) {
  terminal() << fortio::format("(5X,A)", message);
  report_stop(message);
  throw ProgramStop{1};
}

[[noreturn]] void endprog_database(std::string_view message) {
  try {
    endprog(message);
  } catch (ProgramStop& stop) {
    stop.listing_fault = false;
    throw;
  }
}

std::string cif_value(std::string_view value, bool always_quote) {
  const bool multiline = value.find_first_of("\r\n") != std::string_view::npos;
  if (!multiline) {
    const bool has_blank = value.find_first_of(" \t") != std::string_view::npos;
    const bool special_start = !value.empty() && std::string_view("_#$'\";[]").find(value[0]) != std::string_view::npos;
    const bool reserved = starts_with_ci(value, "data_") || starts_with_ci(value, "save_") || equals_ci(value, "loop_") ||
                          equals_ci(value, "global_") || equals_ci(value, "stop_");
    if (!always_quote && !value.empty() && !has_blank && !special_start && !reserved) return std::string(value);
    // A quote ends a quoted value only when a blank follows it.
    auto closes = [&](char q) {
      for (std::size_t i = 0; i + 1 < value.size(); ++i)
        if (value[i] == q && (value[i + 1] == ' ' || value[i + 1] == '\t')) return true;
      return false;
    };
    if (!closes('\'')) return "'" + std::string(value) + "'";
    if (!closes('"')) return "\"" + std::string(value) + "\"";
  }
  // A text field; a line of it must not begin with ";", which would close it.
  std::string out = ";";
  std::size_t start = 0;
  bool first = true;
  while (start <= value.size()) {
    std::size_t end = value.find('\n', start);
    if (end == std::string_view::npos) end = value.size();
    std::string line(value.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == ';') line.insert(0, " ");
    out += (first ? "" : "\n") + line;
    first = false;
    start = end + 1;
  }
  return out + "\n;";
}

void set_date_time_for_tests(std::string text) {
  g_fixed_date_time = std::move(text);
  g_stamp.reset();
}

std::string get_date_time() {
  if (!g_fixed_date_time.empty()) return g_fixed_date_time;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return fortio::format("(I4.4,'-',I2.2,'-',I2.2,' ',I2.2,':',I2.2)", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                        t.tm_hour, t.tm_min)
      .substr(0, 16);
}

void write_block0(fortio::RecordFile& cif) {
  const std::string dt = get_date_time();
  put(cif, kSeparator);
  blank(cif);
  put(cif, "data_VORNIK_publ");
  blank(cif);
  put(cif, kSeparator);
  blank(cif);
  named(cif, "_audit_creation_date", 2, dt.substr(0, 10));
  named(cif, "_audit_creation_method", 2, "'Converted from *.lst using tarsino'");
}

void write_block1(fortio::RecordFile& cif) {
  block_head(cif);
  put(cif, "# SUBMISSION DETAILS");
  blank(cif);
  blank(cif);
  named(cif, "_publ_contact_author_name", 10, "?");
  empty_field(cif, "_publ_contact_author_address");
  named(cif, "_publ_contact_author_email", 9, "?");
  named(cif, "_publ_contact_author_fax", 11, "?");
  named(cif, "_publ_contact_author_phone", 9, "?");
  blank(cif);
  named(cif, "_publ_requested_journal", 12, "?");
  named(cif, "_publ_requested_category", 11, "?");
  blank(cif);
  empty_field(cif, "_publ_contact_letter");
  blank(cif);
}

void write_block2(fortio::RecordFile& cif) {
  static const char* const kNames[] = {
      "date_recd_electronic", "date_to_coeditor", "date_from_coeditor", "date_accepted", "date_printers_first",
      "date_printers_final", "date_proofs_out", "date_proofs_in", "coeditor_name", "coeditor_code",
      "coeditor_notes", "techeditor_code", "paper_category", "compatibility_tag", "techeditor_notes",
      "coden_ASTM", "name_full", "year", "volume", "issue", "page_first", "page_last", "suppl_publ_number",
      "suppl_publ_pages"};
  block_head(cif);
  put(cif, "# PROCESSING SUMMARY (IUCr Office Use Only)");
  blank(cif);
  for (const char* n : kNames) put(cif, std::string("#_journal_") + n);
  blank(cif);
}

void write_block3(fortio::RecordFile& cif) {
  static const char* const kFields[] = {"synopsis", "abstract", "comment", "exptl_prep", "exptl_refinement",
                                        "references", "figure_captions", "acknowledgements"};
  block_head(cif);
  put(cif, "# TITLE AND AUTHOR LIST");
  blank(cif);
  empty_field(cif, "_publ_section_title");
  blank(cif);
  put(cif, "# The loop structure below should contain the names and addresses of all");
  put(cif, "# authors, in the required order of publication. Repeat as necessary.");
  blank(cif);
  put(cif, "loop_");
  put(cif, "   _publ_author_name");
  put(cif, "   _publ_author_address");
  put(cif, "   ?");
  put(cif, ";");
  put(cif, ";");
  blank(cif);
  blank(cif);
  put(cif, kSeparator);
  blank(cif);
  put(cif, "# TEXT");
  blank(cif);
  for (const char* f : kFields) {
    empty_field(cif, std::string("_publ_section_") + f);
    blank(cif);
  }
}

void writecif(fortio::RecordFile& listing, fortio::RecordFile& cif, fortio::RecordFile& tmp, int& answer) {
  auto done = [](int n) {
    const std::string line = "BLOCK" + std::to_string(n) + " WRITE --------------------- OK";
    terminal() << free_record({line}) << '\n';
  };
  refuse_user_symmetry(tmp);
  write_block0(cif);
  done(0);
  write_block1(cif);
  done(1);
  write_block2(cif);
  done(2);
  write_block3(cif);
  done(3);
  write_block4(listing, cif, tmp, answer);
  done(4);
  write_block5(cif, tmp);
  done(5);
  write_block6(cif, tmp);
  done(6);
  blank(cif);
  std::string eof = "#";
  for (int i = 0; i < 15; ++i) eof += "--eof";
  put(cif, eof + "--#");
}

std::string save_cif(const fortio::RecordFile& cif, const std::string& path) {
  return fortio::replace_file(path, cif.text());
}

}  // namespace cifconv
