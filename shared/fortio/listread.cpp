// List-directed input (READ(unit, *) list).
//
// The records are scanned as one stream of values in which a record end counts as a
// blank. A value is a constant, optionally preceded by a repeat count "r*", or a null
// value ("r*" alone, or nothing between two commas, or a comma first in the read). The
// text of each value is converted only when it is given to its variable, so that a
// repeated value serves variables of different types.
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "shared/fortio/read.hpp"

namespace fortio {

namespace {

// List-directed input takes a tab for a blank.
bool blank_or_tab(char c) { return c == ' ' || c == '\t'; }
bool ends_value(char c) { return blank_or_tab(c) || c == ',' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A value as the scanner hands it over: its text lies in the scanner's current record
// or, quoted, in the scanner's own copy, and lasts until the scanner's next value.
struct Value {
  bool null = false;
  bool quoted = false;
  std::string_view text;  // quoted: the text between the quotes, doubled quotes made single
};

ReadResult failure(std::string message) { return {ReadStatus::error, std::move(message)}; }

std::string quote(std::string_view what, std::string_view text) {
  std::string m(what);
  m += " '";
  m += text;
  m += '\'';
  return m;
}

class ValueScanner {
 public:
  explicit ValueScanner(RecordSource& src) : src_(src) {}

  enum class Got { value, slash, end_of_file, error };

  // The next value of the read; on error `message` says what was wrong.
  Got next(Value& v, std::string& message) {
    if (repeat_left_ > 0) {
      --repeat_left_;
      v = repeated_;
      return Got::value;
    }
    for (;;) {
      if (!have_record_) {
        if (!src_.next_record(rec_)) return Got::end_of_file;
        have_record_ = true;
        pos_ = 0;
      }
      while (pos_ < rec_.size() && blank_or_tab(rec_[pos_])) ++pos_;
      if (pos_ == rec_.size()) {
        // The record end is a blank: a read still short of values goes on to the next
        // record, and a comma that ended this one still separates.
        have_record_ = false;
        continue;
      }
      const char c = rec_[pos_];
      if (c == '/') return Got::slash;
      if (c == ',') {
        ++pos_;
        if (after_comma_) {
          v = Value{true, false, {}};
          return Got::value;
        }
        after_comma_ = true;
        continue;
      }
      after_comma_ = false;
      return constant(v, message);
    }
  }

  // What the read leaves of its current record; a repeat count's values not taken first.
  std::string rest() const {
    std::string r;
    if (repeat_left_ > 0) {
      r = std::to_string(repeat_left_) + "*";
      if (!repeated_.null) r += repeated_.quoted ? "'" + std::string(repeated_.text) + "'" : std::string(repeated_.text);
      r += ' ';
    }
    if (have_record_ && pos_ < rec_.size()) r += rec_.substr(pos_);
    return r;
  }

 private:
  // A value, with its repeat count if it has one, starting at pos_.
  Got constant(Value& v, std::string& message) {
    long long repeat = 1;
    std::size_t j = pos_;
    while (j < rec_.size() && is_digit(rec_[j])) ++j;
    if (j > pos_ && j < rec_.size() && rec_[j] == '*') {
      const std::string_view digits(rec_.data() + pos_, j - pos_);
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), repeat);
      if (r.ec != std::errc{} || repeat < 1 || repeat > std::numeric_limits<int>::max()) {
        message = quote("invalid repeat count", std::string(digits) + "*");
        return Got::error;
      }
      pos_ = j + 1;
      if (pos_ == rec_.size() || ends_value(rec_[pos_])) {
        v = Value{true, false, {}};
        return deliver(v, repeat);
      }
    }
    v = Value{};
    if (rec_[pos_] == '\'' || rec_[pos_] == '"') {
      quoted_.clear();
      if (!quoted_text(quoted_, message)) return Got::error;
      v.quoted = true;
      v.text = quoted_;
    } else {
      const std::size_t start = pos_;
      while (pos_ < rec_.size() && !ends_value(rec_[pos_])) ++pos_;
      v.text = std::string_view(rec_).substr(start, pos_ - start);
    }
    return deliver(v, repeat);
  }

  Got deliver(const Value& v, long long repeat) {
    repeated_ = v;
    repeat_left_ = repeat - 1;
    return Got::value;
  }

