#pragma once
// The compiled-in trust anchors: the Mozilla root set of Debian's ca-certificates, one PEM text each.
// Generated at build time (kavrin-core/cmake/trust_roots.cmake).

#include <span>
#include <string_view>

namespace kavrin_core::net {

std::span<const std::string_view> mozilla_trust_roots() noexcept;

}  // namespace kavrin_core::net
