/*
 * Saves text from the UI through a save dialog, after checking its name and size.
 */
#include "base/text.hpp"
#include "commands/handlers.hpp"
#include "files/file_names.hpp"
#include "files/save_file.hpp"

namespace pelora_lib::commands {

namespace {

constexpr std::size_t kMaxTextFileBytes = 16u * 1024u * 1024u;

// Judges by what follows the last dot, in either letter case: "book.CSV" passes, while "csv"
// without a dot and "book.csv.zip" do not.
bool text_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = name.substr(dot + 1);
    namespace text = kavrin_core::text;
    return text::iequals_ascii(ext, "vcf") || text::iequals_ascii(ext, "csv") || text::iequals_ascii(ext, "txt");
}

}  // namespace

asio::awaitable<Answer> save_text_file(CommandContext& ctx, AppState&, SaveTextFileArgs args) {
    std::string name = files::clean_file_name(args.name);
    // The cleaned name is checked because that is the one the dialog gets.
    if (!text_file_name(name))
        co_return fail(command_error("badRequest", "Only .vcf, .csv and .txt files can be saved this way"));
    // Counts bytes, not characters; a text of exactly 16777216 bytes still passes.
    if (args.content.size() > kMaxTextFileBytes) co_return fail(command_error("tooLarge", "The file is too large"));
    auto saved = co_await files::save_bytes_through_dialog(ctx.app().shell, ctx.app().blocking, std::move(name),
                                                        std::move(args.content));
    if (!saved.ok()) co_return fail(saved.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
