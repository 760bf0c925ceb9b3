#pragma once
// The mailbox layer's folder list as the application keeps it (folder cache, answers).

#include <vector>

#include "imap/folders/list.hpp"
#include "state/app_state.hpp"

namespace pelora_lib::commands {

Folder app_folder(const kavrin_core::imap::Folder& folder);
FolderList app_folders(const std::vector<kavrin_core::imap::Folder>& folders);

// list_folders_status with counts on the slot's mailbox session, for cached_folder_list.
FolderLister folder_lister();

}  // namespace pelora_lib::commands
