/*
 * Reads a mail file in chunks, lets the splitter cut them into messages and groups these into
 * batches for hand_over. The lambda `take` is the one place where messages are counted and full
 * batches leave; a false from hand_over clears `open`, which ends both loops.
 */
#include "mail_io/read_mail_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "mbox/splitter.hpp"

namespace pelora_lib::mail_io {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

ReadAnswer read_mail_file_task(const std::string& path, const std::string& name,
                               const std::function<bool(Batch)>& hand_over) {
    // non-blocking, so a special file swapped in after the checks fails its read instead of hanging
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return last_error();
    struct stat st {};
    // If fstat fails, the splitter is given a size of 0 and the reading still goes ahead.
    const std::uint64_t size = ::fstat(file.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

    kavrin_core::mbox::MailFileSplitter splitter(name, size);
    auto buffer = std::make_unique<char[]>(read_buffer_bytes);
    Batch batch;
    std::size_t batch_bytes = 0;
    std::uint64_t count = 0;
    bool open = true;  // the import still takes batches

    auto take = [&](std::string message) {
        batch_bytes += message.size();
        batch.push_back(std::move(message));
        ++count;
        // Tested after the message is added, so a batch can exceed the byte limit by part of its
        // last message: 7 MiB followed by 3 MiB leaves as one batch of 10 MiB.
        if (batch.size() >= batch_count_limit || batch_bytes >= batch_byte_limit) {
            open = hand_over(std::move(batch));
            batch = {};
            batch_bytes = 0;
        }
    };

    while (open) {
        const ssize_t n = ::read(file.fd, buffer.get(), read_buffer_bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        std::string_view in(buffer.get(), static_cast<std::size_t>(n));
        while (open) {
            auto message = splitter.next(in);
            if (!message) break;
            take(std::move(*message));
        }
    }
    if (!open) return count;
    // The end of the input may complete one more message, which can itself fill and send the
    // batch; hence the fresh test of `open` below.
    if (auto last = splitter.finish()) take(std::move(*last));
    if (open && !batch.empty()) hand_over(std::move(batch));
    return count;
}

}  // namespace pelora_lib::mail_io
