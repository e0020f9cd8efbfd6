// Dynamic values, the writer, failure texts and record decoding from a value.
#include "json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "decimal.hpp"
#include "json_texts.hpp"

namespace tolvan::json {

// ---------------------------------------------------------------------------
// Failure texts

namespace texts {

// Quoted the way Rust's Debug writes a str, the form serde-based tools print
// in these messages: \" \\ \n \r \t \0 escaped, other control characters
// (C0, DEL and C1) as \u{hex}; everything else unchanged.
std::string found_string(std::string_view text) {
    std::string out(kFoundString);
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string found_u64(std::uint64_t n) { return fmt::format(fmt::runtime(kFoundInteger), n); }
std::string found_i64(std::int64_t n) { return fmt::format(fmt::runtime(kFoundInteger), n); }

// Plain notation as Rust's Display writes a float, with ".0" added when no
// point shows, so a float never reads like an integer: 100.0, 0.0000001.
std::string found_f64(double d) {
    std::string digits = float_plain_text(d);
    if (std::isfinite(d) && digits.find('.') == std::string::npos) digits += ".0";
    return fmt::format(fmt::runtime(kFoundFloat), digits);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format(fmt::runtime(kInvalidType), found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format(fmt::runtime(kInvalidValue), found, expected);
}
std::string struct_text(std::string_view name) { return fmt::format(fmt::runtime(kStruct), name); }
std::string struct_array_text(std::string_view name, std::size_t fields) {
    return fmt::format(fmt::runtime(fields == 1 ? kStructWithElement : kStructWithElements), name,
                       fields);
}

}  // namespace texts

std::string describe(const Value& found) {
    switch (found.kind()) {
        case Kind::Null: return std::string(texts::kFoundNull);
        case Kind::Bool:
            return fmt::format(fmt::runtime(texts::kFoundBool), *found.as_bool() ? "true" : "false");
        case Kind::U64: return texts::found_u64(*found.as_u64());
        case Kind::I64: return texts::found_i64(*found.as_i64());
        case Kind::F64: return texts::found_f64(*found.as_f64());
        case Kind::String: return texts::found_string(*found.as_str());
        case Kind::Array: return std::string(texts::kFoundArray);
        case Kind::Object: return std::string(texts::kFoundObject);
        case Kind::NumberToken: return texts::found_f64(*found.as_f64());
    }
    return {};
}

std::string invalid_type(const Value& found, std::string_view expected) {
    return texts::invalid_type(describe(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format(fmt::runtime(texts::kInvalidLength), length, expected);
}

// ---------------------------------------------------------------------------
// Object

namespace {

bool key_less(const Member& m, std::string_view key) { return std::string_view(m.key) < key; }

// Stable, so that of equal names the one read last stays last.
void sort_members(std::vector<Member>& members) {
    if (members.size() <= 32) {
        for (std::size_t i = 1; i < members.size(); ++i) {
            if (!(members[i].key < members[i - 1].key)) continue;
            Member moving = std::move(members[i]);
            std::size_t j = i;
            while (j > 0 && moving.key < members[j - 1].key) {
                members[j] = std::move(members[j - 1]);
                --j;
            }
            members[j] = std::move(moving);
        }
    } else {
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
    }
}

}  // namespace

Object Object::from_unsorted(std::vector<Member>&& members) {
    sort_members(members);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i].key == members[i + 1].key) continue;
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
    Object object;
    object.members_ = std::move(members);
    return object;
}

Object::Object(std::initializer_list<Member> members)
    : Object(from_unsorted(std::vector<Member>(members))) {}

const Value* Object::find(std::string_view key) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
    return it != members_.end() && it->key == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
    return it != members_.end() && it->key == key ? &it->value : nullptr;
}

Value& Object::set(std::string key, Value value) {
    auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
    if (it != members_.end() && it->key == key) {
        it->value = std::move(value);
        return it->value;
    }
    return members_.insert(it, Member{std::move(key), std::move(value)})->value;
}

Object& Object::with(std::string key, Value value) & {
    set(std::move(key), std::move(value));
    return *this;
}

Object&& Object::with(std::string key, Value value) && {
    set(std::move(key), std::move(value));
    return std::move(*this);
}

bool Object::erase(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
    if (it == members_.end() || it->key != key) return false;
    members_.erase(it);
    return true;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// ---------------------------------------------------------------------------
// Value

Value::Value(double d) {
    if (std::isfinite(d)) data_ = d;
}

std::optional<bool> Value::as_bool() const {
    if (const bool* b = std::get_if<bool>(&data_)) return *b;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
    if (const auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
    return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
    if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&data_)) {
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*u);
        }
    }
    return std::nullopt;
}

