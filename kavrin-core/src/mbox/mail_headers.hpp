#pragma once
// Whether the bytes of an imported file hold a mail message, judged by the top-level header block
// alone (read through the MIME adapter), so a 512 MiB message is never parsed whole. The values are
// read from the last header of each name, as the adapter's lookup gives them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "decode/mime.hpp"

namespace kavrin_core::mbox {

struct MailHeaders {
    std::vector<decode::RawHeader> fields;  // views into the message bytes, in order
    std::optional<std::string_view> last(std::string_view name) const;
};

// Nothing when the parser finds no header field at all.
std::optional<MailHeaders> read_mail_headers(std::string_view message);

// A From, To or Cc with addresses or groups; a Subject with text; a Date with a date-time; a Message-ID;
// or a Received header whose raw value is UTF-8. Tested in that order.
bool looks_like_mail(const MailHeaders& headers);

// The last Subject as text (encoded words decoded, white space collapsed); none when absent or empty.
std::optional<std::string> subject_text(const MailHeaders& headers);
// The last Date as an instant with its zone; none when absent or not a date-time.
std::optional<DateTime> date_value(const MailHeaders& headers);

}  // namespace kavrin_core::mbox
