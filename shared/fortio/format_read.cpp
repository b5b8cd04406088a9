// Format-driven input: fixed columns as the edit descriptors give them.
//
// A record shorter than the format reads as if padded with blanks. In numeric fields
// blanks are ignored (BN, the default) or, after the first non-blank, read as zeros
// (BZ); a blank field is zero. A real field without a decimal point has d implied
// decimals, and without an exponent it is divided by 10^k under kP. Exponents may be
// written "E+02", "e2", "D-3", "Q4" or as a bare signed number ("1.5+3").
// Bad data never throws: the read ends with ReadStatus::error and a message quoting
// the field. A malformed format (possibly read from a file) is reported the same way.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "shared/fortio/format_parse.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/text.hpp"

namespace fortio {

namespace {

using detail::Node;
using detail::Op;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Without leading and trailing blanks and tabs.
std::string_view strip_blanks_and_tabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string quoted(const char* what, std::string_view field) {
  std::string m(what);
  m += " '";
  m += strip_blanks_and_tabs(field);
  m += '\'';
  return m;
}

// The field with its blanks applied: dropped under BN, zeros after the first
// non-blank under BZ.
std::string numeric_text(std::string_view field, bool bz) {
  std::string t;
  t.reserve(field.size());
  for (char c : field) {
    if (c == ' ' || c == '\t') {
      if (bz && !t.empty()) t += '0';
    } else {
      t += c;
    }
  }
  return t;
}

// An integer field; false when it is not one (or does not fit).
bool parse_int(std::string_view field, bool bz, std::int64_t& v) {
  std::string t = numeric_text(field, bz);
  v = 0;
  if (t.empty()) return true;
  std::size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    ++i;
  }
  if (i == t.size()) return true;  // a sign alone reads as zero, as in gfortran
  std::uint64_t a = 0;
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (neg ? 1 : 0);
  for (; i < t.size(); ++i) {
    if (!is_digit(t[i])) return false;
    std::uint64_t digit = static_cast<std::uint64_t>(t[i] - '0');
    if (a > (limit - digit) / 10) return false;
    a = a * 10 + digit;
  }
  v = neg ? static_cast<std::int64_t>(0 - a) : static_cast<std::int64_t>(a);
  return true;
}

enum class RealStatus { ok, invalid, range };

// A real field read with d implied decimals and scale factor k.
template <class T>
RealStatus parse_real(std::string_view field, bool bz, int d, int k, T& v) {
  std::string t = numeric_text(field, bz);
  v = 0;
  if (t.empty()) return RealStatus::ok;
  std::size_t i = 0;
  bool neg = false;
  if (t[i] == '+' || t[i] == '-') {
    neg = t[i] == '-';
    ++i;
  }
  std::string mant;
  long frac = 0;
  bool point = false;
  bool any_digit = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (is_digit(c)) {
      any_digit = true;
      if (!(mant.empty() && c == '0')) mant += c;
      if (point) ++frac;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // A field of only a sign or a point reads as zero, as gfortran reads it.
  if (!any_digit) return i == t.size() ? RealStatus::ok : RealStatus::invalid;
  bool has_exp = false;
  long expo = 0;
  if (i < t.size()) {
    char c = shared::upper(t[i]);
    bool letter = c == 'E' || c == 'D' || c == 'Q';
    if (letter) ++i;
    else if (c != '+' && c != '-') return RealStatus::invalid;
    bool eneg = false;
    bool esign = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      eneg = t[i] == '-';
      esign = true;
      ++i;
    }
    // "1.5E" is refused; "1.5E+" and "1.5+" read as 1.5, again as gfortran has it.
    if (i == t.size() && !esign) return RealStatus::invalid;
    for (; i < t.size(); ++i) {
      if (!is_digit(t[i])) return RealStatus::invalid;
      if (expo < 100000) expo = expo * 10 + (t[i] - '0');
    }
    if (eneg) expo = -expo;
    has_exp = true;
  }
  if (mant.empty()) {
    v = neg ? -T(0) : T(0);
    return RealStatus::ok;
  }
  long scale = expo - (point ? frac : d) - (has_exp ? 0 : k);
  std::string num = mant;
  num += 'e';
  num += std::to_string(scale);
  T r{};
  auto res = std::from_chars(num.data(), num.data() + num.size(), r);
  if (res.ec == std::errc::result_out_of_range) {
    // a value too small for the type reads as zero; one too large is refused
    if (scale + static_cast<long>(mant.size()) > 0) return RealStatus::range;
    r = 0;
  } else if (res.ec != std::errc()) {
    return RealStatus::invalid;
  }
  v = neg ? -r : r;
  return RealStatus::ok;
}

const char* descriptor_name(Op op) {
  static const char* names[] = {"I", "F", "E", "D", "ES", "EN", "G", "A", "L"};
  return names[static_cast<int>(op)];
}

const char* item_name(InItem::Kind k) {
  switch (k) {
    case InItem::Kind::Int32:
    case InItem::Kind::Int64: return "an integer";
    case InItem::Kind::Real64:
    case InItem::Kind::Real32: return "a real";
    case InItem::Kind::Text: return "a text";
    case InItem::Kind::Logical: return "a logical";
  }
  return "an item";
}

// One READ statement in progress.
class Reader {
 public:
  Reader(RecordSource* src, const detail::Format& f, const std::vector<InItem>& items)
      : src_(src), f_(f), items_(items) {}

