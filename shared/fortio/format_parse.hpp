// A parsed format text and the walk through it that output and input share.
//
// The text is turned once into a flat list of nodes; groups are a Begin node and an
// End node that point at each other. The walk follows the Fortran rules for repeat
// counts, the end of the item list (stop at the next data edit descriptor, at ":" or
// at the final parenthesis) and format reversion (a new record, then on from the last
// top-level group with its repeat count, or from the start when there is none).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/fortio/format.hpp"

namespace fortio::detail {

enum class Op : unsigned char {
  // data edit descriptors
  Int,      // Iw, Iw.m
  Fixed,    // Fw.d
  Exp,      // Ew.d, Ew.dEe
  ExpD,     // Dw.d
  Sci,      // ESw.d[Ee]
  Eng,      // ENw.d[Ee]
  General,  // Gw.d[Ee]
  Text,     // A, Aw
  Logical,  // Lw
  // everything else
  Literal,  // 'text', "text", nHtext
  X,        // nX
  T,        // Tn
  TL,       // TLn
  TR,       // TRn
  Slash,    // r/
  Colon,    // :
  Scale,    // kP
  BN,
  BZ,
  SS,
  SP,
  S,
  Begin,   // r( ... : rep = r, link = index of the End
  End,     // ) : link = index of the Begin
  Finish,  // the final parenthesis
};

inline bool is_data(Op op) { return op <= Op::Logical; }

struct Node {
  Op op = Op::Finish;
  int rep = 1;  // repeat count: data descriptors, "/" and groups
  int w = 0;    // width; X, T, TL, TR: the count; P: the scale factor
  int d = 0;
  int e = 0;
  bool has_w = false;
  bool has_d = false;
  bool has_e = false;
  int link = 0;
  std::string text;  // Literal
};

struct Format {
  std::string source;
  std::vector<Node> nodes;  // ends with Finish
  std::size_t reversion = 0;
  bool has_literal = false;
};

// Limits that keep a hostile format text (one read from an input file) harmless.
inline constexpr int kMaxDepth = 16;       // nested parentheses
inline constexpr int kMaxCount = 32767;    // repeat counts, widths, positions
inline constexpr std::size_t kMaxRecord = 1000000;  // characters in one record

// Parses without caching; throws FormatError.
Format parse_format(std::string_view text);

// The parsed format, from a cache keyed by the text; throws FormatError.
const Format& parsed_format(std::string_view text);

// Walks the format for one statement. The handler provides:
//   bool items_left();
//   bool data(const Node&);      // one item through one data edit descriptor
//   bool other(const Node&);     // literal, positioning, P, BN/BZ, S/SP/SS
//   bool next_record();          // "/" or reversion
// and a false return ends the walk (an input error or end of file).
// Throws FormatError when the items can never be consumed, or when the walk would be
// unreasonably long (nested repeats of "/" in a hostile text).
template <class Handler>
void walk(const Format& f, Handler& h, std::size_t n_items) {
  // The open groups and their remaining repeats; the parser nests at most kMaxDepth.
  std::array<std::pair<std::size_t, int>, kMaxDepth + 1> stack;
  std::size_t depth = 0;
  const std::size_t budget = 10000000 + 64 * n_items;
  std::size_t steps = 0;
  bool data_seen = false;  // since the start or the last reversion
  std::size_t pc = 0;
  for (;;) {
    if (++steps > budget) throw FormatError("format " + f.source + " needs too many steps");
    const Node& n = f.nodes[pc];
    switch (n.op) {
      case Op::Begin:
        if (depth == stack.size()) throw FormatError("format " + f.source + " nests groups too deeply");
        stack[depth++] = {pc, n.rep};
        ++pc;
        break;
      case Op::End:
        if (--stack[depth - 1].second > 0) {
          pc = stack[depth - 1].first + 1;
        } else {
          --depth;
          ++pc;
        }
        break;
      case Op::Finish:
        if (!h.items_left()) return;
        if (!data_seen)
          throw FormatError("format " + f.source + " has no data edit descriptor for the items");
        data_seen = false;
        if (!h.next_record()) return;
        depth = 0;
        pc = f.reversion;
        break;
      case Op::Colon:
        if (!h.items_left()) return;
        ++pc;
        break;
      case Op::Slash:
        steps += static_cast<std::size_t>(n.rep);
        for (int r = 0; r < n.rep; ++r)
          if (!h.next_record()) return;
        ++pc;
        break;
      default:
        if (is_data(n.op)) {
          for (int r = 0; r < n.rep; ++r) {
            if (!h.items_left()) return;
            data_seen = true;
            if (!h.data(n)) return;
          }
        } else if (!h.other(n)) {
          return;
        }
        ++pc;
        break;
    }
  }
}

}  // namespace fortio::detail
