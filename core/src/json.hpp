// JSON for the venue adapters: one reader, dynamic values, a compact writer
// and record decoding by field name.
//
// The reader serves two uses. It builds dynamic values (`parse`), and it
// decodes a reply body straight into a typed record (`decode<R>`) without a
// dynamic value in between: members the record does not name are checked for
// syntax and skipped, never stored.
//
// Failure texts are fixed and users read them inside "deserialization error:
// {}", so they follow one model throughout:
//   "missing field `k`", "duplicate field `k`", "invalid type: F, expected E",
//   "invalid value: F, expected E", "invalid length N, expected E",
//   "trailing characters", "EOF while parsing a value" and the reader's other
//   syntax messages. Failures found in text end with " at line L column C".
// F describes the value found: string "..." (quoted, escaped), integer `5`,
// floating point `1.5`, boolean `true`, unit value, sequence, map.
//
// Positions: lines count from 1; the column is the number of bytes read on
// the current line when reading stopped. A failure found by looking at a byte
// counts that byte (in `{} x` the trailing x is reported at column 4); one
// found after consuming a value counts the whole value. A failure of a
// record's own shape (missing or duplicate field, short array form) counts
// the record's closing bracket when that comes next.
//
// Strings: every JSON escape is resolved, surrogate pairs included; unpaired
// surrogates, raw control characters and bytes that are not UTF-8 are
// refused, in skipped members as well as in kept ones.
//
// Nesting deeper than 127 arrays or objects (in decoded, built or skipped
// values alike) fails with "recursion limit exceeded", so hostile input
// cannot exhaust the stack.
//
// Views: records may hold std::string_view and Raw members, which point into
// the text being decoded instead of copying it. Such a record is valid only
// while that text is; it is meant to be turned into owned values (decimals,
// events) before the text is dropped. Stream frames are read this way: a head
// record keeps the payload as a Raw slice, which is then decoded into the
// record of its kind (see core/src/exchanges/binance/frames.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"

namespace tolvan::json {

// ---------------------------------------------------------------------------
// Failures

// A failed parse or decode: the complete text, position suffix included.
struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Expected = std::expected<T, Error>;

// How adapters report a failed decode to the caller.
inline ExchangeError to_exchange_error(Error error) {
    return ExchangeError::deserialization(std::move(error.text));
}
template <class T>
Result<T> to_result(Expected<T>&& decoded) {
    if (!decoded) return fail(to_exchange_error(std::move(decoded.error())));
    return std::move(*decoded);
}

// Expected texts of the built-in kinds, for codecs written elsewhere.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectPair = "an array of length 2";
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";
inline constexpr std::string_view kExpectPlainString = "a string without escapes";
inline constexpr std::string_view kExpectStringOrNumber = "a string or a number";

// ---------------------------------------------------------------------------
// Dynamic values

class Value;
struct Member;
using Array = std::vector<Value>;

// The members of an object: one per name, in ascending byte order of the
// names, so lookups are binary searches and the writer needs no sorting.
class Object {
public:
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    Object() = default;
    // Later duplicates of a name replace earlier ones.
    Object(std::initializer_list<Member> members);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Inserts or replaces; returns the stored value.
    Value& set(std::string key, Value value);
    // Chainable form for building messages.
    Object& with(std::string key, Value value) &;
    Object&& with(std::string key, Value value) &&;
    bool erase(std::string_view key);

    std::size_t size() const;
    bool empty() const;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    // Members in any order, as read from text: sorted, and of equal names
    // only the last is kept.
    static Object from_unsorted(std::vector<Member>&& members);

    friend bool operator==(const Object&, const Object&);

private:
    std::vector<Member> members_;
};

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object, NumberToken };

// A number the writer emits as this very text, so that an exact decimal
// (an order quantity of 28 digits) reaches the venue without passing
// through a double. Made by Value::number_token, which checks the text;
// the reader never makes one.
struct NumberToken {
    std::string text;
    friend bool operator==(const NumberToken&, const NumberToken&) = default;
};

