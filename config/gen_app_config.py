#!/usr/bin/env python3
"""Turns the application configuration (app.json, permissions.json, capabilities/*.json) into one C++
header. Checks the data first: a build with a broken permission table must fail, not start."""

import argparse
import json
import pathlib
import re
import sys

COMMAND_RE = re.compile(r"^[a-z][a-z0-9]*(_[a-z0-9]+)*$")
SHELL_OP_RE = re.compile(r"^shell:[a-z][a-z_]*$")
LABEL_PATTERN_RE = re.compile(r"^[A-Za-z0-9_-]+\*?$")
SCHEME_RE = re.compile(r"^[a-z][a-z0-9+.-]*$")
CSP_DIRECTIVE_RE = re.compile(r"^[a-z-]+$")
CSP_SOURCE_RE = re.compile(r"^[\x21-\x7e]+$")


class ConfigError(Exception):
    pass


def fail(message):
    raise ConfigError(message)


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=no_duplicates)
    except (OSError, ValueError) as e:
        fail(f"{path}: {e}")


def no_duplicates(pairs):
    out = {}
    for key, value in pairs:
        if key in out:
            raise ValueError(f"duplicate key {key!r}")
        out[key] = value
    return out


def cxx_string(text):
    """A C++ string literal; non-ASCII bytes as octal escapes (a hex escape would swallow digits after it)."""
    out = ['"']
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)


def cxx_bool(value):
    return "true" if value else "false"


def require(record, key, kind, where):
    if key not in record:
        fail(f"{where}: missing {key!r}")
    value = record[key]
    if kind is int and (isinstance(value, bool) or not isinstance(value, int)):
        fail(f"{where}: {key!r} must be an integer")
    if kind is not int and not isinstance(value, kind):
        fail(f"{where}: {key!r} must be {kind.__name__}")
    return value


def check_size(record, where):
    width, height = require(record, "width", int, where), require(record, "height", int, where)
    min_width, min_height = require(record, "minWidth", int, where), require(record, "minHeight", int, where)
    if not (0 < min_width <= width and 0 < min_height <= height):
        fail(f"{where}: sizes must be positive and at least the minimum size")
    return width, height, min_width, min_height


def build_csp(csp):
    if not isinstance(csp, dict) or not csp:
        fail("app.json: security.csp must be an object of directives")
    parts = []
    for directive, sources in csp.items():
        if not CSP_DIRECTIVE_RE.match(directive):
            fail(f"csp: bad directive name {directive!r}")
        if not isinstance(sources, list) or not sources:
            fail(f"csp: {directive} needs a list of sources")
        for source in sources:
            if not isinstance(source, str) or not CSP_SOURCE_RE.match(source) or ";" in source or "," in source:
                fail(f"csp: bad source {source!r} in {directive}")
        parts.append(" ".join([directive] + sources))
    script = csp.get("script-src", csp.get("default-src", []))
    for unsafe in ("'unsafe-inline'", "'unsafe-eval'", "*", "data:", "blob:", "http:", "https:"):
        if unsafe in script:
            fail(f"csp: scripts must come from the app only (found {unsafe})")
    if csp.get("object-src") != ["'none'"]:
        fail("csp: object-src must be 'none'")
    return "; ".join(parts)