std::optional<double> Value::as_f64() const {
    switch (kind()) {
        case Kind::U64: return static_cast<double>(std::get<std::uint64_t>(data_));
        case Kind::I64: return static_cast<double>(std::get<std::int64_t>(data_));
        case Kind::F64: return std::get<double>(data_);
        case Kind::NumberToken: {
            const std::string& text = *as_number_token();
            double d = 0;
            std::from_chars(text.data(), text.data() + text.size(), d);
            return d;
        }
        default: return std::nullopt;
    }
}

Value Value::number_token(std::string_view text) {
    // One JSON number, no white space around it: what the reader accepts
    // as a number, starting and ending as a number does.
    const bool shaped = !text.empty() && (text.front() == '-' || (text.front() >= '0' && text.front() <= '9')) &&
                        text.back() >= '0' && text.back() <= '9';
    if (shaped) {
        if (auto read = parse(text); read && read->is_number()) return Value(NumberToken{std::string(text)});
    }
    return Value(text);
}

std::optional<std::string_view> Value::as_str() const {
    if (const auto* s = std::get_if<std::string>(&data_)) return std::string_view(*s);
    return std::nullopt;
}

const Value* Value::get(std::string_view key) const {
    const Object* o = as_object();
    return o ? o->find(key) : nullptr;
}

Value* Value::get(std::string_view key) {
    Object* o = as_object();
    return o ? o->find(key) : nullptr;
}

const Value* Value::at(std::size_t index) const {
    const Array* a = as_array();
    return a && index < a->size() ? &(*a)[index] : nullptr;
}

Value* Value::at(std::size_t index) {
    Array* a = as_array();
    return a && index < a->size() ? &(*a)[index] : nullptr;
}

namespace {
const Value& null_value() {
    static const Value kNull;
    return kNull;
}
}  // namespace

const Value& Value::operator[](std::string_view key) const {
    const Value* v = get(key);
    return v ? *v : null_value();
}

