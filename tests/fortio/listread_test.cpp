// List-directed input: separators, null values, "/", repeats, quoted texts, reads over
// several records, end of file, and refusal of malformed numbers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "shared/fortio/read.hpp"
#include "shared/fortio/records.hpp"

namespace {

using fortio::ReadStatus;
using fortio::StringSource;
using Recs = std::vector<std::string>;

// Three integers, starting from values a null must leave alone.
struct IntCase {
  const char* name;
  Recs recs;
  ReadStatus status;
  // An item the read leaves alone keeps its starting value of 91, 92 or 93, so the number tells
  // which position was skipped.
  std::array<int, 3> want;
  std::size_t records_used;
};

// A comma makes a null only when no value stands between it and the previous comma or the start of
// the read, and a record end counts as a blank. So "1,2," then "3" gives 1 2 3, "1" then ",2,3"
// also gives 1 2 3, but "1," then ",3" leaves the second item at 92. A count with nothing after
// its star stands for that many nulls: "2* 5" gives 91 92 5.
const IntCase kIntCases[] = {
    {"blanks", {"1 2 3"}, ReadStatus::ok, {1, 2, 3}, 1},
    {"commas with blanks around", {" 1 , 2,3 "}, ReadStatus::ok, {1, 2, 3}, 1},
    {"tabs are blanks", {"1\t2 \t 3"}, ReadStatus::ok, {1, 2, 3}, 1},
    {"signs", {"+1 -2 -0"}, ReadStatus::ok, {1, -2, 0}, 1},
    {"null between commas", {"1,,3"}, ReadStatus::ok, {1, 92, 3}, 1},
    {"null between commas with blanks", {"1 , , 3"}, ReadStatus::ok, {1, 92, 3}, 1},
    {"comma first is a null", {",2,3"}, ReadStatus::ok, {91, 2, 3}, 1},
    {"blanks then comma first is a null", {"  , 2 3"}, ReadStatus::ok, {91, 2, 3}, 1},
    {"slash ends the read", {"1 /"}, ReadStatus::ok, {1, 92, 93}, 1},
    {"slash right after a value", {"1,2/3"}, ReadStatus::ok, {1, 2, 93}, 1},
    {"slash alone", {"/ 4 5 6"}, ReadStatus::ok, {91, 92, 93}, 1},
    {"null then slash", {"1,,/"}, ReadStatus::ok, {1, 92, 93}, 1},
    {"repeat", {"3*7"}, ReadStatus::ok, {7, 7, 7}, 1},
    {"repeat then value", {"2*4 5"}, ReadStatus::ok, {4, 4, 5}, 1},
    {"repeat longer than the list", {"5*1"}, ReadStatus::ok, {1, 1, 1}, 1},
    {"repeated null", {"2* 5"}, ReadStatus::ok, {91, 92, 5}, 1},
    {"repeated null before a comma", {"2*,5"}, ReadStatus::ok, {91, 92, 5}, 1},
    {"repeated null at record end", {"1 2*"}, ReadStatus::ok, {1, 92, 93}, 1},
    {"value after repeated null", {"1*,2*9"}, ReadStatus::ok, {91, 9, 9}, 1},
    {"over records", {"1", "2 3"}, ReadStatus::ok, {1, 2, 3}, 2},
    {"one value per record", {"1", "2", "3"}, ReadStatus::ok, {1, 2, 3}, 3},
    {"trailing comma makes no null", {"1,2,", "3"}, ReadStatus::ok, {1, 2, 3}, 2},
    {"comma after a comma over a record end", {"1,", ",3"}, ReadStatus::ok, {1, 92, 3}, 2},
    {"comma after a value over a record end", {"1", ",2,3"}, ReadStatus::ok, {1, 2, 3}, 2},
    {"blank records passed over", {"1", "", "  ", "2 3"}, ReadStatus::ok, {1, 2, 3}, 4},
    {"slash on a later record", {"1", "2 / 3"}, ReadStatus::ok, {1, 2, 93}, 2},
    {"leftover of the record skipped", {"1 2 3 4 5", "6"}, ReadStatus::ok, {1, 2, 3}, 1},
    {"end of file before any value", {}, ReadStatus::end_of_file, {91, 92, 93}, 0},
    {"end of file after blank records", {"", "   "}, ReadStatus::end_of_file, {91, 92, 93}, 2},
    {"end of file keeps values read", {"1 2"}, ReadStatus::end_of_file, {1, 2, 93}, 1},
    {"end of file after nulls", {",,"}, ReadStatus::end_of_file, {91, 92, 93}, 1},
    {"int32 limits", {"2147483647 -2147483648 0"}, ReadStatus::ok, {2147483647, -2147483647 - 1, 0}, 1},
    {"error keeps values before it", {"1 x 3"}, ReadStatus::error, {1, 92, 93}, 1},
};

TEST(ListRead, IntegerCaseTable) {
  for (const auto& c : kIntCases) {
    SCOPED_TRACE(c.name);
    StringSource src(c.recs);
    std::array<int, 3> v{91, 92, 93};
    const auto r = fortio::read_list_from(src, v[0], v[1], v[2]);
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_EQ(v, c.want);
    // The position is checked for failed reads too: blank records that were passed over count, and
    // so does the record holding a refused value.
    EXPECT_EQ(src.position(), c.records_used);
  }
}

TEST(ListRead, EachReadStartsAtANewRecord) {
  StringSource src(Recs{"1 2 3", "4 5", "6"});
  int a = 0, b = 0;
  ASSERT_TRUE(fortio::read_list_from(src, a, b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // The rest of each record ("3", then "5") is skipped.
  ASSERT_TRUE(fortio::read_list_from(src, a));
  EXPECT_EQ(a, 4);
  // A repeat count that outlives its read does not carry into the next read.
  StringSource rep(Recs{"3*8", "9"});
  ASSERT_TRUE(fortio::read_list_from(rep, a));
  ASSERT_TRUE(fortio::read_list_from(rep, b));
  EXPECT_EQ(b, 9);
  // This goes back to src, whose third record "6" is still unread. The read after it finds no
  // record and must leave the 6 in a.
  ASSERT_TRUE(fortio::read_list_from(src, a));
  EXPECT_EQ(a, 6);
  EXPECT_EQ(fortio::read_list_from(src, a).status, ReadStatus::end_of_file);
  EXPECT_EQ(a, 6);
}

// A read tells what it skipped of its last record, so that a reader can refuse values it
// would otherwise drop.
TEST(ListRead, TheSkippedRestOfTheLastRecordIsReported) {
  // The rest starts right behind the last value taken, with its separators, and a slash that ended
  // the read is part of it. Unused copies of a repeat are written out again with the count that
  // remains: two items take two copies of "3*8", so "1*8" is put before the unread " 9". With the
  // records "1" and "2" the rest is empty, as nothing follows the 2.
  const struct {
    Recs recs;
    std::string rest;
  } cases[] = {
      {{"1 2 3 4"}, " 3 4"},
      {{"1", "2"}, ""},
      {{"1 2, 'x'"}, ", 'x'"},
      {{"3*8 9"}, "1*8  9"},
      {{"3* 9"}, "1*  9"},
      {{"1 / 5 6"}, "/ 5 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recs[0]);
    StringSource src(c.recs);
    int a = 0, b = 0;
    const auto r = fortio::read_list_from(src, a, b);
    ASSERT_EQ(r.status, ReadStatus::ok);
    EXPECT_EQ(r.rest, c.rest);
  }
  // What such a rest holds: numbers as the read would take them, or text.
  for (const char* w : {"1", "-1.5e3", "1.5D-3", "3*120", ".5"}) EXPECT_TRUE(fortio::is_number_text(w)) << w;
  // A repeat needs both a count and a value to pass as a number, so "2*" and "*5" fail while
  // "3*120" above passes. Quotes make a text even of digits.
  for (const char* w : {"END", "2*", "*5", "1.2.3", "/", "", "'7'"}) EXPECT_FALSE(fortio::is_number_text(w)) << w;
}

// A read without items still uses up one record, which is why the next read gets the 5 and not an
// error from "anything". With no record left it reports the end of the file like other reads.
TEST(ListRead, EmptyListPassesOverOneRecord) {
  StringSource src(Recs{"anything at all", "5"});
  EXPECT_TRUE(fortio::read_list(src, fortio::InItems{}));
  int a = 0;
  ASSERT_TRUE(fortio::read_list_from(src, a));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(fortio::read_list(src, fortio::InItems{}).status, ReadStatus::end_of_file);
}

// Malformed values are refused with a message that quotes them.
TEST(ListRead, RefusedValuesAndTheirMessages) {
  struct Case {
    const char* rec;
    const char* message;
  };
  // A number is refused for an integer by its form, not its value, so "10.00" fails although it is
  // whole. Well-formed integers beyond 32 bits get the separate "out of range" message. For a bad
  // repeat count only the count and its star are quoted. The quoted '12' is a text and appears in
  // the message without its own quotes.
  const Case cases[] = {
      {"10.00", "invalid integer value '10.00'"},
      {"1e3", "invalid integer value '1e3'"},
      {"abc", "invalid integer value 'abc'"},
      {"+", "invalid integer value '+'"},
      {"1-", "invalid integer value '1-'"},
      {"0x10", "invalid integer value '0x10'"},
      {"'12'", "invalid integer value '12'"},
      {"2147483648", "integer value '2147483648' out of range"},
      {"-2147483649", "integer value '-2147483649' out of range"},
      {"99999999999999999999999", "integer value '99999999999999999999999' out of range"},
      {"0*5", "invalid repeat count '0*'"},
      {"99999999999*5", "invalid repeat count '99999999999*'"},
      {"'abc", "unterminated quoted text ''abc'"},
      {"'ab'c", "invalid text value ''ab'c'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rec);
    StringSource src(Recs{c.rec});
    int v = 77;
    const auto r = fortio::read_list_from(src, v);
    EXPECT_EQ(r.status, ReadStatus::error);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(v, 77);
  }
}

TEST(ListRead, Int64Range) {
  StringSource src(Recs{"9223372036854775807 -9223372036854775808", "9223372036854775808"});
  long long a = 0, b = 0;
  ASSERT_TRUE(fortio::read_list_from(src, a, b));
  EXPECT_EQ(a, 9223372036854775807LL);
  // The lowest value is written as a subtraction because 9223372036854775808 does not fit a long
  // long literal.
  EXPECT_EQ(b, -9223372036854775807LL - 1);
  EXPECT_EQ(fortio::read_list_from(src, a).status, ReadStatus::error);
}

TEST(ListRead, RealForms) {
  struct Case {
    const char* rec;
    double want;
  };
  // The exponent letter may be E, D or Q in the forms shown, and may be missing if the exponent
  // has a sign: "1.5-3" is 1.5e-3 or 0.0015, "2.+1" is 20 and "-7.-2" is -0.07. A value too small
  // for a double, such as "1e-400", becomes zero without an error.
  const Case cases[] = {
      {"1", 1.0},          {"1.", 1.0},          {".5", 0.5},         {"1.5e3", 1500.0},
      {"1.5E+03", 1500.0}, {"1.5d3", 1500.0},    {"1.5D-3", 0.0015},  {"+3", 3.0},
      {"-2.25", -2.25},    {"0.1", 0.1},         {"1.5Q2", 150.0},    {"1.5-3", 0.0015},
      {"2.+1", 20.0},      {"007.50", 7.5},      {"1e-400", 0.0},     {"1.7976931348623157e308", 1.7976931348623157e308},
      {"+1.5e-3", 0.0015}, {"-1.5E-03", -0.0015}, {"+.5D+1", 5.0},     {"-7.-2", -0.07},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rec);
    StringSource src(Recs{c.rec});
    double x = -99.0;
    const auto r = fortio::read_list_from(src, x);
    ASSERT_TRUE(r) << r.message;
    // The comparison is exact, so the text must convert to the very double the compiler makes of
    // the literal. Scaling 1.5 by a rounded power of ten could miss it in the last bit.
    EXPECT_EQ(x, c.want);
  }
  StringSource neg(Recs{"-0.0 -1e-400"});
  double z = 1.0, u = 1.0;
  ASSERT_TRUE(fortio::read_list_from(neg, z, u));
  // Since -0.0 == 0.0 holds, only signbit shows that the sign survived, also for the value that
  // underflowed.
  EXPECT_TRUE(z == 0.0 && std::signbit(z));
  EXPECT_TRUE(u == 0.0 && std::signbit(u));
}

TEST(ListRead, RealGarbageRefused) {
  const char* bad[] = {"abc", ".",    "e5",  "1.5e", "1.5e+", "1..5", "1.5.3", "--1",  "+-1",
                       "Inf", "NaN",  "0x1p3", "1.5f", "1e3.0", ".e2", "'1.5'", "1.5e+-3"};
  for (const char* rec : bad) {
    SCOPED_TRACE(rec);
    StringSource src(Recs{rec});
    double x = -99.0;
    float f = -99.0f;
    // Each record holds a single item. If it were accepted, the read would go on to look for f and
    // end with end_of_file, so the expected error status can only come from the refusal.
    const auto r = fortio::read_list_from(src, x, f);
    EXPECT_EQ(r.status, ReadStatus::error);
    EXPECT_EQ(x, -99.0);
  }
  StringSource src(Recs{"1.5.3"});
  double x = 0;
  EXPECT_EQ(fortio::read_list_from(src, x).message, "invalid real value '1.5.3'");
  // Overflow is an error, unlike underflow, which gives zero.
  StringSource big(Recs{"1e400"});
  const auto r = fortio::read_list_from(big, x);
  EXPECT_EQ(r.status, ReadStatus::error);
  EXPECT_EQ(r.message, "real value '1e400' out of range");
}

TEST(ListRead, SinglePrecisionRealsRoundOnceAndCheckTheirRange) {
  // The range is that of the variable: the largest float is about 3.4028e38, so 3.4e38 fits and
  // 3.5e38 is refused although a double could hold it. 1e-50 lies below the smallest float and
  // becomes zero.
  StringSource src(Recs{"0.1 3.4e38 1e-50", "3.5e38"});
  float a = 0, b = 0, c = 1;
  ASSERT_TRUE(fortio::read_list_from(src, a, b, c));
  EXPECT_EQ(a, 0.1f);
  EXPECT_EQ(b, 3.4e38f);
  EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(fortio::read_list_from(src, a).status, ReadStatus::error);
  EXPECT_EQ(a, 0.1f);
}

TEST(ListRead, Logicals) {
  StringSource src(Recs{"T F .TRUE. .false. t true .f", "x", ".", "'T'"});
  // Every starting value is the opposite of the expected one, so an item that was not written
  // shows up.
  std::array<bool, 7> v{false, true, false, true, false, false, true};
  ASSERT_TRUE(fortio::read_list_from(src, v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
  EXPECT_EQ(v, (std::array<bool, 7>{true, false, true, false, true, true, false}));
  // The messages follow the order of the three remaining records; a failed read still uses up its
  // record, so the next one starts on the following text.
  for (const char* msg : {"invalid logical value 'x'", "invalid logical value '.'", "invalid logical value 'T'"}) {
    bool b = true;
    const auto r = fortio::read_list_from(src, b);
    EXPECT_EQ(r.status, ReadStatus::error);
    EXPECT_EQ(r.message, msg);
    EXPECT_TRUE(b);
  }
}

TEST(ListRead, Texts) {
  struct Case {
    Recs recs;
    std::size_t length;  // 0: takes the whole value
    const char* want;
  };
  // A length pads the text with blanks or cuts it: five places turn 'ab' into "ab   " and
  // 'abcdefg' into "abcde". Inside quotes a doubled delimiter stands for one, and the other kind
  // of quote, slashes and commas are plain characters. Without quotes a separator ends the text,
  // so P21/c gives only P21. A quoted text left open at a record end goes on in the next record
  // with nothing put between: "ab" and "cd" give "abcd".
  const Case cases[] = {
      {{"'ab'"}, 5, "ab   "},
      {{"'abcdefg'"}, 5, "abcde"},
      {{"'it''s'"}, 5, "it's "},
      {{"\"say \"\"hi\"\"\""}, 0, "say \"hi\""},
      {{"'a\"b'"}, 0, "a\"b"},
      {{"\"a'b\""}, 0, "a'b"},
      {{"'a/b, c'"}, 0, "a/b, c"},
      {{"''"}, 3, "   "},
      {{"abc,def"}, 0, "abc"},
      {{"ab/cd"}, 0, "ab"},
      {{"P21/c"}, 0, "P21"},
      {{"Fm3m  x"}, 0, "Fm3m"},
      {{"'ab", "cd'"}, 0, "abcd"},
      {{"2*'x y'"}, 0, "x y"},
      {{"  'Cu'  "}, 5, "Cu   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recs[0]);
    StringSource src(c.recs);
    std::string s = "old";
    const auto r = fortio::read_list_from(src, fortio::Chars{&s, c.length});
    ASSERT_TRUE(r) << r.message;
    EXPECT_EQ(s, c.want);
    EXPECT_EQ(src.position(), c.recs.size());
  }
}

// A repeated value is handed over once per item, after the record it came from may have
// been passed: each copy must keep its text.
TEST(ListRead, RepeatedValuesKeepTheirTextUntilTheLastCopy) {
  StringSource src(Recs{"2*'x y' 3*1.25", "2*-4 'z'"});
  // Empty strings take the whole value, whereas a string that already has a length keeps it, as in
  // the phase line below.
  std::string a, b, z;
  double p = 0, q = 0, r = 0;
  int m = 0, n = 0;
  ASSERT_TRUE(fortio::read_list_from(src, a, b, p, q, r, m, n, z));
  EXPECT_EQ(a, "x y");
  EXPECT_EQ(b, "x y");
  EXPECT_EQ(p, 1.25);
  EXPECT_EQ(q, 1.25);
  EXPECT_EQ(r, 1.25);
  EXPECT_EQ(m, -4);
  EXPECT_EQ(n, -4);
  EXPECT_EQ(z, "z");
}

TEST(ListRead, MixedListLikeAPhaseLine) {
  // The first text is padded to 25 places and the second, eight characters long, is cut to 7. The
  // null between the commas leaves lpair at -1. The vector counts as one item per element, so
  // 3*0.5 fills three of them, and the slash leaves the fourth at -1 and the 7 unread.
  StringSource src(Recs{"'Quartz low' 'P 32 2 1' 0,,1 3*0.5 / 7"});
  std::string name(25, ' '), sg(7, ' ');
  int lspsym = -1, lpair = -1, indiv = -1;
  std::vector<double> po{-1, -1, -1, -1};
  ASSERT_TRUE(fortio::read_list_from(src, name, sg, lspsym, lpair, indiv, po));
  EXPECT_EQ(name, "Quartz low               ");
  EXPECT_EQ(sg, "P 32 2 ");
  EXPECT_EQ(lspsym, 0);
  EXPECT_EQ(lpair, -1);
  EXPECT_EQ(indiv, 1);
  EXPECT_EQ(po, (std::vector<double>{0.5, 0.5, 0.5, -1}));

  // One repeated value serves variables of different types.
  StringSource rep(Recs{"3*5"});
  int i = 0;
  double d = 0;
  std::string t;
  ASSERT_TRUE(fortio::read_list_from(rep, i, d, t));
  EXPECT_EQ(i, 5);
  EXPECT_EQ(d, 5.0);
  EXPECT_EQ(t, "5");
}

// Assignment lines become one record each, and one read of several variables takes
// them in turn; a line read again after a backspace is seen whole.
TEST(ListRead, FromARecordFileWithBackspace) {
  fortio::RecordFile f(Recs{"1", "0", "2", "'Cu' 'O' /"});
  int nbeam = -1, nmode = -1, nprint = -1;
  ASSERT_TRUE(fortio::read_list_from(f, nbeam, nmode, nprint));
  // The three values are checked as one number: 1 * 100 + 0 * 10 + 2 = 102.
  EXPECT_EQ(nbeam * 100 + nmode * 10 + nprint, 102);
  std::string line;
  ASSERT_TRUE(f.next_record(line));
  // The line just taken is the fourth record; without stepping back, the list read would find the
  // end of the file. The slash then leaves the third name blank.
  f.backspace();
  std::vector<std::string> names(3, std::string(5, ' '));
  ASSERT_TRUE(fortio::read_list_from(f, names));
  EXPECT_EQ(names, (std::vector<std::string>{"Cu   ", "O    ", "     "}));
  EXPECT_TRUE(f.at_end());
}

// Whatever the bytes, a read ends with a status and never runs outside its buffers
// (this matters under the sanitizers).
TEST(ListRead, ArbitraryInputNeverCrashes) {
  // The characters are those that steer the reader (digits, signs, exponent letters, separators,
  // quotes, stars) plus a byte above the ASCII range, which is negative where char is signed.
  const std::string alphabet = "0123456789+-.eEdD*/,' \"\tTFx\xff";
  std::mt19937 gen(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(0, 12), nrec(0, 3);
  for (int n = 0; n < 20000; ++n) {
    Recs recs(nrec(gen));
    for (auto& r : recs) {
      r.resize(len(gen));
      for (auto& ch : r) ch = alphabet[pick(gen)];
    }
    StringSource src(recs);
    int i = 0;
    long long ll = 0;
    double d = 0;
    float f = 0;
    bool b = false;
    std::string s(4, ' '), w;
    // The items cover integers of both sizes, both real types, a logical and texts with and
    // without a fixed length. Any status is accepted, but an error must carry a message and s must
    // keep its four characters.
    const auto r = fortio::read_list_from(src, i, d, s, f, b, ll, w);
    if (r.status == ReadStatus::error) {
      EXPECT_FALSE(r.message.empty());
    }
    EXPECT_EQ(s.size(), 4u);
  }
}

}  // namespace

namespace {

// The value conversions on their own, as other readers use them.
TEST(ValueText, ConversionsLeaveTheVariableAloneOnError) {
  int i = 4;
  long long l = 4;
  double d = 4;
  float f = 4;
  bool b = true;
  EXPECT_FALSE(fortio::read_integer_text("", i));
  // These conversions take the bare text of one value. Blanks around it are refused here, while
  // the list read removes them as separators beforehand.
  EXPECT_FALSE(fortio::read_integer_text(" 1", i));
  EXPECT_FALSE(fortio::read_integer_text("12345678901234567890", l));
  EXPECT_FALSE(fortio::read_real_text("", d));
  EXPECT_FALSE(fortio::read_real_text("1.0 ", f));
  EXPECT_FALSE(fortio::read_logical_text("", b));
  // All four variables started at 4, so the sum of 16 checks them together after the refusals.
  EXPECT_EQ(i + l + d + f, 16);
  EXPECT_TRUE(b);
  EXPECT_TRUE(fortio::read_integer_text("-17", i));
  EXPECT_TRUE(fortio::read_real_text("-1.25d2", d));
  EXPECT_TRUE(fortio::read_logical_text(".F.", b));
  EXPECT_EQ(i, -17);
  EXPECT_EQ(d, -125.0);
  EXPECT_FALSE(b);
}

}  // namespace
