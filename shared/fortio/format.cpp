// Formatted output: the edit descriptors applied to an item list.
//
// Numbers are converted with std::to_chars, which rounds the exact binary value to
// nearest (ties to even, as gfortran does) and does not depend on the locale. A
// negative value keeps its minus sign also when it rounds to zero ("-0.00"), as
// gfortran prints it. The optional zero before the decimal point is printed whenever
// the field has room for it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "shared/fortio/format.hpp"
#include "shared/fortio/file_text.hpp"
#include "shared/fortio/format_num.hpp"
#include "shared/fortio/format_parse.hpp"
#include "shared/fortio/text.hpp"

namespace fortio {

namespace detail {

namespace {

void put_field(std::string& out, std::string_view body, int w) {
  if (w > 0 && static_cast<int>(body.size()) > w) {
    out.append(static_cast<std::size_t>(w), '*');
    return;
  }
  if (w > 0) out.append(static_cast<std::size_t>(w) - body.size(), ' ');
  out += body;
}

void stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

void sign_of(std::string& s, bool negative, bool plus) {
  if (negative)
    s += '-';
  else if (plus)
    s += '+';
}

// Infinity and NaN, as gfortran writes them.
void edit_special(std::string& out, double x, int w, bool plus) {
  std::string s;
  if (std::isnan(x)) {
    s = "NaN";
  } else {
    bool neg = std::signbit(x);
    std::string sign = neg ? "-" : (plus ? "+" : "");
    if (w == 0 || static_cast<int>(sign.size()) + 8 <= w)
      s = sign + "Infinity";
    else
      s = sign + "Inf";
  }
  put_field(out, s, w);
}

// The exponent part: "E+05", "+105" for a three-digit exponent without Ee, or false
// when the exponent does not fit.
bool exponent_text(std::string& s, int expo, const Node& n, char letter) {
  int a = std::abs(expo);
  char sign = expo < 0 ? '-' : '+';
  int digits;
  if (n.has_e) {
    digits = n.e;
    int limit = 1;
    for (int i = 0; i < digits && limit <= 1000000; ++i) limit *= 10;
    if (digits < 7 && a >= limit) return false;
    s += letter;
  } else if (a <= 99) {
    digits = 2;
    s += letter;
  } else if (a <= 999) {
    digits = 3;
  } else {
    return false;
  }
  s += sign;
  std::string num = std::to_string(a);
  if (static_cast<int>(num.size()) < digits) s.append(static_cast<std::size_t>(digits) - num.size(), '0');
  s += num;
  return true;
}

void edit_int(std::string& out, std::int64_t v, int w, bool has_m, int m, bool plus) {
  if (has_m && m == 0 && v == 0) {
    out.append(static_cast<std::size_t>(w > 0 ? w : 1), ' ');
    return;
  }
  std::uint64_t a = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, a);
  std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string s;
  sign_of(s, v < 0, plus);
  if (has_m && static_cast<int>(digits.size()) < m) s.append(static_cast<std::size_t>(m) - digits.size(), '0');
  s += digits;
  put_field(out, s, w);
}

void edit_fixed(std::string& out, double x, int w, int d, int k, bool plus) {
  if (!std::isfinite(x)) return edit_special(out, x, w, plus);
  // The scaled value rounded to d decimals is g x 10^-d.
  std::string g = fixed_digits(std::fabs(x), d + k);
  std::string s;
  sign_of(s, std::signbit(x), plus);
  std::size_t ud = static_cast<std::size_t>(d);
  bool int_zero = g.size() <= ud;
  if (!int_zero) s.append(g, 0, g.size() - ud);
  std::size_t need = s.size() + 1 + ud;  // without the optional zero
  if (int_zero && (d == 0 || (w != 0 && static_cast<int>(need) < w))) s += '0';
  s += '.';
  if (int_zero) {
    s.append(ud - g.size(), '0');
    s += g;
  } else {
    s.append(g, g.size() - ud, ud);
  }
  put_field(out, s, w);
}

void edit_exp(std::string& out, double x, const Node& n, int k, bool plus, char letter) {
  int w = n.w;
  int d = n.d;
  if (!std::isfinite(x)) return edit_special(out, x, w, plus);
  if (k <= -d || k > d + 1) return stars(out, w);
  int nd = k > 0 ? d + 1 : d + k;
  std::string digits;
  int q = 0;
  double ax = std::fabs(x);
  if (ax == 0.0) {
    digits.assign(static_cast<std::size_t>(nd), '0');
    q = k;  // prints an exponent of zero
  } else {
    sig_digits(ax, nd, digits, q);
  }
  int expo = q - k;
  std::string s;
  sign_of(s, std::signbit(x), plus);
  bool optional_zero = k <= 0;
  std::size_t zero_at = s.size();
  if (k <= 0) {
    s += '.';
    s.append(static_cast<std::size_t>(-k), '0');
    s += digits;
  } else {
    s.append(digits, 0, static_cast<std::size_t>(k));
    s += '.';
    s.append(digits, static_cast<std::size_t>(k), std::string::npos);
  }
  if (!exponent_text(s, expo, n, letter)) return stars(out, w);
  if (optional_zero && static_cast<int>(s.size()) < w) s.insert(zero_at, 1, '0');
  put_field(out, s, w);
}

void edit_sci(std::string& out, double x, const Node& n, bool plus) {
  if (!std::isfinite(x)) return edit_special(out, x, n.w, plus);
  std::string digits;
  int q = 1;
  double ax = std::fabs(x);
  if (ax == 0.0)
    digits.assign(static_cast<std::size_t>(n.d + 1), '0');
  else
    sig_digits(ax, n.d + 1, digits, q);
  std::string s;
  sign_of(s, std::signbit(x), plus);
  s += digits[0];
  s += '.';
  s.append(digits, 1, std::string::npos);
  if (!exponent_text(s, q - 1, n, 'E')) return stars(out, n.w);
  put_field(out, s, n.w);
}

void edit_eng(std::string& out, double x, const Node& n, bool plus) {
  if (!std::isfinite(x)) return edit_special(out, x, n.w, plus);
  std::string digits;
  int lead = 0;  // exponent of the leading digit
  int before = 1;
  double ax = std::fabs(x);
  if (ax == 0.0) {
    digits.assign(static_cast<std::size_t>(n.d + 1), '0');
  } else {
    // 17 digits never round up into the next decade, so they give the exact one.
    int q = 0;
    sig_digits(ax, 17, digits, q);
    lead = q - 1;
    before = ((lead % 3) + 3) % 3 + 1;
    sig_digits(ax, n.d + before, digits, q);
    if (q - 1 != lead) {
      // Rounding carried into the next decade: 9.99999E+06 to four decimals is
      // 10.0000E+06, and 999.99999E+00 is 1.0000E+03.
      lead = q - 1;
      before = ((lead % 3) + 3) % 3 + 1;
      digits.assign(1, '1');
      digits.append(static_cast<std::size_t>(n.d + before - 1), '0');
    }
  }
  std::string s;
  sign_of(s, std::signbit(x), plus);
  s.append(digits, 0, static_cast<std::size_t>(before));
  s += '.';
  s.append(digits, static_cast<std::size_t>(before), std::string::npos);
  if (!exponent_text(s, lead - (before - 1), n, 'E')) return stars(out, n.w);
  put_field(out, s, n.w);
}

// The choice between the F and the E form is made as gfortran makes it, comparing the
// magnitude with the bounds 10^s (1 - 0.5 x 10^-d) computed in double precision. This
// agrees with the exact bounds except where a value lies within rounding of one
// (99999.95 with G13.6 prints "100000." there).
void edit_general(std::string& out, double x, const Node& n, int k, bool plus) {
  if (!std::isfinite(x)) return edit_special(out, x, n.w, plus);
  const int d = n.d;
  const int w = n.w;
  double m = std::fabs(x);
  auto power = [](int e) {
    double r = 1.0;
    for (int i = 0; i < (e >= 0 ? e : -e); ++i) r *= 10;
    return e >= 0 ? r : 1.0 / r;
  };
  const double r = 0.5;
  double exp_d = power(d);
  double r_sc = 1 - r / exp_d;
  volatile double temp = 0.1 * r_sc;
  if (d == 0 || (m > 0.0 && (m < temp || r >= exp_d - m))) return edit_exp(out, x, n, k, plus, 'E');
  int decimals = d - 1;
  if (m > 0.0) {
    int mid = 0;
    int low = 0;
    int high = d + 1;
    int lbound = 0;
    int ubound = d + 1;
    while (low <= high) {
      mid = (low + high) / 2;
      temp = power(mid - 1) * r_sc;
      if (m < temp) {
        ubound = mid;
        if (ubound == lbound + 1) break;
        high = mid - 1;
      } else if (m > temp) {
        lbound = mid;
        if (ubound == lbound + 1) {
          ++mid;
          break;
        }
        low = mid + 1;
      } else {
        ++mid;
        break;
      }
    }
    decimals = std::max(d + 1 - mid, 0);
  }
  int blanks = n.has_e ? n.e + 2 : 4;
  if (blanks >= w) blanks = w - 1;
  std::string f;
  edit_fixed(f, x, w - blanks, decimals, 0, plus);
  if (f[0] == '*') return stars(out, w);  // the whole field, as gfortran fills it
  out += f;
  out.append(static_cast<std::size_t>(blanks), ' ');
}

void edit_logical(std::string& out, bool v, int w) {
  out.append(static_cast<std::size_t>(w - 1), ' ');
  out += v ? 'T' : 'F';
}

void edit_text(std::string& out, std::string_view v, const Node& n) {
  if (!n.has_w) {
    out += v;
  } else if (static_cast<std::size_t>(n.w) >= v.size()) {
    out.append(static_cast<std::size_t>(n.w) - v.size(), ' ');
    out += v;
  } else {
    // The leftmost w columns, cut at a whole UTF-8 character: a letter that does not fit
    // whole gives way to blanks, so the field keeps its width and the line stays text.
    const std::string_view kept = shared::whole_chars(v, static_cast<std::size_t>(n.w));
    out += kept;
    out.append(static_cast<std::size_t>(n.w) - kept.size(), ' ');
  }
}

const char* kind_name(Item::Kind k) {
  switch (k) {
    case Item::Kind::Integer: return "an integer";
    case Item::Kind::Real: return "a real";
    case Item::Kind::Text: return "a text";
    case Item::Kind::Logical: return "a logical";
  }
  return "an item";
}

// A number its field does not give: asterisks in place of its digits, or a value that
// is no number (Infinity, NaN).
bool unprintable(const Item& it, const Node& n, const std::string& field, std::size_t start) {
  using K = Item::Kind;
  if (it.kind != K::Integer && it.kind != K::Real) return false;
  switch (n.op) {
    case Op::Int:
    case Op::Fixed:
    case Op::Exp:
    case Op::ExpD:
    case Op::Sci:
    case Op::Eng:
    case Op::General:
      break;
    default:
      return false;
  }
  if (it.kind == K::Real && !std::isfinite(it.r)) return true;
  return field.size() > start && field[start] == '*';
}

std::string value_text(const Item& it) {
  if (it.kind == Item::Kind::Integer) return std::to_string(it.i);
  return shared::shortest_text(it.r);
}

std::string descriptor_text(const Node& n) {
  std::string d;
  switch (n.op) {
    case Op::Int: d = "I"; break;
    case Op::Fixed: d = "F"; break;
    case Op::Exp: d = "E"; break;
    case Op::ExpD: d = "D"; break;
    case Op::Sci: d = "ES"; break;
    case Op::Eng: d = "EN"; break;
    default: d = "G"; break;
  }
  d += std::to_string(n.w);
  if (n.has_d) d += "." + std::to_string(n.d);
  if (n.has_e) d += "E" + std::to_string(n.e);
  return d;
}

// One WRITE statement in progress. Its records are built in place at the end of one
// text, `out_`, each followed by '\n' when it is complete; with `records` given, every
// complete record is moved there instead. With `first` given and empty, the first
// number a field cannot give is noted there.
class Writer {
 public:
  Writer(const Format& f, std::span<const Item> items, std::string& out, std::vector<std::string>* records,
         std::optional<FieldOverflow>* first)
      : f_(f), items_(items), out_(out), records_(records), first_(first), start_(out.size()) {}

