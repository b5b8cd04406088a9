#include "control/constr.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shared/ins.hpp"
#include "shared/insread.hpp"
#include "control/model.hpp"
#include "shared/jobend.hpp"
#include "control/paramref.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/model.hpp"
#include "shared/fortio/text.hpp"

namespace control {

namespace {

constexpr std::string_view kNumberChars = "0123456789.-+ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// One constraint with its blanks removed, addressed by 1-based column as it is
// written (a column past the end reads as a blank).
class Constraint {
 public:
  // `where` names the line it stands on in messages (" (line N of the control input
  // x.ins: TEXT)", or empty).
  Constraint(std::string_view text, std::string where) : where_(std::move(where)) {
    for (char c : text)
      if (c != ' ') w_ += c;
  }
  const std::string& where() const { return where_; }
  int n() const { return static_cast<int>(w_.size()); }
  char at(int i) const { return i >= 1 && i <= n() ? w_[static_cast<std::size_t>(i - 1)] : ' '; }
  // Columns a..b (empty when b < a).
  std::string_view cols(int a, int b) const {
    if (b < a) return {};
    return std::string_view(w_).substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a + 1));
  }
  const std::string& text() const { return w_; }

  // Number written in columns a..b: a sign, digits with an optional point, an optional
  // exponent; digits without a point are a whole number.
  double number(int a, int b) const {
    const std::string_view field = cols(a, b);
    double x = 0.0;
    if (!field.empty()) {
      const std::string fmt = "(F" + std::to_string(field.size()) + ".0)";
      if (fortio::read_fmt(field, fmt, x)) return x;
    }
    shared::jobend("Invalid number '" + std::string(field) + "' in the linear constraint: " + w_ + where_);
  }

 private:
  std::string w_;
  std::string where_;
};

constexpr std::string_view kMissingEnd = "Missing '}' to indicate the end of linear constraints";

// The control-input line of record `record` (0-based), 0 when its origin is unknown.
int line_of(const control::Model& m, std::size_t record) {
  const auto& o = m.ins_origins();
  return record < o.size() ? o[record].line : 0;
}

// "lines 39 to 41 of the control input job.ins" for the block's records first..last,
// "line 41 ..." for one; empty when their origin is unknown.
std::string block_lines(const control::Model& m, std::size_t first, std::size_t last) {
  const int a = line_of(m, first), b = line_of(m, last);
  if (a == 0 || b == 0) return {};
  if (a == b) return shared::ins_line(m, a);
  return "lines " + std::to_string(a) + " to " + std::to_string(b) + " of " + shared::control_input(m);
}

// "parameter 9", "parameters 5 and 9", "parameters 3, 5 and 9".
std::string parameters_text(const std::vector<std::string>& items) {
  return (items.size() == 1 ? "parameter " : "parameters ") + shared::spoken_list(items);
}

// "parameters 51 and 54": those the block must give one constraint each.
std::string constrained_list(const shared::Parameters& P) {
  std::vector<std::string> numbers;
  for (int i = 1; i <= P.NPAR; ++i)
    if (P.ID[static_cast<std::size_t>(i)] == shared::kConstrained) numbers.push_back(std::to_string(i));
  return parameters_text(numbers);
}

// "the line 41 of the control input job.ins, "TEXT"," for record `record`, or `otherwise`.
std::string quoted_line(const control::Model& m, std::size_t record, std::string_view otherwise) {
  const auto& o = m.ins_origins();
  if (record >= o.size() || o[record].line == 0) return std::string(otherwise);
  return "the " + shared::ins_line_quoted(m, o[record].line, shared::trimmed(o[record].text)) + ",";
}