  // A text in apostrophes or quotes; it may go on over record ends, as in Fortran.
  // (A repeated value is handed over again before the next record is read, so its
  // text stays where it is.)
  bool quoted_text(std::string& text, std::string& message) {
    const char q = rec_[pos_++];
    for (;;) {
      while (pos_ < rec_.size()) {
        const char c = rec_[pos_++];
        if (c != q) {
          text += c;
        } else if (pos_ < rec_.size() && rec_[pos_] == q) {
          text += q;
          ++pos_;
        } else {
          if (pos_ < rec_.size() && !ends_value(rec_[pos_])) {
            const std::size_t start = pos_;
            while (pos_ < rec_.size() && !ends_value(rec_[pos_])) ++pos_;
            message = quote("invalid text value", std::string(1, q) + text + q +
                                                      rec_.substr(start, pos_ - start));
            return false;
          }
          return true;
        }
      }
      if (!src_.next_record(rec_)) {
        have_record_ = false;
        message = quote("unterminated quoted text", std::string(1, q) + text);
        return false;
      }
      pos_ = 0;
    }
  }

  RecordSource& src_;
  std::string rec_;
  std::string quoted_;  // the text of the last quoted value
  std::size_t pos_ = 0;
  bool have_record_ = false;
  bool after_comma_ = true;  // a comma first in the read is a null value
  long long repeat_left_ = 0;
  Value repeated_;
};

// Optional sign and digits only: "10.00" or "1e3" is not an integer.
template <class Int>
ReadResult to_integer(std::string_view s, Int& out) {
  std::size_t k = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  bool digits = k < s.size();
  for (std::size_t i = k; digits && i < s.size(); ++i) digits = is_digit(s[i]);
  if (!digits) return failure(quote("invalid integer value", s));
  const std::size_t from = s[0] == '+' ? 1 : 0;
  Int x{};
  const auto r = std::from_chars(s.data() + from, s.data() + s.size(), x);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size())
    return failure(quote("integer value", s) + " out of range");
  out = x;
  return {};
}

// Fortran real forms: [sign] mantissa [exponent], the mantissa digits with at most one
// point, the exponent a letter E, D or Q with an optional sign, or a sign alone, then
// digits ("1.5d3", "1.5E+03", "1.5-3"). The usual forms go to the conversion as they
// stand; the others are rewritten to the E form first.
template <class Real>
ReadResult to_real(std::string_view s, Real& out) {
  const auto bad = [s] { return failure(quote("invalid real value", s)); };
  std::size_t k = 0;
  const bool negative_value = !s.empty() && s[0] == '-';
  const bool plus = !s.empty() && s[0] == '+';
  if (negative_value || plus) ++k;
  const std::size_t mantissa_start = k;
  std::size_t int_digits = 0, frac_digits = 0;
  long long lead = 0;  // the value is 0.ddd times ten to the power lead + exponent
  bool significant = false;
  for (; k < s.size() && is_digit(s[k]); ++k, ++int_digits) {
    if (!significant && s[k] != '0') significant = true;
    if (significant) ++lead;
  }
  if (k < s.size() && s[k] == '.') {
    ++k;
    for (; k < s.size() && is_digit(s[k]); ++k, ++frac_digits) {
      if (!significant && s[k] == '0') --lead;
      if (s[k] != '0') significant = true;
    }
  }
  if (int_digits + frac_digits == 0) return bad();
  const std::size_t mantissa_end = k;
  bool as_it_stands = !plus;  // the conversion takes no leading '+'
  long long exponent = 0;
  bool negative_exponent = false;
  std::size_t exponent_digits = s.size();
  if (k < s.size()) {
    const char e = s[k];
    if (e == 'e' || e == 'E') {
      ++k;
    } else if (e == 'd' || e == 'D' || e == 'q' || e == 'Q') {
      ++k;
      as_it_stands = false;
    } else if (e == '+' || e == '-') {
      as_it_stands = false;
    } else {
      return bad();
    }
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) negative_exponent = s[k++] == '-';
    if (k == s.size()) return bad();
    exponent_digits = k;
    for (; k < s.size(); ++k) {
      if (!is_digit(s[k])) return bad();
      if (exponent < 100000) exponent = exponent * 10 + (s[k] - '0');
    }
    if (negative_exponent) exponent = -exponent;
  }
  std::string norm;
  std::string_view text = s;
  if (!as_it_stands) {
    if (negative_value) norm += '-';
    norm += s.substr(mantissa_start, mantissa_end - mantissa_start);
    if (exponent_digits < s.size()) {
      norm += negative_exponent ? "e-" : "e";
      norm += s.substr(exponent_digits);
    }
    text = norm;
  }
  Real x{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), x);
  if (r.ec == std::errc::result_out_of_range && significant && lead + exponent < 0) {
    // Too small for the type: underflow gives zero, as a Fortran processor does.
    x = negative_value ? -Real(0) : Real(0);
  } else if (r.ec == std::errc::result_out_of_range) {
    return failure(quote("real value", s) + " out of range");
  } else if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
    return bad();
  }
  out = x;
  return {};
}

