#include "commands/folders/folder_records.hpp"

#include "commands/session.hpp"
#include "imap/folders/folders.hpp"

namespace pelora_lib::commands {

Folder app_folder(const im::Folder& f) {
    Folder out;
    out.path = f.path;
    out.name = f.name;
    out.delimiter = f.delimiter;
    out.parent = f.parent;
    if (f.role) out.role = std::string(im::folder_role_name(*f.role));
    out.selectable = f.selectable;
    out.total = f.total;
    out.unread = f.unread;
    out.keywords = f.keywords;
    return out;
}

FolderList app_folders(const std::vector<im::Folder>& folders) {
    FolderList out;
    out.reserve(folders.size());
    for (const auto& f : folders) out.push_back(app_folder(f));
    return out;
}

namespace {

asio::awaitable<kavrin_core::Result<FolderList>> list_for_cache(ImapSession& session) {
    auto mailbox = mailbox_of(session);
    if (!mailbox.ok()) co_return std::move(mailbox).error();
    auto listed = co_await im::list_folders_status(**mailbox, true);
    if (!listed.ok()) co_return std::move(listed).error();
    co_return app_folders(*listed);
}

}  // namespace

FolderLister folder_lister() {
    return [](ImapSession& session) { return list_for_cache(session); };
}

}  // namespace pelora_lib::commands
