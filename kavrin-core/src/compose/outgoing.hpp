#pragma once
// From an OutgoingMessage to the bytes of an Internet message: header fields in the system's order,
// the MIME tree (alternative, related with the inline images of the HTML, mixed with attachments).
//
//   BuildOptions o{.read_file = permitted_file_reader(was_picked)};
//   Result<std::string> bytes = build_outgoing_message(sender, message, new_message_id(email), false, o);
//   co_await build_outgoing_message_on(pool, ...)   the same on the blocking pool (files are read there)
//
// Which local files may be read is the caller's decision: the builder reads a path only through
// BuildOptions::read_file, and without one no path is read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "compose/records.hpp"

namespace kavrin_core::compose {

inline constexpr std::string_view kMailer = "Velomir";
inline constexpr std::string_view kSendAtHeader = "X-Pelora-Send-At";

// Why a file cannot be had, in the system's words.
struct FileFailure {
    std::string why;
};
// The content of the file at path.
using FileRead = BasicResult<std::string, FileFailure>;
using FileReader = std::function<FileRead(const std::string& path)>;

// Reads a regular file whole; anything else (a folder, a device, a pipe) is refused.
FileRead read_regular_file(const std::string& path);
// Reads only the paths that permit answers true for, exactly as the message names them.
FileReader permitted_file_reader(std::function<bool(const std::string& path)> permit);
inline constexpr std::string_view kNotChosenText = "the file was not chosen as an attachment";

struct BuildOptions {
    FileReader read_file;              // empty: no path is read ("the file was not chosen ...")
    std::optional<std::int64_t> now;   // the Date, in Unix seconds; none: the clock
};

// Errors (kind Parse): "sendAt must be an RFC 3339 time, got \"{}\"", "cannot read attachment {}: {}",
// "attachment \"{}\" has neither path nor dataBase64", "cannot build message: {}".
Result<std::string> build_outgoing_message(const Address& sender, const OutgoingMessage& message,
                                           std::string_view message_id, bool keep_send_at,
                                           const BuildOptions& options = {});

// A draft: a new Message-ID, the scheduled-send header kept. Answers the bytes and the Message-ID.
Result<std::pair<std::string, std::string>> build_draft_message(const Address& sender, const OutgoingMessage& message,
                                                                const BuildOptions& options = {});

// The same two on the blocking pool, answered on the caller's executor.
asio::awaitable<Result<std::string>> build_outgoing_message_on(asio::any_io_executor pool, Address sender,
                                                               OutgoingMessage message, std::string message_id,
                                                               bool keep_send_at, BuildOptions options);
asio::awaitable<Result<std::pair<std::string, std::string>>> build_draft_message_on(asio::any_io_executor pool,
                                                                                   Address sender,
                                                                                   OutgoingMessage message,
                                                                                   BuildOptions options);

// The HTML with every qualifying data: image URL of a src attribute replaced by "cid:" and the
// image's content id, and the images in order of first appearance (the same type and bytes once).
struct InlineImage {
    std::string content_id;
    std::string media_type;
    std::string bytes;
};
struct InlinedHtml {
    std::string html;
    std::vector<InlineImage> images;
};
InlinedHtml inline_data_images(std::string_view html, std::string_view domain);

}  // namespace kavrin_core::compose
