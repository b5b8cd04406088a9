// Parsing of format texts. Blanks are insignificant outside character constants and
// Hollerith strings ("G13  .6" is G13.6), letters may be of either case, and a comma
// may be left out where no ambiguity arises ("1PE12.5", "1P99E12.7E1", "//11X").
// Characters after the closing parenthesis are ignored, as for a format held in a
// character variable.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "shared/fortio/format_parse.hpp"
#include "shared/fortio/text.hpp"

namespace fortio::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over the text with one cursor, i_: list() loops over items, item() reads one
// of them with its count or sign, and data() handles the descriptors that take a list item. A
// nested group calls list() again, but its nodes go into the same flat vector, tied together by
// Begin and End links. Any fault leaves through FormatError, so no half-built Format is handed
// out.
class Parser {
 public:
  // s_ is a view of the caller's characters while f_.source is an own copy, so the finished Format
  // does not depend on the text but the parser does.
  explicit Parser(std::string_view text) : s_(text) { f_.source = std::string(text); }

  Format run() {
    if (peek() != '(') fail("does not begin with '('");
    ++i_;
    std::size_t last_group = 0;
    bool any_group = false;
    list(0, &last_group, &any_group);
    Node fin;
    fin.op = Op::Finish;
    f_.nodes.push_back(fin);
    f_.reversion = any_group ? last_group : 0;
    // A member is not moved implicitly on return; the explicit move avoids copying the nodes and
    // leaves this parser spent, good for one run().
    return std::move(f_);
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw FormatError("invalid format " + std::string(s_) + ": " + what);
  }
  [[noreturn]] void fail_at(const std::string& what) const {
    fail(what + " at column " + std::to_string(i_ + 1));
  }

