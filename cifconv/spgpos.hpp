// Symmetry positions of a space group for the CIF: the operations of its record in the
// space-group database (spgri or spgra), their inverses when the group is
// centrosymmetric, and their copies under the lattice centring translations.
#pragma once

#include <string>
#include <string_view>

#include "shared/fortio/records.hpp"

namespace cifconv {

// Path of the database file for a volume text: the directory named by the environment
// variable DATABASE (with or without a trailing "/") followed by "spgri" when the text
// begins with "I", "spgra" otherwise. An unset or blank DATABASE ends the program with
// a message naming the variable and the file.
std::string database_path(std::string_view kind);

// Loads the database file of a volume text; a missing file ends the program with a
// message naming DATABASE and the file.
fortio::RecordFile opendatabase(std::string_view kind);

// Writes the position rows "(3X,I3,3X,5A)" of NS operations read from `db` (standing
// on the first operation line) to `cif`. `laue` is the Laue-class code, `centro` 1 for
// a centrosymmetric group, `symbol` the Hermann-Mauguin symbol (its first letter is the
// lattice letter). `answer` 1 adds the centring translations; 0 asks on the terminal
// and keeps the reply. `where` names the record in messages.
void simpos(fortio::RecordFile& cif, fortio::RecordFile& db, int laue, int centro, int ns, std::string_view symbol,
            int& answer, std::string_view where = {});

// Finds the record of space group `number`, setting `setting` in the database file of
// volume text `kind` and writes its positions with simpos. A group that is not in the
// file ends the program with a message naming the group and the file.
void write_positions(fortio::RecordFile& cif, std::string_view kind, int number, int setting, std::string_view symbol,
                     int& answer);

// The symbol of the record of space group `number`, setting `setting` in the database
// file of volume text `kind`, as VORNIK prints it for a phase whose symmetry is the
// record's (trimmed). A group that is not in the file ends the program as in
// write_positions.
std::string database_symbol(std::string_view kind, int number, int setting);

}  // namespace cifconv
