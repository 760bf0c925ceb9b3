#pragma once
// Records the response reader delivers: one ImapResponse per server response, owning all of its data.
//
//   ImapResponse = std::variant<Capabilities, Continuation, Tagged, UntaggedStatus, Expunge, Fetch,
//                               MailboxData, Vanished, ExtensionData, Raw>
//   use std::get_if<Tagged>(&resp) etc.; Raw keeps the bytes of what the parser could not read.
//   FetchAttribute = std::variant<BodySection, BodyStructureItem, EnvelopeItem, FlagsItem, InternalDate,
//                                 ModSeq, Rfc822, Rfc822Header, Rfc822Size, Rfc822Text, Uid, GmailLabels,
//                                 GmailMsgId, GmailThrId>
//   MailboxDatum = std::variant<MailboxExists, MailboxFlags, MailboxList, MailboxSearch, MailboxSort,
//                               MailboxStatus, MailboxRecent, MailboxMetadata>
// Text fields are UTF-8 text; Bytes fields are raw bytes as the server sent them. NIL is an empty optional.
// ENVELOPE and BODYSTRUCTURE arrive as the shared records of mail/, which the decoder reads too.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mail/body_structure.hpp"
#include "mail/boxed.hpp"

namespace kavrin_core::imap {

using Bytes = std::string;  // raw octets, no charset or transfer decoding

enum class ResponseStatus { Ok, No, Bad, PreAuth, Bye };

struct Capability {
    enum class Kind { Imap4rev1, Auth, Atom };
    Kind kind = Kind::Atom;
    std::string text;  // Auth: the mechanism after "AUTH="; Atom: as sent; Imap4rev1: "IMAP4rev1"
    bool operator==(const Capability&) const = default;
};

// One member of a UID set: a single UID has first == last.
struct UidRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool operator==(const UidRange&) const = default;
};
using UidSet = std::vector<UidRange>;

struct ResponseCode {
    enum class Kind {
        Alert, BadCharset, Capabilities, HighestModSeq, Parse, PermanentFlags, ReadOnly, ReadWrite,
        TryCreate, UidNext, UidValidity, Unseen, AppendUid, CopyUid, UidNotSticky,
        MetadataLongEntries, MetadataMaxSize, MetadataTooMany, MetadataNoPrivate,
    };
    Kind kind = Kind::Alert;
    // BadCharset: the charsets (absent when none were listed); PermanentFlags: the flags.
    std::optional<std::vector<std::string>> texts;
    std::vector<Capability> capabilities;  // Capabilities
    // HighestModSeq, Metadata*: the 64-bit value; UidNext, UidValidity, Unseen, AppendUid and CopyUid
    // (its UIDVALIDITY): the 32-bit value.
    std::uint64_t number = 0;
    UidSet uids;       // AppendUid: the appended UIDs; CopyUid: the source UIDs
    UidSet dest_uids;  // CopyUid: the destination UIDs
    bool operator==(const ResponseCode&) const = default;
};

enum class MessageSection { Header, Mime, Text };

struct SectionPath {
    // Full: a section of the whole message (parts empty, section set). Part: part numbers, optional section.
    bool full = false;
    std::vector<std::uint32_t> parts;
    std::optional<MessageSection> section;
    bool operator==(const SectionPath&) const = default;
};

