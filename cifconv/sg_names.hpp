// Names of the space-group settings of the space-group files, for the CIF: a reader
// that goes by the symbol must find the very operations that the symmetry loop lists,
// so the symbol names the setting (origin choice, axes, unique axis) whole.
#pragma once

#include <string_view>
#include <vector>

namespace cifconv {

struct SpaceGroupName {
  char letter;          // volume letter of the file: 'I' spgri, 'A' spgra
  int number;           // space-group number
  int setting;          // setting number within the file
  const char* hm;       // extended Hermann-Mauguin symbol ("P 1 21/c 1", "F d -3 m :2",
                        // "R -3 m :R"); empty for a setting the tables do not list
  const char* hall;     // Hall symbol, with a change of basis where needed
};

// Every record of both files (cifconv/sg_names.cpp, generated).
const std::vector<SpaceGroupName>& space_group_names();

// The entry of a volume text (its first character "I" selects spgri, any other spgra),
// number and setting; nullptr when there is none.
const SpaceGroupName* find_space_group_name(std::string_view kind, int number, int setting);

}  // namespace cifconv