  bool items_left() const { return next_ < items_.size(); }

  bool data(const Node& n) {
    const Item& it = items_[next_++];
    // At the end of the record (the common case) the field is edited in place.
    const bool at_end = start_ + pos_ == out_.size();
    std::string& field = at_end ? out_ : field_;
    if (!at_end) field_.clear();
    const std::size_t before = field.size();
    edit(it, n, field);
    if (first_ != nullptr && !first_->has_value() && unprintable(it, n, field, before))
      *first_ = FieldOverflow{value_text(it), descriptor_text(n), f_.source, next_ - 1};
    if (!at_end) {
      put(field_);
    } else {
      pos_ += out_.size() - before;
      if (pos_ > kMaxRecord) throw FormatError("format " + f_.source + " makes a record too long");
    }
    return true;
  }

  bool other(const Node& n) {
    switch (n.op) {
      case Op::Literal: put(n.text); break;
      case Op::X:
      case Op::TR: move_to(pos_ + static_cast<std::size_t>(n.w)); break;
      case Op::TL: pos_ = pos_ > static_cast<std::size_t>(n.w) ? pos_ - static_cast<std::size_t>(n.w) : 0; break;
      case Op::T: move_to(static_cast<std::size_t>(n.w) - 1); break;
      case Op::Scale: k_ = n.w; break;
      case Op::SP: plus_ = true; break;
      case Op::SS:
      case Op::S: plus_ = false; break;
      default: break;  // BN, BZ: input only
    }
    return true;
  }

