// The JSON reader and writer. The reader is judged against nlohmann::json,
// an independent parser: both accept the same texts (but for our nesting
// limit and nlohmann's leniency for a leading byte order mark) and read the
// same values. What is read writes out as JSON that reads back as the same
// value and writes out the same again. Strings and doubles written by the
// writer read back unchanged. (nlohmann ends its input at a NUL byte, so
// texts holding one are judged by our reader alone.)
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "json.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

// "... at line L column C" with L >= 1.
bool has_position(std::string_view text) {
    const std::size_t at = text.rfind(" at line ");
    if (at == std::string_view::npos) return false;
    std::string_view rest = text.substr(at + 9);
    const std::size_t column = rest.find(" column ");
    if (column == std::string_view::npos || column == 0) return false;
    const std::string_view line = rest.substr(0, column);
    const std::string_view col = rest.substr(column + 8);
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(line) && line[0] != '0' && digits(col);
}

bool same_double(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

// Where ours and nlohmann's values differ, or empty.
std::string difference(const json::Value& ours, const nlohmann::json& ref) {
    using json::Kind;
    switch (ours.kind()) {
        case Kind::Null:
            return ref.is_null() ? "" : "null";
        case Kind::Bool:
            return ref.is_boolean() && ref.get<bool>() == *ours.as_bool() ? "" : "boolean";
        case Kind::U64:
            return ref.is_number_unsigned() && ref.get<std::uint64_t>() == *ours.as_u64() ? "" : "u64";
        case Kind::I64:
            return ref.is_number_integer() && !ref.is_number_unsigned() && ref.get<std::int64_t>() == *ours.as_i64()
                       ? ""
                       : "i64";
        case Kind::F64: {
            const double d = *ours.as_f64();
            if (ref.is_number_float() && same_double(ref.get<double>(), d)) return "";
            // "-0": nlohmann keeps an integer zero, we keep the sign.
            if (d == 0 && std::signbit(d) && ref.is_number_integer() && ref.get<std::int64_t>() == 0) return "";
            return fmt::format("f64 {} vs {}", json::f64_text(d), ref.dump());
        }
        case Kind::String:
            return ref.is_string() && ref.get_ref<const std::string&>() == *ours.as_str() ? "" : "string";
        case Kind::Array: {
            const json::Array& elements = *ours.as_array();
            if (!ref.is_array() || ref.size() != elements.size()) return "array length";
            for (std::size_t i = 0; i < elements.size(); ++i) {
                std::string inner = difference(elements[i], ref[i]);
                if (!inner.empty()) return fmt::format("[{}] {}", i, inner);
            }
            return "";
        }
        case Kind::Object: {
            const json::Object& members = *ours.as_object();
            if (!ref.is_object() || ref.size() != members.size()) return "object size";
            // Both keep one member per name in ascending byte order.
            auto it = ref.begin();
            for (const json::Member& m : members) {
                if (it.key() != m.key) return fmt::format("key {:?} vs {:?}", m.key, it.key());
                std::string inner = difference(m.value, it.value());
                if (!inner.empty()) return fmt::format(".{:?} {}", m.key, inner);
                ++it;
            }
            return "";
        }
    }
    return "kind";
}

void check_reader(std::string_view text) {
    const auto ours = json::parse(text);
    const bool judged = !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
    if (!ours) {
        const std::string& why = ours.error().text;
        check(has_position(why), fmt::format("failure without position: {:?}", why));
        if (!judged || why.starts_with("recursion limit exceeded")) return;
        check(!nlohmann::json::accept(text.begin(), text.end()), fmt::format("refused valid JSON: {}", why));
        return;
    }
    if (judged) {
        check(nlohmann::json::accept(text.begin(), text.end()), "accepted invalid JSON");
        const auto ref = nlohmann::json::parse(text.begin(), text.end());
        const std::string diff = difference(*ours, ref);
        if (!diff.empty()) broken("read differently: " + diff);
    }

    const std::string written = ours->dump();
    const auto again = json::parse(written);
    check(again.has_value(), fmt::format("written text does not read back: {:?}", written));
    check(*again == *ours, fmt::format("written text reads back as another value: {:?}", written));
    check(again->dump() == written, fmt::format("writing is not stable: {:?}", written));
    check(nlohmann::json::accept(written.begin(), written.end()), fmt::format("wrote invalid JSON: {:?}", written));
}

// Any UTF-8 text is a string the writer can write.
void check_string(std::string_view text) {
    if (!valid_utf8(text)) return;
    const std::string quoted = json::quote(text);
    const auto back = json::parse(quoted);
    check(back && back->as_str() == text, fmt::format("string does not read back: {:?}", quoted));
}

// Any finite double in its shortest form: reads back exactly, with as many
// significant digits as the shortest round trip needs.
void check_double(std::string_view bytes) {
    if (bytes.size() < sizeof(double)) return;
    double d;
    std::memcpy(&d, bytes.data(), sizeof d);
    const std::string text = json::f64_text(d);
    if (!std::isfinite(d)) {
        check(text == "null", "a non-finite double is not written as null");
        return;
    }
    const auto back = json::parse(text);
    check(back && back->kind() == json::Kind::F64 && same_double(*back->as_f64(), d),
          fmt::format("double {} does not read back", text));

    const auto significant = [](std::string_view s) {
        std::string digits;
        for (const char c : s.substr(0, s.find_first_of("eE"))) {
            if (c >= '0' && c <= '9') digits.push_back(c);
        }
        const std::size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos) return std::string("0");
        digits.erase(0, first);
        digits.erase(digits.find_last_not_of('0') + 1);
        return digits;
    };
    char shortest[40];
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific).ptr;
    check(significant(text) == significant(std::string_view(shortest, end - shortest)),
          fmt::format("double {} is not written in its shortest digits", text));
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan::fuzz;
    return check_all(data, size, {check_reader, check_string, check_double});
}