std::string_view refusal(InItem::Kind kind) {
  switch (kind) {
    case InItem::Kind::Int32:
    case InItem::Kind::Int64: return "invalid integer value";
    case InItem::Kind::Real64:
    case InItem::Kind::Real32: return "invalid real value";
    case InItem::Kind::Logical: return "invalid logical value";
    case InItem::Kind::Text: break;
  }
  return "invalid text value";
}

ReadResult assign(const InItem& item, const Value& v) {
  // A quoted value is a text; only a text variable takes one.
  if (v.quoted && item.kind != InItem::Kind::Text) return failure(quote(refusal(item.kind), v.text));
  switch (item.kind) {
    case InItem::Kind::Int32: return to_integer(v.text, *static_cast<int*>(item.ptr));
    case InItem::Kind::Int64: return to_integer(v.text, *static_cast<long long*>(item.ptr));
    case InItem::Kind::Real64: return to_real(v.text, *static_cast<double*>(item.ptr));
    case InItem::Kind::Real32: return to_real(v.text, *static_cast<float*>(item.ptr));
    case InItem::Kind::Logical: return read_logical_text(v.text, *static_cast<bool*>(item.ptr));
    case InItem::Kind::Text: {
      auto& str = *static_cast<std::string*>(item.ptr);
      str = v.text;
      // A declared length pads with blanks or cuts, as Fortran assignment does.
      if (item.length > 0) str.resize(item.length, ' ');
      return {};
    }
  }
  return failure("unknown input item");
}

}  // namespace

ReadResult read_integer_text(std::string_view text, int& out) { return to_integer(text, out); }
ReadResult read_integer_text(std::string_view text, long long& out) { return to_integer(text, out); }
ReadResult read_real_text(std::string_view text, double& out) { return to_real(text, out); }
ReadResult read_real_text(std::string_view text, float& out) { return to_real(text, out); }

bool is_number_text(std::string_view word) {
  const auto star = word.find('*');
  if (star != std::string_view::npos && star > 0 &&
      word.substr(0, star).find_first_not_of("0123456789") == std::string_view::npos)
    word = word.substr(star + 1);
  double v = 0.0;
  return !word.empty() && to_real(word, v).status == ReadStatus::ok;
}

// T or F, after an optional point: "T", ".TRUE.", ".false.", "true".
ReadResult read_logical_text(std::string_view text, bool& out) {
  const std::size_t k = (!text.empty() && text[0] == '.') ? 1 : 0;
  const char c = k < text.size() ? text[k] : '\0';
  if (c == 'T' || c == 't') out = true;
  else if (c == 'F' || c == 'f') out = false;
  else return failure(quote("invalid logical value", text));
  return {};
}

ReadResult read_list(RecordSource& src, const InItems& items) {
  if (items.items().empty()) {
    // A read with an empty list still passes over one record.
    std::string rec;
    if (!src.next_record(rec)) return {ReadStatus::end_of_file, "end of file"};
    return {};
  }
  ValueScanner scanner(src);
  Value v;
  std::string message;
  for (const InItem& item : items.items()) {
    switch (scanner.next(v, message)) {
      case ValueScanner::Got::slash: return {ReadStatus::ok, {}, scanner.rest()};
      case ValueScanner::Got::end_of_file: return {ReadStatus::end_of_file, "end of file"};
      case ValueScanner::Got::error: return failure(message);
      case ValueScanner::Got::value: break;
    }
    if (v.null) continue;
    if (ReadResult r = assign(item, v); !r) return r;
  }
  return {ReadStatus::ok, {}, scanner.rest()};
}

}  // namespace fortio
