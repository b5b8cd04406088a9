// Fortran-style formatted output and input.
//
// A format text is given exactly as a FORMAT statement would hold it, parentheses
// included: "(11X,'NBEAM =',I2,5X,'NMODE =',I2)". It is parsed once and cached.
// Output follows the Fortran 2008 standard for the edit descriptors I, F, E (Ew.dEe),
// ES, EN, G, A, L, X, T, TL, TR, /, :, nH, quoted literals, kP, repeat counts, nested
// groups and format reversion; a value too wide for its field prints as asterisks.
// Carriage control is not interpreted: a leading blank is an ordinary character.
// Where the standard leaves a choice, the output is gfortran's: decimal rounding is to
// nearest on the exact binary value with ties to even ("F5.2" of 0.125 is " 0.12"), a
// negative value that rounds to zero keeps its sign ("-0.00"), the optional zero
// before the point is printed when the field has room, and G chooses between its F
// and E forms with gfortran's double-precision bounds. Tests compare with records
// gfortran wrote (tools/fortran/).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fortio {

// A malformed format text, or an item the edit descriptor cannot take (a real under
// I, an integer under F; G takes any item). Format texts in the code are constants,
// so this signals a programming error there; a format read from an input file must be
// checked (check_format) or caught by the reader and turned into the error stop with a
// message naming the file. Formatted input never throws: see read.hpp.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value of an output list.
struct Item {
  enum class Kind { Integer, Real, Text, Logical };
  Kind kind = Kind::Integer;
  std::int64_t i = 0;
  double r = 0.0;
  std::string_view s;
  bool l = false;
};

// An output list: scalars and whole arrays, flattened in order as an implied-do
// list would give them. It refers to the caller's strings; use it within the
// statement that builds it. The items of a short list (every WRITE of a few values)
// stay inside the object: building one allocates nothing.
class Items {
 public:
  Items() = default;
  template <class... Args>
  explicit Items(const Args&... args) { (add(args), ...); }

  void add(int v) { push_int(v); }
  void add(long v) { push_int(v); }
  void add(long long v) { push_int(v); }
  void add(unsigned v) { push_int(static_cast<std::int64_t>(v)); }
  void add(unsigned long v) { push_int(static_cast<std::int64_t>(v)); }
  void add(float v) { push_real(static_cast<double>(v)); }
  void add(double v) { push_real(v); }
  void add(bool v) { Item it; it.kind = Item::Kind::Logical; it.l = v; push(it); }
  void add(const char* v) { push_text(v); }
  void add(std::string_view v) { push_text(v); }
  void add(const std::string& v) { push_text(v); }
  template <class T>
  void add(std::span<T> v) { for (const auto& x : v) add(x); }
  template <class T>
  void add(const std::vector<T>& v) { for (const auto& x : v) add(x); }

  std::span<const Item> items() const {
    return spilled_.empty() ? std::span<const Item>(local_.data(), count_) : std::span<const Item>(spilled_);
  }

 private:
  static constexpr std::size_t kLocal = 12;

  void push(const Item& it) {
    if (spilled_.empty() && count_ < kLocal) {
      local_[count_++] = it;
      return;
    }
    if (spilled_.empty()) spilled_.assign(local_.begin(), local_.begin() + static_cast<std::ptrdiff_t>(count_));
    spilled_.push_back(it);
  }
  void push_int(std::int64_t v) { Item it; it.kind = Item::Kind::Integer; it.i = v; push(it); }
  void push_real(double v) { Item it; it.kind = Item::Kind::Real; it.r = v; push(it); }
  void push_text(std::string_view v) { Item it; it.kind = Item::Kind::Text; it.s = v; push(it); }

  std::array<Item, kLocal> local_;
  std::size_t count_ = 0;       // items in local_ while nothing has spilled
  std::vector<Item> spilled_;   // every item, once the list outgrew local_
};

// The records one WRITE statement produces, without line ends.
std::vector<std::string> format_records(std::string_view fmt, const Items& items);

// The records of one WRITE joined, each followed by '\n'.
std::string format_items(std::string_view fmt, const Items& items);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return format_items(fmt, Items(args...));
}

// WRITE(unit, fmt) items: every record followed by '\n', the statement's output
// handed to the stream in one piece.
void write_items(std::ostream& os, std::string_view fmt, const Items& items);

// WRITE(unit, fmt) args: every record followed by '\n'.
template <class... Args>
void write(std::ostream& os, std::string_view fmt, const Args&... args) {
  write_items(os, fmt, Items(args...));
}

// Checks a format text without using it (for formats read from input files).
// Returns an empty string when it is valid, otherwise a short description of the fault.
std::string check_format(std::string_view fmt);

// Whether the format `fmt` (one numeric field) gives the number v as a number: no
// asterisks and no Infinity or NaN in its place.
bool gives_number(std::string_view fmt, double v);

// The edit descriptor "Iw" for the count n, or "I0" (its digits and sign, no more) when n
// needs more than w columns: a cycle or iteration number in a listing line is never
// lost to asterisks, and the line stays as it was wherever the number fits.
std::string count_edit(long long n, int w);

// The edit descriptor "Fw.d" for the value v under the scale factor kP, or "F0.d" (its
// digits, no more) when v needs more than w columns: a ratio in a listing line (S = 123.4)
// is never lost to asterisks, and the line stays as it was wherever the number fits.
std::string fixed_edit(double v, int w, int d, int k = 0);

// The value v edited as Fw.d where that leaves a blank before it; where the number fills
// the w columns or needs more, its digits (F0.d) after one blank. A table column of a
// listing then widens for a number too wide instead of running into the column before
// it (or turning into asterisks), and every field of the line stays a word of its own.
std::string spaced_fixed(double v, int w, int d);

// The same for an integer: Iw, or one blank and its digits.
std::string spaced_int(long long n, int w);

}  // namespace fortio
