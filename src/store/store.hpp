#pragma once
// The local data of the process: built once by load_store, then shared under its own locks.
// After loading the files are only written, never read again.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "store/records.hpp"

namespace pelora_lib {

inline constexpr const char* app_identifier = "app.velomir.client";

struct Store {
    std::filesystem::path data_dir;
    std::string device_id;

    // Never held together with contacts_lock.
    mutable std::shared_mutex accounts_lock;
    std::vector<AccountRecord> accounts;

    mutable std::mutex contacts_lock;
    ContactMap contacts;

    mutable std::mutex address_book_lock;
    nlohmann::json address_book;
    // The book's answer text, kept beside it: writing a large book out again for every read was
    // most of what its reads cost.
    std::string address_book_text;
};

// Sets the book and its answer text together; the caller holds address_book_lock (or owns the store alone).
void set_address_book(Store& store, nlohmann::json book);
void set_address_book(Store& store, nlohmann::json book, std::string text);

// $XDG_DATA_HOME/app.velomir.client, else ~/.local/share/app.velomir.client; an error text when
// neither an absolute XDG_DATA_HOME nor a home folder is known.
std::optional<std::filesystem::path> resolve_data_dir(std::string* error = nullptr);

// Never fails: unreadable accounts or address-book files are set aside, the rest falls back to
// defaults. Creates the data folder private (0700) and removes the temporary files that writers of
// processes no longer running left in it.
std::unique_ptr<Store> load_store(std::filesystem::path data_dir);

// "{stem}.corrupt-{YYYYmmddHHMMSS}.json", with "-{n}" before ".json" when that name is taken.
// Answers the new path, or the rename's error text.
using SetAside = kavrin_core::BasicResult<std::filesystem::path, std::string>;
SetAside set_aside_unreadable(const std::filesystem::path& file, std::string_view stem);

std::string new_uuid_v4();

}  // namespace pelora_lib
