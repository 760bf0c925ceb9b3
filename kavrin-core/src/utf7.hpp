#pragma once
// Modified UTF-7 of IMAP folder names.
//
//   utf7_encode_folder_name(unicode) -> wire name (printable ASCII)
//   utf7_decode_folder_name(wire)    -> Unicode text; malformed runs kept as sent
//   utf7_decode_folder_name_exact(wire) -> {name, exact}: exact is false when encoding `name` again would
//       not give `wire` back (a malformed or non-canonical name). Such a folder must be addressed by its
//       wire name, sent unchanged (push_astring), or the command names another folder.

#include <string>
#include <string_view>

namespace kavrin_core {

std::string utf7_encode_folder_name(std::string_view name);
std::string utf7_decode_folder_name(std::string_view name);

struct DecodedFolderName {
    std::string name;
    bool exact = true;
};
DecodedFolderName utf7_decode_folder_name_exact(std::string_view wire);

}  // namespace kavrin_core
