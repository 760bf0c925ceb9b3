#pragma once
// The attachment as the message detail listed it; the attachment commands read its id, file name
// and type (size, inline and contentId may come along and are not looked at).

#include <string>

#include "base/json_reader.hpp"

namespace pelora_lib::commands {

struct AttachmentArg {
    std::string id;
    std::string filename;  // may be empty or null
    std::string mime_type;
};

}  // namespace pelora_lib::commands

namespace kavrin_core::json {

template <>
struct Reader<pelora_lib::commands::AttachmentArg> {
    static ReadResult<pelora_lib::commands::AttachmentArg> read(JsonRef v);
};

}  // namespace kavrin_core::json