  bool next_record() {
    emit();
    return true;
  }

  void finish() { emit(); }

 private:
  // One item through one data edit descriptor, appended to `field`.
  void edit(const Item& it, const Node& n, std::string& field) const {
    using K = Item::Kind;
    switch (n.op) {
      case Op::Int:
        need(it, K::Integer, n);
        edit_int(field, it.i, n.w, n.has_d, n.d, plus_);
        break;
      case Op::Fixed:
        need(it, K::Real, n);
        edit_fixed(field, it.r, n.w, n.d, k_, plus_);
        break;
      case Op::Exp:
      case Op::ExpD:
        need(it, K::Real, n);
        edit_exp(field, it.r, n, k_, plus_, n.op == Op::ExpD ? 'D' : 'E');
        break;
      case Op::Sci:
        need(it, K::Real, n);
        edit_sci(field, it.r, n, plus_);
        break;
      case Op::Eng:
        need(it, K::Real, n);
        edit_eng(field, it.r, n, plus_);
        break;
      case Op::General:
        switch (it.kind) {
          case K::Integer: edit_int(field, it.i, n.w, false, 0, plus_); break;
          case K::Real: edit_general(field, it.r, n, k_, plus_); break;
          case K::Text: {
            Node a = n;
            a.op = Op::Text;
            edit_text(field, it.s, a);
            break;
          }
          case K::Logical: edit_logical(field, it.l, n.w); break;
        }
        break;
      case Op::Text:
        need(it, K::Text, n);
        edit_text(field, it.s, n);
        break;
      case Op::Logical:
        need(it, K::Logical, n);
        edit_logical(field, it.l, n.w);
        break;
      default:
        break;
    }
  }

