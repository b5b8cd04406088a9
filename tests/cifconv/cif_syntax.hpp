// A small independent reader of the CIF syntax for the converter's tests.
#pragma once

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cifconv_test {

// CIF 1.1 syntax: data blocks, tags each with one value, loops with whole rows.
// Returns an empty text when the file is valid, else the first fault.
inline std::string cif_syntax_fault(const std::vector<std::string>& lines, std::map<std::string, std::vector<std::string>>* out = nullptr) {
  struct Tok {
    std::string text;
    // Keeps a quoted '_x' or 'loop_' from being read as a data name or keyword in the second pass.
    bool value;  // a quoted value or text field: never a keyword
  };
  // The whole file is cut into tokens before any grammar is checked, so a value may stand on a
  // later line than its name.
  std::vector<Tok> toks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.empty() && l[0] == ';') {  // text field
      // The opening semicolon is dropped and the lines are joined by newlines: ";two", "lines",
      // ";" gives "two\nlines".
      std::string v = l.substr(1);
      std::size_t j = i + 1;
      while (j < lines.size() && (lines[j].empty() || lines[j][0] != ';')) v += "\n" + lines[j++];
      if (j >= lines.size()) return "unterminated text field at line " + std::to_string(i + 1);
      if (lines[j] != ";" && lines[j].find_first_not_of(' ', 1) != std::string::npos) {
        // ";" closing a field may be followed by more tokens; keep it simple here.
        return "text field closed with trailing text at line " + std::to_string(j + 1);
      }
      toks.push_back({v, true});
      // Leaves i on the closing line, which the loop's own increment then steps over.
      i = j;
      continue;
    }
    std::size_t p = 0;
    while (p < l.size()) {
      if (l[p] == ' ' || l[p] == '\t') {
        ++p;
        continue;
      }
      // Only a # that starts a token opens a comment; in a#b it belongs to the value.
      if (l[p] == '#') break;
      if (l[p] == '\'' || l[p] == '"') {
        const char q = l[p];
        // A quote closes only before a blank, a tab or the line's end, so 'it's here' is one
        // value.
        std::size_t e = p + 1;
        while (e < l.size() && !(l[e] == q && (e + 1 == l.size() || l[e + 1] == ' ' || l[e + 1] == '\t'))) ++e;
        if (e >= l.size()) return "unterminated quote at line " + std::to_string(i + 1) + ": " + l;
        toks.push_back({l.substr(p + 1, e - p - 1), true});
        p = e + 1;
        continue;
      }
      std::size_t e = p;
      while (e < l.size() && l[e] != ' ' && l[e] != '\t') ++e;
      const std::string t = l.substr(p, e - p);
      // A semicolon can only get here past the first column, since a line starting with one was
      // taken as a text field above.
      if (t[0] == '[' || t[0] == ']' || t[0] == '$' || t[0] == ';')
        return "value starting with a reserved character at line " + std::to_string(i + 1) + ": " + l;
      toks.push_back({t, false});
      p = e;
    }
  }
  // Case is ignored; data_ and save_ match as prefixes, the others only as whole words, so loop_x
  // remains a value.
  auto keyword = [](const Tok& t) {
    if (t.value) return false;
    std::string s;
    for (char c : t.text) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s.rfind("data_", 0) == 0 || s == "loop_" || s.rfind("save_", 0) == 0 || s == "global_" || s == "stop_";
  };
  auto tag = [](const Tok& t) { return !t.value && t.text[0] == '_'; };
  std::set<std::string> blocks, tags;
  bool in_block = false;
  std::string block;
  for (std::size_t k = 0; k < toks.size();) {
    const Tok& t = toks[k];
    if (!t.value && t.text.rfind("data_", 0) == 0) {
      if (!blocks.insert(t.text).second) return "duplicate block " + t.text;
      in_block = true;
      block = t.text;
      // Data names must be unique within one block only.
      tags.clear();
      ++k;
      continue;
    }
    if (!in_block) return "content before the first data block: " + t.text;
    if (!t.value && t.text == "loop_") {
      std::vector<std::string> names;
      ++k;
      while (k < toks.size() && tag(toks[k])) names.push_back(toks[k++].text);
      if (names.empty()) return "loop_ without data names in " + block;
      std::size_t n = 0;
      while (k < toks.size() && !tag(toks[k]) && !keyword(toks[k])) {
        // Values go to the columns in turn: with three names, the value at n = 4 belongs to
        // names[1]. A fault found later leaves these entries in out.
        if (out) (*out)[block + names[n % names.size()]].push_back(toks[k].text);
        ++n;
        ++k;
      }
      // Rows must be whole: three names with seven values leave a remainder of 1.
      if (n == 0 || n % names.size() != 0)
        return "loop of " + names[0] + " in " + block + " holds " + std::to_string(n) + " values";
      // Inserting one by one also catches a name repeated within the same loop header.
      for (const auto& nm : names)
        if (!tags.insert(nm).second) return "duplicate tag " + nm + " in " + block;
      continue;
    }
    // Stray values end here, and so do save_, stop_ and global_.
    if (!tag(t)) return "value without a data name in " + block + ": " + t.text;
    if (!tags.insert(t.text).second) return "duplicate tag " + t.text + " in " + block;
    if (k + 1 >= toks.size() || tag(toks[k + 1]) || keyword(toks[k + 1])) return "data name without value: " + t.text;
    if (out) (*out)[block + t.text].push_back(toks[k + 1].text);
    k += 2;
  }
  // Input without any tokens also counts as valid.
  return {};
}

}  // namespace cifconv_test
