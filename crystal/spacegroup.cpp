/*
 * Turns a space-group specification into the symmetry data of one phase in the model. inttbl
 * parses the specification, walks the database file from header to header until number and setting
 * match, and stores the header's values in the phase. LSPSYM, which must be set before the call,
 * then decides whether the conditions and operations come from the database records that follow or
 * from the job's input. In both cases an operation line passes through operation_text and decode,
 * which splits it at the commas and has decode_component fill one matrix row and translation per
 * component. Input that does not fit is refused or ends the job.
 */
#include "crystal/spacegroup.hpp"

#include <array>

#include "shared/insread.hpp"
#include "crystal/model.hpp"
#include "shared/jobend.hpp"
#include "crystal/database.hpp"
#include "crystal/refcond.hpp"
#include "shared/fortio/read.hpp"
#include "shared/phases.hpp"
#include "shared/fortio/text.hpp"

namespace crystal {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The defaults stand for a specification without a second dash: "I-62" leaves setting at 1.
struct Specification {
  int number = 0;
  int setting = 1;
};

// "I-62" (setting 1), "I-62-2", "A-1-3". The text must be used whole: a number field
// of no digits or of more than three, a character other than a digit in it, or text
// after the setting digit (I-12-10) is refused rather than read as another group.
Specification parse_specification(const crystal::Model& m, const std::string& spg) {
  if (spg[0] != 'I' && spg[0] != 'A') shared::refuse_value(m, "SPG", "Wrong volume name in: " + spg);
  if (spg[1] != '-') shared::refuse_value(m, "SPG", "Invalid delimiter in: " + spg);
  auto bad = [&]() { shared::refuse_value(m, "SPG", "Bad space group specification: " + spg); };

  Specification s;
  // The search starts at index 2, past the volume letter and its dash, so a dash found here can
  // only be the one before the setting.
  const std::size_t dash = spg.find('-', 2);
  std::size_t end_number = 0;  // one past the number field
  std::size_t rest = 0;        // first character that must be blank
  if (dash != std::string::npos) {
    end_number = dash;
    const char c = dash + 1 < spg.size() ? spg[dash + 1] : ' ';
    if (c == ' ')
      s.setting = 0;  // asks for setting 0, which no record has
    else if (is_digit(c))
      s.setting = c - '0';
    else
      bad();
    // Skips the dash and the single setting character. In "I-12-10" the dash is at 4, so rest is 6
    // and the trailing "0" is caught by the blank check below.
    rest = dash + 2;
  } else {
    // Without a blank, find gives npos, and the minimum brings the end of the number field back to
    // the end of the text.
    end_number = std::min(spg.find(' ', 2), spg.size());
    rest = end_number;
  }
  // Both searches began at 2, so the subtraction cannot wrap for a text of at least two
  // characters; "I--1" gives 0 digits and is refused.
  const std::size_t ndigits = end_number - 2;
  if (ndigits < 1 || ndigits > 3) bad();
  for (std::size_t i = 2; i < end_number; ++i) {
    if (!is_digit(spg[i])) bad();
    s.number = 10 * s.number + (spg[i] - '0');
  }
  for (std::size_t i = rest; i < spg.size(); ++i)
    if (spg[i] != ' ') bad();
  return s;
}

[[noreturn]] void bad_operation(std::string_view text, const std::string& reason) {
  shared::jobend("Bad symmetry operation: " + std::string(shared::trimmed(text)) + " (" + reason + ")");
}

// One component ("-x+y+1/3") into its row and translation. Only the syntax the
// database uses is taken: terms each of a coordinate letter or a one-digit fraction,
// every term after the first led by "+" or "-", no blanks.
void decode_component(std::string_view text, std::string_view comp, std::array<int, 3>& row, double& trans) {
  row = {0, 0, 0};
  trans = 0.0;
  if (comp.empty()) bad_operation(text, "empty component");
  if (comp.size() > 10) bad_operation(text, "component longer than 10 characters");
  bool have_fraction = false;
  std::size_t i = 0;
  while (i < comp.size()) {
    int sign = 1;
    if (comp[i] == '+' || comp[i] == '-') {
      sign = comp[i] == '-' ? -1 : 1;
      ++i;
    } else if (i > 0) {
      // A sign would otherwise be taken as "-" for anything but "+" before a letter.
      bad_operation(text, std::string("'") + comp[i - 1] + "' before '" + comp[i] + "'; a term must follow a sign");
    }
    if (i >= comp.size()) bad_operation(text, "sign at the end of a component");
    const char c = comp[i];
    if (c == 'x' || c == 'y' || c == 'z') {
      // The letters x, y and z are consecutive, so the difference is the column 0, 1 or 2.
      const auto m = static_cast<std::size_t>(c - 'x');
      if (row[m] != 0) bad_operation(text, std::string("coordinate ") + c + " given twice");
      row[m] = sign;
      ++i;
    } else if (is_digit(c)) {
      // The length test comes first, so that the two characters after the digit exist before they
      // are read.
      if (i + 2 >= comp.size() || comp[i + 1] != '/' || !is_digit(comp[i + 2]))
        bad_operation(text, "a translation must be written as one digit, \"/\", one digit");
      if (have_fraction) bad_operation(text, "two translations in one component");
      const int num = c - '0';
      const int den = comp[i + 2] - '0';
      if (den == 0) bad_operation(text, "zero denominator");
      // The 1.0 makes the division a floating-point one; in integers 1/3 would be 0.
      trans = sign * num * (1.0 / den);
      have_fraction = true;
      i += 3;
      // Catches a two-digit denominator such as "1/12", whose first three characters already form
      // a valid fraction.
      if (i < comp.size() && is_digit(comp[i])) bad_operation(text, "a translation must be written as one digit, \"/\", one digit");
    } else if (c == ' ') {
      bad_operation(text, "blank inside a component");
    } else {
      bad_operation(text, std::string("unexpected character '") + c + "'");
    }
  }
  if (row == std::array<int, 3>{0, 0, 0}) bad_operation(text, "component without a coordinate letter");
}

// An operation text is columns 1-20 of its line; a text running on past column 20
// would be cut into another operation.
std::string operation_text(std::string_view line) {
  // Padding to at least 21 characters makes columns 20 and 21 readable for a short line.
  const std::string l = shared::padded(line, std::max<std::size_t>(line.size(), 21));
  // Only characters in both columns 20 and 21 show a text cut in two. A text that ends exactly in
  // column 20 passes, and whatever follows a blank there is dropped as lying outside the field.
  if (l[19] != ' ' && l[20] != ' ')
    shared::jobend("Symmetry operation longer than 20 characters: " + std::string(shared::trimmed(l)));
  return l.substr(0, 20);
}

[[noreturn]] void damaged(std::string_view file, std::size_t line_no, std::string_view line) {
  shared::jobend("Damaged space-group database file " + std::string(file) + " at line " + std::to_string(line_no) +
                  ": " + std::string(shared::trimmed(line)));
}

}  // namespace