def read_config(config_dir):
    config_dir = pathlib.Path(config_dir)
    app = load(config_dir / "app.json")
    acl = load(config_dir / "permissions.json")
    capability_files = sorted((config_dir / "capabilities").glob("*.json"))
    if not capability_files:
        fail("no capability in capabilities/")
    capabilities = [load(p) for p in capability_files]

    for key in ("productName", "version", "description", "packageName", "identifier"):
        require(app, key, str, "app.json")
    if not re.match(r"^[a-z][a-z0-9]*(\.[a-z][a-z0-9-]*)+$", app["identifier"]):
        fail("app.json: identifier must be reverse-domain")
    build = require(app, "build", dict, "app.json")
    for key in ("frontendDist", "devUrl", "frontendResourcePrefix"):
        require(build, key, str, "app.json build")
    if not re.match(r"^(/[a-z0-9_-]+)+$", build["frontendResourcePrefix"]):
        fail("app.json: frontendResourcePrefix must be a resource path without a trailing slash")

    windows = require(app, "windows", list, "app.json")
    labels = set()
    for i, w in enumerate(windows):
        where = f"app.json windows[{i}]"
        label = require(w, "label", str, where)
        if label in labels or not re.match(r"^[A-Za-z0-9_-]+$", label):
            fail(f"{where}: label must be unique letters, digits, '_' or '-'")
        labels.add(label)
        require(w, "url", str, where)
        require(w, "title", str, where)
        check_size(w, where)
    kinds = require(app, "windowKinds", list, "app.json")
    for i, k in enumerate(kinds):
        where = f"app.json windowKinds[{i}]"
        require(k, "labelPrefix", str, where)
        require(k, "bridge", bool, where)
        check_size(k, where)

    csp = build_csp(require(require(app, "security", dict, "app.json"), "csp", dict, "app.json security"))

    permission_set = require(acl, "set", str, "permissions.json")
    commands = require(acl, "commands", list, "permissions.json")
    if len(set(commands)) != len(commands) or not all(isinstance(c, str) and COMMAND_RE.match(c) for c in commands):
        fail("permissions.json: commands must be unique lower_snake_case names")
    permissions = require(acl, "permissions", list, "permissions.json")
    by_identifier = {}
    for i, p in enumerate(permissions):
        where = f"permissions.json permissions[{i}]"
        identifier = require(p, "identifier", str, where)
        command = require(p, "command", str, where)
        effect = require(p, "effect", str, where)
        if effect not in ("allow", "deny"):
            fail(f"{where}: effect must be allow or deny")
        if command not in commands:
            fail(f"{where}: unknown command {command!r}")
        if identifier != f"{effect}-{command.replace('_', '-')}":
            fail(f"{where}: identifier {identifier!r} does not name {effect} {command}")
        if identifier in by_identifier:
            fail(f"{where}: duplicate identifier {identifier!r}")
        by_identifier[identifier] = p
    for c in commands:
        for effect in ("allow", "deny"):
            if f"{effect}-{c.replace('_', '-')}" not in by_identifier:
                fail(f"permissions.json: no {effect} permission for {c}")

    caps = []
    for cap, path in zip(capabilities, capability_files):
        where = path.name
        identifier = require(cap, "identifier", str, where)
        if require(cap, "local", bool, where) is not True:
            fail(f"{where}: only capabilities local to the app's pages exist")
        cap_windows = require(cap, "windows", list, where)
        if not cap_windows or not all(isinstance(w, str) and LABEL_PATTERN_RE.match(w) for w in cap_windows):
            fail(f"{where}: windows must be labels, optionally ending in '*'")
        allowed, denied = [], []
        for ref in require(cap, "permissions", list, where):
            set_name, _, perm = ref.partition(":") if isinstance(ref, str) else ("", "", "")
            if set_name != permission_set or perm not in by_identifier:
                fail(f"{where}: unknown permission {ref!r}")
            p = by_identifier[perm]
            (allowed if p["effect"] == "allow" else denied).append(p["command"])
        shell_ops = require(cap, "shell", list, where)
        if len(set(shell_ops)) != len(shell_ops) or not all(isinstance(s, str) and SHELL_OP_RE.match(s) for s in shell_ops):
            fail(f"{where}: shell operations must be unique names like 'shell:destroy_window'")
        schemes = require(cap, "openerUrlSchemes", list, where)
        if not all(isinstance(s, str) and SCHEME_RE.match(s) for s in schemes):
            fail(f"{where}: opener schemes must be lower-case scheme names")
        if schemes and "shell:open_url" not in shell_ops:
            fail(f"{where}: opener schemes without shell:open_url")
        caps.append({"identifier": identifier, "windows": cap_windows, "allowed": allowed, "denied": denied,
                     "shell": shell_ops, "schemes": schemes})

    return {"app": app, "csp": csp, "permission_set": permission_set, "commands": commands,
            "permissions": permissions, "capabilities": caps}


