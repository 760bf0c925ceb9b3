#pragma once
// One import file read on the blocking pool and handed to the import in batches, so that a file of
// up to 512 MiB is never held whole (a single .eml is: it is one message).
//
//   auto answer = read_mail_file_task(path, name, [&](Batch b) { return send_and_wait(std::move(b)); });
//
// The reader owns the file, its 256 KiB buffer and the batch being assembled; hand_over blocks
// while the import's channel is full and answers false once the import has dropped its end, which
// ends the reading quietly with the count so far.

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <variant>

#include "mail_io/append_batch.hpp"

namespace pelora_lib::mail_io {

inline constexpr std::size_t read_buffer_bytes = 262144;
inline constexpr std::size_t batch_count_limit = 50;
inline constexpr std::size_t batch_byte_limit = 8388608;

// The messages found, or the system's error when the file could not be opened or read.
using ReadAnswer = std::variant<std::uint64_t, std::error_code>;

ReadAnswer read_mail_file_task(const std::string& path, const std::string& name,
                               const std::function<bool(Batch)>& hand_over);

}  // namespace pelora_lib::mail_io