fortio::RecordFile openspgr(std::string_view spg) {
  return open_database(!spg.empty() && spg.front() == 'I' ? "spgri" : "spgra");
}

// Fills operation iop of phase iphase in place; both indices must already lie within their arrays,
// as neither is checked here.
void decode(crystal::Model& m, std::string_view text_in, int iop, int iphase) {
  // The views made below point into this string, so it has to live until the last component is
  // stored.
  const std::string text = shared::padded(text_in, 20);
  const std::string_view body = shared::trimmed(text);
  const std::size_t k1 = body.find(',');
  // A missing first comma is passed on as npos, so one test covers both too few commas.
  const std::size_t k2 = k1 == std::string_view::npos ? k1 : body.find(',', k1 + 1);
  if (k2 == std::string_view::npos) bad_operation(text, "three components separated by commas are needed");
  const std::array<std::string_view, 3> comps = {body.substr(0, k1), body.substr(k1 + 1, k2 - k1 - 1),
                                                 body.substr(k2 + 1)};
  auto& op = m.phases()[static_cast<std::size_t>(iphase)].ops[static_cast<std::size_t>(iop)];
  for (std::size_t j = 0; j < 3; ++j) {
    const std::string_view comp = shared::trimmed(comps[j]);
    // The third component takes all the text after the second comma, so a fourth one shows up as a
    // comma inside it.
    if (comp.find(',') != std::string_view::npos) bad_operation(text, "more than three components");
    decode_component(text, comp, op.IROT[j], op.TRANS[j]);
    // decode_component has already refused more than 10 characters, so the stored text is
    // complete.
    op.SYMTXT[j] = shared::padded(comp, 10);
  }
}

