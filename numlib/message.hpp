// The message system of the numerical library: messages described by an integer
// action list (parameter settings, texts with inserted values, integer and real
// vectors, matrices and table rows, and error messages with a stop and print level).
//
// Action codes (each followed by its arguments):
//   10..32 k v     set parameter k to v          -32..-1 k  read parameter -k into the next word
//   50             return, line kept open         51         end of the message
//   52 L idx pos   error message (level L = 10*stop digit + print digit)
//   53             expand the text from the current text position
//   55 ...         table row                      57/59 N    integer vector (fitted/fixed width)
//   58/60 ...      integer matrix                 61/63 N    real vector (fitted/fixed format)
//   62/64 ...      real matrix (matrices: leading dimension, rows, columns, row-label
//                  text position, column-heading text position)
// Text codes: $B end text, line open; $E end text, write line; $R as $B and rewind the
// text; $N new line; $I, $J integer; $M parameter 27.. insert; $F, $G real; $( format;
// $T tab; "$" and any other character gives that character.
#pragma once

#include <array>
#include <istream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace numlib {

class Model;

// Message texts: elements of one length (the first element's), a text position running
// over all of them. Shorter elements count as padded with blanks.
using MessText = std::span<const std::string_view>;

struct MessageState {
  std::array<int, 33> MPAR{};  // parameters 10..32 (1..9 unused)
  std::string MLINE;           // the line being built; its size is MLPOS, at most 250
  int unit = 0;                // current output unit (0 listing, u unit u, -u both)
  int LL = 128;                // current line length
  int MSTATE = 0;              // 1 ended, 2 paused with line open, 3 paused in a suppressed error
  int MERRST = 0;              // 0 none, 1 printed error open, 2 stopping one, -1 suppressed
  long tpos = 1;               // current text position (running character index, 1-based)
  long tstart = 1;             // where the current text action began
  int ifmt_width = 0;          // width last written into ifmt
  std::string ifmt = "(99I01)";
  int fixed_iw = 6;            // fixed integer width of $J and actions 59/60
  std::string fixed_ifmt = "(99I06)";
  int fixed_rw = 15;           // fixed real width of $G and actions 63/64
  std::string rfmt = "(1P,99E15.7)";
  int pause_count = 0;
  int cached_digits = 0;       // default significant digits of smess, set on its first call
  int ivalue = 0;              // value word of mesifmt
  // Range of the current vector or matrix (for mesrfmt and smess).
  int first = 0, last = 0, ncols = 1, ld = 1;
  bool fixed_width = false;
  // Real data of the smess call in progress; null outside smess.
  const double* rvals = nullptr;
  std::size_t nrvals = 0;
  // Units opened by the message system; unit 6 is the listing.
  std::map<int, std::unique_ptr<std::iostream>> units;
  std::istream* input = nullptr;  // standard input for the pause prompt (null: std::cin)
  std::string error_text;  // the lines of an error message that stops, as one line for standard error

  int MLPOS() const { return static_cast<int>(MLINE.size()); }
};

// Kept for tests, which share one model: back to the state at the start of a run. The
// program has no caller: a job's model starts in that state.
void reset_message_state(numlib::Model& m);

// Interprets ACTS from its first item; may end the program (shared::JobStop{1}) after a
// message whose stop digit exceeds the stop level.
void mess(numlib::Model& m, std::span<int> ACTS, MessText TXT, std::span<const int> IVALS);
// As mess, with REAL values for $F, $G and the real vector, matrix and table actions.
void smess(numlib::Model& m, std::span<int> ACTS, MessText TXT, std::span<const int> IVALS,
           std::span<const double> RVALS);

// Writes the pending line to the current unit(s) and empties it.
void messpr(numlib::Model& m);
// A unit from 30 down to 1 now connected to a new scratch file.
int messgs(numlib::Model& m);
// Width of ivalue into ifmt; ivalue becomes its magnitude.
void mesifmt(numlib::Model& m);
// Fitted (or fixed) field width of the current integer vector or matrix; returns it.
int mesrfmt(numlib::Model& m, std::span<const int> IVALS);

// The format text and width smess chooses for a real value (single value: x = 1) or
// an array (x = 2, array = true), with big and small as its scan leaves them.
struct RealFormat {
  std::string text;
  int width = 0;
};
RealFormat smess_format(numlib::Model& m, double big, double small, int x, bool array);

}  // namespace numlib