  // The first record; false at end of file.
  bool start(std::string_view single) {
    if (src_) return next_record();
    rec_.assign(single);
    return true;
  }

  bool items_left() const { return next_ < items_.size(); }

  bool data(const Node& n) {
    const InItem& it = items_[next_++];
    using K = InItem::Kind;
    bool is_int = it.kind == K::Int32 || it.kind == K::Int64;
    bool is_real = it.kind == K::Real64 || it.kind == K::Real32;
    switch (n.op) {
      case Op::Int:
        if (!is_int) return mismatch(n, it);
        return read_int(it, field(n.w));
      case Op::Fixed:
      case Op::Exp:
      case Op::ExpD:
      case Op::Sci:
      case Op::Eng:
        if (!is_real) return mismatch(n, it);
        return read_real(it, field(n.w), n.d);
      case Op::General:
        if (is_int) return read_int(it, field(n.w));
        if (is_real) return read_real(it, field(n.w), n.d);
        if (it.kind == K::Logical) return read_logical(it, field(n.w));
        return read_text(it, true, n.w);
      case Op::Text:
        if (it.kind != K::Text) return mismatch(n, it);
        return read_text(it, n.has_w, n.w);
      case Op::Logical:
        if (it.kind != K::Logical) return mismatch(n, it);
        return read_logical(it, field(n.w));
      default:
        return true;
    }
  }

  bool other(const Node& n) {
    switch (n.op) {
      case Op::Literal: return fail("format " + f_.source + ": a character constant cannot be read into");
      case Op::X:
      case Op::TR: pos_ += static_cast<std::size_t>(n.w); break;
      case Op::TL: pos_ = pos_ > static_cast<std::size_t>(n.w) ? pos_ - static_cast<std::size_t>(n.w) : 0; break;
      case Op::T: pos_ = static_cast<std::size_t>(n.w) - 1; break;
      case Op::Scale: k_ = n.w; break;
      case Op::BN: bz_ = false; break;
      case Op::BZ: bz_ = true; break;
      default: break;  // S, SP, SS: output only
    }
    return true;
  }

  bool next_record() {
    pos_ = 0;
    if (src_ && src_->next_record(rec_)) return true;
    result_ = {ReadStatus::end_of_file, "end of file"};
    return false;
  }

  ReadResult result() const { return result_; }

 private:
  bool fail(std::string message) {
    result_ = {ReadStatus::error, std::move(message)};
    return false;
  }

