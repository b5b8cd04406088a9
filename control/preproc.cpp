#include "control/preproc.hpp"

#include <algorithm>
#include <string>

#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "control/model.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/model.hpp"
#include "shared/parsing.hpp"
#include "shared/fortio/text.hpp"

namespace control {

namespace {

constexpr int kCols = shared::kInsDataColumns;
constexpr int kMaxLineLength = shared::kMaxInsLineLength;
constexpr int kNameLength = 10;      // length of a recorded flag name

constexpr std::string_view kCapitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@";
constexpr std::string_view kLabelChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kValueStarters = "0123456789+-.'";
constexpr std::string_view kNumberChars = "0123456789EeDd+-.";

// Membership by find, not strchr: a NUL byte of the input must belong to no class.
bool in(std::string_view set, char ch) { return set.find(ch) != std::string_view::npos; }

// The line as the 80-column text every rule looks at, a tab read as a blank.
std::string line80(std::string_view line) { return shared::tabs_as_blanks(shared::padded(line, kCols)); }

// Character of 1-based column `col`; columns outside 1 to 80 read as blanks.
char at(std::string_view l, int col) {
  if (col < 1 || col > kCols || col > static_cast<int>(l.size())) return ' ';
  return l[static_cast<std::size_t>(col - 1)];
}

// Columns first to last (1-based) of an 80-column line; empty when last < first.
std::string cols(std::string_view l, int first, int last) {
  first = std::max(first, 1);
  last = std::min(last, kCols);
  std::string r;
  for (int i = first; i <= last; ++i) r += at(l, i);
  return r;
}

// First column at or after `from` where `text` stands whole within columns 1 to 80;
// 0 when there is none.
int find_text(std::string_view l, std::string_view text, int from = 1) {
  const std::string s = line80(l);
  if (from < 1) from = 1;
  if (from > kCols) return 0;
  const auto p = s.find(text, static_cast<std::size_t>(from - 1));
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

// Whether `text` stands at column `col`, columns beyond 80 counting as blanks.
bool matches_at(std::string_view l, int col, std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k)
    if (at(l, col + static_cast<int>(k)) != text[k]) return false;
  return true;
}

bool blank_from(std::string_view l, int from) { return shared::nxtnb(l, from) == 0; }

// Last column of the word starting at `start`: the column before the next character
// of `ends` (column 80 when there is none).
int word_end(std::string_view l, int start, std::string_view ends) {
  int i = start + 1;
  while (i <= kCols && !in(ends, at(l, i))) ++i;
  return i - 1;
}

// Integer read of a value in a field of its own width (1 to 9 characters), as a
// formatted read with (Iw) takes it. A value the read refuses ends the job naming it;
// so does a sign without digits, which is no integer and must not pass as 0.
int read_integer(const std::string& value, std::string_view what, std::string_view after = {}) {
  int v = 0;
  const std::string fmt = "(I" + std::to_string(value.size()) + ")";
  const bool has_digit = value.find_first_of("0123456789") != std::string::npos;
  const auto r = !has_digit ? fortio::ReadResult{fortio::ReadStatus::error, "no digits"}
                            : fortio::read_fmt(value, fmt, v);
  if (!r) shared::jobend(std::string(what) + value + std::string(after));
  return v;
}

}  // namespace

// ---- Line classification ----

int kwcode(std::string_view line, std::string_view place) {
  struct Keyword {
    std::string_view text;  // compared with one blank after it
    int code;
  };
  static constexpr Keyword kKeywords[] = {{"END IF", 1}, {"End if", 2}, {"end if", 3},
                                          {"ENDIF", 4},  {"Endif", 5},  {"endif", 6},
                                          {"IF", 7},     {"If", 8},     {"if", 9}};
  const std::string l = line80(line);
  const int c = shared::nxtnb(l, 1);
  if (c == 0) return 0;
  int code = 0;
  for (const auto& k : kKeywords) {
    if (matches_at(l, c, k.text) && at(l, c + static_cast<int>(k.text.size())) == ' ') {
      code = k.code;
      break;
    }
  }
  if (code >= 7 && find_text(l, " THEN") == 0 && find_text(l, " then") == 0)
    shared::jobend("'then' is missing after 'If'" + (place.empty() ? std::string() : " (" + std::string(place) + ")"));
  return code;
}

int isasgn(std::string_view line) {
  const std::string l = line80(line);
  const int c = shared::nxtnb(l, 1);
  if (c == 0 || !in(kCapitals, at(l, c))) return 0;
  int i = c;
  while (i <= kCols && at(l, i) != ' ' && at(l, i) != '=') {
    if (!in(kNameChars, at(l, i))) return 0;
    ++i;
  }
  if (i > kCols) return 0;
  // H, K and L alone in column 1 start reflection-index lines, not assignments.
  if (i == 2 && in("HKL", at(l, 1))) return 0;
  const int eq = shared::nxtnb(l, i);
  if (eq == 0 || at(l, eq) != '=') return 0;
  const int v = shared::nxtnb(l, eq + 1);
  if (v == 0 || !in(kValueStarters, at(l, v))) return 0;
  return c;
}

int lintyp(std::string_view line, LineTypeState& state, std::string_view place) {
  const std::string l = line80(line);
  const int keycod = kwcode(l, place);
  if (state.IPARA != 0 || keycod != 0) return keycod;
  if (find_text(l, "#") != 0 || blank_from(l, 1)) return keycod;
  if (find_text(l, "'A-") != 0 || find_text(l, "'I-") != 0) state.ISPGRP = 1;
  if (state.ISPGRP == 0 || isasgn(l) != 0) return keycod;
  const int c = shared::nxtnb(l, 1);
  if (!in(kCapitals, at(l, c))) return keycod;
  for (int i = c + 1;; ++i) {
    if (i > kCols) shared::jobend("A too long label appeared");
    if (at(l, i) == ' ') {
      // Reflection-type words of extra condition lines are no labels.
      const std::string head = cols(l, 1, 3);
      const bool hkl_word = i == 4 && (head == "HKL" || head == "H0L" || head == "HK0" || head == "HHL");
      if (!hkl_word) state.IPARA = 1;
      return keycod;
    }
    if (!in(kLabelChars, at(l, i))) return keycod;
  }
}

// ---- Variables and conditions ----

namespace {

// An assignment sets one value: a number after it (before a ":" or a "#", and before
// any word that is no number, which begins a remark) would be lost to every reader, as
// each takes the value alone for its place, and the next value read from the next line.
// `rest` is what the line holds after the value.
void refuse_second_value(std::string_view line, std::string_view rest, std::string_view name, std::string_view place) {
  rest = rest.substr(0, rest.find_first_of(":#"));
  int given = 1;
  for (std::size_t i = 0; (i = rest.find_first_not_of(" \t", i)) != std::string_view::npos; ++given) {
    const std::size_t e = std::min(rest.find_first_of(" \t", i), rest.size());
    if (!fortio::is_number_text(rest.substr(i, e - i))) break;
    i = e;
  }
  if (given == 1) return;
  const std::string where =
      place.empty() ? "line \"" + std::string(shared::trimmed(line)) + "\"" : std::string(place);
  shared::jobend("The " + where + ", gives " + std::to_string(given) + " values where " + std::string(name) +
                 " takes 1: a NAME = value line sets one value (a record's values go on one line without a name, or "
                 "on one NAME = value line each)");
}

}  // namespace

void regist(std::string_view line, int column, FlagTable& flags, std::vector<std::string>& out,
            std::string_view place, std::string_view quoted_place) {
  const std::string l = line80(line);
  const std::string at_line = place.empty() ? std::string() : " (" + std::string(place) + ")";
  const int c = std::clamp(column, 1, kCols);
  const int name_last = word_end(l, c, " =");
  const std::string name = cols(l, c, name_last);
  if (name.size() > static_cast<std::size_t>(kNameLength))
    shared::jobend("Too long variable name: " + name + at_line + ": a variable name holds at most " +
                   std::to_string(kNameLength) + " characters, " + name + " has " + std::to_string(name.size()));

  const int eq = find_text(l, "=", name_last + 1);
  if (eq == 0) shared::jobend("'=' is missing after a variable name" + at_line + ": an assignment is NAME = value");
  const int v = shared::nxtnb(l, eq + 1);
  if (v == 0) shared::jobend("A value is missing after '='" + at_line + ": an assignment is NAME = value");

  if (at(l, v) == '\'') {
    const int close = find_text(l, "'", v + 1);
    if (close == 0) shared::jobend("A string should be enclosed by a pair of apostrophes" + at_line);
    refuse_second_value(l, cols(l, close + 1, kCols), name, quoted_place);
    out.push_back(cols(l, v, close));
    return;
  }

  // A blank, ":" or "#" ends a number (as on a record line); what follows is a free remark.
  const int e = word_end(l, v, " :#");
  const std::string value = cols(l, v, e);
  for (char ch : value)
    if (!in(kNumberChars, ch))
      shared::jobend("Invalid real or integer value, " + std::string(1, ch) + ", in: " + std::string(shared::trimmed(l)) +
                     at_line + ": a number holds digits, a sign, a point and an exponent only, and a remark after it "
                     "follows a blank, \":\" or \"#\"");
  refuse_second_value(l, cols(l, e + 1, kCols), name, quoted_place);
  if (name.back() != '@') out.push_back(value);

  if (!in("IJKLMN", name.front())) return;
  const std::string stored = shared::padded(name, kNameLength);
  if (value.find_first_of(".Ee") != std::string::npos) {
    flags.real_values.push_back({stored, value, std::string(place)});
    return;
  }
  if (flags.NFLAG() + 1 > MFLAG) shared::jobend("NFLAG exceeded MFLAG");
  for (std::size_t k = 0; k < flags.FLGNAM.size(); ++k) {
    if (flags.FLGNAM[k] != stored) continue;
    const std::string& first = flags.places[k];
    shared::jobend("The same name of an integer variable has appeared again: " + name + at_line +
                   ": an integer variable is set only once (it is a condition flag)" +
                   (first.empty() ? std::string() : "; " + name + " was set first in " + first));
  }
  if (value.size() > 9)
    shared::jobend("Integer value out of range" + at_line + ": the value of an integer variable is at most 9 "
                   "characters long, " + value + " has " + std::to_string(value.size()));
  const int number = read_integer(value, "Invalid integer value for an integer variable: ");
  flags.FLGNAM.push_back(stored);
  flags.FLGVAL.push_back(number);
  flags.places.emplace_back(place);
}

int chkval(std::string_view line, const FlagTable& flags, int column, int& last, std::string_view place) {
  const std::string at_line = place.empty() ? std::string() : " (" + std::string(place) + ")";
  const std::string l = line80(line);
  const int s = shared::nxtnb(l, column);
  const int name_last = s == 0 ? kCols : word_end(l, s, " >=<");
  const std::string name = s == 0 ? std::string() : cols(l, s, name_last);

  int f = 0;
  bool found = false;
  for (int k = 0; k < flags.NFLAG() && !found; ++k) {
    if (shared::text_equal(flags.FLGNAM[static_cast<std::size_t>(k)], name)) {
      f = flags.FLGVAL[static_cast<std::size_t>(k)];
      found = true;
    }
  }
  if (!found) {
    for (const auto& r : flags.real_values)
      if (shared::text_equal(r.name, name))
        shared::jobend(shared::integer_name_message(r.value, r.place, name, "a condition tests " + name));
    shared::jobend("Invalid flagname: " + name + at_line);
  }

  std::string op;
  int after_op = kCols + 1;
  if (const int o = shared::nxtnb(l, name_last + 1); o != 0) {
    after_op = o + 1;
    while (after_op <= kCols && in("><=", at(l, after_op))) ++after_op;
    op = cols(l, o, after_op - 1);
  }
  std::string value;
  last = kCols;
  if (const int vs = shared::nxtnb(l, after_op); vs != 0) {
    last = word_end(l, vs, " ");
    value = cols(l, vs, last);
  }
  if (value.size() != 1 && value.size() != 2) shared::jobend("Integer value out of range: " + value + at_line);
  const int n = read_integer(value, "Invalid integer value in a condition: ", at_line);

  bool holds = false;
  if (op == ">") holds = f > n;
  else if (op == "=") holds = f == n;
  else if (op == "<") holds = f < n;
  else if (op == ">=") holds = f >= n;
  else if (op == "<=") holds = f <= n;
  else if (op == "<>") holds = f != n;
  return holds ? 0 : 1;
}

int ifcond(std::string_view line, const FlagTable& flags, std::string_view place) {
  const std::string l = line80(line);
  // The keyword is the first word of an If line (two letters and a blank); searching
  // the line for "IF " would stop inside a flag name such as NDIF.
  const int keyword = shared::nxtnb(l, 1);
  int last = 0;
  int iskip = chkval(l, flags, keyword + 3, last, place);

  const int w = shared::nxtnb(l, last + 1);
  const int w_last = w == 0 ? kCols : word_end(l, w, " ");
  const std::string word = w == 0 ? std::string() : cols(l, w, w_last);
  const bool is_then = word == "THEN" || word == "then";
  const bool is_or = word == "OR" || word == "or";
  const bool is_and = word == "AND" || word == "and";
  if (!is_then && !is_or && !is_and)
    shared::jobend("'then', 'or', or 'and' is missing" +
                   (place.empty() ? std::string() : " (" + std::string(place) + ")"));
  if (is_then) return iskip;
  // or and and are short-circuited: the second comparison is not looked at when the
  // first decides, so its flag need not exist.
  if (is_or && iskip == 0) return 0;
  if (is_and && iskip == 1) return 1;
  return chkval(l, flags, w_last + 1, last, place);
}

// ---- Else conversion ----

std::string glabel(int number) {
  if (number >= 1 && number < 100) return shared::padded("*" + std::to_string(number), 3);
  shared::jobend("Too many else's have appeared");
}

namespace {

// The pairing messages of the else conversion carry the line number, in four columns;
// the field widens only for a line number that does not fit them (files may hold up
// to 100000 lines), so the number is never lost to asterisks.
// The line is named with its file and text; `unopened` is the last If line before it that
// opened no block here (0 for none), the likely cause.
[[noreturn]] void pairing_stop(const control::Model& m, std::string_view what, std::string_view expected,
                               const std::vector<std::string>& lines, int nline, int unopened) {
  const int width = std::max(4, static_cast<int>(std::to_string(nline).size()));
  const auto text = [&](int n) { return shared::trimmed(lines[static_cast<std::size_t>(n - 1)]); };
  std::string where = " (" + shared::ins_line_text(m, nline, text(nline)) + ")";
  if (unopened != 0)
    where += "; the " + shared::ins_line_quoted(m, unopened, text(unopened)) +
             ", opens no block here: \"else\", \"else if\" and \"end if\" belong only to a block opened by a line "
             "that begins with \"If \" and holds \"then\", written so";
  shared::stop_after_lines(m.listing(), fortio::format("(//11X,2A,I" + std::to_string(width) + ",A)", what, expected,
                                                       nline, where));
}

// Whether the line's first word is an If keyword in any of its spellings.
bool if_keyword(std::string_view l, int c) {
  return matches_at(l, c, "If ") || matches_at(l, c, "IF ") || matches_at(l, c, "if ");
}

// Whether the line's first word closes a block in a spelling other than "end if". The
// line pass takes each of them for the end of any block, so each closes the block open
// here too; outside a block they are left to the line pass, which closes with them the
// blocks opened in spellings this pass leaves to it ("IF ... THEN").
bool other_end_if(std::string_view l, int c) {
  for (const std::string_view k : {"END IF ", "End if ", "ENDIF ", "Endif ", "endif "})
    if (matches_at(l, c, k)) return true;
  return false;
}

}  // namespace

std::vector<std::string> elseconv(const control::Model& m, const std::vector<std::string>& lines) {
  std::vector<int> origin;
  return elseconv(m, lines, origin);
}

std::vector<std::string> elseconv(const control::Model& m, const std::vector<std::string>& lines, std::vector<int>& origin) {
  origin.clear();
  std::vector<std::string> out;
  out.reserve(lines.size() + 16);
  enum State { outside = 0, in_if = 1, in_else = 2, in_else_if = 3 };
  int state = outside;
  int nlabel = 1;
  int nline = 1;
  int unopened = 0;  // the last If line since a block opened that opened none
  int opened = 0;    // the If line of the block open here
  for (const auto& raw : lines) {
    // Lines beyond the limit would be lost silently: refuse the file instead.
    if (nline > kMaxInsLines) shared::jobend("Too many lines in *.ins: at most 100000 lines are read");
    const std::string l = line80(raw);
    const int c = shared::nxtnb(l, 1);
    if (c == 0) {
      out.emplace_back(" ");
    } else if (matches_at(l, c, "If ") && find_text(l, "then", c + 3) != 0) {
      out.push_back(l);
      if (state != outside) {
        // The block left open is named too, the likely cause.
        const auto text = [&](int n) { return shared::trimmed(lines[static_cast<std::size_t>(n - 1)]); };
        shared::stop_after_lines(
            m.listing(), fortio::format("(//11X,3A)", "Nesting of if blocks has been ", "detected: ",
                                        std::string(shared::trimmed(l)) + " (" +
                                            shared::ins_line_text(m, nline, text(nline)) + "); the " +
                                            shared::ins_line_quoted(m, opened, text(opened)) +
                                            ", opened a block that no \"end if\" (nor \"END IF\", \"End if\", \"ENDIF\", "
                                            "\"Endif\", \"endif\") has closed: blocks do not nest"));
      }
      state = in_if;
      opened = nline;
      unopened = 0;
    } else if (matches_at(l, c, "else if")) {
      const std::string label = glabel(nlabel);
      out.push_back("Go to " + label);
      out.emplace_back("end if");
      out.push_back("I" + cols(l, c + 6, kCols));
      if (state == outside) pairing_stop(m, "'else if' without a ", "corresponding 'If' or 'else if' at Line #", lines, nline,
                                         unopened);
      state = in_else_if;
    } else if (matches_at(l, c, "else ")) {
      const std::string label = glabel(nlabel);
      out.push_back("Go to " + label);
      out.emplace_back("end if");
      if (state == outside) pairing_stop(m, "'else' without a ", "corresponding 'If' or 'else if' at Line #", lines, nline,
                                         unopened);
      state = in_else;
    } else if (matches_at(l, c, "end if") || (state != outside && other_end_if(l, c))) {
      switch (state) {
        case outside:
          pairing_stop(m, "'end if' without a ", "corresponding 'If' or 'else' at Line #", lines, nline,
                       unopened);
        case in_if:
          out.push_back(l);
          break;
        case in_else:
          out.push_back(glabel(nlabel));
          ++nlabel;
          break;
        default:
          out.push_back(l);
          out.push_back(glabel(nlabel));
          ++nlabel;
          break;
      }
      state = outside;
    } else {
      if (if_keyword(l, c)) unopened = nline;
      if (other_end_if(l, c)) unopened = 0;
      out.push_back(l);
    }
    origin.resize(out.size(), nline);
    ++nline;
  }
  return out;
}

// ---- The preprocessor ----

namespace {

// Index of the line after `from` that is the label line `label` (compared as
// blank-padded texts); ends the job when there is none below.
std::size_t skip(const control::Model& m, const std::string& label, const std::vector<std::string>& copy, std::size_t from) {
  for (std::size_t j = from; j < copy.size(); ++j)
    if (shared::text_equal(line80(copy[j]), label)) return j;
  shared::stop_after_lines(m.listing(), fortio::format("(/,/,11X,'Label not found: ',A)", label));
}

void length_check(const std::vector<std::string>& lines) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& raw = lines[k];
    const std::size_t n = shared::len_trim(raw);
    if (n == 0) continue;
    // The echo keeps to one listing line: the line number and the first 80 characters.
    if (n > static_cast<std::size_t>(kMaxLineLength))
      shared::jobend("Too long line (line " + std::to_string(k + 1) + ", " + std::to_string(n) +
                     " characters; the first 80 shown): " + std::string(shared::whole_chars(raw, 80)));
    if (n > static_cast<std::size_t>(kCols) && raw[n - 1] == '{')
      shared::jobend("'{' in a comment line should be located in column 80 or less");
  }
}

