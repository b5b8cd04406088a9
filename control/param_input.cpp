// The labelled parameter lines: the individual-peak count that places the phase
// blocks, the reader of the parameter block and the bookkeeping after it.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <string>
#include <string_view>

#include "shared/ins.hpp"
#include "control/model.hpp"
#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "control/params.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/radiation.hpp"
#include "shared/fortio/text.hpp"

namespace control {

namespace {

constexpr std::size_t kLineLength = 80;
constexpr std::size_t kMaxText = 320;   // joined text of one label
constexpr int kMaxLinesPerLabel = 4;    // the label line and three continuation lines
constexpr int kMaxItems = 26;           // values and code string of one label
constexpr std::size_t kMaxValueLength = 20;
constexpr std::size_t kMaxMessage = 120;

const char* const kMissingEnd = "Missing '}' to indicate the end of parameters";

// First word of a line from its first non-blank character.
std::string_view first_word(std::string_view line) {
  const int column = shared::first_nonblank_column(line);
  if (column == 0) return {};
  const auto j = static_cast<std::size_t>(column - 1);
  const auto e = line.find(' ', j);
  return line.substr(j, e == std::string_view::npos ? std::string_view::npos : e - j);
}

bool begins_label(std::string_view line) {
  const char c = shared::first_nonblank_char(line);
  return c >= 'A' && c <= 'Z';
}

// "The numbers of parameters and ID's in label #NN do not coincide": the field keeps
// its two columns and widens only for a label number that does not fit them.
// The line after it names the label and its text, which the number alone does not.
[[noreturn]] void not_coincide(const control::Model& m, int label, std::string_view tail, std::string_view name, std::string_view text,
                               int values, int codes, std::string_view where) {
  const int width = label >= 100 ? static_cast<int>(std::to_string(label).size()) : 2;
  const std::string fmt = "(//11X,A,I" + std::to_string(width) + ",A)";
  fortio::write(m.listing(), fmt, "The numbers of parameters and ID's in label #", label, tail);
  shared::jobend("The label " + std::string(shared::trimmed(name)) + " has " + std::to_string(values) +
                 " values and " + std::to_string(codes) + " refinement codes: " +
                 std::string(shared::whole_chars(shared::trimmed(text), 160)) + std::string(where));
}

std::string cut(std::string s, std::size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// `where` names the label's line (" (line 26 of the control input job.ins)", or empty).
[[noreturn]] void bad_parameter(std::string_view item, std::string_view label, std::string_view where) {
  shared::jobend(cut("A bad parameter " + std::string(item) + " in label " + std::string(shared::trimmed(label)),
             kMaxMessage) + std::string(where));
}

// " (label SCALE, line 26 of the control input job.ins)" from the label and `where`
// (" (line 26 of the control input job.ins)", or empty).
std::string label_at(std::string_view label, std::string_view where) {
  return " (label " + std::string(shared::trimmed(label)) +
         (where.empty() ? std::string(")") : ", " + std::string(where.substr(2)));
}

// A number as a fixed-point field reads it: optional sign, digits with at most one
// point (at least one digit), optional exponent letter (E or D, either case, as the
// other records take them) with optional sign and digits.
bool is_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// How a label's text ended. `complete`: its codes are given for its values (in a
// simulation, a code string closes it), so whatever stands beyond column 80 of its last
// line is a remark; where it is not, a value there would have been read by a longer
// line, and the caller looks there first, as such a value is what the label misses.
// `refuse`, when set, is the stop for a label that cannot be taken as it stands, made by
// the caller after that look.
struct LabelEnd {
  bool complete = true;
  std::function<void()> refuse = {};
};

// Decodes the joined text T (n significant characters) of label number L: the label,
// its column, the values into A from parameter `next` on and the codes into ID. `where`
// names the label's first line for the stops that concern the label as a whole;
// `beyond` is what its last line holds past column 80 that a longer line would read.
LabelEnd decomp(const control::Model& m, std::string T, std::size_t n, int L, int& next, shared::Parameters& P,
                shared::LabelTable& LT, std::string_view where, std::string_view beyond) {
  T.resize(kMaxText, ' ');
  auto ch = [&T](std::size_t c) { return T[c - 1]; };  // 1-based column

  const int first = shared::first_nonblank_column(T);
  const std::size_t c0 = first == 0 ? 1 : static_cast<std::size_t>(first);
  LT.LBLCOL[L] = static_cast<int>(c0);
  const auto blank = T.find(' ', c0 - 1);
  const std::size_t c1 = blank == std::string::npos ? kMaxText + 1 : blank + 1;
  // A longer label would be cut without a word, and two differing past its field clash.
  const std::string_view given = std::string_view(T).substr(c0 - 1, c1 - c0);
  if (given.size() > static_cast<std::size_t>(shared::kLenLbl))
    shared::jobend("The label " + std::string(given) + std::string(where) + " is longer than " +
                   shared::field_width_text(given, shared::kLenLbl));
  LT.PLABEL[L] = shared::padded(given, shared::kLenLbl);
  const std::string_view label = LT.PLABEL[L];
  const int nmode = m.controls().NMODE;

  std::vector<std::size_t> start, end;  // 1-based item numbers
  std::string code;                     // the code string (not used in simulation)
  bool complete = true;
  // The stop for values and codes that do not agree, with the counts it names.
  const auto mismatch = [&m, L, label, where](const char* tail, const std::string& text, int values, int codes) {
    return LabelEnd{false, [&m, L, label, where, tail, text, values, codes] {
                      not_coincide(m, L, tail, label, text, values, codes, where);
                    }};
  };
  for (;;) {
    start.assign(kMaxItems + 2, 0);
    end.assign(kMaxItems + 2, 0);
    int i = 1;
    bool open = false;
    for (std::size_t c = c1 + 1; c <= n; ++c) {
      if (c == n) {
        if (!open) {
          // A one-character item at the very end is an item like any other.
          if (i > kMaxItems) shared::jobend("Too many parameters are contained under the same label");
          start[static_cast<std::size_t>(i)] = n;
        }
        end[static_cast<std::size_t>(i)] = n;
        ++i;
      } else if (ch(c - 1) == ' ' && ch(c) != ' ') {
        if (i > kMaxItems) shared::jobend("Too many parameters are contained under the same label");
        start[static_cast<std::size_t>(i)] = c;
        open = true;
      } else if (ch(c - 1) != ' ' && ch(c) == ' ') {
        end[static_cast<std::size_t>(i)] = c - 1;
        open = false;
        ++i;
      }
    }
    const int items = i - 1;
    auto item = [&](int k) {
      const auto s = start[static_cast<std::size_t>(k)];
      return std::string_view(T).substr(s - 1, end[static_cast<std::size_t>(k)] - s + 1);
    };
    const int v = items - 1;  // all items but the last

    if (nmode == 1) {
      // A simulation's label is complete with a code string (a last item without a point).
      const bool no_codes = items == 0 || item(items).find('.') != std::string_view::npos;
      complete = !no_codes;
      if (items == 0)
        return {false, [label] {
                  shared::jobend("No values are given under the label " + std::string(shared::trimmed(label)));
                }};
      LT.NPLBL[L] = v + (no_codes ? 1 : 0);
      break;
    }
    if (items == 0) return mismatch(" do not coincide", T, 0, 0);
    LT.NPLBL[L] = v;
    code = item(items);
    const auto ncode = static_cast<int>(code.size());
    const bool plus_b = v >= 5 && item(5).front() == '+';
    if (plus_b && ncode != v + 5) return mismatch(" do not coincide (+B type)", T, v + 5, ncode);
    if (plus_b) {
      // "+B": drop the "+" and let five zeros stand for beta22 to beta23.
      if (n + 9 > kMaxText)
        shared::jobend("Too long parameter line: " + shared::padded_whole(T, kLineLength) + ".....");
      const std::size_t s5 = start[5], e5 = end[5];
      T = T.substr(0, s5 - 1) + T.substr(s5, e5 - s5) + " 0 0 0 0 0" + T.substr(e5);
      T.resize(kMaxText, ' ');
      n += 9;
      continue;
    }
    if (v != ncode) return mismatch(" do not coincide", T, v, ncode);
    // Codes written past column 80 leave the last value to be read as the codes.
    if (code.find_first_not_of("0123") != std::string::npos)
      shared::jobend(cut("Bad ID values: " + code, kMaxMessage) + label_at(label, where) +
                     (beyond.empty() ? std::string()
                                     : ": the codes stand beyond column 80, \"" + std::string(beyond) +
                                           "\", where nothing is read (lines are read to column 80), so the last "
                                           "value was read as the codes; continue the label on the next line"));
    break;
  }

  for (int k = 1; k <= LT.NPLBL[L]; ++k) {
    const auto s = start[static_cast<std::size_t>(k)];
    const std::string_view value = std::string_view(T).substr(s - 1, end[static_cast<std::size_t>(k)] - s + 1);
    if (value.find_first_not_of("+-0123456789EeDd.") != std::string_view::npos) bad_parameter(value, label, where);
    P.A[static_cast<std::size_t>(next)] = getpar(value, label, where);
    if (nmode != 1) P.ID[static_cast<std::size_t>(next)] = code[static_cast<std::size_t>(k - 1)] - '0';
    ++next;
    if (next > shared::kMaxPar) shared::jobend("The number of parameters has exceeded the maximum value");
  }
  return {complete};
}

// The stop for labels i and j that share the name `name` (their text before any "/",
// padded): both lines, and a name the second could take instead.
std::string repeated_label(const control::Model& m, const shared::LabelTable& LT, const std::string& name, int i,
                           int j) {
  const std::string shown(shared::trimmed(name));
  std::string message = "The same label has been input: " + shown;
  const int first = LT.LBLLINE[static_cast<std::size_t>(i)];
  const int again = LT.LBLLINE[static_cast<std::size_t>(j)];
  if (first > 0 && again > 0)
    message += " (lines " + std::to_string(first) + " and " + std::to_string(again) + " of " +
               shared::control_input(m) + ")";
  message += ": a label names one line in the whole job, whatever phase it belongs to";
  const std::string_view second = shared::trimmed(LT.PLABEL[static_cast<std::size_t>(j)]);
  // An individual peak's label is its phase and indices: the same peak is given twice.
  if (shared::is_peak_label(second)) return message + ", and each peak is given once";
  const std::size_t slash = second.find('/');
  const std::string species = slash == std::string_view::npos ? "" : std::string(second.substr(slash));
  if (!species.empty()) message += ", and a site is known by its name before \"/\"";
  // The first free name of the form NAME2, NAME3, ... (NAME_2 after a digit: O1_2),
  // its stem cut (at a character) so that the label with its species fits its field.
  const std::string stem = !shown.empty() && std::isdigit(static_cast<unsigned char>(shown.back())) ? shown + "_" : shown;
  for (int n = 2;; ++n) {
    const std::string digits = std::to_string(n);
    const std::size_t used = digits.size() + species.size();
    if (used >= static_cast<std::size_t>(shared::kLenLbl)) return message;
    const std::string other = std::string(shared::whole_chars(stem, shared::kLenLbl - used)) + digits;
    bool taken = false;
    for (int l = 1; l <= LT.NLBL && !taken; ++l) {
      const std::string_view lab = shared::trimmed(LT.PLABEL[static_cast<std::size_t>(l)]);
      taken = lab.substr(0, lab.find('/')) == other;
    }
    if (!taken) return message + "; give the second one a label of its own, such as " + other + species;
  }
}

}  // namespace

double getpar(std::string_view item, std::string_view label, std::string_view where) {
  if (item.size() > kMaxValueLength)
    shared::jobend("A too long parameter has been input: " + std::string(item) + label_at(label, where) +
                   ": a value holds at most " + std::to_string(kMaxValueLength) + " characters, this one " +
                   std::to_string(item.size()));
  // "1+5" or "-" would pass a lenient numeric field as some number nobody wrote.
  if (!is_number(item)) bad_parameter(item, label, where);
  std::string digits(item.front() == '+' ? item.substr(1) : item);
  std::replace_if(digits.begin(), digits.end(), [](char c) { return c == 'D' || c == 'd'; }, 'e');
  double x = 0.0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), x);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) bad_parameter(item, label, where);
  return x;
}