  void need(const Item& it, Item::Kind kind, const Node& n) const {
    if (it.kind == kind) return;
    static const char* const names[] = {"I", "F", "E", "D", "ES", "EN", "G", "A", "L"};
    throw FormatError("format " + f_.source + ": item " + std::to_string(next_) + " is " + kind_name(it.kind) +
                      ", edit descriptor " + names[static_cast<int>(n.op)] + " needs " + kind_name(kind));
  }

  void move_to(std::size_t p) {
    if (p > kMaxRecord) throw FormatError("format " + f_.source + " positions beyond the longest record");
    pos_ = p;
  }

  // Writes s at the position (blanks fill a gap; T and TL may go back over the record).
  void put(std::string_view s) {
    if (pos_ + s.size() > kMaxRecord) throw FormatError("format " + f_.source + " makes a record too long");
    const std::size_t at = start_ + pos_;
    if (at == out_.size()) {
      out_ += s;
    } else {
      if (at > out_.size()) out_.append(at - out_.size(), ' ');
      const std::size_t over = std::min(s.size(), out_.size() - at);
      out_.replace(at, over, s);
    }
    pos_ += s.size();
  }

  void emit() {
    if (records_) {
      records_->emplace_back(out_, start_);
      out_.resize(start_);
    } else {
      out_ += '\n';
      start_ = out_.size();
    }
    pos_ = 0;
  }