const Value& Value::operator[](std::size_t index) const {
    const Value* v = at(index);
    return v ? *v : null_value();
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

std::string Value::dump() const {
    std::string out;
    write(out, *this);
    return out;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: written as is; otherwise the letter of its short escape, or 'u'.
constexpr std::array<char, 256> make_escapes() {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr std::array<char, 256> kEscapes = make_escapes();

template <class T>
void write_integer(std::string& out, T n) {
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, result.ptr);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        const char escape = kEscapes[static_cast<unsigned char>(*p)];
        if (escape == 0) continue;
        out.append(run, p);
        out.push_back('\\');
        out.push_back(escape);
        if (escape == 'u') {
            const auto c = static_cast<unsigned char>(*p);
            out += "00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
        run = p + 1;
    }
    out.append(run, end);
    out.push_back('"');
}

// The shortest round-trip digits d1..dn (from to_chars) with decimal point
// position kk, where 10^(kk-1) <= |v| < 10^kk, laid out as the ryu crate's
// format64 does (serde_json writes every f64 through it):
//   exponent of the last digit >= 0 and kk <= 16: integer digits, then ".0"
//       (100.0, 1e15 as 1000000000000000.0);
//   0 < kk <= 16: point inside the digits (12.34);
//   -5 < kk <= 0: "0." then -kk zeros, then the digits (0.1, 0.00001);
//   otherwise exponent form d1[.d2...dn]e<kk-1>, no "+" and no leading zeros
//       (1e16, 1e-6, 1e-7, 1.5e300).
// Zero is "0.0" or "-0.0".
void write_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char buf[40];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[20];
    int n = 0;
    while (*p != 'e') {
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    ++p;  // 'e'
    int exponent = 0;
    std::from_chars(*p == '+' ? p + 1 : p, result.ptr, exponent);
    const int kk = exponent + 1;
    const int k = kk - n;
    if (k >= 0 && kk <= 16) {
        out.append(digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(digits + kk, static_cast<std::size_t>(n - kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, static_cast<std::size_t>(n));
    } else {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(n - 1));
        }
        out.push_back('e');
        write_integer(out, kk - 1);
    }
}

std::string f64_text(double value) {
    std::string out;
    write_f64(out, value);
    return out;
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    write_string(out, text);
    return out;
}

void write(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Kind::Null: out += "null"; return;
        case Kind::Bool: out += *value.as_bool() ? "true" : "false"; return;
        case Kind::U64: write_integer(out, *value.as_u64()); return;
        case Kind::I64: write_integer(out, *value.as_i64()); return;
        case Kind::F64: write_f64(out, *value.as_f64()); return;
        case Kind::String: write_string(out, *value.as_str()); return;
        case Kind::NumberToken: out += *value.as_number_token(); return;
        case Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const Value& element : *value.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write(out, element);
            }
            out.push_back(']');
            return;
        }
        case Kind::Object: {
            out.push_back('{');
            bool first = true;
            for (const Member& member : *value.as_object()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, member.key);
                out.push_back(':');
                write(out, member.value);
            }
            out.push_back('}');
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Decoding from a dynamic value

bool Codec<std::string>::take(Value& v, std::string& out, std::string& error) {
    if (std::string* s = v.as_string_mut()) {
        out = std::move(*s);
        return true;
    }
    error = invalid_type(v, kExpectString);
    return false;
}

bool Codec<NumberText>::take(Value& v, NumberText& out, std::string& error) {
    switch (v.kind()) {
        case Kind::String: out.text = std::move(*v.as_string_mut()); return true;
        case Kind::U64: out.text = fmt::format("{}", *v.as_u64()); return true;
        case Kind::I64: out.text = fmt::format("{}", *v.as_i64()); return true;
        case Kind::F64: out.text = float_plain_text(*v.as_f64()); return true;
        case Kind::NumberToken: out.text = *v.as_number_token(); return true;
        default: error = invalid_type(v, kExpectStringOrNumber); return false;
    }
}

bool Codec<NumberText>::read(Reader& r, NumberText& out) {
    Value value;
    if (!r.read_value(value)) return false;
    std::string error;
    if (!take(value, out, error)) return r.fail_value(std::move(error));
    return true;
}

bool Codec<std::uint64_t>::take(Value& v, std::uint64_t& out, std::string& error) {
    switch (v.kind()) {
        case Kind::U64: out = *v.as_u64(); return true;
        case Kind::I64: error = texts::invalid_value(describe(v), kExpectU64); return false;
        default: error = invalid_type(v, kExpectU64); return false;
    }
}

bool Codec<std::int64_t>::take(Value& v, std::int64_t& out, std::string& error) {
    switch (v.kind()) {
        case Kind::I64: out = *v.as_i64(); return true;
        case Kind::U64:
            if (auto n = v.as_i64()) {
                out = *n;
                return true;
            }
            error = texts::invalid_value(describe(v), kExpectI64);
            return false;
        default: error = invalid_type(v, kExpectI64); return false;
    }
}

bool Codec<double>::take(Value& v, double& out, std::string& error) {
    if (auto d = v.as_f64()) {
        out = *d;
        return true;
    }
    error = invalid_type(v, kExpectF64);
    return false;
}

bool Codec<bool>::take(Value& v, bool& out, std::string& error) {
    if (auto b = v.as_bool()) {
        out = *b;
        return true;
    }
    error = invalid_type(v, kExpectBool);
    return false;
}

bool refuse_view(const Value&, std::string& error) {
    error = texts::kViewFromValue;
    return false;
}

bool take_record(Value& value, const RecordSpec& spec, void* record, std::string& error) {
    if (Object* object = value.as_object()) {
        std::uint64_t met = 0;
        for (Member& member : *object) {
            const int i = detail::field_index(spec, member.key);
            if (i < 0) continue;
            const std::uint64_t bit = std::uint64_t{1} << i;
            // Reachable through aliases: both keys of one field present.
            if (met & bit) {
                error = fmt::format(fmt::runtime(texts::kDuplicateField), spec.fields[i].key);
                return false;
            }
            if (!spec.fields[i].take(member.value, record, error)) return false;
            met |= bit;
        }
        for (std::size_t i = 0; i < spec.count; ++i) {
            if (spec.fields[i].required && !(met & (std::uint64_t{1} << i))) {
                error = fmt::format(fmt::runtime(texts::kMissingField), spec.fields[i].key);
                return false;
            }
        }
        return true;
    }
    if (Array* elements = value.as_array()) {
        const std::size_t n = elements->size();
        for (std::size_t i = 0; i < spec.count; ++i) {
            if (i < n) {
                if (!spec.fields[i].take((*elements)[i], record, error)) return false;
            } else if (spec.fields[i].required) {
                error = invalid_length(i, texts::struct_array_text(spec.name, spec.count));
                return false;
            }
        }
        if (n > spec.count) {
            error = invalid_length(n, kExpectFewerElements);
            return false;
        }
        return true;
    }
    error = invalid_type(value, texts::struct_text(spec.name));
    return false;
}

}  // namespace tolvan::json