// A section and the origin of a partial fetch, held apart: in place they made every attribute of
// every FETCH 48 bytes larger. The sections of the whole message (HEADER, TEXT) without an origin are
// shared constants: a summary's header fetch costs no allocation.
class SectionRef {
public:
    SectionRef() noexcept = default;
    // section: none for BODY[]
    SectionRef(std::optional<SectionPath> s, std::optional<std::uint32_t> origin) {
        const bool whole = !origin && s && s->full && s->parts.empty();
        if (whole && s->section == MessageSection::Header) p_ = &whole_header();
        else if (whole && s->section == MessageSection::Text) p_ = &whole_text();
        else if (s || origin) p_ = new Held{s ? std::move(*s) : SectionPath{}, origin, s.has_value()};
    }
    SectionRef(SectionRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    SectionRef& operator=(SectionRef&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~SectionRef() { reset(); }

    // The section; null for BODY[].
    const SectionPath* get() const noexcept { return p_ && p_->named ? &p_->path : nullptr; }
    const SectionPath& operator*() const noexcept { return *get(); }
    const SectionPath* operator->() const noexcept { return get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    std::optional<std::uint32_t> origin() const noexcept { return p_ ? p_->origin : std::nullopt; }

private:
    struct Held {
        SectionPath path;
        std::optional<std::uint32_t> origin;
        bool named = true;  // false: BODY[] with an origin
    };
    static const Held& whole_header() {
        static const Held h{{true, {}, MessageSection::Header}, std::nullopt};
        return h;
    }
    static const Held& whole_text() {
        static const Held h{{true, {}, MessageSection::Text}, std::nullopt};
        return h;
    }
    void reset() noexcept {
        if (p_ != &whole_header() && p_ != &whole_text()) delete p_;
        p_ = nullptr;
    }
    const Held* p_ = nullptr;
};

struct BodySection {
    SectionRef section;        // null for BODY[]
    std::optional<Bytes> data;  // absent for NIL
    std::optional<std::uint32_t> origin() const noexcept { return section.origin(); }
};
// The envelope is one block held apart, the body tree two vectors (never empty when parsed): in place
// they would make every slot of every FETCH larger.
struct BodyStructureItem { mail::BodyTree body; };
struct EnvelopeItem { mail::Envelope envelope; };
struct FlagsItem { std::vector<std::string> flags; };
struct InternalDate { std::string text; };
struct ModSeq { std::uint64_t value = 0; };
struct Rfc822 { std::optional<Bytes> data; };
struct Rfc822Header { std::optional<Bytes> data; };
struct Rfc822Size { std::uint32_t value = 0; };
struct Rfc822Text { std::optional<Bytes> data; };
struct Uid { std::uint32_t value = 0; };
struct GmailLabels { std::vector<std::string> labels; };
struct GmailMsgId { std::uint64_t value = 0; };
struct GmailThrId { std::uint64_t value = 0; };

using FetchAttribute = std::variant<BodySection, BodyStructureItem, EnvelopeItem, FlagsItem, InternalDate,
                                    ModSeq, Rfc822, Rfc822Header, Rfc822Size, Rfc822Text, Uid, GmailLabels,
                                    GmailMsgId, GmailThrId>;

struct NameAttribute {
    enum class Kind {
        NoInferiors, NoSelect, Marked, Unmarked, All, Archive, Drafts, Flagged, Junk, Sent, Trash, Extension,
    };
    Kind kind = Kind::Extension;
    std::string text;  // Extension: the attribute as sent, backslash included
    bool operator==(const NameAttribute&) const = default;
};

struct StatusAttribute {
    enum class Kind { Messages, Recent, UidNext, UidValidity, Unseen, HighestModSeq };
    Kind kind = Kind::Messages;
    std::uint64_t value = 0;  // 32-bit for all but HighestModSeq
    bool operator==(const StatusAttribute&) const = default;
};

struct MailboxExists { std::uint32_t count = 0; };
struct MailboxRecent { std::uint32_t count = 0; };
struct MailboxFlags { std::vector<std::string> flags; };
struct MailboxList {  // LIST and LSUB alike
    std::vector<NameAttribute> attributes;
    mail::Boxed<std::string> delimiter;  // absent for NIL; boxed like the texts below
    // Exactly as sent, even when it is not UTF-8: modified UTF-7 is not decoded here, and the name
    // must go back to the server unchanged to address the folder.
    std::string name;
};
struct MailboxSearch { std::vector<std::uint32_t> numbers; };
struct MailboxSort { std::vector<std::uint32_t> numbers; };
struct MailboxStatus {
    std::string name;  // exactly as sent, like MailboxList::name
    std::vector<StatusAttribute> attributes;
};
struct MailboxMetadata { Bytes raw; };  // never read by the system

using MailboxDatum = std::variant<MailboxExists, MailboxFlags, MailboxList, MailboxSearch, MailboxSort,
                                  MailboxStatus, MailboxRecent, MailboxMetadata>;

struct Capabilities { std::vector<Capability> capabilities; };
// The code and the text are boxed: in place they made every kept response, a FETCH too, 216 bytes
// and then 112 instead of 80, and a command keeps its FETCH answers by the hundred thousand.
struct Continuation {
    mail::Boxed<ResponseCode> code;
    mail::Boxed<std::string> text;
};
struct Tagged {
    std::string tag;
    ResponseStatus status = ResponseStatus::Ok;
    mail::Boxed<ResponseCode> code;
    mail::Boxed<std::string> text;
};
struct UntaggedStatus {
    ResponseStatus status = ResponseStatus::Ok;
    mail::Boxed<ResponseCode> code;
    mail::Boxed<std::string> text;
};
struct Expunge { std::uint32_t seq = 0; };
struct Fetch {
    std::uint32_t seq = 0;
    std::vector<FetchAttribute> attributes;  // the server's order
};
struct MailboxData { MailboxDatum datum; };
struct Vanished {
    bool earlier = false;
    UidSet uids;
};
// QUOTA, QUOTAROOT, ID, ACL, LISTRIGHTS and MYRIGHTS: recognised, kept as sent, read by nobody.
struct ExtensionData {
    enum class Kind { Quota, QuotaRoot, Id, Acl, ListRights, MyRights };
    Kind kind = Kind::Quota;
    Bytes raw;
};
// A response the parser could not read: its bytes from the first to the end of its last line.
struct Raw { Bytes bytes; };

using ImapResponse = std::variant<Capabilities, Continuation, Tagged, UntaggedStatus, Expunge, Fetch,
                                  MailboxData, Vanished, ExtensionData, Raw>;

}  // namespace kavrin_core::imap
