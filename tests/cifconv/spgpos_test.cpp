// Symmetry positions from the space-group database: texts of single operations, and
// whole groups checked for closure (every product of two positions is a position), an
// independent test of the inverses, fractions and centring translations.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cctype>
#include <optional>
#include <tuple>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/spgpos.hpp"

namespace {

// Drives the position generator at two levels. Hand-written operations go through rows_of to
// simpos and the printed rows are compared as text, while database groups go through
// write_positions and their rows are parsed back into integer maps, where a set and compose can
// judge them without trusting the printed form. The DATABASE variable and the terminal streams are
// process-wide, so a test creates its guard object before the call that depends on it, and the
// guard's destructor undoes the change.
const std::string kData = std::string(VORNIK_SOURCE_DIR) + "/data";

// Sets DATABASE for one test and restores it.
class DatabaseEnv {
 public:
  explicit DatabaseEnv(const char* value) {
    // The text is copied because a later setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("DATABASE")) old_ = old;
    if (value)
      setenv("DATABASE", value, 1);
    else
      unsetenv("DATABASE");
  }
  ~DatabaseEnv() {
    if (old_)
      setenv("DATABASE", old_->c_str(), 1);
    else
      unsetenv("DATABASE");
  }

 private:
  // Empty means the variable was not set, which the destructor restores by unsetting it rather
  // than by setting an empty text.
  std::optional<std::string> old_;
};

// Collects terminal output for one test. The destructor also resets the input, since tests point
// it at streams local to themselves.
class Terminal {
 public:
  Terminal() { cifconv::set_terminal(&out); }
  ~Terminal() {
    cifconv::set_terminal(nullptr);
    cifconv::set_terminal_input(nullptr);
  }
  std::ostringstream out;
};

// The default answer of 1 adds the lattice translations without asking; 0 makes simpos put the
// question.
std::vector<std::string> rows_of(std::vector<std::string> ops, int laue, int centro, const std::string& symbol,
                                 int answer = 1) {
  fortio::RecordFile db(std::move(ops));
  fortio::RecordFile cif;
  const int ns = static_cast<int>(db.records().size());
  cifconv::simpos(cif, db, laue, centro, ns, symbol, answer);
  return cif.records();
}

TEST(Simpos, OperationTextsInversesAndTranslations) {
  // The row layout is "(3X,I3,3X,5A)".
  auto r = rows_of({"X,Y,Z", "-X+1/2,Y,-Z+1/2"}, 3, 1, "P 1 21/n 1");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], "     1   X,Y,Z");
  EXPECT_EQ(r[1], "     2   -X+1/2,Y,-Z+1/2");
  // Inverses follow as a block after all the given operations: row 3 inverts row 1 and row 4
  // inverts row 2, with -1/2 written as +1/2.
  EXPECT_EQ(r[2], "     3   -X,-Y,-Z");
  EXPECT_EQ(r[3], "     4   X+1/2,-Y,Z+1/2");

  // A fraction written first, and a negative one (taken modulo 1).
  r = rows_of({"1/2+x,-y,z-1/4"}, 1, 0, "P 1");
  EXPECT_EQ(r.at(0), "     1   x+1/2,-y,z+3/4");

  // I centring: 4 NS rows, 1/2 added to every component (x+1/2 becomes x).
  r = rows_of({"x,y,z", "-x+1/2,y,-z"}, 3, 1, "I 1 2/a 1");
  ASSERT_EQ(r.size(), 8u);
  // Centred copies come after the inverses, so row 5 is row 1 shifted, not row 3.
  EXPECT_EQ(r[4], "     5   x+1/2,y+1/2,z+1/2");
  EXPECT_EQ(r[5], "     6   -x,y+1/2,-z+1/2");

  // R on hexagonal axes: 1/4 + 1/3 = 7/12, 1/4 + 2/3 = 11/12; on rhombohedral axes
  // (Laue code 10) no translations.
  r = rows_of({"x,y,z+1/4"}, 11, 0, "R 3 c");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1], "     2   x+2/3,y+1/3,z+7/12");
  EXPECT_EQ(r[2], "     3   x+1/3,y+2/3,z+11/12");
  EXPECT_EQ(rows_of({"x,y,z"}, 10, 0, "R 3").size(), 1u);

  // Two-term components flip both signs under inversion.
  r = rows_of({"-x+y,-x,z+1/3"}, 9, 1, "P -3");
  EXPECT_EQ(r.at(1), "     2   x-y,x,-z+2/3");
}

