#pragma once
// A message's MIME tree as the server describes it (BODYSTRUCTURE): the response reader builds it,
// the decoder reads it. Text fields are UTF-8 text; NIL is an empty optional.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mail/boxed.hpp"
#include "mail/envelope.hpp"

namespace kavrin_core::mail {

using BodyParam = std::pair<std::string, std::string>;
using BodyParamList = std::vector<BodyParam>;
// A part's parameters, held by its tree; NIL is an empty optional.
using BodyParams = std::optional<std::span<const BodyParam>>;

struct ContentType {
    std::string type, subtype;
    BodyParams params;
};

struct ContentDisposition {
    std::string type;
    BodyParams params;
};

struct TransferEncoding {
    enum class Kind { SevenBit, EightBit, Binary, Base64, QuotedPrintable, Other };
    Kind kind = Kind::SevenBit;
    Boxed<std::string> other;  // the encoding as sent, for Other only: boxed, a part is 24 bytes smaller
    bool operator==(const TransferEncoding&) const = default;
};

struct BodyPartFields {
    Boxed<std::string> id, description;  // rarely sent: boxed, a part is smaller by 64 bytes
    TransferEncoding encoding;
    std::uint32_t octets = 0;
    bool operator==(const BodyPartFields&) const = default;
};

struct BodyExtension {
    enum class Kind { Number, Text, List };
    Kind kind = Kind::Text;
    std::uint32_t number = 0;
    std::optional<std::string> text;
    std::vector<BodyExtension> list;
    bool operator==(const BodyExtension&) const = default;
};

// The extension data after a part's disposition, and a single part's MD5: rarely sent and read by
// nobody, so a part holds them apart (null when all are absent) and stays small.
struct BodyTail {
    std::optional<std::string> md5;                       // single parts
    std::optional<std::vector<std::string>> language;
    std::optional<std::string> location;
    std::optional<BodyExtension> extension;               // what follows the location
};

// One part of a tree; its children, enclosed message and parameters are held by the BodyTree.
struct BodyStructure {
    enum class Kind { Basic, Text, Message, Multipart };
    Kind kind = Kind::Basic;
    // common fields
    ContentType content_type;
    Boxed<ContentDisposition> disposition;  // boxed: most parts have none
    // single-part fields (Basic, Text, Message)
    BodyPartFields fields;
    std::uint32_t lines = 0;                    // Text, Message
    Envelope envelope;                          // Message: the enclosed message's envelope
    const BodyStructure* body = nullptr;        // Message: the enclosed message's tree
    std::span<const BodyStructure> parts;       // Multipart: the children in order
    std::unique_ptr<BodyTail> tail;             // null when the server sent none of it
};

// A whole tree in two allocations, its parts in one vector and all their parameters in another,
// instead of one a part and one a parameter list: trees are kept by the hundred thousand.
class BodyTree {
public:
    class Builder;

    BodyTree() = default;
    BodyTree(BodyTree&&) noexcept = default;  // the vectors keep their storage, so the links stay good
    BodyTree& operator=(BodyTree&&) noexcept = default;

    bool empty() const noexcept { return nodes_.empty(); }
    const BodyStructure& root() const noexcept { return nodes_.front(); }

private:
    std::vector<BodyStructure> nodes_;
    std::vector<BodyParam> params_;
};

// Builds a tree part by part in any order a parser meets them; reused, it keeps its room.
class BodyTree::Builder {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    void clear();
    // The first node is the root; then each is the next child of a multipart, or a message's body.
    std::size_t add_root();
    std::size_t add_part(std::size_t parent);
    std::size_t add_body(std::size_t message);
    // Valid until the next add.
    BodyStructure& node(std::size_t i) noexcept { return nodes_[i]; }

    // Parameters of a node are pushed one by one after begin_params and before end_params.
    std::size_t begin_params() const noexcept { return params_.size(); }
    BodyParam& push_param() { return params_.emplace_back(); }
    void end_params(std::size_t node, bool disposition, std::size_t begin);

    BodyTree finish();

private:
    struct Links {
        std::size_t first_child = npos, last_child = npos, next = npos, body = npos, count = 0;
        std::size_t params_begin = npos, params_end = 0, disp_begin = npos, disp_end = 0;
    };
    std::size_t add(std::size_t parent, bool as_body);

    std::vector<BodyStructure> nodes_;
    std::vector<Links> links_;
    std::vector<BodyParam> params_;
    std::vector<std::size_t> order_, index_;
};

// A tree written out by hand, nested and owning (tests, tools); tree_of lays it out.
struct BodyDraft {
    struct Type {
        std::string type, subtype;
        std::optional<BodyParamList> params;
    };
    struct Disposition {
        std::string type;
        std::optional<BodyParamList> params;
    };
    BodyStructure::Kind kind = BodyStructure::Kind::Basic;
    Type content_type;
    std::optional<Disposition> disposition;
    BodyPartFields fields;
    std::uint32_t lines = 0;
    std::unique_ptr<BodyDraft> body;
    std::vector<BodyDraft> parts;
};
BodyTree tree_of(const BodyDraft& draft);

}  // namespace kavrin_core::mail
