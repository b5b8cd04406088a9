#include "output/overwr.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>

#include "output/model.hpp"
#include "refine/usrpar.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/fortio/format.hpp"
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/parsing.hpp"
#include "shared/fortio/text.hpp"

namespace output {

namespace {

constexpr int kValueText = 14;        // characters of a value text
constexpr int kMinDigits = 7;         // significant digits of a rewritten value, at least
constexpr int kMaxLinesPerLabel = 4;  // a label's line and three continuation lines
constexpr int kLabelColumns = shared::kInsDataColumns;  // columns the reader takes
constexpr auto kData = static_cast<std::size_t>(kLabelColumns);

// Puts `text` into `line` from column c on, widening the line as needed.
void put(std::string& line, int c, std::string_view text) {
  const std::size_t from = static_cast<std::size_t>(c) - 1;
  if (line.size() < from + text.size()) line.resize(from + text.size(), ' ');
  line.replace(from, text.size(), text);
}


// Writes the line built so far (its first pos - 2 columns) and starts a continuation
// line whose values begin two columns after where the label would end in column 1.
void flushln(std::string& line, int& pos, int n, std::vector<std::string>& out) {
  out.emplace_back(shared::trimmed(std::string_view(line).substr(0, static_cast<std::size_t>(std::max(pos - 2, 0)))));
  line.clear();
  pos = n > 0 ? n + 3 : 1;
}

// The remarks of a label's old lines, put onto its new lines so that the next run reads
// the same label and keeps every remark: one begun by "#" on the new line of the same
// rank as its old line (or on the last), at its old column or two blanks after what the
// new line holds; text beyond the 80 columns the reader takes, which only the line that
// completes the label may hold where it holds a number, on the last new line from column
// 81 on, two blanks after any text there. A remark that would take a line past the 150
// columns a line may have goes onto a comment line of its own after the label's lines.
class Remarks {
 public:
  explicit Remarks(std::vector<std::string>& lines) : lines_(lines) {}

  // The remark of old line `old`, the k-th of the label (0 for the label's own line),
  // searched from index `from` on (past the label).
  void take(std::size_t k, std::string_view old, std::size_t from) {
    const std::size_t hash = old.find('#', from);
    const std::size_t past = old.size() > kData ? old.find_first_not_of(" \t", kData) : std::string_view::npos;
    if (hash < kData || (hash != std::string_view::npos && hash == past)) {
      std::string& line = lines_[std::min(k, lines_.size() - 1)];
      const std::string_view remark = shared::trimmed(old.substr(hash));
      const std::size_t at = std::max(line.size() + 2, hash);
      if (!fits(at, remark)) {
        own_lines_.emplace_back(remark);
        return;
      }
      line.resize(at, ' ');
      line += remark;
    } else if (past != std::string_view::npos) {
      beyond_.emplace_back(shared::trimmed(old.substr(kData)));
    }
  }

  // Puts the remarks beyond column 80 onto the last new line; returns the comment lines
  // that follow the new ones.
  std::vector<std::string> finish() {
    std::string& line = lines_.back();
    for (const auto& remark : beyond_) {
      // A blank column keeps it apart from text ending in column 80.
      const std::size_t at = std::max(line.size() + (line.size() >= kData ? 2 : 0), kData);
      if (!fits(at, remark)) {
        own_lines_.push_back("# " + remark.substr(remark.find_first_not_of(" \t")));
        continue;
      }
      line.resize(at, ' ');
      line += remark;
    }
    return std::move(own_lines_);
  }

 private:
  static bool fits(std::size_t at, std::string_view remark) {
    return at + remark.size() <= static_cast<std::size_t>(shared::kMaxInsLineLength);
  }

  std::vector<std::string>& lines_;
  std::vector<std::string> beyond_;
  std::vector<std::string> own_lines_;
};

}  // namespace

namespace {

// v with p significant digits in the rewrite's style: fixed for 0.1 <= v < 1.0E7,
// otherwise (zero and negative values too) a mantissa and an exponent without "+" and
// leading zeros; trailing zeros dropped, one digit kept after the point ("12345.678",
// "100.0", "5.0E-2", "-1.234567E6", "0.0").
std::string digits_text(double v, int p) {
  if (v == 0.0) return "0.0";
  std::array<char, 64> buf{};
  const bool fixed = v >= 0.1 && v < 1.0e7;
  const int before = fixed ? static_cast<int>(std::floor(std::log10(v))) + 1 : 0;
  const auto r = fixed ? std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed,
                                       std::max(p - before, 1))
                       : std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, p - 1);
  std::string t(buf.data(), r.ptr);
  const std::size_t e = t.find('e');
  std::string mantissa = t.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  while (mantissa.back() == '0' && mantissa[mantissa.size() - 2] != '.') mantissa.pop_back();
  if (e == std::string::npos) return mantissa;
  const int exponent = std::stoi(t.substr(e + 1));
  return exponent == 0 ? mantissa : mantissa + "E" + std::to_string(exponent);
}