TEST(Simpos, QuestionOnlyWhenTheAnswerIsZero) {
  Terminal t;
  std::istringstream in("2\n");
  cifconv::set_terminal_input(&in);
  EXPECT_EQ(rows_of({"x,y,z"}, 5, 0, "C m m m", 0).size(), 1u);
  EXPECT_EQ(t.out.str(), " DO YOU WONT TO ADD LATTICE TRANSLATIONS?  (1-YES/2-NO)\n");

  std::istringstream none("");
  cifconv::set_terminal_input(&none);
  EXPECT_THROW(rows_of({"x,y,z"}, 5, 0, "C m m m", 0), cifconv::ProgramStop);

  // A fresh stream, because t.out still holds the earlier question.
  std::ostringstream quiet;
  cifconv::set_terminal(&quiet);
  EXPECT_EQ(rows_of({"x,y,z"}, 5, 0, "C m m m", 1).size(), 2u);
  EXPECT_EQ(quiet.str(), "");
}

TEST(Simpos, BadOperationsStopWithTheLine) {
  Terminal t;
  for (const char* op : {"x,y", "x+y+z,y,z", "x,y,z+1/0", "x,y,2", "x,,z"}) {
    EXPECT_THROW(rows_of({op}, 1, 0, "P 1"), cifconv::ProgramStop) << op;
    // The output accumulates over the loop, but no text in the list is part of an earlier one, so
    // a match belongs to this operation.
    EXPECT_NE(t.out.str().find(op), std::string::npos) << t.out.str();
  }
}

TEST(Database, PathFromTheEnvironment) {
  Terminal t;
  {
    DatabaseEnv env("/some/dir/");
    EXPECT_EQ(cifconv::database_path("I"), "/some/dir/spgri");
    EXPECT_EQ(cifconv::database_path("A"), "/some/dir/spgra");
  }
  {
    DatabaseEnv env("/some/dir");
    EXPECT_EQ(cifconv::database_path("I"), "/some/dir/spgri");
  }
  {
    DatabaseEnv env(nullptr);
    EXPECT_THROW(cifconv::database_path("A"), cifconv::ProgramStop);
    EXPECT_NE(t.out.str().find("DATABASE"), std::string::npos);
    EXPECT_NE(t.out.str().find("spgra"), std::string::npos);
  }
  // Without clearing, the message of the previous block would already satisfy the search for
  // DATABASE below.
  t.out.str("");
  {
    DatabaseEnv env("/no/such/dir");
    EXPECT_THROW(cifconv::opendatabase("I"), cifconv::ProgramStop);
    EXPECT_NE(t.out.str().find("/no/such/dir/spgri"), std::string::npos) << t.out.str();
    EXPECT_NE(t.out.str().find("DATABASE"), std::string::npos);
  }
}

// A position as an exact affine map: rotation part and translation in 24ths.
struct Op {
  std::array<std::array<int, 3>, 3> m{};
  std::array<int, 3> t{};
  bool operator<(const Op& o) const { return std::tie(m, t) < std::tie(o.m, o.t); }
};

