/*
 * Finds the data folder and builds the in-memory Store from the files in it. Loading prepares the
 * folder, clears leftover temporary files, reads the files and settles the device id, in that
 * order. Accounts and address book share one path: read, parse, and on refusal rename the file
 * away and start with a default. Helpers report failure through empty optionals or errno, which
 * their callers read at once, before another system call can change it.
 */
#include "store/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <signal.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace pelora_lib {

namespace fs = std::filesystem;

namespace {

constexpr const char* log_target = "pelora_lib::store";

// None means the file could not be opened or read. An empty file gives an empty string, which the
// parser then judges.
std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return out;
}

// Creates the folder and its missing parents private; tightens an existing one we own.
void make_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        // A component that already exists is fine and the walk goes on; another error ends it, as
        // the deeper folders could not be made either.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
    // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
    // test and its target keeps its mode.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), 0700);
}

// UTC keeps the stamps in time order across changes of time zone or daylight saving.
std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

// rename that never replaces: an earlier backup of the same second must survive.
int rename_noreplace(const fs::path& from, const fs::path& to) {
    // On failure errno is left for set_aside_unreadable, which tells a taken name (EEXIST) from
    // the rest. EINVAL and ENOSYS mean the call or flag is not supported, and only these lead to
    // the link fallback.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without RENAME_NOREPLACE: link refuses an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

// A stored id is reused when it is valid UTF-8 and not blank after trimming. Otherwise a new one
// is made and written, and it is returned even if the file could not be opened, in which case it
// lasts for this run only.
std::string load_device_id(const fs::path& dir) {
    const fs::path path = dir / "device-id";
    if (auto text = read_whole(path); text && kavrin_core::text::is_valid_utf8(*text)) {
        auto id = kavrin_core::text::trim(*text);
        if (!id.empty()) return std::string(id);
    }
    std::string id = new_uuid_v4();
    // O_NOFOLLOW makes the open fail when "device-id" is a symbolic link, so no other file is
    // truncated through it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] auto n = ::write(fd, id.data(), id.size());
        ::close(fd);
    }
    return id;
}

// The store files written through a temporary sibling ".{file}.{pid}.{n}.tmp".
constexpr const char* kAtomicFiles[] = {"accounts.json", "contacts.json", "address_book.json"};

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's process id when `name` is one of our temporary names, else nothing.
std::optional<pid_t> temp_file_owner(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with('.') || !name.ends_with(suffix)) return std::nullopt;
    for (std::string_view file : kAtomicFiles) {
        std::string_view rest = name.substr(1);
        if (!rest.starts_with(file) || rest.size() <= file.size() || rest[file.size()] != '.') continue;
        // For ".accounts.json.4321.7.tmp" rest is "accounts.json.4321.7.tmp", 24 characters.
        // Skipping 14 and dropping the 4 of the suffix leaves "4321.7", which splits into process
        // id 4321 and counter 7.
        rest = rest.substr(file.size() + 1, rest.size() - file.size() - 1 - suffix.size());
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view pid = rest.substr(0, dot), n = rest.substr(dot + 1);
        // At most nine digits keep the number within pid_t and stop std::stol from throwing.
        if (!all_digits(pid) || !all_digits(n) || pid.size() > 9) return std::nullopt;
        const long value = std::stol(std::string(pid));
        // kill treats 0 as the caller's own process group, so it must not be taken for a writer's
        // id.
        if (value <= 0) return std::nullopt;
        return static_cast<pid_t>(value);
    }
    return std::nullopt;
}

// A writer that died between creating its temporary file and the rename left it behind for good;
// those of processes that are gone are removed. A live writer's (another instance) is left alone.
void remove_dead_writers_files(const fs::path& dir) {
    // Names are gathered first and unlinked afterwards, so the folder does not change under the
    // iterator.
    std::vector<fs::path> stale;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto owner = temp_file_owner(it->path().filename().native());
        // Signal 0 only tests whether the process exists. Only ESRCH proves it gone; EPERM means
        // it runs under another user, and its file stays.
        if (!owner || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) stale.push_back(it->path());
    }
    for (const fs::path& p : stale) {
        // ENOENT is no failure here: another instance may have removed the same file in between.
        if (::unlink(p.c_str()) != 0 && errno != ENOENT)
            KC_LOG(Level::Warn, log_target, "could not remove the leftover {}: {}", p.string(),
                   std::error_code(errno, std::system_category()).message());
    }
}

