/*
 * Ties the JSON arguments of UI commands to C++ records and declares the coroutines that take
 * them. A record's fields tuple pairs JSON keys with members, and a handler gets the context and
 * its state by reference but the record by value. That record lives in the coroutine's frame, so a
 * handler may lend references to it across its awaits. The UI sends the keys, so renaming one here
 * breaks its callers even though the code still compiles.
 */
#pragma once
// Every UI command's argument record, and the handlers that the dispatch table names (one file each
// under src/commands/<area>/). Records of commands still to be built hold a raw JSON value where
// their own record type is not written yet; only their keys are checked until then.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commands/accounts/account_writes.hpp"
#include "commands/command.hpp"
#include "commands/files/attachment_args.hpp"
#include "commands/messages/message_args.hpp"
#include "compose/compose_handoffs.hpp"
#include "compose/records.hpp"
#include "files/picked_files.hpp"
#include "print/print_documents.hpp"

namespace pelora_lib {
// Declared only, which is enough for the reference parameters below; a source file that uses the
// object needs its full definition. It belongs to pelora_lib, and the nested commands namespace
// finds it unqualified.
struct MailJobControl;
}

namespace pelora_lib::commands {

// --- shared records ------------------------------------------------------------------------------

struct AccountRef {
    // Shared by remove_account, list_folders, smtp_limits and get_mail_rules, so a field added
    // here becomes an argument of all four.
    std::string account_id;
    static constexpr std::tuple fields{arg("accountId", &AccountRef::account_id)};
};

// Shared by create_folder and delete_folder. The tuple lists the keys in reading order, accountId
// before path.
struct FolderPath {
    std::string account_id;
    std::string path;
    static constexpr std::tuple fields{arg("accountId", &FolderPath::account_id), arg("path", &FolderPath::path)};
};

// Names one message. IMAP numbers messages per folder, so uid 7 in one folder and uid 7 in another
// are different messages, and the uid means nothing without the folder beside it. Shared by
// get_message, conversation and save_message_eml.
struct MessageRef {
    std::string account_id;
    std::string folder;
    // IMAP UIDs are unsigned 32-bit numbers starting at 1, so the default 0 matches no message.
    std::uint32_t uid = 0;
    static constexpr std::tuple fields{arg("accountId", &MessageRef::account_id), arg("folder", &MessageRef::folder),
                                       arg("uid", &MessageRef::uid)};
};

// Several messages of one folder. One list cannot span folders, so a selection across two folders
// takes two calls. The type also allows an empty list, which the handler has to expect.
struct MessagesRef {
    std::string account_id;
    std::string folder;
    std::vector<std::uint32_t> uids;
    static constexpr std::tuple fields{arg("accountId", &MessagesRef::account_id),
                                       arg("folder", &MessagesRef::folder), arg("uids", &MessagesRef::uids)};
};

// Shared by compose_take and compose_focus; the id is text, under the same key that compose_open
// uses.
struct ComposeId {
    std::string id;
    static constexpr std::tuple fields{arg("id", &ComposeId::id)};
};

// --- accounts ------------------------------------------------------------------------------------

struct AddAccountArgs {
    // The password stays in the handler's frame until the command ends. Arguments are never
    // logged, so keep it out of error messages as well.
    std::string email;
    std::string password;
    static constexpr std::tuple fields{arg("email", &AddAccountArgs::email), arg("password", &AddAccountArgs::password)};
};

struct UpdateAccountArgs {
    std::string account_id;
    // The account id stands outside the patch, which keeps the choice of account apart from the
    // changes to it. As a nested record, the patch has to be readable from JSON by itself.
    AccountPatch patch;
    static constexpr std::tuple fields{arg("accountId", &UpdateAccountArgs::account_id),
                                       arg("patch", &UpdateAccountArgs::patch)};
};

struct AnnouncementsArgs {
    std::string locale;
    static constexpr std::tuple fields{arg("locale", &AnnouncementsArgs::locale)};
};

// A command without arguments still takes a record, NoArgs, which keeps the parameters in the
// order context, state, record.
asio::awaitable<Answer> list_accounts(CommandContext& ctx, AppState& state, NoArgs args);
asio::awaitable<Answer> add_account(CommandContext& ctx, AppState& state, AddAccountArgs args);
asio::awaitable<Answer> remove_account(CommandContext& ctx, AppState& state, AccountRef args);
asio::awaitable<Answer> update_account(CommandContext& ctx, AppState& state, UpdateAccountArgs args);
asio::awaitable<Answer> announcements(CommandContext& ctx, AppState& state, AnnouncementsArgs args);

// --- folders -------------------------------------------------------------------------------------

struct RenameFolderArgs {
    // rename_folder passes both names to the IMAP layer unchanged, so a name that cannot be used
    // comes back as an error from there.
    std::string account_id;
    std::string from;
    std::string to;
    static constexpr std::tuple fields{arg("accountId", &RenameFolderArgs::account_id),
                                       arg("from", &RenameFolderArgs::from), arg("to", &RenameFolderArgs::to)};
};

// An asio awaitable starts only when awaited, so calling one of these does no work yet, and
// dropping the result means the command never ran.
asio::awaitable<Answer> list_folders(CommandContext& ctx, AppState& state, AccountRef args);
asio::awaitable<Answer> create_folder(CommandContext& ctx, AppState& state, FolderPath args);
asio::awaitable<Answer> rename_folder(CommandContext& ctx, AppState& state, RenameFolderArgs args);
asio::awaitable<Answer> delete_folder(CommandContext& ctx, AppState& state, FolderPath args);

// --- messages ------------------------------------------------------------------------------------

struct ListMessagesArgs {
    std::string account_id;
    std::string folder;
    // Both this and limit are optional, so an unset value stays distinct from 0; the handler
    // decides what applies when one is missing.
    std::optional<std::uint32_t> before_uid;
    std::optional<std::uint32_t> limit;
    static constexpr std::tuple fields{arg("accountId", &ListMessagesArgs::account_id),
                                       arg("folder", &ListMessagesArgs::folder),
                                       arg("beforeUid", &ListMessagesArgs::before_uid),
                                       arg("limit", &ListMessagesArgs::limit)};
};

// One FlagChange covers the whole uid list, so messages that need different changes take separate
// calls.
struct SetFlagsArgs {
    std::string account_id;
    std::string folder;
    std::vector<std::uint32_t> uids;
    FlagChange change;
    static constexpr std::tuple fields{arg("accountId", &SetFlagsArgs::account_id), arg("folder", &SetFlagsArgs::folder),
                                       arg("uids", &SetFlagsArgs::uids), arg("change", &SetFlagsArgs::change)};
};

// Source and destination lie in the same account, since only one accountId is sent. The uids
// belong to folder, not to dest, where IMAP gives moved messages new numbers.
struct MoveMessagesArgs {
    std::string account_id;
    std::string folder;
    std::vector<std::uint32_t> uids;
    std::string dest;
    static constexpr std::tuple fields{arg("accountId", &MoveMessagesArgs::account_id),
                                       arg("folder", &MoveMessagesArgs::folder), arg("uids", &MoveMessagesArgs::uids),
                                       arg("dest", &MoveMessagesArgs::dest)};
};

// The query is plain text here and a structured SearchQuery in SearchQueryArgs. Both travel under
// the key "query", so sending one command's arguments to the other does not work.
struct SearchArgs {
    std::string account_id;
    std::string query;
    // When this is unset the record alone does not say where to search; the handler has to decide.
    std::optional<std::string> folder;
    static constexpr std::tuple fields{arg("accountId", &SearchArgs::account_id), arg("query", &SearchArgs::query),
                                       arg("folder", &SearchArgs::folder)};
};

struct SearchQueryArgs {
    std::string account_id;
    // This type belongs to the IMAP layer, so a change made there can also change what the UI may
    // send.
    kavrin_core::imap::SearchQuery query;
    std::optional<std::string> folder;
    static constexpr std::tuple fields{arg("accountId", &SearchQueryArgs::account_id),
                                       arg("query", &SearchQueryArgs::query), arg("folder", &SearchQueryArgs::folder)};
};

struct SnoozeMessagesArgs {
    std::string account_id;
    std::string folder;
    std::vector<std::uint32_t> uids;
    // The type accepts any text, so whether it is a usable time is for the handler to settle.
    std::string until;
    static constexpr std::tuple fields{arg("accountId", &SnoozeMessagesArgs::account_id),
                                       arg("folder", &SnoozeMessagesArgs::folder),
                                       arg("uids", &SnoozeMessagesArgs::uids), arg("until", &SnoozeMessagesArgs::until)};
};

// Has no folder, unlike SnoozeMessagesArgs. Since uids count per folder, the handler itself must
// know which folder they belong to.
struct UnsnoozeMessagesArgs {
    std::string account_id;
    std::vector<std::uint32_t> uids;
    static constexpr std::tuple fields{arg("accountId", &UnsnoozeMessagesArgs::account_id),
                                       arg("uids", &UnsnoozeMessagesArgs::uids)};
};

// Names the message and carries the attachment as the UI got it. save_attachment and
// open_attachment fetch the part by attachment.id and clean its filename before use;
// open_attachment also looks at mime_type to choose between opening and saving.
struct AttachmentRef {
    std::string account_id;
    std::string folder;
    std::uint32_t uid = 0;
    AttachmentArg attachment;
    static constexpr std::tuple fields{arg("accountId", &AttachmentRef::account_id),
                                       arg("folder", &AttachmentRef::folder), arg("uid", &AttachmentRef::uid),
                                       arg("attachment", &AttachmentRef::attachment)};
};

asio::awaitable<Answer> list_messages(CommandContext& ctx, AppState& state, ListMessagesArgs args);
asio::awaitable<Answer> get_message(CommandContext& ctx, AppState& state, MessageRef args);
asio::awaitable<Answer> conversation(CommandContext& ctx, AppState& state, MessageRef args);
asio::awaitable<Answer> set_flags(CommandContext& ctx, AppState& state, SetFlagsArgs args);
asio::awaitable<Answer> move_messages(CommandContext& ctx, AppState& state, MoveMessagesArgs args);
asio::awaitable<Answer> delete_messages(CommandContext& ctx, AppState& state, MessagesRef args);
asio::awaitable<Answer> search(CommandContext& ctx, AppState& state, SearchArgs args);
asio::awaitable<Answer> search_query(CommandContext& ctx, AppState& state, SearchQueryArgs args);
asio::awaitable<Answer> save_message_eml(CommandContext& ctx, AppState& state, MessageRef args);
asio::awaitable<Answer> snooze_messages(CommandContext& ctx, AppState& state, SnoozeMessagesArgs args);
asio::awaitable<Answer> unsnooze_messages(CommandContext& ctx, AppState& state, UnsnoozeMessagesArgs args);

// --- sending -------------------------------------------------------------------------------------

struct SendMessageArgs {
    std::string account_id;
    kavrin_core::compose::UiOutgoing message;
    // The same type travels as "previous" in SaveDraftArgs; the keys differ, so one argument
    // object does not fit both commands.
    std::optional<kavrin_core::compose::DraftRef> draft;
    static constexpr std::tuple fields{arg("accountId", &SendMessageArgs::account_id),
                                       arg("message", &SendMessageArgs::message), arg("draft", &SendMessageArgs::draft)};
};

// Shares UiOutgoing with SendMessageArgs, so a message has one shape whether it is saved or sent,
// and a change to that type touches both commands.
struct SaveDraftArgs {
    std::string account_id;
    kavrin_core::compose::UiOutgoing message;
    std::optional<kavrin_core::compose::DraftRef> previous;
    static constexpr std::tuple fields{arg("accountId", &SaveDraftArgs::account_id),
                                       arg("message", &SaveDraftArgs::message),
                                       arg("previous", &SaveDraftArgs::previous)};
};

struct SendReadReceiptArgs {
    std::string account_id;
    std::string folder;
    std::uint32_t uid = 0;
    // Unset is kept apart from an empty address, so the handler can tell a missing confirmation
    // from a blank one.
    std::optional<std::string> confirmed_address;
    static constexpr std::tuple fields{arg("accountId", &SendReadReceiptArgs::account_id),
                                       arg("folder", &SendReadReceiptArgs::folder), arg("uid", &SendReadReceiptArgs::uid),
                                       arg("confirmedAddress", &SendReadReceiptArgs::confirmed_address)};
};

asio::awaitable<Answer> send_message(CommandContext& ctx, AppState& state, SendMessageArgs args);
asio::awaitable<Answer> save_draft(CommandContext& ctx, AppState& state, SaveDraftArgs args);
asio::awaitable<Answer> send_read_receipt(CommandContext& ctx, AppState& state, SendReadReceiptArgs args);
asio::awaitable<Answer> smtp_limits(CommandContext& ctx, AppState& state, AccountRef args);

// --- compose windows -----------------------------------------------------------------------------

struct ComposeOpenArgs {
    std::string id;
    std::string title;
    // Text sent by the UI, unrelated to the AppState parameter that other handlers call state;
    // this record does not look inside it.
    std::string state;
    static constexpr std::tuple fields{arg("id", &ComposeOpenArgs::id), arg("title", &ComposeOpenArgs::title),
                                       arg("state", &ComposeOpenArgs::state)};
};

struct ComposeNotifyArgs {
    // Raw JSON of any shape. The handler must test the type before reaching in, as nlohmann throws
    // when at() or a typed get() meets the wrong kind of value.
    nlohmann::json event;
    static constexpr std::tuple fields{arg("event", &ComposeNotifyArgs::event)};
};

// No window id is sent, nor do compose_close and compose_request_close get one, so their arguments
// do not say which window is meant.
struct ComposeSetTitleArgs {
    std::string title;
    static constexpr std::tuple fields{arg("title", &ComposeSetTitleArgs::title)};
};

// This group works on ComposeHandoffs where the mail commands take AppState.
asio::awaitable<Answer> compose_open(CommandContext& ctx, ComposeHandoffs& handoffs, ComposeOpenArgs args);
asio::awaitable<Answer> compose_take(CommandContext& ctx, ComposeHandoffs& handoffs, ComposeId args);
asio::awaitable<Answer> compose_notify(CommandContext& ctx, ComposeHandoffs& handoffs, ComposeNotifyArgs args);
asio::awaitable<Answer> compose_focus(CommandContext& ctx, ComposeHandoffs& handoffs, ComposeId args);
asio::awaitable<Answer> compose_close(CommandContext& ctx, ComposeHandoffs& handoffs, NoArgs args);
asio::awaitable<Answer> compose_set_title(CommandContext& ctx, ComposeHandoffs& handoffs, ComposeSetTitleArgs args);
asio::awaitable<Answer> compose_request_close(CommandContext& ctx, ComposeHandoffs& handoffs, NoArgs args);

// --- rules, files, people, printing, import and export ------------------------------------------

struct SaveMailRulesArgs {
    std::string account_id;
    // Raw JSON, so rules of a wrong shape get as far as the handler.
    nlohmann::json rules;
    static constexpr std::tuple fields{arg("accountId", &SaveMailRulesArgs::account_id),
                                       arg("rules", &SaveMailRulesArgs::rules)};
};

asio::awaitable<Answer> get_mail_rules(CommandContext& ctx, AppState& state, AccountRef args);
asio::awaitable<Answer> save_mail_rules(CommandContext& ctx, AppState& state, SaveMailRulesArgs args);

// The record sets no limits itself: save_text_file cleans the name, accepts only three extensions
// and caps the content at 16 MiB.
struct SaveTextFileArgs {
    std::string name;
    std::string content;
    static constexpr std::tuple fields{arg("name", &SaveTextFileArgs::name), arg("content", &SaveTextFileArgs::content)};
};

// The path must be one that pick_images recorded, or read_image_file answers notFound.
struct ReadImageFileArgs {
    std::string path;
    static constexpr std::tuple fields{arg("path", &ReadImageFileArgs::path)};
};

struct SaveAddressBookArgs {
    // The whole book comes as one raw JSON value, so its inner structure is unchecked when the
    // handler gets it.
    nlohmann::json book;
    static constexpr std::tuple fields{arg("book", &SaveAddressBookArgs::book)};
};

struct ListContactsArgs {
    // Unset and empty text are different values here, and the handler has to cope with both.
    std::optional<std::string> query;
    static constexpr std::tuple fields{arg("query", &ListContactsArgs::query)};
};

struct PrintDocumentArgs {
    std::string html;
    std::string title;
    static constexpr std::tuple fields{arg("html", &PrintDocumentArgs::html), arg("title", &PrintDocumentArgs::title)};
};

asio::awaitable<Answer> save_text_file(CommandContext& ctx, AppState& state, SaveTextFileArgs args);
asio::awaitable<Answer> save_attachment(CommandContext& ctx, AppState& state, AttachmentRef args);
asio::awaitable<Answer> open_attachment(CommandContext& ctx, AppState& state, AttachmentRef args);
asio::awaitable<Answer> pick_attachments(CommandContext& ctx, AppState& state, NoArgs args);
// pick_images fills the PickedPictures that read_image_file consults, so both commands must be
// given the same object or no picture could be read.
asio::awaitable<Answer> pick_images(CommandContext& ctx, PickedPictures& picked, NoArgs args);
asio::awaitable<Answer> read_image_file(CommandContext& ctx, PickedPictures& picked, ReadImageFileArgs args);
asio::awaitable<Answer> get_address_book(CommandContext& ctx, AppState& state, NoArgs args);
asio::awaitable<Answer> save_address_book(CommandContext& ctx, AppState& state, SaveAddressBookArgs args);
asio::awaitable<Answer> list_contacts(CommandContext& ctx, AppState& state, ListContactsArgs args);
asio::awaitable<Answer> print_document(CommandContext& ctx, print::PrintDocumentStore& docs, PrintDocumentArgs args);

struct ImportMailArgs {
    std::string account_id;
    std::string folder;
    // These come from the UI as plain text; import_mail is also handed PickedMailFiles, the state
    // that pick_mail_files takes.
    std::vector<std::string> paths;
    static constexpr std::tuple fields{arg("accountId", &ImportMailArgs::account_id),
                                       arg("folder", &ImportMailArgs::folder), arg("paths", &ImportMailArgs::paths)};
};

struct ExportFolderArgs {
    std::string account_id;
    std::string folder;
    // Plain text and not an enum, so an unknown format reaches the handler, which has to deal with
    // it.
    std::string format;
    static constexpr std::tuple fields{arg("accountId", &ExportFolderArgs::account_id),
                                       arg("folder", &ExportFolderArgs::folder),
                                       arg("format", &ExportFolderArgs::format)};
};

// Takes three state objects besides the context. They are references, so each must stay alive
// until the coroutine has finished, however long the import runs.
asio::awaitable<Answer> import_mail(CommandContext& ctx, AppState& state, PickedMailFiles& picked, MailJobControl& job,
                                    ImportMailArgs args);
asio::awaitable<Answer> export_folder(CommandContext& ctx, AppState& state, MailJobControl& job,
                                      ExportFolderArgs args);
asio::awaitable<Answer> pick_mail_files(CommandContext& ctx, PickedMailFiles& picked, NoArgs args);

}  // namespace pelora_lib::commands