// A block heading ("Phases {") and its line in the control input.
struct OpenBlock {
  int line = 0;
  std::string heading;
  // The first NAME = value line after the heading: no block holds one, so a block still
  // open at the end of the file ran into the record there.
  int ran_into = 0;
  std::string ran_into_text;
};

[[noreturn]] void refuse_open_block(const control::Model& m, const OpenBlock& b, const std::string& before) {
  shared::jobend("Missing '}': the block \"" + b.heading + "\" opened at " + shared::ins_line(m, b.line) +
                 " is not closed " + before + "; a block ends with a line beginning with \"}\"");
}

// Columns 81 to 150 hold remarks. A value or a "/" there would have been read had the
// line been longer: cut off, it would change the record without a word (a cycle list
// that loses its "/" runs on into the next one). Whether it would have been read
// depends on the record: returned as the text beyond column 80 (empty when there is
// nothing a record could read), the record's reader judges it (shared::check_beyond,
// shared/insread.hpp), as only the reader knows where its record is complete (a
// parameter line's values and codes may run over several lines). Decided here, where
// the line's own form tells: a word running across column 80 is cut whatever it is, and
// stops the job; after the end of a record within the 80 columns (a remark begun by
// "#", "!" or ":", a "/" standing as a word of its own, a word after the value of a
// NAME = value line) anything may stand there; on a NAME = value line a value right
// after the value stops the job, as it would within the 80 columns.
struct Beyond {
  std::string value;  // InsOrigin::beyond
  std::string words;  // InsOrigin::words_beyond
};
Beyond beyond_column_80(const control::Model& m, const std::string& raw, int line, bool assignment) {
  const std::size_t n = shared::len_trim(raw);
  const auto cut = static_cast<std::size_t>(kCols);
  if (n <= cut) return {};
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  // The words of columns from..to (0-based, to excluded), handed to `f` until it says stop.
  const auto words = [&](std::size_t from, std::size_t to, auto&& f) {
    for (std::size_t k = from; k < to;) {
      while (k < to && blank(raw[k])) ++k;
      if (k == to) return;
      const std::size_t start = k;
      while (k < to && !blank(raw[k])) ++k;
      if (!f(std::string_view(raw.data() + start, k - start))) return;
    }
  };
  bool ended = false;  // the record ends within the 80 columns
  const std::size_t eq = assignment ? raw.find('=') : std::string::npos;
  int after_value = 0;
  words(eq == std::string::npos ? 0 : eq + 1, cut, [&](std::string_view w) {
    if (w[0] == '#' || w[0] == '!' || w[0] == ':' || w[0] == '/' || (assignment && after_value++ == 1)) ended = true;
    return !ended;
  });
  if (ended) return {};
  // Nothing but blanks past column 80 (tabs and a carriage return count as blanks here,
  // not in len_trim) is no text.
  std::size_t from = raw.find_first_not_of(" \t\r", cut);
  if (from == std::string::npos || from >= n) return {};
  // Columns count bytes: a letter outside ASCII that column 80 cuts is quoted whole.
  while (from > 0 && (static_cast<unsigned char>(raw[from]) & 0xC0) == 0x80) --from;
  const std::string tail = raw.substr(from, n - from);
  // A word running across column 80 is cut whatever it is.
  // On a NAME = value line only a word right after the value would be read with it.
  bool value = false;
  words(cut, n, [&](std::string_view w) {
    if (w[0] == '#' || w[0] == '!') return false;
    value = value || w.find('/') != std::string_view::npos || w[0] == '\'' || fortio::is_number_text(w);
    return !value && !assignment;
  });
  const bool cut_word = !blank(raw[cut - 1]) && !blank(raw[cut]);
  if (cut_word || (value && assignment)) shared::refuse_beyond(m, line, tail);
  const bool remark = tail.front() == '#' || tail.front() == '!';
  return {value ? tail : std::string(), remark ? std::string() : tail};
}
}  // namespace