// A JSON value. Numbers keep their kind: a non-negative integer is U64, a
// negative one I64 (so I64 always holds a value below zero), anything written
// with a fraction or exponent F64 (1.0 is F64); an integer beyond both 64-bit
// ranges is read as F64. "-0" is read as F64 -0.0, since no integer kind can
// keep its sign.
//
// The constructors are defined below `Member`: building `data_` needs
// `Object`'s destructor, which needs `Member` complete (clang checks this
// where the body is written, g++ only where it is used).
class Value {
public:
    Value() = default;
    Value(std::nullptr_t);
    Value(bool b);
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
    Value(I n);
    // NaN and the infinities have no JSON form: they become null.
    Value(double d);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);
    // `text` as a number token when it is one JSON number and nothing else
    // (a decimal's plain text: "0.1", "-12345.678901234567890123"); any
    // other text stays a JSON string, so the writer never emits bad JSON.
    static Value number_token(std::string_view text);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const {
        return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64 || kind() == Kind::NumberToken;
    }
    // An integer of either sign (not a number written with a fraction).
    bool is_integer() const { return kind() == Kind::U64 || kind() == Kind::I64; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    std::optional<bool> as_bool() const;
    // Integers that fit the type; never a number written with a fraction.
    std::optional<std::uint64_t> as_u64() const;
    std::optional<std::int64_t> as_i64() const;
    // Any number, integers (and number tokens) converted to the nearest double.
    std::optional<double> as_f64() const;
    std::optional<std::string_view> as_str() const;
    // The text of a number token.
    const std::string* as_number_token() const {
        const NumberToken* token = std::get_if<NumberToken>(&data_);
        return token != nullptr ? &token->text : nullptr;
    }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    Array* as_array() { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    Object* as_object() { return std::get_if<Object>(&data_); }
    std::string* as_string_mut() { return std::get_if<std::string>(&data_); }

    // Member of an object (null pointer when absent or not an object).
    const Value* get(std::string_view key) const;
    Value* get(std::string_view key);
    // Element of an array (null pointer when out of range or not an array).
    const Value* at(std::size_t index) const;
    Value* at(std::size_t index);
    // Chained reading: a missing member or element reads as null.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](std::size_t index) const;

    // Compact JSON text.
    std::string dump() const;

    friend bool operator==(const Value&, const Value&);

private:
    friend struct ValueAccess;
    explicit Value(NumberToken token);
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object,
                 NumberToken>
        data_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
Value::Value(I n) {
    if constexpr (std::is_signed_v<I>) {
        if (n < 0) {
            data_ = static_cast<std::int64_t>(n);
            return;
        }
    }
    data_ = static_cast<std::uint64_t>(n);
}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value::Value(NumberToken token) : data_(std::move(token)) {}

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }

// Builders for messages: object({{"op", "subscribe"}, {"args", array({...})}}).
inline Value object(std::initializer_list<Member> members) { return Value(Object(members)); }
inline Value array(std::initializer_list<Value> elements) { return Value(Array(elements)); }

// Reads one JSON text (white space around it allowed) into a dynamic value.
Expected<Value> parse(std::string_view text);

// ---------------------------------------------------------------------------
// Writer: compact, members in ascending byte order of their names, integers
// as integers, doubles in shortest round-trip form (see write_f64), number
// tokens as their text.

void write(std::string& out, const Value& value);
// A JSON string literal: " and \ escaped, control characters as \n \r \t \b
// \f or \u00XX, everything else (UTF-8 included) unchanged.
void write_string(std::string& out, std::string_view text);
// The shortest digits that read back as the same double, placed as Rust's
// ryu crate (and so serde_json) places them; non-finite values as null.
void write_f64(std::string& out, double value);
std::string quote(std::string_view text);
std::string f64_text(double value);

// ---------------------------------------------------------------------------
// Record decoding

class Reader;

// How a C++ type is read from text and taken from a dynamic value. Both
// report failure by returning false: the reader keeps its own failure; the
// value form writes the text (without position) into `error`.
template <class T>
struct Codec;

// One field of a record: its key, up to two alias keys, whether it is
// required, and the two decoders of its member. An alias fills the same
// field; meeting one field twice, by any of its keys, fails as
// "duplicate field `main key`" (also from a dynamic value, where this is the
// only way to meet a field twice). Keys match byte for byte after unescaping;
// main keys are tried before aliases.
struct FieldSpec {
    std::string_view key;
    std::array<std::string_view, 2> aliases{};
    bool required = true;
    bool (*read)(Reader&, void* record) = nullptr;
    bool (*take)(Value&, void* record, std::string& error) = nullptr;

    // Absent key: the member keeps the value the record was built with.
    constexpr FieldSpec or_default() const {
        FieldSpec f = *this;
        f.required = false;
        return f;
    }
    constexpr FieldSpec alias(std::string_view other) const {
        FieldSpec f = *this;
        if (f.aliases[0].empty()) {
            f.aliases[0] = other;
        } else if (f.aliases[1].empty()) {
            f.aliases[1] = other;
        } else {
            too_many_aliases();
        }
        return f;
    }

private:
    // Not constexpr: a third alias stops compilation of the record's table.
    static void too_many_aliases();
};

// A record type: `json_name` ("RawOrder", giving "struct RawOrder" and
// "struct RawOrder with N elements") and `json_fields`, in declaration order:
//
//   struct RawBalance {
//       std::string asset;
//       std::string free;
//       std::string locked = "0";
//       static constexpr std::string_view json_name = "RawBalance";
//       static constexpr json::FieldSpec json_fields[] = {
//           json::field<&RawBalance::asset>("asset"),
//           json::field<&RawBalance::free>("free").alias("available"),
//           json::field<&RawBalance::locked>("locked").or_default(),
//       };
//   };
//
// The member's C++ type picks its kind: std::string (text), std::uint64_t,
// std::int64_t, double, bool, Value (any JSON value), std::vector<T> (a
// sequence), std::pair<A, B> (an array of length 2, such as a price level),
// std::optional<T> (null or T) and nested records.
template <class R>
concept Record = requires {
    { R::json_name } -> std::convertible_to<std::string_view>;
    std::size(R::json_fields);
};

struct RecordSpec {
    std::string_view name;
    const FieldSpec* fields;
    std::size_t count;
    // Whether any field has an alias (most have none, and keys the record
    // does not name are then looked up once only).
    bool aliases = false;
    // By a key's first byte, the first field whose main key could match it
    // (count when none): most keys are settled by one comparison or none.
    std::array<std::uint8_t, 256> first{};
};

namespace detail {
template <Record R>
constexpr RecordSpec make_record_spec() {
    // Fields met are tracked in one 64-bit mask.
    static_assert(std::size(R::json_fields) <= 64, "a record has at most 64 fields");
    RecordSpec spec{R::json_name, std::data(R::json_fields), std::size(R::json_fields)};
    spec.first.fill(static_cast<std::uint8_t>(spec.count));
    for (std::size_t i = spec.count; i-- > 0;) {
        const FieldSpec& f = R::json_fields[i];
        spec.aliases = spec.aliases || !f.aliases[0].empty();
        if (!f.key.empty()) spec.first[static_cast<unsigned char>(f.key[0])] = static_cast<std::uint8_t>(i);
    }
    return spec;
}

// Length and first byte rule out most keys before any memcmp; venues' keys
// are often one letter long and then need none.
inline bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !a.empty() && a[0] == b[0] &&
           (a.size() == 1 || std::memcmp(a.data() + 1, b.data() + 1, a.size() - 1) == 0);
}

// The field a key names (by its main key or an alias), or -1. Inline: it
// runs for every member read.
inline int field_index(const RecordSpec& spec, std::string_view key) {
    if (key.empty()) {
        for (std::size_t i = 0; i < spec.count; ++i) {
            if (spec.fields[i].key.empty()) return static_cast<int>(i);
        }
        return -1;
    }
    for (std::size_t i = spec.first[static_cast<unsigned char>(key[0])]; i < spec.count; ++i) {
        if (same_key(spec.fields[i].key, key)) return static_cast<int>(i);
    }
    if (!spec.aliases) return -1;
    for (std::size_t i = 0; i < spec.count; ++i) {
        const FieldSpec& f = spec.fields[i];
        if (same_key(f.aliases[0], key) || same_key(f.aliases[1], key)) return static_cast<int>(i);
    }
    return -1;
}
template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
    using record = C;
    using type = T;
};