// Next line of the block; the control input may not end before the closing "}". A line
// holds whole constraints, so it is complete at its end, and what stands beyond its
// column 80 is a remark, numbers and all ("from ICSD 12345"), unless a longer line
// would have read it as more of the last constraint: a term begun by a sign
// ("-0.5*A(Si,5)", "+0.05"), or a "*" or "/" after the term the line ends with.
// `first` is the block's first record.
std::string block_line(control::Model& m, std::size_t first) {
  std::string line;
  if (!shared::look_at_line_or_eof(m, line)) {
    const int a = line_of(m, first);
    const std::string_view name = shared::trimmed(m.job_start().insnam);
    shared::jobend(std::string(kMissingEnd) + ": the control input" + (name.empty() ? "" : " " + std::string(name)) +
                   " ends within the block" +
                   (a > 0 ? " that begins at line " + std::to_string(a) : std::string()));
  }
  const std::size_t record = m.ins().position() - 1;
  const auto& o = m.ins_origins();
  if (record >= o.size() || o[record].words_beyond.empty()) return line;
  const char next = o[record].words_beyond.front();
  const std::string_view within = shared::trimmed(line);
  const bool after_term = !within.empty() && within.back() != ';';
  if (next == '+' || next == '-' || ((next == '*' || next == '/') && after_term))
    shared::refuse_beyond(m, o[record].line, o[record].words_beyond);
  return line;
}

// The constraints are applied one after the other in the order of the parameters they
// set, each from the values as they stand: a constraint that reaches its own left-hand
// side, directly or through others, has no value it could be applied to consistently.
void refuse_circles(const control::Model& m, const std::map<int, std::string>& texts) {
  const auto& T = m.linear_constraints();
  std::map<int, std::vector<int>> refers;  // constrained parameter -> constrained parameters it reads
  for (std::size_t c = 1; c < T.LCTGT.held(); ++c)
    for (int j = 1; j <= T.LCNTRM[c]; ++j) {
      const int q = T.LCPAR[c][static_cast<std::size_t>(j)];
      if (texts.count(q) != 0) refers[T.LCTGT[c]].push_back(q);
    }
  std::map<int, int> state;  // 1 on the current path, 2 done
  std::vector<int> path;
  std::function<void(int)> visit = [&](int t) {
    state[t] = 1;
    path.push_back(t);
    for (const int q : refers[t]) {
      if (state[q] == 1) {
        if (q == t) shared::jobend("A linear constraint refers to its own left-hand side: " + texts.at(t));
        std::string circle;
        for (auto it = std::find(path.begin(), path.end(), q); it != path.end(); ++it)
          circle += (circle.empty() ? "" : "; ") + texts.at(*it);
        shared::jobend("Linear constraints refer to one another in a circle: " + circle);
      }
      if (state[q] == 0) visit(q);
    }
    path.pop_back();
    state[t] = 2;
  };
  for (const auto& [t, text] : texts)
    if (state[t] == 0) visit(t);
}

// The stop at a "}" that comes before every parameter of code 2 has its constraint:
// the block's lines, the counts, and each parameter left without one.
[[noreturn]] void refuse_too_few(const control::Model& m, const shared::Parameters& P, std::size_t first, int count) {
  const auto& T = m.linear_constraints();
  std::vector<std::string> without;
  int k = 0;
  for (int i = 1; i <= P.NPAR; ++i) {
    if (P.ID[static_cast<std::size_t>(i)] != shared::kConstrained) continue;
    if (T.LCTGT[static_cast<std::size_t>(++k)] != 0) continue;
    const std::string place = shared::parameter_place(m, i);
    without.push_back(std::to_string(i) + (place.empty() ? "" : " (" + place + ")"));
  }
  const std::string lines = block_lines(m, first, m.ins().position() - 1);
  shared::jobend("The number of linear constraints is smaller than that expected from the ID values of parameters: "
                 "the block" + (lines.empty() ? "" : " (" + lines + ")") + " gives " + std::to_string(count) +
                 " constraint" + (count == 1 ? "" : "s") + " where " + std::to_string(P.NLCON) +
                 (P.NLCON == 1 ? " parameter has" : " parameters have") + " code 2 (" + constrained_list(P) + ")" +
                 "; without one: " + parameters_text(without) +
                 "; write a constraint for each, or give it code 0 or 1");
}

}  // namespace