void setnum(control::Model& m) {
  auto& cl = m.cycle_lists();
  for (int i = 1; i <= 10; ++i) cl.IPCYC[static_cast<std::size_t>(i)].fill(0);

  auto& k = m.param_index();
  auto& f = m.ins();
  f.rewind();
  k.NPPP = 0;
  std::string rec;
  for (int count = 0; count < 100000 && f.next_record(rec); ++count) {
    const std::string line = shared::padded(rec, kLineLength);
    if (shared::is_blank(line)) continue;
    // The label as the block keeps it (25 characters), so that this count, the site
    // reader and the parameter list agree on every label.
    if (shared::is_peak_label(first_word(line).substr(0, shared::kLenLbl))) {
      ++k.NPPP;
    } else if (std::string_view("0123456789.-").find(shared::first_nonblank_char(line)) == std::string_view::npos &&
               k.NPPP >= 1) {
      // The run of individual-peak lines (with their continuation lines) has ended.
      break;
    }
  }
  f.rewind();

  k.KQ0 = 5;
  k.KBKG = 9;
  k.NBKG = shared::kBackgroundCoefficients;
  k.KPH1 = 21;
  k.KSCALE = 0;
  k.KPO1 = 15;
  k.KPO2 = 16;
  k.KCELL = {0, 17, 18, 19, 20, 21, 22};
  k.KOVB = 23;
  k.KSITE = 24;
}