template <auto M>
bool read_member(Reader& reader, void* record) {
    using Info = member_of<decltype(M)>;
    return Codec<typename Info::type>::read(reader,
                                            static_cast<typename Info::record*>(record)->*M);
}
template <auto M>
bool take_member(Value& value, void* record, std::string& error) {
    using Info = member_of<decltype(M)>;
    return Codec<typename Info::type>::take(
        value, static_cast<typename Info::record*>(record)->*M, error);
}
}  // namespace detail

template <Record R>
inline constexpr RecordSpec record_spec = detail::make_record_spec<R>();

// A required field; chain .or_default() and .alias("...") as needed.
template <auto M>
constexpr FieldSpec field(std::string_view key) {
    return FieldSpec{key, {}, true, &detail::read_member<M>, &detail::take_member<M>};
}

// Descriptions and failure texts, shared by the codecs.
std::string describe(const Value& found);
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// A number as read, with the kinds of Value: U64 (non-negative integer), I64
// (negative integer) or F64 (anything else).
struct Number {
    Kind kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;

    // The integer when it is one within the type's range.
    std::optional<std::uint64_t> as_u64() const;
    std::optional<std::int64_t> as_i64() const;
};

// What the next value is, judged by its first byte and not yet read. End: only
// white space is left; Other: no JSON value starts there.
enum class Next : std::uint8_t { End, Null, Bool, Number, String, Array, Object, Other };

