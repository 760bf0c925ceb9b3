#pragma once
// The FETCH answers of one or more commands gathered into one row per message, by UID.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/conn/completion.hpp"
#include "imap/conn/records.hpp"
#include "mail/body_structure.hpp"

namespace kavrin_core::imap {

struct FetchSection {
    std::string name;  // "", "HEADER", "TEXT", "1.2", "1.2.MIME", ...
    Bytes data;
};

struct FetchRow {
    std::vector<FetchSection> sections;  // arrival order
    std::optional<std::vector<std::string>> flags;
    std::optional<std::string> internal_date;
    std::optional<mail::Envelope> envelope;
    std::optional<mail::BodyTree> body_structure;
    std::optional<std::uint32_t> size;

    // First section with that name (ASCII case-insensitive), or nullptr.
    const FetchSection* section(std::string_view name) const noexcept;
    FetchSection* section(std::string_view name) noexcept;
};

using FetchRows = std::map<std::uint32_t, FetchRow>;

std::string section_name(const SectionPath* section);

// Consumes the completion; FETCH responses without UID are skipped. Ignores the status.
void collect_fetch_rows(Completion completion, FetchRows& rows);
// What a FETCH command keeps: the responses collect_fetch_rows reads.
Keep keep_fetch_rows(const ImapResponse& response);

}  // namespace kavrin_core::imap
