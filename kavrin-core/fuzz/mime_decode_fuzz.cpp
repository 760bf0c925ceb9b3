// Whole-message decoding, part extraction and header values over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/address.hpp"
#include "decode/charset.hpp"
#include "decode/detail.hpp"
#include "decode/header.hpp"
#include "decode/params.hpp"
#include "decode/parts.hpp"
#include "decode/preview.hpp"

using namespace kavrin_core;
using namespace kavrin_core::decode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    DetailOptions o;
    // Fixed rather than read from the clock, so the same bytes take the same path on each run.
    o.now = 0;
    o.max_embedded_bytes = 1u << 20;
    // The dump inside uses the replace handler because nlohmann's strict default throws on invalid
    // UTF-8.
    if (auto d = build_message_detail("INBOX", 1, in, mail::Flags{}, "01-Jan-2024 00:00:00 +0000", 0, o); d.ok()) {
        for (const Attachment& a : d->attachments) (void)extract_message_part(in, a.id);
        (void)to_json(*d).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    // The first line as a header value, the rest as its charset's bytes.
    const std::size_t nl = in.find('\n');
    // With no newline nl is npos, and the whole input becomes the header value.
    const std::string_view value = in.substr(0, nl);
    (void)decode_header_text(value, std::nullopt);
    (void)parse_address_list(value);
    (void)parse_message_id_list(value);
    (void)param_list_value(parse_content_type(value).params, "name");
    // With npos, nl + 1 would wrap to 0. For "utf-8", a newline and "abc", the label is utf-8 and
    // the bytes are abc.
    if (nl != std::string_view::npos) (void)charset_decoder_for_label(in.substr(nl + 1), value);
    (void)html_to_preview_text(in);
    return 0;
}