// Reads signed terms one at a time, adding each to the current row, so "-x+y" fills two columns.
// The text must be free of blanks, and a number must be a fraction with a nonzero denominator.
Op parse(const std::string& xyz) {
  Op op;
  std::size_t row = 0;
  std::size_t i = 0;
  while (i < xyz.size()) {
    if (xyz[i] == ',') {
      ++row;
      ++i;
      continue;
    }
    int sign = 1;
    if (xyz[i] == '+' || xyz[i] == '-') sign = xyz[i++] == '-' ? -1 : 1;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(xyz[i])));
    if (c >= 'x' && c <= 'z') {
      op.m[row][static_cast<std::size_t>(c - 'x')] += sign;
      ++i;
    } else {
      int n = 0, d = 0;
      while (std::isdigit(static_cast<unsigned char>(xyz[i]))) n = 10 * n + (xyz[i++] - '0');
      ++i;  // '/'
      while (i < xyz.size() && std::isdigit(static_cast<unsigned char>(xyz[i]))) d = 10 * d + (xyz[i++] - '0');
      // Multiplying before dividing keeps the result exact, and adding 24 is needed because %
      // keeps the sign: -1/4 gives -6, then 18, which is 3/4.
      op.t[row] = (((sign * n * 24 / d) % 24) + 24) % 24;
    }
  }
  return op;
}

// Applies b first, then a: the rotation is a.m times b.m and the translation a.t plus a.m times
// b.t. For -x+1/2 with itself that is 12 - 12 = 0, the identity.
Op compose(const Op& a, const Op& b) {
  Op r;
  for (std::size_t i = 0; i < 3; ++i) {
    int t = a.t[i];
    for (std::size_t j = 0; j < 3; ++j) {
      t += a.m[i][j] * b.t[j];
      for (std::size_t k = 0; k < 3; ++k) r.m[i][k] += a.m[i][j] * b.m[j][k];
    }
    r.t[i] = ((t % 24) + 24) % 24;
  }
  return r;
}

TEST(WritePositions, DatabaseGroupsCloseAndHaveTheirOrder) {
  DatabaseEnv env(kData.c_str());
  struct G {
    const char* kind;
    int number, setting;
    const char* symbol;
    std::size_t order;  // International Tables A: general positions of the full cell
  } groups[] = {
      {"A", 62, 1, "P n m a", 8},      {"A", 225, 1, "F m -3 m", 192}, {"A", 166, 1, "R -3 m", 36},
      {"A", 166, 2, "R -3 m", 12},     {"A", 167, 1, "R -3 c", 36},    {"I", 227, 1, "F d -3 m", 192},
      {"A", 141, 2, "I 41/a m d", 32}, {"I", 14, 1, "P 1 1 21/b", 4},  {"A", 15, 3, "I 1 2/a 1", 8},
      {"A", 194, 1, "P 63/m m c", 24}, {"A", 68, 1, "C c c a", 16},    {"A", 161, 1, "R 3 c", 18},
  };
  for (const G& g : groups) {
    fortio::RecordFile cif;
    int answer = 1;
    cifconv::write_positions(cif, g.kind, g.number, g.setting, g.symbol, answer);
    std::set<Op> ops;
    int n = 0;
    for (const std::string& row : cif.records()) {
      ++n;
      // Columns 4 to 6 hold the running number, which must rise by one without gaps across the
      // centring blocks.
      ASSERT_EQ(std::stoi(row.substr(3, 3)), n) << row;
      ops.insert(parse(row.substr(9)));
    }
    // The set drops duplicates, so this count and the row count below together show that no
    // position is written twice.
    EXPECT_EQ(ops.size(), g.order) << g.kind << "-" << g.number << " rows " << n;
    EXPECT_EQ(static_cast<std::size_t>(n), g.order) << g.number;
    for (const Op& a : ops)
      for (const Op& b : ops) ASSERT_TRUE(ops.count(compose(a, b))) << g.kind << "-" << g.number << " not closed";
  }
}

TEST(WritePositions, MissingGroupStopsNamingIt) {
  DatabaseEnv env(kData.c_str());
  Terminal t;
  fortio::RecordFile cif;
  int answer = 1;
  // Group 62 is read successfully with setting 1 above, so here it is the setting that cannot be
  // found.
  EXPECT_THROW(cifconv::write_positions(cif, "A", 62, 7, "P n m a", answer), cifconv::ProgramStop);
  EXPECT_NE(t.out.str().find("SPACE GROUP 62, SETTING 7"), std::string::npos) << t.out.str();
}

}  // namespace