void decpar(control::Model& m, shared::Parameters& P, shared::LabelTable& LT) {
  auto& f = m.ins();
  int label = 1, next = 1, lines = 1;
  std::string text;
  std::string line, following;
  for (;;) {
    // What a line holds beyond column 80 is judged here, once it is known whether the
    // label is complete on it.
    if (!shared::look_at_line_or_eof(m, line)) shared::jobend(kMissingEnd);
    const std::size_t record = f.position() - 1;
    if (line.compare(0, 7, "ENDPARA") == 0) {
      LT.NLBL = label - 1;
      P.NPAR = next - 1;
      return;
    }
    if (!shared::look_at_line_or_eof(m, following)) shared::jobend(kMissingEnd);
    f.backspace();
    const bool new_label = begins_label(following);
    if (!new_label && lines == kMaxLinesPerLabel) {
      // The line that would be the fifth, and the label's first line.
      const auto& origins = m.ins_origins();
      const std::size_t fifth = f.position();
      const std::size_t first = fifth - static_cast<std::size_t>(lines);
      std::string where;
      if (fifth < origins.size() && origins[fifth].line > 0)
        where = " (" + shared::ins_line_quoted(m, origins[fifth].line, origins[fifth].text) +
                ", would be line " + std::to_string(lines + 1) + " of the label" +
                (origins[first].line > 0 ? " that begins in line " + std::to_string(origins[first].line) : "") + ")";
      shared::jobend("Continuation of lines is limited to 4 times.  Divide these lines using two or more labels" + where);
    }
    const std::size_t n = shared::len_trim(line);
    if (text.size() + n + 1 > kMaxText)
      shared::jobend("Too long parameter line: " + shared::padded_whole(text, kLineLength) + ".....");
    text.append(line, 0, n);
    text += ' ';
    if (new_label) {
      // The label's first line: the line after it was read and put back.
      const std::size_t first = f.position() - static_cast<std::size_t>(lines);
      const auto& origins = m.ins_origins();
      const int at = first < origins.size() ? origins[first].line : 0;
      const std::string where = at > 0 ? " (" + shared::ins_line(m, at) + ")" : std::string();
      const auto& beyond = record < origins.size() ? origins[record].beyond : std::string();
      const LabelEnd end = decomp(m, text, text.size() - 1, label, next, P, LT, where, beyond);
      if (!end.complete) shared::check_beyond(m, record);
      if (end.refuse) end.refuse();
      LT.LBLLINE[static_cast<std::size_t>(label)] = at;
      ++label;
      if (label > shared::kMaxLab) shared::jobend("The total number of labels have exceeded MAXLAB");
      text.clear();
      lines = 1;
    } else {
      // The label's values run on from this line: a value beyond its column 80 would
      // have been read.
      shared::check_beyond(m, record);
      ++lines;
    }
  }
}

