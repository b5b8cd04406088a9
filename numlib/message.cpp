// The message interpreter: parameters, error messages, texts with inserts and line
// breaking, and the line writer. Arrays and tables are in message_arrays.cpp.
#include "numlib/message.hpp"
#include "numlib/model.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "shared/jobend.hpp"
#include "numlib/machine.hpp"
#include "numlib/message_impl.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"

namespace numlib {

// Streams held in units are released and the other members return to their defaults;
// initial_parameters must come last, because the assignment wipes MPAR and LL too.
void reset_message_state(numlib::Model& m) {
  auto& s = m.message_state();
  s.units.clear();
  s = MessageState{};
  mess_detail::initial_parameters(s);
}

namespace mess_detail {

// LL, the length in force, starts equal to MPAR[13], the length for ordinary messages; MPAR[14] is
// the one for error messages. The -1 in MPAR[10] makes read_param assign a scratch unit at the
// first request.
void initial_parameters(MessageState& s) {
  s.MPAR.fill(0);
  s.MPAR[10] = -1;
  s.MPAR[11] = 1;
  s.MPAR[13] = 128;
  s.MPAR[14] = 79;
  s.MPAR[20] = 3;
  s.MPAR[21] = 3;
  s.MPAR[32] = 6;
  s.LL = 128;
}

// Prints the text and flushes the listing before the throw. The reason carried by the exception is
// the gathered error text only when end_message has set MERRST to -2.
[[noreturn]] void stop(const numlib::Model& m, std::string_view text) {
  auto& out = m.listing();
  fortio::write(out, "(A)", text);
  out.flush();
  // After a stopping error message its lines are the reason; otherwise the text is.
  const auto& s = m.message_state();
  const std::string reason = s.MERRST == -2 && !s.error_text.empty() ? s.error_text + " " + std::string(text)
                                                                      : std::string(text);
  throw shared::JobStop{shared::kExitFailure, {}, true, {}, reason};
}

std::string first_record(std::string_view fmt, const fortio::Items& items) {
  try {
    auto recs = fortio::format_records(fmt, items);
    return recs.empty() ? std::string() : recs.front();
  } catch (const fortio::FormatError&) {
    return std::string();  // format texts are checked where they are built
  }
}

// Counts the characters of v with its minus sign: -37 starts at 2 for sign and first digit, and p
// = 10 adds one, giving 3. Zero gives 1.
int int_chars(long long v) {
  int c = v < 0 ? 2 : 1;
  for (long long p = 10, a = v < 0 ? -v : v; p <= a; p *= 10) ++c;
  return c;
}

std::string int_field(long long v, int width) {
  return first_record("(I" + std::to_string(std::max(width, 1)) + ")", fortio::Items(v));
}

std::string real_field(std::string_view fmt, std::span<const double> v) {
  // Blanks in a format text carry no meaning ("(0P99F 9. 2)").
  std::string f;
  for (char ch : fmt)
    if (ch != ' ') f += ch;
  fortio::Items items;
  for (double x : v) items.add(x);
  return first_record(f, items);
}

// Null when the unit is not open. Unit 6 is the listing and is not kept in this map.
std::iostream* unit_stream(const numlib::Model& m, int u) {
  auto& s = m.message_state();
  auto it = s.units.find(u);
  return it == s.units.end() ? nullptr : it->second.get();
}

// The sign of value only says whether the listing is written as well (see emit), so -7 and 7 both
// mean MESSF_07.tmp. The file is emptied when first opened; later calls find the unit in the map
// and keep what was written.
void open_unit(numlib::Model& m, int value) {
  if (value == 0) return;
  const int u = std::abs(value);
  auto& s = m.message_state();
  if (u == 6 || s.units.count(u)) return;
  char name[32];
  std::snprintf(name, sizeof name, "MESSF_%02d.tmp", u);
  auto f = std::make_unique<std::fstream>(name, std::ios::out | std::ios::trunc);
  if (!*f) stop(m, std::string("Could not create the message file ") + name + " in MESS.");
  s.units[u] = std::move(f);
}

// Here u must be positive: open_unit ignores 0, and the stream is then used without a test. A file
// that can't be created ends the job inside open_unit.
void write_unit(numlib::Model& m, int u, std::string_view line) {
  if (u == 6) {
    fortio::write(m.listing(), "(A)", line);
    return;
  }
  if (!unit_stream(m, u)) open_unit(m, u);
  fortio::write(*unit_stream(m, u), "(A)", line);
}

// Sends one line to where s.unit says: a positive unit receives it alone, 0 means the listing, and
// a negative one means the listing and unit -s.unit. An empty line is dropped, so callers that
// want a blank line pass " ".
void emit(numlib::Model& m, std::string_view line) {
  if (line.empty()) return;
  auto& s = m.message_state();
  // While a stopping message is being built, its lines are gathered for stop(); the test leaves
  // out frames and blank lines, which hold only "$" and spaces.
  if (s.MERRST == 2 && line.find_first_not_of("$ ") != std::string_view::npos) {
    const std::string one = shared::as_one_line(line);
    s.error_text += (s.error_text.empty() || one.empty() ? "" : " ") + one;
  }
  if (s.unit > 0) {
    write_unit(m, s.unit, line);
    return;
  }
  if (s.MPAR[17] > 0) {
    // With MPAR[17] = 20 the prompt comes before the 21st listing line, and that line then counts
    // as the first of the next 20. Lines for a positive unit have already returned and are not
    // counted.
    if (s.pause_count >= s.MPAR[17]) {
      fortio::write(m.listing(), "(1X,A)", "Type \"Enter\" to continue");
      m.listing().flush();
      std::string ignored;
      std::getline(s.input ? *s.input : std::cin, ignored);
      s.pause_count = 0;
    }
    ++s.pause_count;
  }
  fortio::write(m.listing(), "(1X, A)", line);
  if (s.unit < 0) write_unit(m, -s.unit, line);
}

// Writes the pending line, breaking it where it is too long for LL. A line that fits is written
// whatever end_line says; end_line matters for an empty line, which it turns into a blank one, and
// for the remainder after a break, which otherwise stays in MLINE for more text.
void line_out(numlib::Model& m, bool end_line) {
  auto& s = m.message_state();
  if (s.MLINE.empty()) {
    if (!end_line) return;
    s.MLINE = " ";
    messpr(m);
    return;
  }
  if (s.MLPOS() <= s.LL) {
    messpr(m);
    return;
  }
  while (s.MLPOS() > s.LL) {
    int j = 0;
    // Looks for a blank from one column beyond the limit back to a third of it: with LL = 128,
    // columns 129 down to 42. A blank in column 129 lets all 128 columns be used; with no blank in
    // that span the text is cut hard at LL.
    for (int c = s.LL + 1; c >= std::max(s.LL / 3, 1); --c)
      if (s.MLINE[static_cast<std::size_t>(c - 1)] == ' ') {
        j = c;
        break;
      }
    const auto cut = static_cast<std::size_t>(j > 1 ? j - 1 : s.LL);
    emit(m, std::string_view(s.MLINE).substr(0, cut));
    // Blanks at the break are skipped, so the continuation starts with text.
    const auto rest = s.MLINE.find_first_not_of(' ', cut);
    s.MLINE = rest == std::string::npos ? std::string() : s.MLINE.substr(rest);
  }
  if (end_line) messpr(m);
}

void frame(numlib::Model& m, bool fatal) {
  auto& s = m.message_state();
  s.MLINE.assign(static_cast<std::size_t>(std::min(s.LL, 72)), '$');
  // The text fills 33 characters after four dollars, 37 in all, which needs a line of at least
  // that length; set_param holds both line lengths to 39 or more.
  if (fatal) s.MLINE.replace(4, 33, " Fatal error -- Program stopped. ");
  messpr(m);
}

// Ends the message according to MERRST: 0 or less is an ordinary or suppressed message, 1 an error
// that was printed and lets the job go on, and 2 an error that stops it. MSTATE = 1 makes the next
// mess call start with an empty line.
void end_message(numlib::Model& m) {
  auto& s = m.message_state();
  s.MSTATE = 1;
  if (s.MERRST <= 0) {
    s.MERRST = 0;
    messpr(m);
    return;
  }
  if (s.MERRST == 1) {
    s.MERRST = 0;
    messpr(m);
    if (s.MPAR[11] != 0) frame(m, false);
    // Back to the unit and line length of ordinary messages, only after the frame has gone out to
    // the error unit.
    s.unit = s.MPAR[15];
    s.LL = s.MPAR[13];
    return;
  }
  s.MERRST = -2;
  messpr(m);
  if (s.MPAR[11] != 0) frame(m, true);
  stop(m, "Stopped in MESS.");
}

// Replaces any pending text and ends the message in its present state, so a usage error within a
// stopping message also stops the job, while in an ordinary one mess just returns.
void usage_error(numlib::Model& m) {
  auto& s = m.message_state();
  s.MLINE = "Actions in MESS terminated due to error in usage of MESS.";
  end_message(m);
}

void append(numlib::Model& m, std::string_view text) {
  auto& s = m.message_state();
  // The line never grows beyond 250 characters: write it first if an insert won't fit.
  while (!s.MLINE.empty() && s.MLINE.size() + text.size() > kLineMax) {
    if (s.MLPOS() > s.LL) line_out(m, false);
    else messpr(m);
  }
  s.MLINE.append(text.substr(0, kLineMax));
}

}  // namespace mess_detail

using namespace mess_detail;

namespace {
// The integer format text "(99Ixx)", rewritten only when the width changes.
void set_ifmt(numlib::Model& m, int w) {
  auto& s = m.message_state();
  if (w == s.ifmt_width) return;
  s.ifmt_width = w;
  // Width 4 gives "(99I04)" and width 12 gives "(99I12)".
  s.ifmt = "(99I" + std::string(w < 10 ? "0" : "") + std::to_string(w) + ")";
}
}  // namespace

void messpr(numlib::Model& m) {
  auto& s = m.message_state();
  emit(m, s.MLINE);
  s.MLINE.clear();
}

// Searches downwards from 30 and skips 5 and 6, the standard input and output units. The unit is a
// stream in memory, not a file; if every number is taken, the job stops.
int messgs(numlib::Model& m) {
  auto& s = m.message_state();
  for (int n = 30; n >= 1; --n) {
    if (n == 5 || n == 6 || s.units.count(n)) continue;
    s.units[n] = std::make_unique<std::stringstream>();
    return n;
  }
  stop(m, "Could not assign scratch unit in MESS.");
}

void mesifmt(numlib::Model& m) {
  auto& s = m.message_state();
  // The width is taken before the sign is dropped: -37 leaves the value 37 with a width of 3.
  const int c = int_chars(s.ivalue);
  s.ivalue = std::abs(s.ivalue);
  set_ifmt(m, c);
}

// Finds one width that suits all selected integers, unless the caller has fixed it. The selection
// is ncols runs of 1-based positions first..last, each ld beyond the one before; positions outside
// IVALS are skipped. On return first and last stand at the final run, as they are not advanced
// after it.
int mesrfmt(numlib::Model& m, std::span<const int> IVALS) {
  auto& s = m.message_state();
  if (s.fixed_width) {
    s.ifmt = s.fixed_ifmt;
    s.ifmt_width = s.fixed_iw;
    return s.fixed_iw;
  }
  long long hi = 0, lo = 0;
  bool any = false;
  for (int col = 0; col < s.ncols; ++col) {
    for (int i = s.first; i <= s.last; ++i) {
      if (i < 1 || i > static_cast<int>(IVALS.size())) continue;
      const long long v = IVALS[static_cast<std::size_t>(i - 1)];
      hi = any ? std::max(hi, v) : v;
      lo = any ? std::min(lo, v) : v;
      any = true;
    }
    if (col + 1 < s.ncols) {
      s.first += s.ld;
      s.last += s.ld;
    }
  }
  // Picks the extreme that needs more characters, counting the minus sign as one digit: lo = -37
  // and hi = 120 give -250, so lo decides. The factor 10 in the next step adds a separating
  // column: -370 takes 4 characters. An empty selection leaves both at 0 and gives width 1.
  const long long v = 10 * lo + hi > 0 ? hi : lo;
  const int w = int_chars(10 * v);
  set_ifmt(m, w);
  return w;
}

// ---------------------------------------------------------------------------------
// The interpreter.

namespace mess_detail {

// Treats the text elements as one run of characters counted from 1, LT to an element: with LT =
// 20, position 21 is the first character of the second element. Elements shorter than LT read as
// if padded with blanks.
char Ctx::at(long p) const {
  const long e = (p - 1) / LT, c = (p - 1) % LT;
  if (p < 1 || LT == 0 || e >= static_cast<long>(txt.size())) return '\0';
  const auto& el = txt[static_cast<std::size_t>(e)];
  return c < static_cast<long>(el.size()) ? el[static_cast<std::size_t>(c)] : ' ';
}

bool Ctx::past_end(long p) const {
  return LT == 0 || (p - 1) / LT >= static_cast<long>(txt.size());
}

// MPAR[24] is the 1-based cursor into the integers; it moves only on success, and action 24 can
// set it to reread or skip values.
bool Ctx::next_int(numlib::Model& m, long long& v) {
  auto& s = m.message_state();
  const int p = s.MPAR[24];
  if (p < 1 || p > static_cast<int>(ivals.size())) return false;
  v = ivals[static_cast<std::size_t>(p - 1)];
  s.MPAR[24] = p + 1;
  return true;
}

bool Ctx::next_real(numlib::Model& m, double& v) {
  auto& s = m.message_state();
  const int p = s.MPAR[25];
  // rvals is set only during smess, so a plain mess call finds no reals here.
  if (!s.rvals || p < 1 || static_cast<std::size_t>(p) > s.nrvals) return false;
  v = s.rvals[p - 1];
  s.MPAR[25] = p + 1;
  return true;
}

namespace {

struct Range {
  int lo, hi;
};
// Allowed values of parameters 10..26 and 32.
constexpr std::array<Range, 33> kRange = [] {
  std::array<Range, 33> r{};
  r[10] = {0, 99};
  r[11] = {0, 1};
  r[12] = {-50, 50};
  r[13] = {39, 500};
  r[14] = {39, 500};
  r[15] = {-99, 99};
  r[16] = {-99, 99};
  r[17] = {0, 100000000};
  r[18] = {0, 1000000000};
  r[19] = {0, 1000000000};
  r[20] = {0, 8};
  r[21] = {0, 8};
  r[22] = {-50, 50};
  r[23] = {1, 10000000};
  r[24] = {1, 1000000000};
  r[25] = {1, 1000000000};
  r[26] = {1, 5};
  r[32] = {1, 100};
  return r;
}();

// Stores a parameter and brings the state that depends on it up to date. Values are forced into
// kRange, so a line length of 20 becomes 39; parameters 27 to 31 have no range and are stored as
// given.
bool set_param(numlib::Model& m, Ctx& c, int k) {
  auto& s = m.message_state();
  int v = c.arg(1);
  if (k <= 26 || k == 32) v = std::clamp(v, kRange[static_cast<std::size_t>(k)].lo, kRange[static_cast<std::size_t>(k)].hi);
  s.MPAR[static_cast<std::size_t>(k)] = v;
  switch (k) {
    case 12: s.MPAR[22] = s.MPAR[12]; break;
    case 13:
    // Parameter 14 does not change the current length; error_message takes it up when an error is
    // printed.
    case 14: s.LL = s.MPAR[13]; break;
    case 15:
    case 16:
      open_unit(m, v);
      // Parameter 16 likewise only opens its unit here; output moves to it when an error message
      // starts.
      s.unit = s.MPAR[15];
      break;
    case 23: s.tpos = s.MPAR[23]; break;
    default: break;
  }
  return true;
}

// The code is the negated parameter number, and the value is written over the word after it in the
// caller's own action list, which is why ACTS is not const.
bool read_param(numlib::Model& m, Ctx& c, int code) {
  auto& s = m.message_state();
  const int k = -code;
  if (k == 10 && s.MPAR[10] <= 0) s.MPAR[10] = messgs(m);
  c.acts[static_cast<std::size_t>(c.item + 1)] = s.MPAR[static_cast<std::size_t>(k)];
  return true;
}

bool pause_list(numlib::Model& m, Ctx&, int) {
  // State 2 makes the next mess call keep the unfinished MLINE and carry on from it.
  m.message_state().MSTATE = 2;
  return false;
}

bool end_action(numlib::Model& m, Ctx&, int) {
  end_message(m);
  return false;
}

bool text_action(numlib::Model& m, Ctx& c, int) { return scan(m, c); }

// Starts an error message whose level holds two digits, stop and print. With both limits at 3,
// level 47 stops the job (4 > 3), 25 is printed and the job goes on (5 > 3), and 33 is suppressed.
// The limits can't be set above 8, so a digit of 9 passes them.
bool error_message(numlib::Model& m, Ctx& c, int) {
  auto& s = m.message_state();
  s.MSTATE = 3;
  const int L = c.arg(1);
  const int idx = std::clamp(c.arg(2), 0, 999);
  const long long mark = 1000LL * L + idx;
  // Keeps the highest level and index met so far, suppressed messages included: level 25 with
  // index 7 gives 25007.
  s.MPAR[19] = static_cast<int>(std::clamp<long long>(std::max<long long>(s.MPAR[19], mark), 0, 1000000000));
  const int sd = L / 10, pd = L % 10;
  s.error_text.clear();
  if (sd > std::min(s.MPAR[20], 8)) s.MERRST = 2;
  else if (pd > s.MPAR[21]) s.MERRST = 1;
  else {
    s.MERRST = -1;
    return pass_over(m, c, c.next);
  }
  s.unit = s.MPAR[16];
  s.LL = s.MPAR[14];
  // A single blank, since emit would drop an empty line.
  s.MLINE = " ";
  messpr(m);
  if (s.MPAR[11] != 0) frame(m, false);

  // Header: the caller's name, the text up to its first "$"; the letter after it is passed.
  std::string name;
  while (!c.past_end(s.tpos) && c.at(s.tpos) != '$') name += c.at(s.tpos++);
  s.tpos += 2;
  if (name.size() > 40) name.resize(40);
  if (sd != 0)
    name += " reports error: Stop level = " + std::to_string(sd) + ", Print level = " +
            std::to_string(pd) + ", Error index = ";
  else
    name += ": Print level = " + std::to_string(pd) + ", Index = ";
  name += std::to_string(idx);
  s.MLINE = name.substr(0, kLineMax);
  // A negative position prints the header alone, 0 goes on with the text right after the header,
  // and a positive one moves to that text position first.
  const int pos = c.arg(3);
  if (pos < 0) {
    messpr(m);
    return true;
  }
  if (pos > 0) s.tpos = pos;
  line_out(m, true);
  return scan(m, c);
}

// The actions, by code range: words of the item and what runs it.
struct Action {
  int lo, hi, words;
  bool (*run)(numlib::Model&, Ctx&, int);
};
// The word counts include the code itself. They must agree with the steps in pass_over, or a
// suppressed message would be read from the middle of an item. For 55 only the leading four words
// are counted here; pass_over asks table_words for the whole length.
constexpr Action kActions[] = {
    {-32, -1, 2, read_param}, {10, 32, 2, set_param},     {50, 50, 1, pause_list},
    {51, 51, 1, end_action},  {52, 52, 4, error_message}, {53, 53, 1, text_action},
    {55, 55, 4, table_row},   {57, 57, 2, vector},        {58, 58, 6, matrix},
    {59, 59, 2, vector},      {60, 60, 6, matrix},        {61, 61, 2, vector},
    {62, 62, 6, matrix},      {63, 63, 2, vector},        {64, 64, 6, matrix},
};

const Action* find_action(int code) {
  for (const auto& a : kActions)
    if (code >= a.lo && code <= a.hi) return &a;
  return nullptr;
}

}  // namespace

// Word k after the item's code; a word beyond the end of the list reads as 0.
int Ctx::arg(int k) const {
  const long i = item + k;
  return i < static_cast<long>(acts.size()) ? acts[static_cast<std::size_t>(i)] : 0;
}

// Passes over a suppressed error message's items until action 51 or 50.
bool pass_over(numlib::Model& m, Ctx& c, long i) {
  auto& s = m.message_state();
  for (;;) {
    if (i >= static_cast<long>(c.acts.size())) return usage_error(m), false;
    const int code = c.acts[static_cast<std::size_t>(i)];
    if (code < -48 || code > 64) return usage_error(m), false;
    if (code <= 49) i += 2;
    else if (code == 50) {
      // The list pauses within a suppressed message: state 3 makes the next mess call go on
      // skipping from its first word.
      s.MSTATE = 3;
      return false;
    } else if (code == 51) {
      end_message(m);
      return false;
    } else if (code == 52) i += 4;
    else if (code == 53) i += 1;
    else if (code == 55) i += table_words(c.acts, i);
    else if (code >= 57) i += code % 2 ? 2 : 6;
    else return usage_error(m), false;
  }
}

// Runs the items in turn until an action returns false. A list must therefore end in 50 or 51, or
// in another action that returns false; running off its end, an unknown code or a cut-off item is
// a usage error.
void interpret(numlib::Model& m, Ctx& c) {
  for (;;) {
    if (c.next >= static_cast<long>(c.acts.size())) return usage_error(m);
    const int code = c.acts[static_cast<std::size_t>(c.next)];
    const Action* a = find_action(code);
    if (!a || c.next + a->words > static_cast<long>(c.acts.size())) return usage_error(m);
    c.item = c.next;
    // Advanced before the action runs, because error_message hands c.next to pass_over as the
    // place to start skipping.
    c.next += a->words;
    if (!a->run(m, c, code)) return;
  }
}

}  // namespace mess_detail

void mess(numlib::Model& m, std::span<int> ACTS, MessText TXT, std::span<const int> IVALS) {
  auto& s = m.message_state();
  Ctx c{ACTS, TXT, IVALS};
  // The first element's length is taken for all, so longer elements are read only up to it.
  c.LT = TXT.empty() ? 0 : static_cast<long>(TXT[0].size());
  if (s.MSTATE < 1 || s.MSTATE > 9) {
    s.MLINE.clear();
    s.MSTATE = 1;
  }
  if (s.MSTATE == 3) {
    pass_over(m, c, 0);
    return;
  }
  if (s.MSTATE == 1) s.MLINE.clear();
  s.tpos = 1;
  // The text position and the data cursors restart on each call, even when a paused message
  // continues; only the line and the message state carry over.
  s.MPAR[24] = s.MPAR[25] = s.MPAR[26] = 1;
  interpret(m, c);
}

void smess(numlib::Model& m, std::span<int> ACTS, MessText TXT, std::span<const int> IVALS,
           std::span<const double> RVALS) {
  auto& s = m.message_state();
  if (s.cached_digits == 0) {
    machine_note(m);
    // Single precision has 24 binary digits; 24 times log10 2 is about 7.22, cut to 7, plus 1
    // gives 8 digits.
    s.cached_digits = static_cast<int>(static_cast<float>(i1mach(11)) * r1mach(5)) + 1;
  }
  s.MPAR[12] = s.MPAR[22] = s.cached_digits;
  s.rvals = RVALS.data();
  s.nrvals = RVALS.size();
  struct Clear {
    MessageState& st;
    ~Clear() {
      // Runs on a throw too. A digit count set by action 12 is kept for later smess calls, whereas
      // one set by action 22 is overwritten at the next; the pointer is cleared because RVALS
      // belongs to the caller.
      st.cached_digits = st.MPAR[12];
      st.rvals = nullptr;
      st.nrvals = 0;
    }
  } clear{s};
  mess(m, ACTS, TXT, IVALS);
}

}  // namespace numlib