def render(cfg):
    app = cfg["app"]
    out = []
    w = out.append
    w("// Generated from config/ by config/gen_app_config.py at build time. Do not edit.")
    w("#pragma once")
    w("")
    w("#include <array>")
    w("#include <cstddef>")
    w("#include <cstdint>")
    w("#include <span>")
    w("#include <string_view>")
    w("")
    w("namespace pelora_lib::app_config {")
    w("")
    for name, value in (("product_name", app["productName"]), ("version", app["version"]),
                        ("description", app["description"]), ("package_name", app["packageName"]),
                        ("identifier", app["identifier"]), ("dev_url", app["build"]["devUrl"]),
                        ("frontend_resource_prefix", app["build"]["frontendResourcePrefix"]),
                        ("content_security_policy", cfg["csp"]), ("permission_set", cfg["permission_set"])):
        w(f"inline constexpr std::string_view {name} = {cxx_string(value)};")
    w("")
    w("struct WindowConfig {")
    w("    std::string_view label;")
    w("    std::string_view url;")
    w("    std::string_view title;")
    w("    int width, height, min_width, min_height;")
    w("    bool create, center, resizable, maximizable, minimizable, closable, focus, visible, decorations;")
    w("    bool drag_drop_enabled;")
    w("};")
    w("")
    w(f"inline constexpr std::array<WindowConfig, {len(app['windows'])}> windows{{{{")
    for win in app["windows"]:
        flags = ", ".join(cxx_bool(win.get(k, d)) for k, d in (
            ("create", True), ("center", True), ("resizable", True), ("maximizable", True),
            ("minimizable", True), ("closable", True), ("focus", True), ("visible", True),
            ("decorations", True), ("dragDropEnabled", False)))
        w(f"    {{{cxx_string(win['label'])}, {cxx_string(win['url'])}, {cxx_string(win['title'])}, "
          f"{win['width']}, {win['height']}, {win['minWidth']}, {win['minHeight']}, {flags}}},")
    w("}};")
    w("")
    w("// Windows made at run time; their label is the prefix and an id.")
    w("struct WindowKind {")
    w("    std::string_view label_prefix;")
    w("    std::string_view url_prefix;  // empty when the page is not an app page")
    w("    int width, height, min_width, min_height;")
    w("    bool bridge;")
    w("};")
    w("")
    w(f"inline constexpr std::array<WindowKind, {len(app['windowKinds'])}> window_kinds{{{{")
    for k in app["windowKinds"]:
        w(f"    {{{cxx_string(k['labelPrefix'])}, {cxx_string(k.get('url', ''))}, {k['width']}, {k['height']}, "
          f"{k['minWidth']}, {k['minHeight']}, {cxx_bool(k['bridge'])}}},")
    w("}};")
    w("")
    w(f"inline constexpr std::array<std::string_view, {len(cfg['commands'])}> commands{{{{")
    for c in cfg["commands"]:
        w(f"    {cxx_string(c)},")
    w("}};")
    w("")
    w("enum class Effect : std::uint8_t { allow, deny };")
    w("")
    w("struct Permission {")
    w("    std::string_view identifier;  // inside permission_set")
    w("    std::string_view command;")
    w("    Effect effect;")
    w("};")
    w("")
    w(f"inline constexpr std::array<Permission, {len(cfg['permissions'])}> permissions{{{{")
    for p in cfg["permissions"]:
        w(f"    {{{cxx_string(p['identifier'])}, {cxx_string(p['command'])}, Effect::{p['effect']}}},")
    w("}};")
    w("")
    w("namespace detail {")
    for i, cap in enumerate(cfg["capabilities"]):
        for field in ("windows", "allowed", "denied", "shell", "schemes"):
            values = cap[field]
            w(f"inline constexpr std::array<std::string_view, {len(values)}> cap{i}_{field}{{"
              + ", ".join(cxx_string(v) for v in values) + "};")
    w("}  // namespace detail")
    w("")
    w("struct Capability {")
    w("    std::string_view identifier;")
    w("    std::span<const std::string_view> windows;  // labels; a trailing '*' matches any rest")
    w("    std::span<const std::string_view> allowed_commands;")
    w("    std::span<const std::string_view> denied_commands;")
    w("    std::span<const std::string_view> shell_operations;")
    w("    std::span<const std::string_view> opener_url_schemes;")
    w("};")
    w("")
    w(f"inline constexpr std::array<Capability, {len(cfg['capabilities'])}> capabilities{{{{")
    for i, cap in enumerate(cfg["capabilities"]):
        w(f"    {{{cxx_string(cap['identifier'])}, detail::cap{i}_windows, detail::cap{i}_allowed, "
          f"detail::cap{i}_denied, detail::cap{i}_shell, detail::cap{i}_schemes}},")
    w("}};")
    w("")
    w(HELPERS)
    w("}  // namespace pelora_lib::app_config")
    return "\n".join(out) + "\n"