int lincon(control::Model& m, std::string_view constraint, const shared::Parameters& P, const shared::LabelTable& L) {
  // Every message names the constraint's line: a block may hold many alike.
  const Constraint W(constraint, shared::last_line(m));
  const std::string& where = W.where();
  const int n = W.n();
  if (W.at(1) != 'A' || W.at(2) != '(') shared::jobend("Invalid linear constraint" + where);

  // Left-hand side: the reference inside the first ")" and the last "(" before it.
  const auto close = W.text().find(')');
  if (close == std::string::npos) shared::jobend("Missing ')' in the linear constraint: " + W.text() + where);
  const int j = static_cast<int>(close) + 1;
  const int h = static_cast<int>(W.text().rfind('(', close)) + 1;
  const int t = numpar(P.NPAR, W.cols(h + 1, j - 1), L, where);
  const std::string lhs(W.cols(h - 1, j));

  int k = 0;  // entry: the count of code-2 parameters up to t
  for (int i = 1; i <= t; ++i)
    if (P.ID[static_cast<std::size_t>(i)] == shared::kConstrained) ++k;
  if (P.ID[static_cast<std::size_t>(t)] != shared::kConstrained)
    shared::jobend(std::string(shared::whole_chars("Check the left hand side of the linear constraint: " + lhs, 120)) +
                   where);
  // The constraints are applied to individual-peak, cell, profile and structure
  // parameters; one on a global parameter or a scale factor would be read and then
  // never applied, so the parameter would keep its start value unnoticed.
  {
    const auto& K = m.param_index();
    bool scale = false;
    for (int p = 1; p <= m.controls().NPHASE && p <= shared::kMaxPhases; ++p)
      scale = scale || (K.KPHBEG[static_cast<std::size_t>(p)] > 0 && t == K.KPHBEG[static_cast<std::size_t>(p)] + K.KSCALE);
    if (t < K.KPH1 || scale)
      shared::jobend("A linear constraint cannot be put on a global parameter or a scale factor: " + lhs + where);
  }

  // A right-hand side that is missing, ends in a sign or leaves a reference open would
  // otherwise drop part of what was written.
  const auto last_ref = W.text().rfind("A(");
  if (last_ref != std::string::npos && static_cast<int>(last_ref) >= j && W.text().rfind(')') < last_ref)
    shared::jobend("Missing ')' in the linear constraint: " + W.text() + where);
  const char end = W.at(n);
  if (n < j + 2 || end == '+' || end == '-' || end == '*')
    shared::jobend("Check the right hand side of the linear constraint: " + W.text() + where);

  auto& T = m.linear_constraints();
  const auto uk = static_cast<std::size_t>(k);
  // Each constrained parameter takes one constraint: a second one would leave another
  // parameter of code 2 without any.
  if (T.LCTGT[uk] != 0) shared::jobend("Two linear constraints have the same left hand side: " + lhs + where);
  T.LCTGT[uk] = t;
  T.LCLINE[uk] = m.ins().position() > 0 ? shared::ins_line_text(m, m.ins().position() - 1) : std::string();
  T.LCNTRM[uk] = 0;
  T.LCCON[uk] = 0.0;
  for (int i = 1; i <= shared::kMaxLconTerms; ++i) T.LCCOEF[uk][static_cast<std::size_t>(i)] = 1.0;

  // Term number t of the entry; the table holds ten.
  auto term = [&](int number) {
    if (number > shared::kMaxLconTerms)
      shared::jobend("Too many terms in the linear constraint (at most " + std::to_string(shared::kMaxLconTerms) +
             "): " + W.text() + where);
    return static_cast<std::size_t>(number);
  };

  // Right-hand side: the column after the left-hand side is taken as the "=". Items
  // are a coefficient before "*", a reference closed by ")" and a constant; a sign
  // starts a new item unless it belongs to an exponent or to a reference.
  int nt = 1;
  bool between = true;      // between items
  bool coefficient = false;  // a coefficient waits for its reference
  int u = j + 2;            // start of the current item
  for (int l = j + 2; l <= n; ++l) {
    const char c = W.at(l);
    const bool ref_start = c == 'A' && W.at(l + 1) == '(';
    if (c == ')') {
      T.LCPAR[uk][term(nt)] = numpar(P.NPAR, W.cols(u, l - 1), L, where);
      ++nt;
      between = true;
      coefficient = false;
    } else if (c == '*') {
      T.LCCOEF[uk][term(nt)] = W.number(u, l - 1);
      between = true;
      coefficient = true;
    } else if ((c == '+' || (c == '-' && W.at(u - 1) != '(')) && W.at(l - 1) != 'E') {
      if (!between) T.LCCON[uk] = W.number(u, l - 1);
      u = l;
      between = false;
    } else if (ref_start && !between && (W.at(u) == '+' || W.at(u) == '-')) {
      T.LCCOEF[uk][term(nt)] = W.at(u) == '+' ? 1.0 : -1.0;
      between = true;
    } else if (l == n) {
      // A constant of one character standing alone at the end is a constant too.
      if (between && kNumberChars.find(c) != std::string_view::npos) {
        u = l;
        between = false;
      }
      if (!between) T.LCCON[uk] = W.number(u, n);
    } else if (ref_start) {
      // the reference is read at its ")"
    } else if (between && kNumberChars.find(c) != std::string_view::npos) {
      u = l;
      between = false;
    }
  }
  if (coefficient) shared::jobend("Check the right hand side of the linear constraint: " + W.text() + where);
  T.LCNTRM[uk] = nt - 1;
  return t;
}

