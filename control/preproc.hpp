// The preprocessor of the control input. The control input is written in a small line
// language (comments, blocks closed by "}", assignments NAME = value, If blocks with
// conditions over integer variables, else chains, forward jumps to labels); no reader
// understands it. It is resolved once per job into m.ins(), which every reader
// then takes in order.
//
// Lines are 80-column texts: every scan stops at column 80 and a column beyond the end
// of a shorter text counts as a blank. Column numbers in this interface are 1-based, as
// the users of the control input count them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/ins.hpp"

namespace control {

class Model;

// ---- Line classification ----

// Keyword code of a line: 0 none, 1 to 6 an end-if line ("END IF", "End if", "end if",
// "ENDIF", "Endif", "endif"), 7 to 9 an If line ("IF", "If", "if"). The keyword must be
// the first word and be followed by a blank. Stops the job when an If line has no
// blank-preceded THEN or then, naming `place` (the line's place and text) where given.
int kwcode(std::string_view line, std::string_view place = {});

// Column in which the name of an assignment NAME = value begins, 0 when the line is no
// assignment. Never stops the job.
int isasgn(std::string_view line);

// Parameter-block state kept by the caller of lintyp.
struct LineTypeState {
  int IPARA = 0;   // 0 before the first parameter-label line, 1 inside the block, 2 after
  int ISPGRP = 0;  // 1 once a line with a quoted space-group specification was seen
};

// kwcode, and recognition of the first parameter-label line after a space-group
// specification (sets IPARA from 0 to 1). Returns KEYCOD; may stop the job, naming `place`.
int lintyp(std::string_view line, LineTypeState& state, std::string_view place = {});

// ---- Variables and conditions ----

inline constexpr int MFLAG = 200;

// An assignment of a value with a point or an exponent to a name beginning with I to N.
// It is no flag; a condition that tests the name stops the job naming the line.
struct RealForInteger {
  std::string name;   // 10 characters, blank-padded, as FLGNAM keeps names
  std::string value;
  std::string place;  // "line N of the control input NAME: TEXT", when known
};

// Integer variables recorded as condition flags, in the order of their assignments.
struct FlagTable {
  std::vector<std::string> FLGNAM;  // 10 characters, blank-padded
  std::vector<int> FLGVAL;
  std::vector<std::string> places;  // where each was set: "line N of the control input NAME: TEXT", or empty
  std::vector<RealForInteger> real_values;
  int NFLAG() const { return static_cast<int>(FLGNAM.size()); }
};

// One assignment line whose name begins in `column`: checks name and value, appends the
// value record to `out` (unless the name ends with "@"), and records an integer
// variable as a flag. A value with a point or an exponent under a name beginning with I
// to N is written and kept in `flags.real_values`, not refused: the record that reads
// it may read a real there, and a reader that takes an integer, or a condition that
// tests the name, stops the job naming the line. A line that gives a second number after
// its value stops the job. May stop the job; `place` ("line N of the control input NAME:
// TEXT", empty when not known) is named in its messages, and `quoted_place` ("line N of
// the control input NAME, "TEXT"") in the refusal of a second number.
void regist(std::string_view line, int column, FlagTable& flags, std::vector<std::string>& out,
            std::string_view place = {}, std::string_view quoted_place = {});

// ISKIP of one comparison FLAG op n beginning at or after `column`: 0 when it holds,
// 1 when it fails. `last` receives the last column of the comparison. May stop the job;
// `place` ("line N of the control input NAME: TEXT", empty when not known) is named in
// its messages.
int chkval(std::string_view line, const FlagTable& flags, int column, int& last, std::string_view place = {});

// ISKIP of the condition of an If line: 0 when it holds, 1 when it fails. May stop the
// job, naming `place` as chkval does.
int ifcond(std::string_view line, const FlagTable& flags, std::string_view place = {});

// ---- Else conversion ----

using shared::kMaxInsLines;

// The label text of an else chain: "*" and the number, blank-padded to 3 characters.
// Stops the job from 100 on.
std::string glabel(int number);

// The pass-1 copy: every line cut or padded to 80 columns, every else chain rewritten
// into simple If blocks joined by jumps to a generated label. May stop the job.
std::vector<std::string> elseconv(const control::Model& m, const std::vector<std::string>& lines);
// The same, with the control-input line (1-based) of every copied line in `origin`.
std::vector<std::string> elseconv(const control::Model& m, const std::vector<std::string>& lines, std::vector<int>& origin);

// ---- The preprocessor ----

// The preprocessed records of a control input given as its lines (without line ends).
// Stops the job on any error.
std::vector<std::string> preprocess(const control::Model& m, const std::vector<std::string>& lines);
// The same, with the origin of every record (its line, that line's text and the name of
// an assignment) in `origins`, for messages that point at the line a value came from.
std::vector<std::string> preprocess(const control::Model& m, const std::vector<std::string>& lines, std::vector<shared::InsOrigin>& origins);

// Preprocesses the control input file at `path` into m.ins(), rewound.
void tink(control::Model& m, const std::string& path);
// The same for the control input named on the command line (m.job_start().insnam).
void tink(control::Model& m);

}  // namespace control