// The value the parameter reader takes from t (its conversion is correctly rounded, as
// this one is); not a number where t is none.
double read_back(const std::string& t) {
  double x = 0.0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), x);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() ? x : std::numeric_limits<double>::quiet_NaN();
}

bool reads_back(const std::string& t, double v) { return read_back(t) == v; }

}  // namespace

std::string a2num(double v, int width) {
  // Seven significant digits keep a refined value to a tenth of its e.s.d. or better
  // (a 10 Angstrom cell to 1e-6); more are taken, up to the width, until the text reads
  // back to the value itself, so that a rerun starts where the refinement ended.
  std::string best = digits_text(v, kMinDigits);
  if (reads_back(best, v)) return best;
  for (int p = kMinDigits + 1; p <= 17; ++p) {
    const std::string t = digits_text(v, p);
    if (static_cast<int>(t.size()) > width) continue;
    best = t;
    if (reads_back(t, v)) break;
  }
  return best;
}

namespace {

// The lines of label L with every value text at most `width` characters long.
std::vector<std::string> lay_out(const shared::LabelTable& T, int L, const std::vector<double>& AUSER,
                                 const std::vector<int>& IDIN, int NMODE, int width) {
  std::vector<std::string> out;
  const auto uL = static_cast<std::size_t>(L);
  const std::string label(shared::trimmed(T.PLABEL[uL]));
  const int n = static_cast<int>(label.size());
  const int c = std::max(T.LBLCOL[uL], 1);
  const int m = T.NPLBL[uL];
  const int K = T.first_param(L);
  std::string line;
  put(line, c, label);
  int pos = c + n + 2;
  for (int i = 1; i <= m; ++i) {
    const double v = AUSER.at(static_cast<std::size_t>(K + i - 1));
    if (!std::isfinite(v))
      shared::jobend("The refined value " + std::to_string(i) + " of " + label +
                     " is not a finite number; the control input is left unchanged");
    const std::string text = a2num(v, width);
    const int w = static_cast<int>(text.size());
    if (pos >= 71 || pos + w - 1 > 72) flushln(line, pos, n, out);
    put(line, pos, text);
    pos += w + 2;
  }
  // The codes stay within the 72 columns of the values; a simulation keeps them on the
  // line unless they would pass the 80 columns that the reader takes.
  if (NMODE != 1 ? (pos > 72 || pos + m - 1 > 72) : (pos + m - 1 > kLabelColumns)) flushln(line, pos, n, out);
  std::string codes;
  for (int i = 0; i < m; ++i) {
    const int code = IDIN.at(static_cast<std::size_t>(K + i));
    codes += code >= 0 && code <= 9 ? static_cast<char>('0' + code) : '*';
  }
  put(line, pos, codes);
  out.emplace_back(shared::trimmed(line));
  return out;
}

}  // namespace

namespace {

// The lines of label L and the width of its value texts in them.
struct LaidOut {
  std::vector<std::string> lines;
  int width = kValueText;
};

LaidOut laid_out(const shared::LabelTable& T, int L, const std::vector<double>& AUSER, const std::vector<int>& IDIN,
                 int NMODE) {
  // The parameter reader takes a label's line and at most three continuation lines:
  // texts that would need more are shortened together, never below seven digits.
  for (int width = kValueText;; --width) {
    auto lines = lay_out(T, L, AUSER, IDIN, NMODE, width);
    if (static_cast<int>(lines.size()) <= kMaxLinesPerLabel) return {std::move(lines), width};
    if (width <= kMinDigits)
      shared::jobend("The refined values of " + std::string(shared::trimmed(T.PLABEL[static_cast<std::size_t>(L)])) +
                     " need more than " + std::to_string(kMaxLinesPerLabel) +
                     " lines of the control input; it is left unchanged");
  }
}

}  // namespace

std::vector<std::string> wlaid(const shared::LabelTable& T, int L, const std::vector<double>& AUSER,
                               const std::vector<int>& IDIN, int NMODE) {
  return laid_out(T, L, AUSER, IDIN, NMODE).lines;
}

std::vector<double> rewritten_values(const shared::LabelTable& T, const std::vector<double>& AUSER,
                                     const std::vector<int>& IDIN, int NMODE) {
  std::vector<double> read = AUSER;
  for (int L = 1; L <= T.NLBL; ++L) {
    const int width = laid_out(T, L, AUSER, IDIN, NMODE).width;
    const int K = T.first_param(L);
    for (int i = 0; i < T.NPLBL[static_cast<std::size_t>(L)]; ++i) {
      const auto k = static_cast<std::size_t>(K + i);
      read[k] = read_back(a2num(AUSER.at(k), width));
    }
  }
  return read;
}

