#include "output/overwr.hpp"

#include <cmath>
#include <cstddef>

#include "output/model.hpp"
#include "refine/usrpar.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/fortio/format.hpp"
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/text.hpp"

namespace output {

namespace {

constexpr int kValueText = 14;  // characters of a value text
constexpr int kLabelColumns = 80;

// Column c (1-based) of a text, a blank beyond its end.
char at(const std::string& s, int c) {
  return c >= 1 && static_cast<std::size_t>(c) <= s.size() ? s[static_cast<std::size_t>(c) - 1] : ' ';
}

// Puts `text` into `line` from column c on, widening the line as needed.
void put(std::string& line, int c, std::string_view text) {
  const std::size_t from = static_cast<std::size_t>(c) - 1;
  if (line.size() < from + text.size()) line.resize(from + text.size(), ' ');
  line.replace(from, text.size(), text);
}

std::string without_trailing_blanks(std::string_view s) { return std::string(shared::trimmed(s)); }

bool is_blank(std::string_view s) { return shared::len_trim(s) == 0; }

int first_nonblank(const std::string& s) {
  const auto j = s.find_first_not_of(' ');
  return j == std::string::npos ? 0 : static_cast<int>(j) + 1;
}

std::string first_record(std::string_view fmt, double v) { return fortio::format_records(fmt, fortio::Items(v)).at(0); }

// Writes the line built so far (its first pos - 2 columns) and starts a continuation
// line whose values begin two columns after where the label would end in column 1.
void flushln(std::string& line, int& pos, int n, std::vector<std::string>& out) {
  out.push_back(without_trailing_blanks(std::string_view(line).substr(0, static_cast<std::size_t>(std::max(pos - 2, 0)))));
  line.clear();
  pos = n > 0 ? n + 3 : 1;
}

}  // namespace

void num_text(std::string& text, int ecol, int first, int& last) {
  // Trailing zeros of the mantissa, keeping the digit after the point.
  int j = ecol - 1;
  while (j > first && at(text, j) == '0' && at(text, j - 1) != '.') --j;
  const std::string exponent = text.substr(static_cast<std::size_t>(ecol) - 1, static_cast<std::size_t>(last - ecol + 1));
  text = text.substr(0, static_cast<std::size_t>(j)) + exponent;
  last = j + static_cast<int>(exponent.size());
  const int L = last - first + 1;
  const auto tail = [&](int from, int count) {
    return text.substr(static_cast<std::size_t>(from) - 1, static_cast<std::size_t>(count));
  };
  if (L > 4 && tail(last - 3, 4) == "E+00") {
    last -= 4;
  } else if (L > 4 && tail(last - 3, 3) == "E+0") {
    text.erase(static_cast<std::size_t>(last - 3), 2);  // "+0"
    last -= 2;
  } else if (L > 4 && tail(last - 3, 3) == "E-0") {
    text.erase(static_cast<std::size_t>(last - 2), 1);  // the "0"
    last -= 1;
  }
  text.resize(static_cast<std::size_t>(last));
  if (last - first + 1 >= 4 && tail(first, 4) == "0.0E") last = first + 2;
  text.resize(kValueText, ' ');
}

void a2num(const std::vector<double>& values, int i, int& first, int& last, std::string& text) {
  const double v = values.at(static_cast<std::size_t>(i));
  if (v >= 0.1 && v < 1.0e7) {
    text = first_record("(1P,G14.6)", v);
  } else {
    // A double may have a three-digit exponent, which E12.5 would print without its "E".
    const bool wide = v != 0.0 && std::isfinite(v) && (std::fabs(v) < 1.0e-99 || std::fabs(v) >= 1.0e100);
    text = first_record(wide ? "(1P,E12.5E3)" : "(1P,E12.5)", v);
  }
  text = shared::padded(text, kValueText);
  first = first_nonblank(text);
  last = static_cast<int>(shared::len_trim(text));
  if (first == 0) {  // cannot happen for a number; keep the text well-formed
    first = last = 1;
    text[0] = '0';
  }
  const auto e = text.find('E');
  if (e == std::string::npos) {
    while (last > first && at(text, last) == '0') {
      text[static_cast<std::size_t>(last) - 1] = ' ';
      --last;
    }
  } else {
    num_text(text, static_cast<int>(e) + 1, first, last);
  }
  if (at(text, last) == '.' && last <= kValueText - 1) {
    ++last;
    text[static_cast<std::size_t>(last) - 1] = '0';
  }
  text = shared::padded(text.substr(0, static_cast<std::size_t>(last)), kValueText);
}

std::string a2num(double v) {
  std::vector<double> one{0.0, v};
  int first = 0, last = 0;
  std::string text;
  a2num(one, 1, first, last, text);
  return text.substr(static_cast<std::size_t>(first) - 1, static_cast<std::size_t>(last - first + 1));
}

std::vector<std::string> wlaid(const shared::LabelTable& T, int L, const std::vector<double>& AUSER,
                               const std::vector<int>& IDIN, int NMODE) {
  std::vector<std::string> out;
  const auto uL = static_cast<std::size_t>(L);
  const std::string label = without_trailing_blanks(T.PLABEL[uL]);
  const int n = static_cast<int>(label.size());
  const int c = std::max(T.LBLCOL[uL], 1);
  const int m = T.NPLBL[uL];
  const int K = T.first_param(L);
  std::string line;
  put(line, c, label);
  int pos = c + n + 2;
  for (int i = 1; i <= m; ++i) {
    int first = 0, last = 0;
    std::string text;
    a2num(AUSER, K + i - 1, first, last, text);
    const int w = last - first + 1;
    if (pos >= 71 || pos + w - 1 > 72) flushln(line, pos, n, out);
    put(line, pos, std::string_view(text).substr(static_cast<std::size_t>(first) - 1, static_cast<std::size_t>(w)));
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
  out.push_back(without_trailing_blanks(line));
  return out;
}

namespace {

// The parameter section from lines[pos] on, label by label; returns the position of the
// first line not taken.
std::size_t newpar(const std::vector<std::string>& lines, std::size_t pos, const shared::LabelTable& T,
                   const std::vector<double>& AUSER, const std::vector<int>& IDIN, int NMODE,
                   std::vector<std::string>& out) {
  for (int L = 1; L <= T.NLBL; ++L) {
    const std::string label = without_trailing_blanks(T.PLABEL[static_cast<std::size_t>(L)]);
    const int n = static_cast<int>(label.size());
    for (;;) {
      if (pos >= lines.size())
        shared::jobend("The control input ends before the parameter line of " + label + "; it is left unchanged");
      const std::string& line = lines[pos++];
      if (is_blank(line)) {
        out.emplace_back(" ");
        continue;
      }
      const int IS = first_nonblank(line);
      if (IS + n - 1 > kLabelColumns) shared::jobend("IS + LENLBL - 1 > 80: " + shared::padded(line, kLabelColumns));
      if (shared::padded(line, static_cast<std::size_t>(IS + n - 1)).substr(static_cast<std::size_t>(IS) - 1) != label) {
        out.push_back(without_trailing_blanks(line));
        continue;
      }
      break;
    }
    // A remark beyond the 80 columns the reader takes stays on the label's first line.
    constexpr auto kData = static_cast<std::size_t>(kLabelColumns);
    const std::string& label_line = lines[pos - 1];
    const std::string remark =
        label_line.size() > kData ? without_trailing_blanks(std::string_view(label_line).substr(kData)) : "";
    auto rewritten = wlaid(T, L, AUSER, IDIN, NMODE);
    if (!is_blank(remark)) {
      rewritten.front().resize(std::max(rewritten.front().size(), kData), ' ');
      rewritten.front() += remark;
    }
    for (auto& l : rewritten) out.push_back(std::move(l));
    // The label's old continuation lines go.
    while (pos < lines.size()) {
      const std::string& line = lines[pos++];
      if (is_blank(line)) {
        out.emplace_back(" ");
        break;
      }
      const char c = at(line, first_nonblank(line));
      if (L == T.NLBL && c == '}') {
        out.push_back(without_trailing_blanks(line));
        return pos;
      }
      if (std::string_view("0123456789.+-").find(c) != std::string_view::npos) continue;
      --pos;
      break;
    }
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
    out.push_back(without_trailing_blanks(lines[pos]));
  }
  pos = newpar(lines, pos, T, AUSER, IDIN, NMODE, out);
  for (; pos < lines.size(); ++pos) out.push_back(without_trailing_blanks(lines[pos]));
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
