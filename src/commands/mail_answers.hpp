#pragma once
// How the folder and message commands answer: their compact JSON texts, null, or an error.

#include <string>

#include "commands/accounts/answers.hpp"
#include "commands/args.hpp"

namespace pelora_lib::commands {

// The shell answers ordered values; a text written by the answer writers parses back unchanged.
inline Answer json_text_answer(const std::string& text) {
    return Answer::of(nlohmann::ordered_json::parse(text));
}

inline Answer null_answer() { return Answer::of(nullptr); }

}  // namespace pelora_lib::commands