// The text reader. Codecs use it through the operations below; each returns
// false once the reader has failed, and nothing more is read after that.
class Reader {
public:
    explicit Reader(std::string_view text)
        : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

    Next next();
    // Checks one value for syntax and keeps nothing of it.
    bool skip();

    bool read_string(std::string& out);
    // A string without escapes, as a view into the text read; a string with
    // one fails as an invalid value expecting kExpectPlainString.
    bool read_plain_string(std::string_view& out);
    // One whole value, checked, as the view of its exact text.
    bool read_raw(std::string_view& out);
    // An array whose first out.size() elements are strings without escapes
    // (views, as read_plain_string); later elements are checked and skipped.
    // Anything but an array fails as an invalid type, a shorter array as an
    // invalid length, both expecting `expected`.
    bool read_text_prefix(std::span<std::string_view> out, std::string_view expected);
    bool read_number(Number& out);
    bool read_u64(std::uint64_t& out);
    bool read_i64(std::int64_t& out);
    bool read_f64(double& out);
    bool read_bool(bool& out);
    bool read_value(Value& out);
    bool read_record(const RecordSpec& spec, void* record);
    // Consumes a JSON null and answers true; leaves anything else unread.
    bool read_null(bool& was_null);

    // Arrays: begin_array fails with an invalid-type failure expecting
    // `expected` unless an array starts here. next_element answers whether
    // another element follows (first call with first == true); end_array
    // consumes the closing bracket, refusing further elements with
    // "trailing characters".
    bool begin_array(std::string_view expected);
    bool next_element(bool& first, bool& more) {
        // Inline for the usual case, a comma straight between two elements
        // (one that starts with a quote or a bracket); the rest out of line.
        if (!first && end_ - cur_ >= 2 && cur_[0] == ',' && (cur_[1] == '"' || cur_[1] == '[' || cur_[1] == '{')) {
            ++cur_;
            more = true;
            return !failed_;
        }
        return next_element_slow(first, more);
    }
    bool end_array();
    // A failure of the array's own shape (a wrong length), reported where
    // the array ends.
    bool fail_array(std::string message);
    // A failure of the value just read (a codec refusing its kind),
    // reported where that value ends.
    bool fail_value(std::string message);

    // After the top value: only white space may follow.
    bool finish();

    // Keys to look out for among the members of the top object that the
    // record read there does not name; watched_seen() tells whether one was
    // met. The keys must outlive the reading.
    void watch(std::span<const std::string_view> keys) { watch_ = keys; }
    bool watched_seen() const { return watched_seen_; }

    bool failed() const { return failed_; }
    // The failure text with its position suffix.
    Error error() const;

private:
    friend class ReaderOps;
    bool next_element_slow(bool& first, bool& more);
    const char* begin_;
    const char* cur_;
    const char* end_;
    int depth_ = 0;
    bool failed_ = false;
    bool watched_seen_ = false;
    std::span<const std::string_view> watch_;
    std::size_t error_at_ = 0;
    std::string message_;
    std::string scratch_;
};

// ----- codecs of the built-in kinds

template <>
struct Codec<std::string> {
    static bool read(Reader& r, std::string& out) { return r.read_string(out); }
    static bool take(Value& v, std::string& out, std::string& error);
};
template <>
struct Codec<std::uint64_t> {
    static bool read(Reader& r, std::uint64_t& out) { return r.read_u64(out); }
    static bool take(Value& v, std::uint64_t& out, std::string& error);
};
template <>
struct Codec<std::int64_t> {
    static bool read(Reader& r, std::int64_t& out) { return r.read_i64(out); }
    static bool take(Value& v, std::int64_t& out, std::string& error);
};
template <>
struct Codec<double> {
    static bool read(Reader& r, double& out) { return r.read_f64(out); }
    static bool take(Value& v, double& out, std::string& error);
};
template <>
struct Codec<bool> {
    static bool read(Reader& r, bool& out) { return r.read_bool(out); }
    static bool take(Value& v, bool& out, std::string& error);
};
template <>
struct Codec<Value> {
    static bool read(Reader& r, Value& out) { return r.read_value(out); }
    static bool take(Value& v, Value& out, std::string&) {
        out = std::move(v);
        return true;
    }
};