  // The next significant character (upper case), or '\0' at the end of the text.
  char peek() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    return i_ < s_.size() ? shared::upper(s_[i_]) : '\0';
  }

  // Like peek(), this moves i_ past blanks, so on true s_[i_] is the digit itself.
  bool digit_next() { return is_digit(peek()); }

  // An unsigned number; the caller has seen a digit.
  int number() {
    // The limit is tested after each digit, so a long run of digits fails before v can overflow.
    // Blanks between digits are skipped: "I2 3X" reads as I23 followed by X, which is why a comma
    // matters there.
    long v = 0;
    while (digit_next()) {
      v = v * 10 + (s_[i_] - '0');
      if (v > kMaxCount) fail_at("number larger than " + std::to_string(kMaxCount));
      ++i_;
    }
    return static_cast<int>(v);
  }

  int required_number(const char* what) {
    if (!digit_next()) fail_at(std::string("missing ") + what);
    return number();
  }

  void push(Node n) { f_.nodes.push_back(std::move(n)); }

  // Items up to and including the matching ')'.
  void list(int depth, std::size_t* last_group, bool* any_group) {
    bool after_item = false;  // a comma is allowed only after an item
    for (;;) {
      char c = peek();
      if (c == '\0') fail("missing ')'");
      if (c == ')') {
        // An empty group is accepted, a trailing comma is not. after_item is false in both cases,
        // so the text before the parenthesis has to tell "(I2,)" from "(())".
        if (!after_item && !f_.nodes.empty() && peek_prev_comma()) fail_at("',' before ')'");
        ++i_;
        return;
      }
      if (c == ',') {
        if (!after_item) fail_at("misplaced ','");
        ++i_;
        after_item = false;
        continue;
      }
      item(depth, last_group, any_group);
      after_item = true;
    }
  }

  bool peek_prev_comma() const {
    std::size_t j = i_;
    while (j > 0) {
      --j;
      if (s_[j] == ' ' || s_[j] == '\t') continue;
      return s_[j] == ',';
    }
    return false;
  }

  // Reads an optional sign and number first, since their meaning depends on the letter that
  // follows: a scale factor before P, a length before H, a repeat count or column count elsewhere.
  // The two pointers are dereferenced at depth 0 alone, so nested calls may pass null.
  void item(int depth, std::size_t* last_group, bool* any_group) {
    std::size_t start = i_;
    bool has_num = false;
    bool negative = false;
    bool sign = false;
    int num = 0;
    char c = peek();
    if (c == '+' || c == '-') {
      sign = true;
      negative = c == '-';
      ++i_;
      if (!digit_next()) fail_at("sign without a number");
    }
    if (digit_next()) {
      has_num = true;
      num = number();
    }
    c = peek();
    if (sign && c != 'P') fail_at("sign not followed by a scale factor");
    if (c == '\0') fail("missing ')'");
    if (has_num && (c == ',' || c == ')')) fail_at("number without an edit descriptor");
    Node n;
    // P is taken before the zero check below because 0P is a valid scale factor, the one that
    // undoes an earlier 1P.
    if (c == 'P') {
      if (!has_num) fail_at("P without a scale factor");
      ++i_;
      n.op = Op::Scale;
      n.w = negative ? -num : num;
      push(n);
      return;
    }
    if (has_num && num == 0 && c != 'X') fail_at("zero repeat count");
    int rep = has_num ? num : 1;
    switch (c) {
      case '(': {
        if (depth + 1 >= kMaxDepth) fail_at("parentheses nested too deeply");
        ++i_;
        // An index, not a reference, is kept because the nested list appends to the vector and may
        // move its elements. In "(I3,2(F5.1),A)" Begin is node 1 and End node 3, each linking to
        // the other; reversion becomes 1, so the repeat count 2 applies again. A later group at
        // this level would replace it.
        std::size_t begin = f_.nodes.size();
        n.op = Op::Begin;
        n.rep = rep;
        push(n);
        list(depth + 1, nullptr, nullptr);
        Node end;
        end.op = Op::End;
        end.link = static_cast<int>(begin);
        f_.nodes[begin].link = static_cast<int>(f_.nodes.size());
        push(end);
        if (depth == 0) {
          *last_group = begin;
          *any_group = true;
        }
        return;
      }
      case '/':
        ++i_;
        n.op = Op::Slash;
        n.rep = rep;
        push(n);
        return;
      case ':':
        if (has_num) fail_at("count before ':'");
        ++i_;
        n.op = Op::Colon;
        push(n);
        return;
      case 'X':
        ++i_;
        n.op = Op::X;
        // The count goes into w as a distance, not into rep; 0X is therefore accepted as a move of
        // no columns.
        n.w = has_num ? num : 1;
        push(n);
        return;
      case 'H': {
        if (!has_num) fail_at("H without a count");
        ++i_;
        // The count alone ends the string, so it may swallow a parenthesis: "(3HAB)" takes "AB)"
        // as its text and then fails for want of a closing one.
        if (i_ + static_cast<std::size_t>(num) > s_.size()) fail("Hollerith string runs past the end");
        n.op = Op::Literal;
        n.text = std::string(s_.substr(i_, static_cast<std::size_t>(num)));
        i_ += static_cast<std::size_t>(num);
        f_.has_literal = true;
        push(n);
        return;
      }
      case '\'':
      case '"': {
        if (has_num) fail_at("count before a character constant");
        // From here characters are read straight from s_, not through peek(), to keep blanks and
        // lower case. The opening quote is remembered so that the other kind is plain text inside,
        // and a doubled one yields a single character.
        char q = s_[i_++];
        n.op = Op::Literal;
        for (;;) {
          if (i_ >= s_.size()) fail("unterminated character constant");
          if (s_[i_] == q) {
            if (i_ + 1 < s_.size() && s_[i_ + 1] == q) {
              n.text += q;
              i_ += 2;
              continue;
            }
            ++i_;
            break;
          }
          n.text += s_[i_++];
        }
        f_.has_literal = true;
        push(n);
        return;
      }
      case 'T': {
        if (has_num) fail_at("count before T");
        ++i_;
        char t = peek();
        n.op = Op::T;
        if (t == 'L' || t == 'R') {
          ++i_;
          n.op = t == 'L' ? Op::TL : Op::TR;
        }
        n.w = required_number("tab position");
        if (n.op == Op::T && n.w == 0) fail_at("T0");
        push(n);
        return;
      }
      case 'B': {
        ++i_;
        char b = peek();
        if (has_num || (b != 'N' && b != 'Z')) fail_at("unsupported edit descriptor B");
        ++i_;
        n.op = b == 'N' ? Op::BN : Op::BZ;
        push(n);
        return;
      }
      case 'S': {
        if (has_num) fail_at("count before S");
        ++i_;
        char b = peek();
        n.op = Op::S;
        if (b == 'P' || b == 'S') {
          ++i_;
          n.op = b == 'P' ? Op::SP : Op::SS;
        }
        push(n);
        return;
      }
      case 'I':
      case 'F':
      case 'E':
      case 'D':
      case 'G':
      case 'A':
      case 'L':
        data(c, rep);
        return;
      default:
        // Back to the start of the item, so that the message shows its first character, the count
        // if there was one.
        i_ = start;
        peek();
        fail_at(std::string("unexpected '") + s_[i_] + "'");
    }
  }

  void data(char c, int rep) {
    ++i_;
    Node n;
    n.rep = rep;
    switch (c) {
      case 'I':
        n.op = Op::Int;
        n.has_w = true;
        n.w = required_number("width");
        if (peek() == '.') {
          ++i_;
          n.has_d = true;
          n.d = required_number("minimum digits");
        }
        break;
      case 'F':
        n.op = Op::Fixed;
        width_decimals(n, false);
        break;
      case 'D':
        n.op = Op::ExpD;
        width_decimals(n, true);
        break;
      case 'E': {
        char x = peek();
        n.op = Op::Exp;
        if (x == 'N' || x == 'S') {
          ++i_;
          n.op = x == 'N' ? Op::Eng : Op::Sci;
        }
        width_decimals(n, true);
        exponent(n);
        break;
      }
      case 'G':
        n.op = Op::General;
        width_decimals(n, true);
        exponent(n);
        break;
      case 'A':
        n.op = Op::Text;
        // The width is optional here; has_w stays false for a bare A, which keeps it distinct from
        // a given width.
        if (digit_next()) {
          n.has_w = true;
          n.w = number();
          if (n.w == 0) fail_at("A0");
        }
        break;
      case 'L':
        n.op = Op::Logical;
        n.has_w = true;
        n.w = required_number("width");
        if (n.w == 0) fail_at("L0");
        break;
      default:
        break;
    }
    push(n);
  }

  // A zero width passes when positive is false, as in F0.3, where the field takes the size of the
  // number; E, D and G refuse it.
  void width_decimals(Node& n, bool positive) {
    n.has_w = true;
    n.w = required_number("width");
    if (positive && n.w == 0) fail_at("zero width");
    if (peek() != '.') fail_at("missing '.d'");
    ++i_;
    n.has_d = true;
    n.d = required_number("number of decimals");
  }

  // "E12.5E1": the E is an exponent width only when a digit follows it.
  void exponent(Node& n) {
    if (peek() != 'E') return;
    // The position is saved because digit_next() may also skip blanks, so stepping back by one
    // would not do. In "E12.5EN12.3" the second E is given back and starts the next item; in
    // "E12.5E12.5" it is taken as an exponent width of 12 and the parse then fails at the point.
    std::size_t save = i_;
    ++i_;
    if (!digit_next()) {
      i_ = save;
      return;
    }
    n.has_e = true;
    n.e = number();
    if (n.e == 0) fail_at("zero exponent width");
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Format f_;
};

}  // namespace

Format parse_format(std::string_view text) { return Parser(text).run(); }

namespace {

// Looks up a text without first copying it into a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
};

}  // namespace

// The reference stays valid until a later call on the same thread empties the cache, so it should
// not be held across calls that may parse a new text.
const Format& parsed_format(std::string_view text) {
  // One cache per thread: the parsed formats are never shared, so any thread may write.
  // Formats built at run time (field widths written into a text) could grow the cache
  // without end; it is emptied when it becomes large.
  thread_local std::unordered_map<std::string, std::unique_ptr<Format>, TextHash, std::equal_to<>> cache;
  if (auto it = cache.find(text); it != cache.end()) return *it->second;
  // Parsing comes before the cache is touched: a malformed text throws with the cache unchanged,
  // is not stored, and throws again the next time.
  auto f = std::make_unique<Format>(parse_format(text));
  if (cache.size() >= 4096) cache.clear();
  return *cache.emplace(std::string(text), std::move(f)).first->second;
}

}  // namespace fortio::detail