std::vector<std::string> inttbl(crystal::Model& m, std::string_view spg_in, int iphase) {
  const std::string spg = shared::padded(spg_in, 7);
  auto& ph = m.phases()[static_cast<std::size_t>(iphase)];
  const Specification s = parse_specification(m, spg);
  ph.NSPGR = s.number;
  ph.NSETT = s.setting;
  // Three digits allow 0 to 999, hence the separate range test.
  if (s.number < 1 || s.number > 230) shared::refuse_value(m, "SPG", "Number of space group out of range");

  const std::string file = spg[0] == 'I' ? "spgri" : "spgra";
  fortio::RecordFile db = openspgr(spg);
  db.rewind();
  std::string line;
  int laueg = 0, ncentr = 0, ns = 0;
  std::string symbol(10, ' ');
  for (;;) {
    // Running out of records where a header is due means that the group is not in the file;
    // running out inside an entry is reported as truncation instead.
    if (!db.next_record(line))
      shared::refuse_value(m, "SPG",
                           "Bad space group specification: " + spg + " (space group " + std::to_string(s.number) +
                               " in setting " + std::to_string(s.setting) + " is not in the database file " + file + ")");
    int number = 0, setting = 0;
    // Every field in its range (Laue class 1 to 15, centrosymmetry 0 or 1), so that a
    // damaged file is named as such rather than read as a space group.
    if (!fortio::read_fmt(line, "(5I3,3X,A)", number, setting, laueg, ncentr, ns, fortio::Chars{&symbol, 10}) ||
        ns < 0 || number < 1 || number > 230 || setting < 0 || laueg < 1 || laueg > 15 || ncentr < 0 || ncentr > 1)
      damaged(file, db.position(), line);
    if (number == s.number && setting == s.setting) break;
    // An entry holds one condition record and ns operation records after its header, so ns + 1
    // records are passed over: 5 for ns = 4. A wrong count would make the next read take an
    // operation for a header.
    for (int i = 0; i <= ns; ++i)
      if (!db.next_record(line)) shared::jobend("Truncated space-group database file " + file);
  }
  ph.LAUEG = laueg;
  ph.NCENTR = ncentr;
  ph.NS = ns;
  ph.SPGSYM = symbol;
  // Has to precede the decoding below, which writes to ops[1] through ops[ns].
  if (ns > shared::kMaxOperations) shared::jobend("Too small NS value");

  std::vector<std::string> user_conditions;
  if (ph.LSPSYM <= 1) {
    // Classes count from 1; element 0 stays 0 and passes the range check below.
    std::array<int, shared::kReflectionClasses + 1> icond{};
    if (!db.next_record(line)) shared::jobend("Truncated space-group database file " + file);
    if (!fortio::read_formatted_record(line, "(14I2)", fortio::InItems(icond[1], icond[2], icond[3], icond[4], icond[5],
                                                                         icond[6], icond[7], icond[8], icond[9], icond[10],
                                                                         icond[11], icond[12], icond[13], icond[14])))
      damaged(file, db.position(), line);
    for (int code : icond)
      if (code < 0 || code > kConditionCodes) damaged(file, db.position(), line);
    ph.ICOND = icond;
    for (int i = 1; i <= ns; ++i) {
      if (!db.next_record(line)) shared::jobend("Truncated space-group database file " + file);
      decode(m, operation_text(line), i, iphase);
    }
  } else if (ph.LSPSYM == 2) {
    // The record supplies the Laue class and the defaults of the free-format line.
    const std::string block = "the non-standard symmetry of phase " + std::to_string(iphase);
    shared::read_record(m, block, ph.NCENTR, fortio::Chars{&ph.SPGSYM, 10});
    // Cleared first, because nstcnd is called once per line on the same array and conditions of an
    // earlier setup must not remain.
    ph.ICOND = {};
    for (;;) {
      const std::string l = shared::read_line(m, block);
      if (shared::is_block_end(l)) break;
      // Tested before the line is added, so exactly kReflectionClasses lines are accepted and one
      // more ends the job.
      if (user_conditions.size() == shared::kReflectionClasses) shared::jobend("Too many non-standard symmetry lines");
      user_conditions.push_back(shared::padded(l, 40));
      nstcnd(user_conditions.back(), ph.ICOND);
    }
    int nops = 0;
    for (;;) {
      const std::string l = shared::read_line(m, block);
      if (shared::is_block_end(l)) break;
      if (nops == shared::kMaxOperations) shared::jobend("Too many non-standard symmetry lines");
      ++nops;
      decode(m, operation_text(l), nops, iphase);
    }
    // The number of lines read replaces the count from the database header.
    ph.NS = nops;
  } else {
    shared::jobend("Bad LSPSYM value");
  }
  // Comes after both branches, so for these two Laue classes it overrides whatever the database or
  // the user gave for class 7. The returned user lines are unaffected.
  if (ph.LAUEG == 8 || ph.LAUEG == 10) ph.ICOND[7] = kIndexOrderCondition;
  return user_conditions;
}

}  // namespace crystal