  const Format& f_;
  std::span<const Item> items_;
  std::string& out_;
  std::vector<std::string>* records_;
  std::optional<FieldOverflow>* first_;
  std::size_t start_;  // where the record in progress begins in out_
  std::size_t next_ = 0;
  std::string field_;
  std::size_t pos_ = 0;
  int k_ = 0;
  bool plus_ = false;
};

void run(std::string_view fmt, const Items& items, std::string& out, std::vector<std::string>* records,
         std::optional<FieldOverflow>* first = nullptr) {
  const Format& f = parsed_format(fmt);
  Writer w(f, items.items(), out, records, first);
  walk(f, w, items.items().size());
  w.finish();
}

}  // namespace

}  // namespace detail

std::vector<std::string> format_records(std::string_view fmt, const Items& items) {
  std::vector<std::string> recs;
  std::string work;
  detail::run(fmt, items, work, &recs);
  return recs;
}

std::string format_items(std::string_view fmt, const Items& items) {
  std::string out;
  detail::run(fmt, items, out, nullptr);
  return out;
}

void write_items(std::ostream& os, std::string_view fmt, const Items& items) {
  // Nothing reaches the stream when the statement fails part-way (a format error).
  std::string out;
  out.reserve(128);
  detail::run(fmt, items, out, nullptr);
  os.write(out.data(), static_cast<std::streamsize>(out.size()));
}

std::string check_format(std::string_view fmt) {
  try {
    detail::parsed_format(fmt);
  } catch (const FormatError& e) {
    return e.what();
  }
  return {};
}

bool gives_number(std::string_view fmt, double v) {
  FileText t;
  t.write_items(fmt, Items(v));
  return !t.first_unprintable().has_value();
}

std::string count_edit(long long n, int w) {
  const std::string digits = std::to_string(n);
  return "I" + std::to_string(static_cast<int>(digits.size()) > w ? 0 : w);
}

std::string fixed_edit(double v, int w, int d, int k) {
  const std::string edit = "F" + std::to_string(w) + "." + std::to_string(d);
  const std::string scale = k == 0 ? std::string() : std::to_string(k) + "P,";
  return gives_number("(" + scale + edit + ")", v) ? edit : "F0." + std::to_string(d);
}

std::string spaced_fixed(double v, int w, int d) {
  const std::string field = format("(F" + std::to_string(w) + "." + std::to_string(d) + ")", v);
  if (!field.empty() && field[0] == ' ' && field.find('*') == std::string::npos)
    return field.substr(0, field.find('\n'));
  const std::string digits = format("(F0." + std::to_string(d) + ")", v);
  return " " + digits.substr(0, digits.find('\n'));
}

std::string spaced_int(long long n, int w) {
  const std::string digits = std::to_string(n);
  return std::string(static_cast<std::size_t>(std::max(w - static_cast<int>(digits.size()), 1)), ' ') + digits;
}

// ---------------------------------------------------------------------------------------
// FileText

void FileText::write_items(std::string_view fmt, const Items& items) {
  const std::size_t size = text_.size();
  const bool had = first_.has_value();
  try {
    detail::run(fmt, items, text_, nullptr, &first_);
  } catch (...) {
    text_.resize(size);
    if (!had) first_.reset();
    throw;
  }
}

std::string FileText::record(std::string_view fmt, const Items& items) {
  std::vector<std::string> records;
  std::string work;
  std::optional<FieldOverflow> first;
  detail::run(fmt, items, work, &records, &first);
  if (!first_) first_ = std::move(first);
  return records.empty() ? std::string() : std::move(records.front());
}

void FileText::append(const FileText& part) {
  text_ += part.text_;
  if (!first_) first_ = part.first_;
}

}  // namespace fortio
