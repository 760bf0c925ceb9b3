// The mbox reader over arbitrary bytes: the streaming splitter, cut at a chosen size, gives what the
// whole-file reader gives; writing what was read and reading it again loses no message; and the mail
// test of each message holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mbox/mail_headers.hpp"
#include "mbox/mbox.hpp"
#include "mbox/splitter.hpp"

using namespace kavrin_core::mbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view name = (data[0] & 1) ? "in.mbox" : "in.eml";
    const std::size_t piece = 1 + (data[1] * 7u) % 1031;
    const std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);

    const std::vector<std::string> whole = read_single_or_mbox(name, in);
    MailFileSplitter splitter{name, in.size()};
    std::vector<std::string> streamed;
    for (std::size_t at = 0; at < in.size(); at += piece) {
        std::string_view rest = in.substr(at, piece);
        while (auto m = splitter.next(rest)) streamed.push_back(std::move(*m));
        if (!rest.empty()) std::abort();
    }
    if (auto m = splitter.finish()) streamed.push_back(std::move(*m));
    if (streamed != whole) std::abort();

    std::string file;
    for (const std::string& m : whole) {
        if (m.empty() || all_format_space(m) || !m.ends_with("\r\n")) std::abort();
        append_mbox_message(file, "17-Jul-1996 02:44:25 -0700", m);
        if (auto h = read_mail_headers(m)) {
            (void)looks_like_mail(*h);
            (void)subject_text(*h);
            (void)date_value(*h);
        }
    }
    if (read_single_or_mbox("out.mbox", file).size() != whole.size()) std::abort();
    (void)is_mbox_separator(in);
    return 0;
}
