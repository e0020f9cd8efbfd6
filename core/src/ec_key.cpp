// Reading a P-256 private key from its PEM text. The DER reader is our own
// and strict: a key file is small, and each structure is checked against the
// one shape it may have instead of trusting a general decoder's leniencies.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "encoding.hpp"
#include "signing.hpp"

namespace tolvan {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";
constexpr std::string_view kPemDashes = "-----";
constexpr std::string_view kPkcs8Label = "PRIVATE KEY";
constexpr std::string_view kSec1Label = "EC PRIVATE KEY";

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kContext0 = 0xA0;
constexpr std::uint8_t kContext1 = 0xA1;

// Contents octets of the object identifiers (X.690 8.19).
constexpr std::uint8_t kIdEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};  // 1.2.840.10045.2.1
constexpr std::uint8_t kSecp256r1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};  // 1.2.840.10045.3.1.7

// The order n of the P-256 group, big-endian.
constexpr std::uint8_t kGroupOrder[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51,
};

constexpr std::size_t kShortestPrivateOctets = 24;

// Wipes a text that held key material when the scope ends.
class WipeText {
public:
    explicit WipeText(std::string& text) : text_(text) {}
    WipeText(const WipeText&) = delete;
    WipeText& operator=(const WipeText&) = delete;
    ~WipeText() { OPENSSL_cleanse(text_.data(), text_.size()); }

private:
    std::string& text_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The label and base64 body of the one PEM block the text holds.
struct PemBlock {
    std::string_view label;
    std::string_view body;
};

std::optional<PemBlock> pem_block(std::string_view text) {
    text = trim(text);
    if (!text.starts_with(kPemBegin)) return std::nullopt;
    text.remove_prefix(kPemBegin.size());
    const std::size_t label_end = text.find(kPemDashes);
    if (label_end == std::string_view::npos) return std::nullopt;
    const std::string_view label = text.substr(0, label_end);
    text.remove_prefix(label_end + kPemDashes.size());
    std::string end_line;
    end_line.append(kPemEnd).append(label).append(kPemDashes);
    if (!text.ends_with(end_line)) return std::nullopt;
    text.remove_suffix(end_line.size());
    return PemBlock{label, text};
}

// One DER element: its tag and contents, read from the front of `in`.
struct Element {
    std::uint8_t tag = 0;
    Bytes contents;
};

// Single-octet tags and definite lengths in their shortest form (X.690 10.1),
// as every structure read here has.
bool take(Bytes& in, Element& out) {
    if (in.size() < 2) return false;
    out.tag = in[0];
    std::size_t length = in[1];
    std::size_t header = 2;
    if (length >= 0x80) {
        const std::size_t octets = length & 0x7F;
        if (octets == 0 || octets > 2 || in.size() < 2 + octets || in[2] == 0) return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | in[2 + i];
        if (length < 0x80) return false;
        header += octets;
    }
    if (in.size() - header < length) return false;
    out.contents = in.subspan(header, length);
    in = in.subspan(header + length);
    return true;
}

bool take(Bytes& in, std::uint8_t tag, Bytes& contents) {
    Element element;
    if (!take(in, element) || element.tag != tag) return false;
    contents = element.contents;
    return true;
}

bool equal(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

// An INTEGER element holding exactly `value` (a small non-negative number).
bool take_small_integer(Bytes& in, std::uint8_t value) {
    Bytes contents;
    return take(in, kInteger, contents) && contents.size() == 1 && contents[0] == value;
}

bool take_oid(Bytes& in, Bytes expected) {
    Bytes contents;
    return take(in, kOid, contents) && equal(contents, expected);
}

bool below_group_order(P256PrivateScalar scalar) {
    return std::ranges::lexicographical_compare(scalar, kGroupOrder);
}

// An embedded public key: a BIT STRING without unused bits holding the
// scalar's point, uncompressed (04 x y) or compressed (02 or 03 by the parity
// of y, then x).
bool is_own_point(Bytes bit_string, P256PrivateScalar scalar) {
    if (bit_string.empty() || bit_string[0] != 0) return false;
    const Bytes encoded = bit_string.subspan(1);
    const std::optional<P256PublicPoint> point = p256_public_point(scalar);
    if (!point) return false;
    if (encoded.size() == point->size()) return equal(encoded, *point);
    if (encoded.size() != 33) return false;
    const std::uint8_t prefix = (point->back() & 1) != 0 ? 0x03 : 0x02;
    return encoded[0] == prefix && equal(encoded.subspan(1), Bytes(*point).subspan(1, 32));
}

// RFC 5915 ECPrivateKey: version 1, the private octets, then [0] parameters
// and [1] public key, each optional, in that order.
std::optional<P256PrivateKey> read_ec_private_key(Bytes der, bool needs_parameters) {
    Bytes body;
    if (!take(der, kSequence, body) || !der.empty() || !take_small_integer(body, 1)) return std::nullopt;
    Bytes octets;
    if (!take(body, kOctetString, octets) || octets.size() < kShortestPrivateOctets || octets.size() > 32) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 32> scalar{};
    std::ranges::copy(octets, scalar.begin() + static_cast<std::ptrdiff_t>(32 - octets.size()));
    P256PrivateKey key(scalar);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    if (std::ranges::all_of(key.scalar(), [](std::uint8_t b) { return b == 0; }) ||
        !below_group_order(key.scalar())) {
        return std::nullopt;
    }

    Element element;
    bool has_parameters = false;
    if (!body.empty()) {
        Bytes rest = body;
        if (take(rest, element) && element.tag == kContext0) {
            Bytes parameters = element.contents;
            if (!take_oid(parameters, kSecp256r1) || !parameters.empty()) return std::nullopt;
            has_parameters = true;
            body = rest;
        }
    }
    if (needs_parameters && !has_parameters) return std::nullopt;
    if (!body.empty()) {
        Bytes public_key = body;
        Bytes wrapped;
        if (!take(public_key, kContext1, wrapped) || !public_key.empty()) return std::nullopt;
        Bytes bit_string;
        if (!take(wrapped, kBitString, bit_string) || !wrapped.empty()) return std::nullopt;
        if (!is_own_point(bit_string, key.scalar())) return std::nullopt;
    }
    return key;
}

// RFC 5958 PrivateKeyInfo (version 0): the EC algorithm on secp256r1, the
// ECPrivateKey as an OCTET STRING, then optional [0] attributes.
std::optional<P256PrivateKey> read_private_key_info(Bytes der) {
    Bytes body;
    if (!take(der, kSequence, body) || !der.empty() || !take_small_integer(body, 0)) return std::nullopt;
    Bytes algorithm;
    if (!take(body, kSequence, algorithm) || !take_oid(algorithm, kIdEcPublicKey) ||
        !take_oid(algorithm, kSecp256r1) || !algorithm.empty()) {
        return std::nullopt;
    }
    Bytes inner;
    if (!take(body, kOctetString, inner)) return std::nullopt;
    if (!body.empty()) {
        Bytes attributes;
        if (!take(body, kContext0, attributes) || !body.empty()) return std::nullopt;
    }
    return read_ec_private_key(inner, false);
}

}  // namespace

P256PrivateKey::~P256PrivateKey() { OPENSSL_cleanse(scalar_.data(), scalar_.size()); }

std::optional<P256PrivateKey> read_p256_private_key(std::string_view pem) {
    const std::optional<PemBlock> block = pem_block(pem);
    if (!block || (block->label != kPkcs8Label && block->label != kSec1Label)) return std::nullopt;
    std::string base64;
    WipeText wipe_base64(base64);
    base64.reserve(block->body.size());
    for (char c : block->body) {
        if (!is_space(c)) base64.push_back(c);
    }
    std::string der;
    WipeText wipe_der(der);
    if (!base64_decode_into(base64, der)) return std::nullopt;
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(der.data()), der.size());
    return block->label == kPkcs8Label ? read_private_key_info(bytes) : read_ec_private_key(bytes, true);
}

}  // namespace tolvan
