#pragma once
// The messages of one mail file fed in pieces of any size: the same messages as read_single_or_mbox
// over the whole file, without holding the file.
//
//   MailFileSplitter s{file_name, file_size};        // the size only reserves room for a single message
//   for each piece read:  std::string_view in = piece;
//                         while (auto m = s.next(in)) take(std::move(*m));   // next() consumes from in
//   at the end of the file: if (auto m = s.finish()) take(std::move(*m));
//
// Ownership: the splitter holds the message being collected and, for a line cut by the end of a piece,
// at most the 518 bytes the line's rules look at (more only for a line of nothing but ">"). Every other
// byte goes from the piece straight into its message, so a line is copied once. The file is mbox or a
// single message as is_mbox_file decides from the name and the first line; a single message (an .eml)
// comes out of finish() only, since the whole of it is one message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mbox/mbox.hpp"

namespace kavrin_core::mbox {

class MailFileSplitter {
public:
    explicit MailFileSplitter(std::string_view file_name, std::uint64_t size_hint = 0);

    // Consumes bytes from the front of in until a message is complete (returned) or in is empty.
    std::optional<std::string> next(std::string_view& in);
    // The end of the data: the last message, if any. Call once, after the last next().
    std::optional<std::string> finish();

    // Whether the file is read as mbox; none until the first line has decided it.
    std::optional<bool> is_mbox() const;

private:
    enum class Mode { Undecided, Mbox, Single };
    enum class Phase { Start, Head, Body, Skip };
    struct Decision {
        enum Kind { Undecided, Separator, Text } kind;
        bool drop_quote = false;
    };

    Decision decide(std::string_view prefix) const;
    std::optional<std::string> step(std::string_view& in);
    std::optional<std::string> whole_line(std::string_view line);
    std::optional<std::string> commit(Decision d, std::string_view prefix);
    void body(std::string_view& in);
    void end_body_line();
    std::string& current();
    std::optional<std::string> decide_mode(std::string_view first_line_start);

    std::string name_;
    std::uint64_t size_hint_;
    Mode mode_ = Mode::Undecided;
    Phase phase_ = Phase::Start;
    MboxSplitState state_;
    std::string head_;          // the start of a line cut by the end of a piece, until its rules can tell
    bool cr_pending_ = false;   // a CR ended the last piece of a line: content, unless LF comes next
    std::optional<std::string> ready_;
};

}  // namespace kavrin_core::mbox