// Views cannot point into a dynamic value, which the decode consumes: their
// members fail when taken from one.
bool refuse_view(const Value& value, std::string& error);

// A text that venues never escape (digits, codes), kept as a view into the
// text read: see "Views" at the top.
template <>
struct Codec<std::string_view> {
    static bool read(Reader& r, std::string_view& out) { return r.read_plain_string(out); }
    static bool take(Value& v, std::string_view&, std::string& error) { return refuse_view(v, error); }
};

// The exact text of one JSON value (white space around it left out), checked
// for syntax but not parsed: a view into the text read, valid only while that
// text is. Decode it later with decode<T>(raw.text); failure positions then
// count within the slice. Empty when its member was absent.
struct Raw {
    std::string_view text;
    bool present() const { return !text.empty(); }
};
template <>
struct Codec<Raw> {
    static bool read(Reader& r, Raw& out) { return r.read_raw(out.text); }
    static bool take(Value& v, Raw&, std::string& error) { return refuse_view(v, error); }
};

bool take_record(Value& value, const RecordSpec& spec, void* record, std::string& error);

template <Record R>
struct Codec<R> {
    static bool read(Reader& r, R& out) { return r.read_record(record_spec<R>, &out); }
    static bool take(Value& v, R& out, std::string& error) {
        return take_record(v, record_spec<R>, &out, error);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static bool read(Reader& r, std::vector<T>& out) {
        if (!r.begin_array(kExpectSequence)) return false;
        bool first = true;
        bool more = false;
        while (r.next_element(first, more) && more) {
            // The first allocation holds a few hundred bytes' worth, so that
            // lists of small elements (book levels) seldom grow.
            if (out.capacity() == 0) out.reserve(std::max<std::size_t>(1, 512 / sizeof(T)));
            if (!Codec<T>::read(r, out.emplace_back())) return false;
        }
        return !r.failed() && r.end_array();
    }
    static bool take(Value& v, std::vector<T>& out, std::string& error) {
        Array* elements = v.as_array();
        if (!elements) {
            error = invalid_type(v, kExpectSequence);
            return false;
        }
        out.reserve(elements->size());
        for (Value& element : *elements) {
            if (!Codec<T>::take(element, out.emplace_back(), error)) return false;
        }
        return true;
    }
};

// Two elements in an array: [price, quantity] levels and the like.
template <class A, class B>
struct Codec<std::pair<A, B>> {
    static bool read(Reader& r, std::pair<A, B>& out) {
        if (!r.begin_array(kExpectPair)) return false;
        bool first = true;
        bool more = false;
        if (!r.next_element(first, more)) return false;
        if (!more) return r.fail_array(invalid_length(0, kExpectPair));
        if (!Codec<A>::read(r, out.first)) return false;
        if (!r.next_element(first, more)) return false;
        if (!more) return r.fail_array(invalid_length(1, kExpectPair));
        if (!Codec<B>::read(r, out.second)) return false;
        return r.end_array();
    }
    static bool take(Value& v, std::pair<A, B>& out, std::string& error) {
        Array* elements = v.as_array();
        if (!elements) {
            error = invalid_type(v, kExpectPair);
            return false;
        }
        const std::size_t n = elements->size();
        if (n < 1) {
            error = invalid_length(0, kExpectPair);
            return false;
        }
        if (!Codec<A>::take((*elements)[0], out.first, error)) return false;
        if (n < 2) {
            error = invalid_length(1, kExpectPair);
            return false;
        }
        if (!Codec<B>::take((*elements)[1], out.second, error)) return false;
        if (n > 2) {
            error = invalid_length(n, kExpectFewerElements);
            return false;
        }
        return true;
    }
};

// A figure a venue sends as a JSON string on one endpoint and as a JSON
// number on another: a string is kept as sent; a number becomes its text,
// integers exactly and other numbers in their shortest round-trip form, so
// that reading the text back gives the very number sent.
struct NumberText {
    std::string text;
    friend bool operator==(const NumberText&, const NumberText&) = default;
};

template <>
struct Codec<NumberText> {
    static bool read(Reader& r, NumberText& out);
    static bool take(Value& v, NumberText& out, std::string& error);
};

// JSON null gives an empty optional; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
    static bool read(Reader& r, std::optional<T>& out) {
        bool was_null = false;
        if (!r.read_null(was_null)) return false;
        if (was_null) {
            out.reset();
            return true;
        }
        return Codec<T>::read(r, out.emplace());
    }
    static bool take(Value& v, std::optional<T>& out, std::string& error) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        return Codec<T>::take(v, out.emplace(), error);
    }
};

