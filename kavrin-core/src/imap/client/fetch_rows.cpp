// Gathering FETCH responses into rows by UID.
#include "imap/client/fetch_rows.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"

namespace kavrin_core::imap {

// Names compare without regard to ASCII case, and the first match wins if a section arrived twice.
// The pointer leads into sections and must not be kept while more are added.
const FetchSection* FetchRow::section(std::string_view name) const noexcept {
    for (const FetchSection& s : sections)
        if (text::iequals_ascii(s.name, name)) return &s;
    return nullptr;
}

FetchSection* FetchRow::section(std::string_view name) noexcept {
    return const_cast<FetchSection*>(std::as_const(*this).section(name));
}

// Gives the name under which FetchRow::section finds the data again. Parts 1 and 2 with Mime
// become "1.2.MIME", Header alone becomes "HEADER", and a null or empty path gives "", the whole
// message.
std::string section_name(const SectionPath* section) {
    if (!section) return {};
    std::string out;
    for (std::size_t i = 0; i < section->parts.size(); ++i) {
        if (i) out += '.';
        out += fmt::format("{}", section->parts[i]);
    }
    if (section->section) {
        if (!out.empty()) out += '.';
        switch (*section->section) {
            case MessageSection::Header: out += "HEADER"; break;
            case MessageSection::Mime: out += "MIME"; break;
            case MessageSection::Text: out += "TEXT"; break;
        }
    }
    return out;
}

// Rows are keyed by UID, so a FETCH without one is of no use to collect_fetch_rows and is dropped
// on arrival.
Keep keep_fetch_rows(const ImapResponse& r) {
    const auto* f = std::get_if<Fetch>(&r);
    if (!f) return {Keep::How::Drop};
    for (const FetchAttribute& a : f->attributes)
        if (std::holds_alternative<Uid>(a)) return {Keep::How::Each};
    return {Keep::How::Drop};
}

// Several responses for one UID fill the same row: sections are appended, while the other fields
// take the latest value. The completion is taken by value so that large bodies can be moved out.
void collect_fetch_rows(Completion completion, FetchRows& rows) {
    for (ImapResponse& r : completion.untagged) {
        auto* f = std::get_if<Fetch>(&r);
        if (!f) continue;
        // The UID may come after other attributes, so it is looked up before any of them is moved
        // into a row.
        const Uid* uid = nullptr;
        for (const FetchAttribute& a : f->attributes)
            if ((uid = std::get_if<Uid>(&a))) break;
        if (!uid) continue;
        FetchRow& row = rows[uid->value];
        for (FetchAttribute& a : f->attributes) {
            if (auto* s = std::get_if<BodySection>(&a)) {
                // A section sent without data is kept as an empty one, so it differs from a
                // section that was never sent.
                row.sections.push_back({section_name(s->section.get()), s->data ? std::move(*s->data) : Bytes{}});
            } else if (auto* b = std::get_if<BodyStructureItem>(&a)) {
                // An empty structure does not overwrite one received earlier.
                if (!b->body.empty()) row.body_structure = std::move(b->body);
            } else if (auto* e = std::get_if<EnvelopeItem>(&a)) {
                row.envelope = std::move(e->envelope);
            } else if (auto* fl = std::get_if<FlagsItem>(&a)) {
                row.flags = std::move(fl->flags);
            } else if (auto* d = std::get_if<InternalDate>(&a)) {
                row.internal_date = std::move(d->text);
            } else if (auto* z = std::get_if<Rfc822Size>(&a)) {
                row.size = z->value;
            } else if (auto* m = std::get_if<Rfc822>(&a)) {
                // The older RFC822 items are filed under the names of their BODY[] counterparts,
                // so lookups need not know which form the server used.
                if (m->data) row.sections.push_back({"", std::move(*m->data)});
            } else if (auto* h = std::get_if<Rfc822Header>(&a)) {
                if (h->data) row.sections.push_back({"HEADER", std::move(*h->data)});
            } else if (auto* t = std::get_if<Rfc822Text>(&a)) {
                if (t->data) row.sections.push_back({"TEXT", std::move(*t->data)});
            }
        }
    }
}

}  // namespace kavrin_core::imap