namespace {

// The parameter section from lines[pos] on, label by label; returns the position of the
// first line not taken.
std::size_t newpar(const std::vector<std::string>& lines, std::size_t pos, const shared::LabelTable& T,
                   const std::vector<double>& AUSER, const std::vector<int>& IDIN, int NMODE,
                   std::vector<std::string>& out) {
  // Blank and comment lines are the user's, copied as they are; the reader passes over
  // them, also among a label's lines.
  // A tab is a blank here as the reader takes it: a line of blanks and tabs is a blank
  // line, and a label or a value may stand after tabs.
  const auto passed_over = [](const std::string& line) {
    const std::string seen = shared::tabs_as_blanks(line);
    return shared::is_blank(seen) || shared::first_nonblank_char(seen) == '#';
  };
  for (int L = 1; L <= T.NLBL; ++L) {
    const std::string label(shared::trimmed(T.PLABEL[static_cast<std::size_t>(L)]));
    const int n = static_cast<int>(label.size());
    for (;;) {
      if (pos >= lines.size())
        shared::jobend("The control input ends before the parameter line of " + label + "; it is left unchanged");
      const std::string line = shared::tabs_as_blanks(lines[pos++]);
      if (shared::is_blank(line)) {
        out.emplace_back();
        continue;
      }
      const int IS = shared::first_nonblank_column(line);
      if (IS + n - 1 > kLabelColumns) shared::jobend("IS + LENLBL - 1 > 80: " + shared::padded(line, kLabelColumns));
      if (shared::padded(line, static_cast<std::size_t>(IS + n - 1)).substr(static_cast<std::size_t>(IS) - 1) != label) {
        out.emplace_back(shared::trimmed(lines[pos - 1]));
        continue;
      }
      break;
    }
    auto rewritten = wlaid(T, L, AUSER, IDIN, NMODE);
    Remarks remarks(rewritten);
    remarks.take(0, lines[pos - 1], static_cast<std::size_t>(shared::first_nonblank_column(shared::tabs_as_blanks(lines[pos - 1])) + n - 1));
    // The label's old continuation lines go; blank and comment lines among them, and the
    // line that ends them, are copied after the new ones.
    std::size_t k = 0;
    std::vector<std::string> kept;
    bool section_ends = false;
    while (pos < lines.size()) {
      const std::string& line = lines[pos++];
      if (passed_over(line)) {
        // A line of blanks and tabs comes back empty, as a line of blanks does.
        kept.emplace_back(shared::is_blank(shared::tabs_as_blanks(line)) ? std::string_view() : shared::trimmed(line));
        continue;
      }
      const char c = shared::first_nonblank_char(shared::tabs_as_blanks(line));
      if (L == T.NLBL && c == '}') {
        kept.emplace_back(shared::trimmed(line));
        section_ends = true;
        break;
      }
      if (std::string_view("0123456789.+-").find(c) != std::string_view::npos) {
        remarks.take(++k, line, 0);
        continue;
      }
      --pos;
      break;
    }
    const auto own_lines = remarks.finish();
    for (auto& l : rewritten) out.push_back(std::move(l));
    out.insert(out.end(), own_lines.begin(), own_lines.end());
    out.insert(out.end(), kept.begin(), kept.end());
    if (section_ends) return pos;
  }
  return pos;
}

}  // namespace

std::vector<std::string> rewrite_control_input(const std::vector<std::string>& lines, const shared::LabelTable& T,
                                               const std::vector<double>& AUSER, const std::vector<int>& IDIN,
                                               int NMODE, const LabelLineTest& is_label_line) {
  std::vector<std::string> out;
  out.reserve(lines.size() + 16);
  std::size_t pos = 0;
  for (;; ++pos) {
    if (pos >= lines.size())
      shared::jobend("The control input holds no parameter line to rewrite; it is left unchanged");
    if (is_label_line(std::string_view(lines[pos]).substr(0, std::min<std::size_t>(lines[pos].size(), kLabelColumns))))
      break;
    out.emplace_back(shared::trimmed(lines[pos]));
  }
  pos = newpar(lines, pos, T, AUSER, IDIN, NMODE, out);
  for (; pos < lines.size(); ++pos) out.emplace_back(shared::trimmed(lines[pos]));
  return out;
}

void overwr(output::Model& m, const std::string& path, const std::vector<double>& A, int NPAR,
            const shared::LabelTable& T, const LabelLineTest& is_label_line) {
  const auto old_lines = shared::load_control_input(path);
  refine::usrpar(m, A, NPAR);
  const auto& P = m.params();
  const auto lines = rewrite_control_input(old_lines, T, P.AUSER, P.IDIN, m.controls().NMODE, is_label_line);
  shared::stage_rewrite(m, 1, lines);
}

}  // namespace output