// A missing file gives the fallback silently, while one that exists but cannot be read or parsed
// is first renamed away, so that a later write does not replace its contents. The fallback is
// returned even when that rename fails; the log then says so and the file stays under its name.
template <class T, class Parse>
T load_or_set_aside(const fs::path& dir, const char* file, const char* stem, Parse parse, T fallback) {
    const fs::path path = dir / file;
    if (auto bytes = read_whole(path)) {
        if (auto value = parse(*bytes)) return std::move(*value);
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) return fallback;
    auto result = set_aside_unreadable(path, stem);
    if (result.ok())
        KC_LOG(Level::Error, log_target, "{} could not be read; kept it as {}", file, result->string());
    else
        KC_LOG(Level::Error, log_target, "{} could not be read or backed up: {}", file, result.error());
    return fallback;
}

}  // namespace

std::optional<fs::path> resolve_data_dir(std::string* error) {
    // An empty or relative value is passed over, as the XDG base directory rules ask for absolute
    // paths.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return fs::path(xdg) / app_identifier;
    const char* home = std::getenv("HOME");
    // The password database stands in when HOME is unset or relative. Its entry may be missing or
    // unusable too, hence the same test again below.
    if (home == nullptr || home[0] != '/') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        if (error) *error = "no home folder to keep the application data in";
        return std::nullopt;
    }
    return fs::path(home) / ".local" / "share" / app_identifier;
}

SetAside set_aside_unreadable(const fs::path& file, std::string_view stem) {
    const std::string stamp = utc_stamp();
    const fs::path dir = file.parent_path();
    // The first try carries no number, the next end in "-1", "-2" and so on. Only a taken name
    // leads to another try, and the loop gives up once number 1000 is taken as well.
    for (unsigned n = 0;; ++n) {
        const std::string name = n == 0 ? fmt::format("{}.corrupt-{}.json", stem, stamp)
                                        : fmt::format("{}.corrupt-{}-{}.json", stem, stamp, n);
        const fs::path to = dir / name;
        if (rename_noreplace(file, to) == 0) return to;
        if (errno != EEXIST || n >= 1000) return std::error_code(errno, std::system_category()).message();
    }
}

std::string new_uuid_v4() {
    unsigned char b[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop runs
    // until all 16 are there.
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no random source: nothing safe to go on with
        }
        got += static_cast<std::size_t>(n);
    }
    // Sets the version and variant bits of a random UUID: 0xAB in byte 6 becomes 0x4B, and 0xFF in
    // byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

void set_address_book(Store& store, nlohmann::json book, std::string text) {
    store.address_book = std::move(book);
    store.address_book_text = std::move(text);
}

void set_address_book(Store& store, nlohmann::json book) {
    // The text has to be made before the book is moved from on the next line.
    std::string text = kavrin_core::json::dump(book);
    set_address_book(store, std::move(book), std::move(text));
}

std::unique_ptr<Store> load_store(fs::path data_dir) {
    // Comes first because the device id may have to be written into this folder further down. No
    // locks are taken in this function, as nothing else can reach the store before it is returned.
    make_private_dir(data_dir);
    remove_dead_writers_files(data_dir);
    auto store = std::make_unique<Store>();
    store->accounts = load_or_set_aside(data_dir, "accounts.json", "accounts", parse_accounts_file,
                                        std::vector<AccountRecord>{});
    // Contacts that cannot be read just leave the map empty; unlike the other two files, this one
    // is neither renamed nor logged.
    if (auto bytes = read_whole(data_dir / "contacts.json")) {
        if (auto contacts = parse_contacts_file(*bytes)) store->contacts = std::move(*contacts);
    }
    set_address_book(*store, load_or_set_aside(data_dir, "address_book.json", "address_book",
                                               parse_address_book_file, default_address_book()));
    store->device_id = load_device_id(data_dir);
    // Moved last, since the calls above still use the path.
    store->data_dir = std::move(data_dir);
    return store;
}

}  // namespace pelora_lib
