// Internals shared by the parts of the message interpreter (not for other callers).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "numlib/message.hpp"

namespace fortio {
class Items;
}

namespace numlib {
class Model;
}

namespace numlib::mess_detail {

constexpr std::size_t kLineMax = 250;

// One call of mess: its arguments and where it is in the action list.
struct Ctx {
  std::span<int> acts;
  MessText txt;
  std::span<const int> ivals;
  long LT = 0;    // length of one text element
  long item = 0;  // index (0-based) of the item being interpreted
  long next = 0;  // index of the next item

  int arg(int k) const;             // ACTS(item + k), 0 past the end
  char at(long p) const;            // text character at running position p
  bool past_end(long p) const;      // p lies beyond the last element
  bool next_int(numlib::Model& m, long long& v);      // IVALS at the data pointer, advancing it
  bool next_real(numlib::Model& m, double& v);        // RVALS at the real pointer, advancing it
};

void initial_parameters(MessageState& s);
[[noreturn]] void stop(const numlib::Model& m, std::string_view text);

std::string first_record(std::string_view fmt, const fortio::Items& items);
int int_chars(long long v);                       // digits, plus one for a minus sign
std::string int_field(long long v, int width);    // right-justified, asterisks if too wide
std::string real_field(std::string_view fmt, std::span<const double> v);
void open_unit(numlib::Model& m, int value);
void emit(numlib::Model& m, std::string_view line);                 // one record to the current unit(s)
void line_out(numlib::Model& m, bool end_line);                     // writes MLINE broken at blanks
void frame(numlib::Model& m, bool fatal);
void end_message(numlib::Model& m);                               // action 51
void usage_error(numlib::Model& m);
void append(numlib::Model& m, std::string_view text);               // into MLINE, keeping it within 250

void interpret(numlib::Model& m, Ctx& c);
bool pass_over(numlib::Model& m, Ctx& c, long i);
bool scan(numlib::Model& m, Ctx& c);                                // text action; false ends the call
long table_words(std::span<const int> acts, long i);
bool vector(numlib::Model& m, Ctx& c, int code);
bool matrix(numlib::Model& m, Ctx& c, int code);
bool table_row(numlib::Model& m, Ctx& c, int code);

}  // namespace numlib::mess_detail
