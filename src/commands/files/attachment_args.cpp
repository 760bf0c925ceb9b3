/*
 * Reads one attachment record from a command's JSON, insisting on id and mimeType.
 */
#include "commands/files/attachment_args.hpp"

namespace kavrin_core::json {

ReadResult<pelora_lib::commands::AttachmentArg> Reader<pelora_lib::commands::AttachmentArg>::read(JsonRef v) {
    pelora_lib::commands::AttachmentArg a;
    std::optional<std::string> filename;
    KC_TRY_VOID(Record("struct Attachment")
                    .required("id", a.id)
                    .optional("filename", filename)
                    .required("mimeType", a.mime_type)
                    .read(v));
    // A missing name becomes empty text here, so the commands get a plain string.
    a.filename = filename.value_or("");
    return a;
}

}  // namespace kavrin_core::json
