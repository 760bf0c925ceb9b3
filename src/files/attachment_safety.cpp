/*
 * Decides whether an attachment may be opened directly, and builds the warning shown when it may
 * not. is_blocked_attachment normalises the name and the declared type, then looks them up in two
 * fixed lists; one hit in either is enough. The warning is a separate step: the check shows
 * nothing itself, so a caller asks first and then awaits warn_blocked_attachment.
 */
#include "files/attachment_safety.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "app/shell_await.hpp"

namespace pelora_lib::files {

namespace {

namespace text = kavrin_core::text;

// Entries are lower case and carry no dot, because they are compared with lower-cased pieces cut
// out between dots. An entry in another form would match nothing.
constexpr std::string_view kExtensions[] = {
    "exe", "com", "scr", "pif", "cpl", "msi", "msp", "mst", "msu", "msc", "bat", "cmd", "vb", "vbs", "vbe", "js",
    "jse", "wsf", "wsh", "ws", "wsc", "ps1", "ps1xml", "ps2", "psc1", "psd1", "psm1", "hta", "reg", "lnk", "url",
    "scf", "inf", "ins", "isp", "jar", "jnlp", "gadget", "application", "appref-ms", "xbap", "xll", "chm", "hlp",
    "dll", "sys", "drv", "ocx", "vhd", "vhdx", "appx", "appxbundle", "msix", "msixbundle", "diagcab", "library-ms",
    "settingcontent-ms", "website", "webpnp", "theme", "mde", "mda", "adp", "ade", "bas", "shb", "shs", "sct", "grp",
    "app", "command", "tool", "terminal", "workflow", "action", "scpt", "scptd", "applescript", "pkg", "mpkg", "dmg",
    "iso", "img", "sh", "bash", "zsh", "csh", "ksh", "fish", "pl", "py", "pyc", "pyw", "rb", "php", "run", "bin",
    "dylib", "so", "kext", "plugin", "prefpane", "webloc", "inetloc", "fileloc", "deb", "rpm", "appimage", "apk",
    "html", "htm", "xhtml", "shtml", "mht", "mhtml", "svg", "xml", "xsl", "docm", "dotm", "xlsm", "xltm", "xlam",
    "pptm", "potm", "ppam", "ppsm", "sldm",
    // what Linux desktops launch
    "desktop", "flatpakref", "flatpakrepo",
};

// Whole types in lower case, without parameters, for the same exact comparison.
constexpr std::string_view kTypes[] = {
    "text/html",
    "image/svg+xml",
    "application/x-sh",
    "application/x-dosexec",
    "application/x-msdownload",
    "application/x-executable",
    "application/java-archive",
    "application/x-shellscript",
    "application/x-msdos-program",
    "application/x-apple-diskimage",
    "application/vnd.microsoft.portable-executable",
    "application/x-desktop",
};

bool listed(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::span<const std::string_view> blocked_attachment_extensions() { return kExtensions; }
std::span<const std::string_view> blocked_attachment_types() { return kTypes; }

// The text before the first dot is not tested as an extension, so a file named just "exe" passes
// on its name while ".exe" is blocked. A name without a dot is judged by its type alone.
bool is_blocked_attachment(std::string_view cleaned_name, std::string_view declared_type) {
    const std::string name = text::unicode_lowercase(cleaned_name);
    std::string_view rest(name);
    // Each round drops everything up to and including the next dot, so the loop ends when no dot
    // is left. "a..js" gives an empty piece, which matches nothing, and then "js", which blocks.
    for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
        rest.remove_prefix(dot + 1);
        const std::string_view piece = rest.substr(0, rest.find('.'));
        // Trimming comes before the lookup, so "tool.exe .txt" is still caught by its piece "exe
        // ".
        if (listed(kExtensions, text::trim(piece))) return true;
    }
    return listed(kTypes, text::unicode_lowercase(text::trim(declared_type)));
}

// The view points at a string literal, so it stays valid for the whole run. The header's extern
// declaration gives this const external linkage.
const std::string_view blocked_attachment_warning =
    "لأسباب أمنية لا يُفتح هذا النوع من الملفات مباشرة. احفظه، وتأكد من مصدره قبل فتحه.\n\n"
    "For your safety this type of file is not opened directly. Save it and check where it came from before opening it.";

shell::MessageBoxOptions blocked_attachment_box() {
    shell::MessageBoxOptions box;
    box.title = "Velomir";
    box.message = std::string(blocked_attachment_warning);
    box.kind = shell::MessageKind::Warning;
    box.buttons = shell::MessageButtons::Ok;
    return box;
}

// The coroutine keeps a reference to the shell, which must outlive the wait. The answer is
// dropped, as the box offers nothing but Ok.
asio::awaitable<void> warn_blocked_attachment(shell::Shell& shell) { co_await ask(shell, blocked_attachment_box()); }

}  // namespace pelora_lib::files
