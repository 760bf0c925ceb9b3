#pragma once
// What the attachment dialog answers for each chosen file.

#include <cstdint>
#include <string>
#include <vector>

namespace pelora_lib::commands {

struct PickedAttachment {
    std::string filename;
    std::string mime_type;
    std::uint64_t size = 0;
    std::string path;
};

// Blocks (file information): the records of the dialog's entries in its order; an entry that is no
// local path is left out, an unreadable file has size 0.
std::vector<PickedAttachment> picked_attachments_of(const std::vector<std::string>& entries);

// [{"filename", "mimeType", "size", "path"}, ...]
std::string picked_attachments_json(const std::vector<PickedAttachment>& picked);

// A JSON array of texts.
std::string text_list_json(const std::vector<std::string>& texts);

}  // namespace pelora_lib::commands
