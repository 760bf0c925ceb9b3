#pragma once
// The folder list that cached_folder_list fills the cache with.

#include "state/app_state.hpp"

namespace pelora_lib::commands {

// list_folders_status with counts on the slot's mailbox session, for cached_folder_list.
FolderLister folder_lister();

}  // namespace pelora_lib::commands
