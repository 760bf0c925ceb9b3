/*
 * Builds the reply that tells a sender their message was displayed: a bilingual text for people
 * and a machine-readable report, joined in a multipart/report. The request and the sender's
 * address are checked first, then the texts and ids are prepared, and only then are the header and
 * parts written. The received Message-ID is vetted once and serves both the report and the reply
 * header.
 */
#include "compose/receipt.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time.hpp"
#include "compose/ids.hpp"
#include "compose/mime_writer.hpp"
#include "compose/outgoing.hpp"
#include "compose/text.hpp"

namespace kavrin_core::compose {

namespace {

// The human-readable text, every line ended by CR LF.
constexpr std::string_view kHumanTemplate =
    "رسالتك «{0}» المرسلة بتاريخ {1} {2} لدى {3}.\r\n{4}\r\n\r\n"
    "Your message \"{0}\" sent on {1} {5} by {3}.\r\n{6}\r\n";
constexpr std::string_view kShownArabic = "تم عرضها";
constexpr std::string_view kNoteArabic =
    "هذا الإشعار يؤكد أن الرسالة عُرضت على جهاز المستلم، ولا يعني بالضرورة أنه قرأها أو فهم محتواها.";
constexpr std::string_view kShownEnglish = "was displayed";
constexpr std::string_view kNoteEnglish =
    "This receipt only confirms that the message was displayed on the recipient's device. It does not mean the "
    "recipient read or understood it.";

}  // namespace

Result<std::string> build_read_receipt(const MessageDetail& detail, const Address& sender,
                                       std::optional<std::int64_t> now) {
    if (!detail.read_receipt_to) return CoreError::parse("the message did not ask for a read receipt");
    const OutgoingAddress from = outgoing_address(sender);
    if (from.email.empty()) return CoreError::parse("a read receipt needs the address it is sent from");
    const OutgoingAddress to = outgoing_address(*detail.read_receipt_to);

    // Gives "Ann <ann@x>" with a display name and "ann@x" without one.
    const std::string who = from.name ? fmt::format("{} <{}>", *from.name, from.email) : from.email;
    const std::string subject(text::trim(detail.subject));
    // The template is parsed at run time, so the compiler does not check it: the seven arguments
    // must stay in the order of places 0 to 6, and a missing one throws.
    const std::string human = fmt::format(fmt::runtime(kHumanTemplate), subject, detail.date, kShownArabic, who,
                                          kNoteArabic, kShownEnglish, kNoteEnglish);

    // Takes what follows the last '@'; an address without one, or with nothing after it, gets the
    // default domain, so the new Message-ID has a right-hand side either way.
    std::string domain;
    if (const std::size_t at = from.email.rfind('@'); at != std::string::npos)
        domain = std::string(text::trim(std::string_view(from.email).substr(at + 1)));
    if (domain.empty()) domain = std::string(kDefaultDomain);
    const std::string message_id = random_uuid_hex() + "@" + domain;

    // The received Message-ID goes into headers only in a form that cannot break them.
    std::optional<std::string> original;
    if (detail.message_id) {
        if (auto id = strip_angle_brackets(*detail.message_id); id && is_header_message_id(*id)) original = std::move(id);
    }

    // Each line ends in CR LF here because the part is sent verbatim. An address holding a line
    // break would get into this text, but h.addresses refuses it below before the report is used.
    std::string report = fmt::format("Reporting-UA: {}; Velomir\r\nFinal-Recipient: rfc822; {}\r\n",
                                     header_text(domain), from.email);
    if (original) report += fmt::format("Original-Message-ID: <{}>\r\n", *original);
    report += fmt::format("Disposition: manual-action/MDN-sent-manually; {}\r\n", "displayed");

    HeaderBlock h;
    KC_TRY_VOID(h.addresses("From", {from}));
    KC_TRY_VOID(h.addresses("To", {to}));
    KC_TRY_VOID(h.structured("Message-ID", fmt::format("<{}>", message_id)));
    KC_TRY_VOID(h.structured("Date", format_mail_date(now.value_or(now_unix_seconds()))));
    h.unstructured("Subject", fmt::format("Read: {}", subject));
    // Marks the message as an automatic reply, so that other automatic responders can leave it
    // unanswered.
    KC_TRY_VOID(h.structured("Auto-Submitted", "auto-replied"));
    KC_TRY_VOID(h.structured("X-Mailer", kMailer));
    // An id that failed the check above is missing here and in the report alike.
    if (original) h.message_ids("In-Reply-To", {*original});

    MimePart machine;
    machine.media_type = "message/disposition-notification";
    machine.params.push_back({"charset", "utf-8"});
    machine.body_kind = MimePart::Body::Verbatim;  // a message/* part is never encoded
    machine.body = std::move(report);
    std::vector<MimePart> parts;
    // The readable text must come first and the report second, the order multipart/report lays
    // down.
    parts.push_back(MimePart::text("text/plain", human));
    parts.push_back(std::move(machine));
    const MimePart root = MimePart::multipart("report", std::move(parts), {{"report-type", "disposition-notification"}});
    return write_message(h, root);
}

}  // namespace kavrin_core::compose
