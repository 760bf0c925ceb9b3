#pragma once
// GLib's log output routed into the logging layer: each record under its own log domain as the
// target, dropped early when it is more verbose than anything the filter can pass.

#include <cstddef>
#include <optional>

#include <glib.h>

#include "base/log.hpp"

namespace kavrin_core::log::detail {

// The most verbose level that the active filter can pass for some target.
std::optional<Level> bridge_max_level() noexcept;

// GLib's level flags to ours: error and critical are ERROR, warning WARN, message and info INFO,
// debug DEBUG.
Level level_of_glib(GLogLevelFlags flags) noexcept;

// The writer installed with g_log_set_writer_func.
GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) noexcept;

void install_glib_bridge();

}  // namespace kavrin_core::log::detail
