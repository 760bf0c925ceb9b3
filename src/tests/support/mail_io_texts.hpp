#pragma once
// The import's texts as the front end parses them (tests/fixtures/mail_io_texts.json): the back
// end's tests build every expected text from this file, so the two sides cannot drift apart.
//
//   texts().report("noMessages", {"a.mbox"})          "a.mbox: no messages found"
//   texts().error("fileTooLarge", {"big.mbox", "512"}) CommandError {"tooLarge", "big.mbox is larger ..."}

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora_test {

class MailIoTexts {
public:
    MailIoTexts() {
        std::ifstream in(std::string(VELOMIR_TEST_FIXTURES) + "/mail_io_texts.json");
        if (!in) throw std::runtime_error("mail_io_texts.json is missing");
        doc_ = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    // Each "{}" in turn takes the next value.
    static std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
        std::string out;
        auto it = values.begin();
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern.substr(i, 2) == "{}" && it != values.end()) {
                out += *it++;
                ++i;
            } else {
                out += pattern[i];
            }
        }
        return out;
    }

    std::string report(const std::string& key, std::initializer_list<std::string_view> values = {}) const {
        return fill(doc_.at("reportTexts").at(key).get<std::string>(), values);
    }
    std::string label(const std::string& key, std::initializer_list<std::string_view> values = {}) const {
        return fill(doc_.at("labels").at(key).get<std::string>(), values);
    }
    std::string size(const std::string& key, std::initializer_list<std::string_view> values) const {
        return fill(doc_.at("sizes").at(key).get<std::string>(), values);
    }
    std::string code(const std::string& key) const { return doc_.at("commandErrors").at(key).at("code"); }
    std::string message(const std::string& key, std::initializer_list<std::string_view> values = {}) const {
        return fill(doc_.at("commandErrors").at(key).at("message").get<std::string>(), values);
    }
    // {"code": ..., "message": ...} as a command answers it.
    nlohmann::ordered_json error(const std::string& key, std::initializer_list<std::string_view> values = {}) const {
        nlohmann::ordered_json e;
        e["code"] = code(key);
        e["message"] = message(key, values);
        return e;
    }
    long limit(const std::string& key) const { return doc_.at("limits").at(key).get<long>(); }

private:
    nlohmann::json doc_;
};

inline const MailIoTexts& mail_io_texts() {
    static const MailIoTexts t;
    return t;
}

}  // namespace pelora_test
