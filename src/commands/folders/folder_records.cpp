/*
 * Supplies the callback that lists a session's folders with their counts.
 */
#include "commands/folders/folder_records.hpp"

#include "imap/folders/folders.hpp"

namespace pelora_lib::commands {

FolderLister folder_lister() {
    return [](kavrin_core::imap::ImapSession& session) { return kavrin_core::imap::list_folders_status(session, true); };
}

}  // namespace pelora_lib::commands
