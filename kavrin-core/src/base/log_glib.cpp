/*
 * Passes GLib log records on to the logging layer. glib_writer turns the flags into a Level, drops
 * what no target could pass, then reads domain and message from the fields and calls write(). It
 * answers G_LOG_WRITER_HANDLED on each path, so GLib prints nothing itself for a dropped record.
 */
#include "base/log_glib.hpp"

#include <string_view>

namespace kavrin_core::log::detail {

namespace {

std::string_view field_text(const GLogField& f) {
    if (f.value == nullptr) return {};
    const char* p = static_cast<const char*>(f.value);
    // GLib marks a null-terminated value with a negative length; otherwise the length counts
    // bytes.
    if (f.length < 0) return std::string_view(p);
    return std::string_view(p, static_cast<std::size_t>(f.length));
}

}  // namespace

Level level_of_glib(GLogLevelFlags flags) noexcept {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    return Level::Debug;
}

GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) noexcept {
    const Level level = level_of_glib(flags);
    const auto max = bridge_max_level();
    // Higher numbers are more verbose: with a maximum of Info (3), a Debug record (4) ends here
    // before its fields are read.
    if (!max || static_cast<int>(level) > static_cast<int>(*max)) return G_LOG_WRITER_HANDLED;
    std::string_view domain, message;
    for (gsize i = 0; i < n_fields; ++i) {
        const std::string_view key = fields[i].key ? fields[i].key : "";
        if (key == "GLIB_DOMAIN")
            domain = field_text(fields[i]);
        else if (key == "MESSAGE")
            message = field_text(fields[i]);
    }
    // Records without a domain come from the program itself through GLib.
    const std::string_view target = domain.empty() ? std::string_view("glib") : domain;
    if (!enabled(level, target)) return G_LOG_WRITER_HANDLED;
    // An exception leaving this noexcept function would end the process.
    try {
        write(level, target, message);
    } catch (...) {
        // Out of memory while formatting: the record is dropped.
    }
    return G_LOG_WRITER_HANDLED;
}

// GLib takes one writer function per process, so call this once.
void install_glib_bridge() { g_log_set_writer_func(glib_writer, nullptr, nullptr); }

}  // namespace kavrin_core::log::detail