void inppar(control::Model& m, shared::Parameters& P, shared::LabelTable& LT) {
  P.NVAR = 0;
  P.NLCON = 0;
  std::fill(P.IDIN.begin(), P.IDIN.end(), 0);
  decpar(m, P, LT);
  // The checks below read the whole global block, however few parameters were given.
  const auto& K = m.param_index();
  P.hold(std::max(P.NPAR, K.KPH1 - 1));

  // Labels are told apart by their name before any "/": O1/O and O1/Fe are one site.
  std::vector<std::string> names(static_cast<std::size_t>(LT.NLBL) + 1);
  for (int i = 1; i <= LT.NLBL; ++i) {
    const std::string_view l = LT.PLABEL[static_cast<std::size_t>(i)];
    names[static_cast<std::size_t>(i)] = shared::padded(l.substr(0, l.find('/')), shared::kLenLbl);
  }
  for (int i = 1; i < LT.NLBL; ++i)
    for (int j = i + 1; j <= LT.NLBL; ++j)
      if (names[static_cast<std::size_t>(i)] == names[static_cast<std::size_t>(j)])
        shared::jobend(repeated_label(m, LT, names[static_cast<std::size_t>(i)], i, j));

  const int nmode = m.controls().NMODE;
  if (nmode != 1) {
    for (std::size_t k = 1; k <= static_cast<std::size_t>(P.NPAR); ++k) {
      if (P.ID[k] == shared::kConstrained) {
        if (++P.NLCON > shared::kMaxLcon) shared::jobend("The number of linear constraints has reached the maximum value");
      } else if (P.ID[k] == shared::kRefined) {
        if (++P.NVAR >= shared::kMaxVar) shared::jobend("The number of refinable parameters has reached the maximum value");
        P.NVARNO[k] = P.NVAR;
        P.VSTEP[static_cast<std::size_t>(P.NVAR)] = 0.0;
      }
      P.IDIN[k] = P.ID[k];
      P.A0[k] = P.A[k];
    }
  }

  // A refined coefficient is in use even from a start value of 0.
  int i = K.KBKG + K.NBKG - 1;
  for (; i >= K.KBKG; --i) {
    const auto u = static_cast<std::size_t>(i);
    if (P.A[u] != 0.0 || (nmode != 1 && P.ID[u] == shared::kRefined)) break;
  }
  P.NBGUSE = i - K.KBKG;

  if (nmode == 6 && (P.A[1] != 0.0 || P.A[2] != 0.0 || P.A[3] != 0.0 || P.A[4] != 0.0))
    shared::jobend("Peak-shift parameters, A(1)-A(4), should be zero when NMODE = 6");

  if (nmode != 1) {
    // Stops on q_first..q_last given a code, naming the line and the codes found.
    auto refuse_codes = [&](int first, int last, std::string_view message) {
      std::vector<std::string> found;
      for (int q = first; q <= last; ++q)
        if (const int id = P.ID[static_cast<std::size_t>(K.KQ0 + q)]; id != 0)
          found.push_back("q" + std::to_string(q) + " has code " + std::to_string(id));
      if (found.empty()) return;
      const std::string place = shared::parameter_place(m, K.KQ0 + first);
      shared::jobend(std::string(message) + (place.empty() ? "" : " (" + place + ")") + ": " + shared::spoken_list(found));
    };
    switch (m.radiation().NSURFR) {
      case 0:
        refuse_codes(0, 3, "Surface-roughness parameters should not be refined when NSURFR = 0");
        break;
      case 2:
        refuse_codes(0, 2, "q0, q1, and q2 should not be refined when NSURFR = 2");
        break;
      case 3:
      case 4:
        refuse_codes(2, 3, "q2 and q3 should not be refined when NSURFR = 3");
        break;
      default:
        break;
    }
  }
}

}  // namespace control
