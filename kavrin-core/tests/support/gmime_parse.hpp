/*
 * Turns the raw bytes of a message into plain records that a test can compare without touching
 * GMime. gmime_parse reads the bytes, copies the headers and address lists, and hands the top MIME
 * object to read_part, which calls itself for the children of each multipart. Everything is copied
 * into standard strings before the GMime objects are released, so the result has no tie to the
 * library. Check ok first: when no message could be built, the other fields stay empty.
 */
#pragma once
// Tests only: reads a built message back with GMime, an independent parser, into plain records.

#include <gmime/gmime.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin_core::testing {

// One node of the MIME tree. A multipart fills children and leaves content, encoding and filename
// unset; a leaf does the reverse. An object that is neither, such as an attached message/rfc822,
// keeps just its type, parameters, disposition and content id. The optional fields tell a missing
// value from an empty one.
struct ParsedPart {
    std::string type;  // "text/plain", lower case
    std::map<std::string, std::string> params;  // Content-Type parameters, decoded
    std::string disposition;                     // "", "inline", "attachment"
    std::optional<std::string> filename;         // decoded (disposition filename, else name)
    std::optional<std::string> disposition_filename;
    std::optional<std::string> content_id;
    std::string encoding;                        // Content-Transfer-Encoding as written
    std::string content;                         // transfer encoding undone
    std::vector<ParsedPart> children;

    // "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf)"
    std::string tree() const {
        std::string s = type;
        // A multipart without children prints like a leaf, with no parentheses.
        if (children.empty()) return s;
        s += "(";
        for (std::size_t i = 0; i < children.size(); ++i) s += (i ? "," : "") + children[i].tree();
        return s + ")";
    }
};

// Repeated fields show up in header_names each time but in headers once: two Received fields give
// two names and one map entry. The map keys are case sensitive, so look a name up exactly as the
// message spells it.
struct ParsedMessage {
    bool ok = false;
    std::map<std::string, std::string> headers;  // name (as written) -> decoded value of the first field
    std::vector<std::string> header_names;       // in order
    std::string from, to, cc, bcc;               // address lists as GMime writes them
    ParsedPart body;
};

namespace gmime_detail {
// For strings that GMime hands over to the caller: copies the text, then frees it. Null gives an
// empty string.
inline std::string take(char* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}
// For strings that GMime keeps. They must not go through take, which would free memory the object
// still uses.
inline std::string opt(const char* s) { return s ? s : ""; }

// Borrows obj and releases nothing: the parts belong to their parent, and the root belongs to the
// message.
inline ParsedPart read_part(GMimeObject* obj) {
    ParsedPart p;
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    p.type = take(g_mime_content_type_get_mime_type(ct));
    for (auto& c : p.type) c = static_cast<char>(g_ascii_tolower(c));
    GMimeParamList* params = g_mime_content_type_get_parameters(ct);
    for (int i = 0; params && i < g_mime_param_list_length(params); ++i) {
        GMimeParam* prm = g_mime_param_list_get_parameter_at(params, i);
        p.params[opt(g_mime_param_get_name(prm))] = opt(g_mime_param_get_value(prm));
    }
    if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(obj)) {
        p.disposition = opt(g_mime_content_disposition_get_disposition(d));
        // Kept apart from filename, which falls back to the name parameter of Content-Type, so a
        // test can tell which header carried it.
        if (const char* f = g_mime_content_disposition_get_parameter(d, "filename")) p.disposition_filename = f;
    }
    if (const char* cid = g_mime_object_get_content_id(obj)) p.content_id = cid;
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) p.children.push_back(read_part(g_mime_multipart_get_part(mp, i)));
    } else if (GMIME_IS_PART(obj)) {
        GMimePart* part = GMIME_PART(obj);
        if (const char* f = g_mime_part_get_filename(part)) p.filename = f;
        if (const char* e = g_mime_object_get_header(obj, "Content-Transfer-Encoding")) p.encoding = e;
        if (GMimeDataWrapper* w = g_mime_part_get_content(part)) {
            GMimeStream* out = g_mime_stream_mem_new();
            g_mime_data_wrapper_write_to_stream(w, out);
            GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
            // The array belongs to the stream, so it is copied before the unref below. Its
            // explicit length keeps NUL bytes in binary content.
            p.content.assign(reinterpret_cast<const char*>(arr->data), arr->len);
            g_object_unref(out);
        }
    }
    return p;
}

// FALSE asks for readable names instead of RFC 2047 encoded words.
inline std::string addresses(InternetAddressList* list) {
    return list ? take(internet_address_list_to_string(list, nullptr, FALSE)) : "";
}
}  // namespace gmime_detail

inline ParsedMessage gmime_parse(std::string_view bytes) {
    // A function-local static runs the initialisation once, on the first call, even when several
    // threads arrive together.
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
    ParsedMessage out;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    if (msg) {
        out.ok = true;
        GMimeHeaderList* hl = g_mime_object_get_header_list(GMIME_OBJECT(msg));
        for (int i = 0; i < g_mime_header_list_get_count(hl); ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(hl, i);
            const std::string name = gmime_detail::opt(g_mime_header_get_name(h));
            out.header_names.push_back(name);
            // The first field wins; later ones of the same name are only listed in header_names.
            if (!out.headers.count(name)) out.headers[name] = gmime_detail::opt(g_mime_header_get_value(h));
        }
        out.from = gmime_detail::addresses(g_mime_message_get_from(msg));
        out.to = gmime_detail::addresses(g_mime_message_get_to(msg));
        out.cc = gmime_detail::addresses(g_mime_message_get_cc(msg));
        out.bcc = gmime_detail::addresses(g_mime_message_get_bcc(msg));
        if (GMimeObject* body = g_mime_message_get_mime_part(msg)) out.body = gmime_detail::read_part(body);
        // This also ends the life of the body and the header list, which is why they are read
        // above.
        g_object_unref(msg);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return out;
}

}  // namespace kavrin_core::testing
