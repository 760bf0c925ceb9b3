// Reading rules back from a script the server holds: the marker (base64 JSON) and the include line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sieve/script/generate.hpp"
#include "sieve/script/read_back.hpp"
#include "sieve/script/validate.hpp"

using namespace kavrin_core::sieve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    (void)included_script_name(script);
    if (auto rules = rules_from_script(script)) {
        // Whatever reads back must survive the rest of the path to a new script.
        (void)validate_mail_rules(*rules);
        const std::string again = generate_sieve_script(*rules, "a@b", std::nullopt);
        if (rules_from_script(again) != rules) __builtin_trap();
    }
    return 0;
}