// A member venues send loosely (times, ids, flags): read when it holds a
// value of T's kind, otherwise checked for syntax and left empty. Integer
// types take an integer within their range (any other number leaves it
// empty); bool takes true or false; texts take a string and records an
// object, read as T reads them, so that a record's missing field or an
// escape in a view still fails.
template <class T>
struct Lenient : std::optional<T> {
    using std::optional<T>::optional;
};

template <class T>
struct Codec<Lenient<T>> {
    static constexpr Next kind() {
        if constexpr (std::is_same_v<T, bool>) {
            return Next::Bool;
        } else if constexpr (std::is_integral_v<T>) {
            return Next::Number;
        } else if constexpr (Record<T>) {
            return Next::Object;
        } else {
            static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>,
                          "Lenient holds an integer, a bool, a text or a record");
            return Next::String;
        }
    }
    static bool read(Reader& r, Lenient<T>& out) {
        if (r.next() != kind()) return r.skip();
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            static_assert(std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>);
            Number n;
            if (!r.read_number(n)) return false;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                if (auto v = n.as_i64()) out.emplace(*v);
            } else {
                if (auto v = n.as_u64()) out.emplace(*v);
            }
            return true;
        } else {
            return Codec<T>::read(r, out.emplace());
        }
    }
    static bool take(Value& v, Lenient<T>& out, std::string& error) {
        if constexpr (std::is_same_v<T, std::int64_t>) {
            if (auto n = v.as_i64()) out.emplace(*n);
            return true;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            if (auto n = v.as_u64()) out.emplace(*n);
            return true;
        } else {
            const bool fits = kind() == Next::Bool     ? v.is_bool()
                              : kind() == Next::Object ? v.is_object()
                                                       : v.is_string();
            if (!fits) return true;
            return Codec<T>::take(v, out.emplace(), error);
        }
    }
};

// ----- entry points

// One value of type T (a record, a list of records, ...) from a whole reply
// body; white space may surround it, nothing else may follow.
template <class T>
Expected<T> decode(std::string_view text) {
    Reader reader(text);
    T out{};
    if (!Codec<T>::read(reader, out) || !reader.finish()) return std::unexpected(reader.error());
    return out;
}
// A record from the object `text` holds, unless that object also has a
// member named in `others` (a member that makes it another kind of text,
// such as a wrapper's payload) which the record does not name: then nothing.
// Only the object's own members count, not nested ones.
template <Record R>
Expected<std::optional<R>> decode_unless(std::string_view text, std::span<const std::string_view> others) {
    Reader reader(text);
    reader.watch(others);
    std::optional<R> out(std::in_place);
    if (!Codec<R>::read(reader, *out) || !reader.finish()) return std::unexpected(reader.error());
    if (reader.watched_seen()) out.reset();
    return out;
}

// The text of the first member of the object `text` holds, when that member
// is named `key` and its value is a string without escapes (a view into
// `text`); nothing otherwise. Reads no further, so it checks nothing else:
// the tag of a frame whose kind picks the record to decode it with.
std::optional<std::string_view> leading_text(std::string_view text, std::string_view key);

// A JSON array of records, in array order ("a sequence" expected).
template <Record R>
Expected<std::vector<R>> decode_list(std::string_view text) {
    return decode<std::vector<R>>(text);
}

// The same decoding from a dynamic value, which it consumes (texts are moved,
// not copied). Object members are met in the value's ascending key order, and
// failures carry no position. An array form longer than the record fails
// with "invalid length N, expected fewer elements in array".
template <class T>
Expected<T> from_value(Value&& value) {
    T out{};
    std::string error;
    if (!Codec<T>::take(value, out, error)) return std::unexpected(Error{std::move(error)});
    return out;
}
template <Record R>
Expected<std::vector<R>> list_from_value(Value&& value) {
    return from_value<std::vector<R>>(std::move(value));
}

}  // namespace tolvan::json