  bool mismatch(const Node& n, const InItem& it) {
    return fail("format " + f_.source + ": edit descriptor " + descriptor_name(n.op) + " cannot read " +
                item_name(it.kind) + " item");
  }

  // The next w columns, blank-padded past the end of the record.
  std::string_view field(int w) {
    std::size_t uw = static_cast<std::size_t>(w);
    buf_.clear();
    if (pos_ < rec_.size()) buf_.assign(rec_, pos_, uw);
    buf_.resize(uw, ' ');
    pos_ += uw;
    return buf_;
  }

  bool read_int(const InItem& it, std::string_view f) {
    std::int64_t v = 0;
    if (!parse_int(f, bz_, v)) return fail(quoted("invalid integer", f));
    if (it.kind == InItem::Kind::Int32) {
      if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return fail(quoted("integer out of range", f));
      *static_cast<int*>(it.ptr) = static_cast<int>(v);
    } else {
      *static_cast<long long*>(it.ptr) = v;
    }
    return true;
  }

  bool read_real(const InItem& it, std::string_view f, int d) {
    RealStatus s;
    if (it.kind == InItem::Kind::Real32)
      s = parse_real(f, bz_, d, k_, *static_cast<float*>(it.ptr));
    else
      s = parse_real(f, bz_, d, k_, *static_cast<double*>(it.ptr));
    if (s == RealStatus::invalid) return fail(quoted("invalid real", f));
    if (s == RealStatus::range) return fail(quoted("real out of range", f));
    return true;
  }

  bool read_logical(const InItem& it, std::string_view f) {
    std::string_view t = strip_blanks_and_tabs(f);
    if (!t.empty() && t[0] == '.') t.remove_prefix(1);
    char c = t.empty() ? ' ' : shared::upper(t[0]);
    if (c != 'T' && c != 'F') return fail(quoted("invalid logical", f));
    *static_cast<bool*>(it.ptr) = c == 'T';
    return true;
  }

  // Aw into a variable of length len: w >= len takes the rightmost len characters,
  // w < len the w characters followed by blanks. A without w reads len characters;
  // a variable without a length takes w characters, or with A alone the rest of the
  // record.
  bool read_text(const InItem& it, bool has_w, int w) {
    std::size_t len = it.length;
    std::size_t width;
    if (has_w)
      width = static_cast<std::size_t>(w);
    else if (len > 0)
      width = len;
    else
      width = pos_ < rec_.size() ? rec_.size() - pos_ : 0;
    if (len == 0) len = width;
    std::string_view f = field(static_cast<int>(width));
    std::string* s = static_cast<std::string*>(it.ptr);
    if (width >= len) {
      s->assign(f.substr(width - len));
    } else {
      s->assign(f);
      s->append(len - width, ' ');
    }
    return true;
  }

  RecordSource* src_;
  const detail::Format& f_;
  const std::vector<InItem>& items_;
  std::size_t next_ = 0;
  std::string rec_;
  std::string buf_;
  std::size_t pos_ = 0;
  int k_ = 0;
  bool bz_ = false;
  ReadResult result_;
};

ReadResult run(RecordSource* src, std::string_view record, std::string_view fmt, const InItems& items) {
  try {
    const detail::Format& f = detail::parsed_format(fmt);
    if (f.has_literal)
      return {ReadStatus::error, "format " + f.source + " has a character constant, which input cannot use"};
    Reader r(src, f, items.items());
    if (!r.start(record)) return r.result();
    detail::walk(f, r, items.items().size());
    return r.result();
  } catch (const FormatError& e) {
    return {ReadStatus::error, e.what()};
  }
}

}  // namespace

ReadResult read_formatted(RecordSource& src, std::string_view fmt, const InItems& items) {
  return run(&src, {}, fmt, items);
}

ReadResult read_formatted_record(std::string_view record, std::string_view fmt, const InItems& items) {
  return run(nullptr, record, fmt, items);
}

}  // namespace fortio
