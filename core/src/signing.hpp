// Keyed and plain digests with which venue adapters sign requests, ES256
// (ECDSA P-256 over SHA-256 with RFC 6979 deterministic nonces) for tokens,
// and random bytes for token nonces.
// Keys and messages are raw bytes held in std::string_view. All functions are
// pure and safe to call from any thread. A failure of OpenSSL itself (which
// only happens when the library is broken or out of memory) throws
// BrokenInvariant; everything a caller can get wrong is a returned value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tolvan {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

Sha256Digest sha256(std::string_view data);
Sha512Digest sha512(std::string_view data);

Sha256Digest hmac_sha256(std::string_view key, std::string_view message);
Sha512Digest hmac_sha512(std::string_view key, std::string_view message);

// Lower-case hexadecimal of the digest (64 and 128 characters).
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string hmac_sha512_hex(std::string_view key, std::string_view message);

// Standard padded base64 of the digest (44 characters).
std::string hmac_sha256_base64(std::string_view key, std::string_view message);

// For venues that hand out their API secret as base64: the secret, with white
// space trimmed at both ends, must be strict standard base64 (canonical "="
// padding, zero trailing bits, nothing outside the alphabet); its decoded
// bytes key an HMAC-SHA512 whose digest is returned as padded base64 (88
// characters). Otherwise InvalidCredentials "api secret must be valid base64".
Result<std::string> hmac_sha512_b64_secret(std::string_view secret, std::string_view message);

// A P-256 private scalar: 32 bytes, big-endian.
using P256PrivateScalar = std::span<const std::uint8_t, 32>;
// JWS ES256 signature form: r then s, each 32 bytes big-endian.
using Es256Signature = std::array<std::uint8_t, 64>;
// Uncompressed SEC1 point: 0x04, then x and y, 32 bytes each.
using P256PublicPoint = std::array<std::uint8_t, 65>;

// ECDSA over P-256 of SHA-256(message) with the nonce of RFC 6979 section 3.2,
// so the same key and message always give the same signature. nullopt when
// the scalar is zero or not below the group order.
std::optional<Es256Signature> es256_sign(P256PrivateScalar private_scalar, std::string_view message);

// The public point of the scalar; nullopt for the same invalid scalars.
std::optional<P256PublicPoint> p256_public_point(P256PrivateScalar private_scalar);

// Fills `out` from OpenSSL's cryptographically secure random source (nonces
// that must never repeat).
void random_bytes(std::span<std::uint8_t> out);

// A P-256 private scalar read from a key text, wiped when dropped.
class P256PrivateKey {
public:
    explicit P256PrivateKey(const std::array<std::uint8_t, 32>& scalar) : scalar_(scalar) {}
    P256PrivateKey(const P256PrivateKey& other) : scalar_(other.scalar_) {}
    P256PrivateKey& operator=(const P256PrivateKey&) = delete;
    ~P256PrivateKey();

    P256PrivateScalar scalar() const { return scalar_; }

private:
    std::array<std::uint8_t, 32> scalar_;
};

// One PEM block (RFC 7468; white space around it and inside its base64 body
// allowed) holding a P-256 private key, in either form key files come in:
// "PRIVATE KEY", a PKCS #8 PrivateKeyInfo (version 0, algorithm
// id-ecPublicKey on secp256r1) around an RFC 5915 ECPrivateKey; or "EC
// PRIVATE KEY", the ECPrivateKey alone, whose parameters must then name
// secp256r1. Inside, parameters that are present must name secp256r1, the
// private octets are 24 to 32 bytes (shorter ones zero-padded on the left),
// the scalar lies in [1, n - 1], and an embedded public key (compressed or
// not) must be the scalar's own point. DER is read strictly: definite minimal
// lengths, nothing trailing. nullopt for anything else, without saying why,
// so that no part of a key reaches an error text.
std::optional<P256PrivateKey> read_p256_private_key(std::string_view pem);

}  // namespace tolvan
