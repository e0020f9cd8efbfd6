// Record decoding for the venue targets: a record (or list of records)
// decoded straight from text must decode the same from the parsed value.
// The value keeps only the last of repeated keys, so it may accept what the
// text path refuses, but only for a text that repeats a key; nlohmann's
// event parser, independent of ours, tells whether one does.
#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "support.hpp"

namespace tolvan::fuzz {

class RepeatedKeys final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool found = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        open_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        if (!open_.back().insert(name).second) found = true;
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::vector<std::set<std::string>> open_;
};

inline bool repeats_a_key(std::string_view text) {
    RepeatedKeys keys;
    nlohmann::json::sax_parse(text.begin(), text.end(), &keys);
    return keys.found;
}

template <class T>
void check_decoders(std::string_view text, std::string_view name) {
    const auto direct = json::decode<T>(text);
    const auto parsed = json::parse(text);
    if (!direct) {
        check(direct.error().text.find(" at line ") != std::string::npos,
              fmt::format("{}: failure without position: {:?}", name, direct.error().text));
        if (!parsed) return;
        const auto via_value = json::from_value<T>(json::Value(*parsed));
        check(!via_value || repeats_a_key(text),
              fmt::format("{}: only the value path accepts; text path: {:?}", name, direct.error().text));
        return;
    }
    check(parsed.has_value(), fmt::format("{}: decoded text that is not JSON", name));
    const auto via_value = json::from_value<T>(json::Value(*parsed));
    if (!via_value) broken(fmt::format("{}: value path refuses: {:?}", name, via_value.error().text));
    check(*via_value == *direct, fmt::format("{}: the two paths decode differently", name));
}

// A record and a list of them, as reply bodies come.
template <json::Record R>
void check_record(std::string_view text) {
    check_decoders<R>(text, R::json_name);
    check_decoders<std::vector<R>>(text, fmt::format("list of {}", R::json_name));
}

}  // namespace tolvan::fuzz