std::vector<std::string> preprocess(const control::Model& m, const std::vector<std::string>& lines) {
  std::vector<shared::InsOrigin> origins;
  return preprocess(m, lines, origins);
}

std::vector<std::string> preprocess(const control::Model& m, const std::vector<std::string>& lines, std::vector<shared::InsOrigin>& origins) {
  length_check(lines);
  std::vector<int> origin;
  const std::vector<std::string> copy = elseconv(m, lines, origin);

  std::vector<std::string> out;
  origins.clear();
  // The records added since the last call came from copy line k; `named` is the
  // record that holds an assignment's value, if one was added.
  auto note = [&](std::size_t k, std::size_t named, const std::string& name) {
    const int line = origin[k];
    const std::string text(shared::trimmed(lines[static_cast<std::size_t>(line - 1)]));
    for (std::size_t r = origins.size(); r < out.size(); ++r)
      origins.push_back({line, text, r == named ? name : std::string()});
  };
  // "line N of the control input NAME: TEXT" for copy line k.
  auto place = [&](std::size_t k) {
    const int line = origin[k];
    return shared::ins_line_text(m, line, shared::trimmed(lines[static_cast<std::size_t>(line - 1)]));
  };
  // "line N of the control input NAME, "TEXT"" for copy line k.
  auto quoted_place = [&](std::size_t k) {
    const int line = origin[k];
    return shared::ins_line_quoted(m, line, shared::trimmed(lines[static_cast<std::size_t>(line - 1)]));
  };
  // The name of the assignment starting at column a of l, as regist reads it.
  auto assigned = [](const std::string& l, int a) { return cols(l, a, word_end(l, a, " =")); };
  LineTypeState types;
  FlagTable flags;
  int iskip = 0;
  bool inif = false;
  OpenBlock open_block;  // the last block heading not yet followed by a "}"

  std::size_t from = 0;
  std::size_t named = std::string::npos;
  std::string name;
  auto regist_named = [&](const std::string& l, int a) {
    named = out.size();
    name = assigned(l, a);
    regist(l, a, flags, out, place(from), quoted_place(from));
    if (out.size() == named) named = std::string::npos;
  };
  for (std::size_t k = 0; k < copy.size(); ++k) {
    if (k > 0) note(from, named, name);
    from = k;
    named = std::string::npos;
    const std::string l = line80(copy[k]);
    const int keycod = lintyp(l, types, place(k));
    const int ihash = find_text(l, "#");
    const int ilbr = find_text(l, "{");
    const int irbr = find_text(l, "}");

    if (iskip == 1 && keycod == 0) continue;

    if (const int go = find_text(l, "Go to *"); go != 0) {
      k = skip(m, cols(l, go + 6, kCols), copy, k + 1);
      // A jump leaves its If block, whatever its condition was.
      inif = false;
      iskip = 0;
      continue;
    }

    if (at(l, 1) == '*' && at(l, 2) != ' ') continue;  // a label line

    if (at(l, 1) == '#' || blank_from(l, 1)) continue;
    if (ihash != 0 && shared::nxtnb(l, 1) >= ihash) continue;

    if (ilbr != 0 && blank_from(l, ilbr + 1)) {  // a block heading
      // A block left open would have its readers take the next block's lines for its
      // own and stop there on a value of the wrong kind: name the open block instead.
      if (open_block.line != 0)
        refuse_open_block(m, open_block, "before the block \"" + std::string(shared::trimmed(l)) + "\" at line " +
                                             std::to_string(origin[k]));
      open_block = {origin[k], std::string(shared::trimmed(l)), 0, {}};
      continue;
    }
    // A remark after the "{" makes the line no block heading, and the text before the "#"
    // would be read as the block's first line: name the rule instead.
    if (ilbr != 0 && irbr == 0 && ihash > ilbr && shared::nxtnb(l, ilbr + 1) == ihash && isasgn(l) == 0)
      shared::jobend("The " + quoted_place(k) + ", holds a remark after its \"{\": a block heading is a line whose \"{\" is followed by "
                     "nothing but blanks, and the text before a \"#\" remark is read as a line of the block; put "
                     "the remark on a line of its own");
    if (irbr != 0 && (shared::nxtnb(l, 1) == irbr || types.IPARA != 1)) open_block = {};

    if (irbr != 0) {
      if (shared::nxtnb(l, 1) == irbr) {
        if (types.IPARA == 1) {
          types.IPARA = 2;
          out.emplace_back("ENDPARA");
        } else {
          out.emplace_back("}");
        }
        continue;
      }
      if (types.IPARA != 1) {
        if (const int a = isasgn(l); a == 0) out.push_back(cols(l, 1, irbr - 1));
        else regist_named(l, a);
        out.emplace_back("}");
        continue;
      }
      // Inside the parameter block a "}" after text would hide the block's end.
      if (keycod == 0 || !blank_from(l, irbr + 1))
        shared::jobend("\"}\" should be placed at the top of a separate line");
    }

    if (ihash != 0 && irbr == 0 && isasgn(l) == 0) {
      out.push_back(cols(l, 1, ihash - 1));
      continue;
    }

    if (keycod != 0) {
      const bool if_line = keycod >= 7;
      if (inif) {
        if (if_line) shared::jobend("'If ..... then' nested");
        iskip = 0;
        inif = false;
      } else {
        if (!if_line) shared::jobend("'end if' without 'If ..... then'");
        inif = true;
        iskip = ifcond(l, flags, place(k));
      }
      continue;
    }

    const int a = isasgn(l);
    if (a != 0 && open_block.line != 0 && open_block.ran_into == 0)
      open_block = {open_block.line, open_block.heading, origin[k], std::string(shared::trimmed(l))};
    if (a != 0 && find_text(l, "!") != 0) continue;
    // The title (the first record) is a text of up to 80 characters, no values.
    Beyond beyond;
    if (!out.empty() || a != 0)
      beyond = beyond_column_80(m, lines[static_cast<std::size_t>(origin[k] - 1)], origin[k], a != 0);
    if (a == 0) out.emplace_back(shared::trimmed(l));
    else regist_named(l, a);
    if (!beyond.words.empty()) {
      note(from, named, name);
      origins.back().beyond = std::move(beyond.value);
      origins.back().words_beyond = std::move(beyond.words);
    }
  }
  if (!copy.empty()) note(from, named, name);
  if (open_block.line != 0)
    refuse_open_block(m, open_block,
                      "before the end of the file" +
                          (open_block.ran_into == 0 ? std::string()
                                                    : ", and runs into \"" + open_block.ran_into_text + "\" at line " +
                                                          std::to_string(open_block.ran_into)));
  return out;
}

}  // namespace control