HELPERS = r"""constexpr bool label_matches(std::string_view pattern, std::string_view label) noexcept {
    if (!pattern.empty() && pattern.back() == '*') {
        return label.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
    }
    return pattern == label;
}

namespace detail {
constexpr bool contains(std::span<const std::string_view> list, std::string_view value) noexcept {
    for (auto item : list) {
        if (item == value) return true;
    }
    return false;
}

constexpr bool applies(const Capability& cap, std::string_view label) noexcept {
    for (auto pattern : cap.windows) {
        if (label_matches(pattern, label)) return true;
    }
    return false;
}

constexpr char lower_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace detail

// A command runs only when a capability of the window allows it and none denies it.
constexpr bool command_allowed(std::string_view label, std::string_view command) noexcept {
    bool allowed = false;
    for (const auto& cap : capabilities) {
        if (!detail::applies(cap, label)) continue;
        if (detail::contains(cap.denied_commands, command)) return false;
        allowed = allowed || detail::contains(cap.allowed_commands, command);
    }
    return allowed;
}

constexpr bool shell_operation_allowed(std::string_view label, std::string_view operation) noexcept {
    for (const auto& cap : capabilities) {
        if (detail::applies(cap, label) && detail::contains(cap.shell_operations, operation)) return true;
    }
    return false;
}

// The scheme of a URL the opener may hand on for this window (compared without regard to case).
constexpr bool opener_url_allowed(std::string_view label, std::string_view url) noexcept {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (const auto& cap : capabilities) {
        if (!detail::applies(cap, label)) continue;
        for (auto scheme : cap.opener_url_schemes) {
            if (scheme.size() != colon) continue;
            bool same = true;
            for (std::size_t i = 0; i < colon && same; ++i) same = detail::lower_ascii(url[i]) == scheme[i];
            if (same) return true;
        }
    }
    return false;
}

constexpr const WindowConfig* find_window(std::string_view label) noexcept {
    for (const auto& win : windows) {
        if (win.label == label) return &win;
    }
    return nullptr;
}

constexpr const WindowKind* find_window_kind(std::string_view label) noexcept {
    for (const auto& kind : window_kinds) {
        if (label.size() > kind.label_prefix.size() && label.substr(0, kind.label_prefix.size()) == kind.label_prefix)
            return &kind;
    }
    return nullptr;
}
"""


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--config", default=pathlib.Path(__file__).resolve().parent)
    parser.add_argument("--output", required=True)
    args = parser.parse_args(argv)
    try:
        text = render(read_config(args.config))
    except ConfigError as e:
        print(f"gen_app_config: {e}", file=sys.stderr)
        return 1
    out = pathlib.Path(args.output)
    out.parent.mkdir(parents=True, exist_ok=True)
    # Leave an unchanged header alone so nothing that includes it rebuilds.
    if not out.exists() or out.read_text(encoding="utf-8") != text:
        out.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