void constr(control::Model& m, const shared::Parameters& P, const shared::LabelTable& L) {
  m.linear_constraints() = {};
  std::string line;

  if (P.NLCON == 0) {
    // A block left in the control input without any parameter of code 2 is passed over.
    while (shared::look_at_line_or_eof(m, line)) {
      const char c = shared::first_nonblank_char(line);
      if (c != 'A' && c != '}') {
        shared::backsp(m, line);
        return;
      }
    }
    return;
  }

  auto& out = m.listing();
  fortio::write(out, "(//11X,A)", "Linear constraints");
  int count = 0;
  std::map<int, std::string> texts;  // each constraint by the parameter it sets
  const std::size_t first = m.ins().position();
  for (;;) {
    line = block_line(m, first);
    if (shared::is_block_end(line)) refuse_too_few(m, P, first, count);
    fortio::write(out, "(13X,A)", line);

    std::size_t start = 0;  // constraints on one line are separated by ";"
    for (;;) {
      const auto semi = line.find(';', start);
      const bool separated = semi != std::string::npos;
      std::string piece;
      if (separated) {
        line[semi] = ' ';
        piece = line.substr(start, semi - start);
        start = semi + 1;
      } else {
        piece = line.substr(start);
        if (shared::is_blank(piece)) break;
      }
      texts[lincon(m, piece, P, L)] = std::string(shared::trimmed(piece));
      if (++count == P.NLCON) {
        const std::size_t record = m.ins().position() - 1;
        // "2 parameters have code 2 (parameters 51 and 54)"
        const std::string coded = std::to_string(count) + (count == 1 ? " parameter has" : " parameters have") +
                                  " code 2 (" + constrained_list(P) + ")";
        if (separated)
          shared::jobend("Too large number of linear constraints: " + quoted_line(m, record, "the line") +
                         " holds more after the \";\" that ends constraint " + std::to_string(count) + ", and " +
                         coded + "; each constraint sets one parameter of code 2: give the parameter it sets code 2, "
                         "or remove what follows the \";\"");
        const std::string next = block_line(m, first);
        if (shared::is_block_end(next)) {
          refuse_circles(m, texts);
          return;
        }
        const std::string at = quoted_line(m, m.ins().position() - 1, "the next line");
        const std::string_view word = shared::trimmed(next);
        if (word.starts_with("A(") || word.starts_with("a("))
          shared::jobend(std::string(kMissingEnd) + ": " + at + " holds constraint " + std::to_string(count + 1) +
                         ", and " + coded + "; each constraint sets one parameter of code 2: give the parameter it "
                         "sets code 2, or remove the constraint");
        const std::string lines = block_lines(m, first, record);
        const std::string after = shared::ins_line_text(m, m.ins().position() - 1);
        shared::jobend(std::string(kMissingEnd) + ": the block" + (lines.empty() ? "" : " (" + lines + ")") +
                       " gives " + std::to_string(count) + " constraint" + (count == 1 ? "" : "s") + ", as " + coded +
                       ", yet the line after it is not \"}\"" +
                       (after.empty() ? "" : " (" + after + ")"));
      }
      if (!separated || start >= line.size()) break;
    }
  }
}

}  // namespace control
