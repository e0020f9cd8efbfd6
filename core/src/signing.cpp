#include "signing.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "encoding.hpp"
#include "utf8.hpp"

namespace tolvan {
namespace {

constexpr FixedText kSecretNotBase64 = "api secret must be valid base64";

[[noreturn]] void openssl_failed(FixedText what) { throw BrokenInvariant(what); }

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using MacPtr = Owned<EVP_MAC, EVP_MAC_free>;
using MacCtxPtr = Owned<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using MdPtr = Owned<EVP_MD, EVP_MD_free>;
using BnPtr = Owned<BIGNUM, BN_clear_free>;
using BnCtxPtr = Owned<BN_CTX, BN_CTX_free>;
using MontPtr = Owned<BN_MONT_CTX, BN_MONT_CTX_free>;
using GroupPtr = Owned<EC_GROUP, EC_GROUP_free>;
using PointPtr = Owned<EC_POINT, EC_POINT_clear_free>;

// Wipes a stack buffer that held key material when the scope ends.
class Wipe {
public:
    Wipe(void* data, std::size_t size) : data_(data), size_(size) {}
    Wipe(const Wipe&) = delete;
    Wipe& operator=(const Wipe&) = delete;
    ~Wipe() { OPENSSL_cleanse(data_, size_); }

private:
    void* data_;
    std::size_t size_;
};

const unsigned char* bytes_of(std::string_view text) {
    // EVP_MAC_init reads a null key as "no key given", so an empty key must
    // still point somewhere.
    static const unsigned char empty = 0;
    return text.empty() ? &empty : reinterpret_cast<const unsigned char*>(text.data());
}

// Fetched once: fetching by name on every call costs a store look-up under
// a lock. Fetched algorithm objects are immutable and shareable.
EVP_MAC* hmac_algorithm() {
    static const MacPtr mac{EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr)};
    if (!mac) openssl_failed("OpenSSL has no HMAC");
    return mac.get();
}

const EVP_MD* digest_algorithm(bool sha512) {
    static const MdPtr sha256_md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    static const MdPtr sha512_md{EVP_MD_fetch(nullptr, "SHA512", nullptr)};
    const EVP_MD* md = sha512 ? sha512_md.get() : sha256_md.get();
    if (md == nullptr) openssl_failed("OpenSSL has no SHA-2 digest");
    return md;
}

// Per thread, a context with the digest chosen and an empty key. Copying it
// skips the digest look-up that choosing the digest by name costs on every
// call, and it holds no secret: each call keys its own copy, and freeing the
// copy clears the key material.
EVP_MAC_CTX* keyless_context(bool sha512) {
    auto make = [](const char* digest_name) {
        MacCtxPtr ctx{EVP_MAC_CTX_new(hmac_algorithm())};
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name), 0),
            OSSL_PARAM_construct_end(),
        };
        std::string_view empty_key;
        if (!ctx || EVP_MAC_init(ctx.get(), bytes_of(empty_key), 0, params) != 1) {
            openssl_failed("HMAC context set-up failed");
        }
        return ctx;
    };
    thread_local const MacCtxPtr sha256_ctx = make("SHA256");
    thread_local const MacCtxPtr sha512_ctx = make("SHA512");
    return sha512 ? sha512_ctx.get() : sha256_ctx.get();
}

template <std::size_t N>
std::array<std::uint8_t, N> hmac(std::string_view key, std::string_view message) {
    MacCtxPtr ctx{EVP_MAC_CTX_dup(keyless_context(N == 64))};
    if (!ctx) openssl_failed("HMAC context allocation failed");
    std::array<std::uint8_t, N> out{};
    std::size_t written = 0;
    if (EVP_MAC_init(ctx.get(), bytes_of(key), key.size(), nullptr) != 1 ||
        EVP_MAC_update(ctx.get(), bytes_of(message), message.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != N) {
        openssl_failed("HMAC computation failed");
    }
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(std::string_view data) {
    std::array<std::uint8_t, N> out{};
    unsigned int written = 0;
    if (EVP_Digest(bytes_of(data), data.size(), out.data(), &written, digest_algorithm(N == 64), nullptr) != 1 ||
        written != N) {
        openssl_failed("digest computation failed");
    }
    return out;
}

// P-256 objects. Kept per thread: OpenSSL does not promise that an EC_GROUP
// or Montgomery context may be used by several threads at once.
struct P256 {
    GroupPtr group;
    const BIGNUM* order = nullptr;
    BnPtr order_minus_two;
    MontPtr order_mont;
};

const P256& p256() {
    thread_local const P256 curve = [] {
        P256 c;
        c.group.reset(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
        if (!c.group) openssl_failed("OpenSSL has no P-256");
        c.order = EC_GROUP_get0_order(c.group.get());
        c.order_minus_two.reset(BN_dup(c.order));
        BnCtxPtr ctx{BN_CTX_new()};
        c.order_mont.reset(BN_MONT_CTX_new());
        if (!c.order_minus_two || !ctx || !c.order_mont || !BN_sub_word(c.order_minus_two.get(), 2) ||
            !BN_MONT_CTX_set(c.order_mont.get(), c.order, ctx.get())) {
            openssl_failed("P-256 set-up failed");
        }
        return c;
    }();
    return curve;
}

BnPtr new_secret_bn() {
    BnPtr bn{BN_secure_new()};
    if (!bn) openssl_failed("BIGNUM allocation failed");
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    return bn;
}

BnPtr new_bn() {
    BnPtr bn{BN_new()};
    if (!bn) openssl_failed("BIGNUM allocation failed");
    return bn;
}

// The scalar as a BIGNUM, or null when it is 0 or not below the order.
BnPtr load_scalar(const P256& curve, P256PrivateScalar scalar) {
    BnPtr d = new_secret_bn();
    if (BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr) {
        openssl_failed("BIGNUM conversion failed");
    }
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), curve.order) >= 0) return nullptr;
    return d;
}

Sha256Digest hmac_key(const Sha256Digest& key, std::span<const std::uint8_t> message) {
    return hmac_sha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                       std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
}

// One attempt at a signature with nonce k (1 <= k < n). False when r or s
// comes out zero, in which case the caller draws the next k.
bool sign_with_nonce(const P256& curve, BN_CTX* ctx, const BIGNUM* d, const BIGNUM* e, const BIGNUM* k,
                     Es256Signature& out) {
    PointPtr kg{EC_POINT_new(curve.group.get())};
    BnPtr x = new_bn();
    BnPtr r = new_bn();
    BnPtr s = new_secret_bn();
    BnPtr k_inverse = new_secret_bn();
    BnPtr d_mont = new_secret_bn();
    BnPtr k_inverse_mont = new_secret_bn();
    BnPtr sum = new_secret_bn();
    if (!kg) openssl_failed("EC point allocation failed");
    BN_MONT_CTX* mont = curve.order_mont.get();
    // r = x(kG) mod n; s = k^-1 (e + r d) mod n. The inverse is k^(n-2), the
    // exponentiation that runs in time independent of k; the products go
    // through Montgomery form rather than a division by n that depends on d.
    if (EC_POINT_mul(curve.group.get(), kg.get(), k, nullptr, nullptr, ctx) != 1 ||
        EC_POINT_get_affine_coordinates(curve.group.get(), kg.get(), x.get(), nullptr, ctx) != 1 ||
        BN_nnmod(r.get(), x.get(), curve.order, ctx) != 1 ||
        BN_mod_exp_mont_consttime(k_inverse.get(), k, curve.order_minus_two.get(), curve.order, ctx, mont) != 1 ||
        BN_to_montgomery(d_mont.get(), d, mont, ctx) != 1 ||
        BN_mod_mul_montgomery(sum.get(), r.get(), d_mont.get(), mont, ctx) != 1 ||
        BN_mod_add(sum.get(), sum.get(), e, curve.order, ctx) != 1 ||
        BN_to_montgomery(k_inverse_mont.get(), k_inverse.get(), mont, ctx) != 1 ||
        BN_mod_mul_montgomery(s.get(), k_inverse_mont.get(), sum.get(), mont, ctx) != 1) {
        openssl_failed("ECDSA arithmetic failed");
    }
    if (BN_is_zero(r.get()) || BN_is_zero(s.get())) return false;
    if (BN_bn2binpad(r.get(), out.data(), 32) != 32 || BN_bn2binpad(s.get(), out.data() + 32, 32) != 32) {
        openssl_failed("BIGNUM conversion failed");
    }
    return true;
}

}  // namespace

Sha256Digest sha256(std::string_view data) { return digest<32>(data); }
Sha512Digest sha512(std::string_view data) { return digest<64>(data); }

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
    return hmac<32>(key, message);
}

Sha512Digest hmac_sha512(std::string_view key, std::string_view message) {
    return hmac<64>(key, message);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    return hex_encode(hmac_sha256(key, message));
}

std::string hmac_sha512_hex(std::string_view key, std::string_view message) {
    return hex_encode(hmac_sha512(key, message));
}

std::string hmac_sha256_base64(std::string_view key, std::string_view message) {
    return base64_encode(hmac_sha256(key, message));
}

Result<std::string> hmac_sha512_b64_secret(std::string_view secret, std::string_view message) {
    std::string key;
    bool valid = base64_decode_into(trim_whitespace(secret), key);
    Wipe wipe(key.data(), key.size());
    if (!valid) return fail(ExchangeError::invalid_credentials(kSecretNotBase64));
    return base64_encode(hmac_sha512(key, message));
}

std::optional<P256PublicPoint> p256_public_point(P256PrivateScalar private_scalar) {
    const P256& curve = p256();
    BnPtr d = load_scalar(curve, private_scalar);
    if (!d) return std::nullopt;
    BnCtxPtr ctx{BN_CTX_secure_new()};
    PointPtr point{EC_POINT_new(curve.group.get())};
    P256PublicPoint out{};
    if (!ctx || !point || EC_POINT_mul(curve.group.get(), point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_point2oct(curve.group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                           ctx.get()) != out.size()) {
        openssl_failed("EC public point computation failed");
    }
    return out;
}

std::optional<Es256Signature> es256_sign(P256PrivateScalar private_scalar, std::string_view message) {
    const P256& curve = p256();
    BnPtr d = load_scalar(curve, private_scalar);
    if (!d) return std::nullopt;
    BnCtxPtr ctx{BN_CTX_secure_new()};
    if (!ctx) openssl_failed("BIGNUM context allocation failed");

    // The group order has as many bits as SHA-256 has, so bits2int(h) is the
    // digest read big-endian, and bits2octets needs at most one subtraction.
    const Sha256Digest h = sha256(message);
    BnPtr e = new_bn();
    if (BN_bin2bn(h.data(), static_cast<int>(h.size()), e.get()) == nullptr ||
        (BN_cmp(e.get(), curve.order) >= 0 && BN_sub(e.get(), e.get(), curve.order) != 1)) {
        openssl_failed("BIGNUM conversion failed");
    }

    // RFC 6979 section 3.2, with qlen = hlen = 256: one HMAC output is one
    // candidate nonce. seed = int2octets(d) || bits2octets(h).
    std::array<std::uint8_t, 32 + 1 + 32 + 32> seed{};
    Sha256Digest v{};
    Sha256Digest k{};
    std::array<std::uint8_t, 33> v_and_zero{};
    Wipe wipe_seed(seed.data(), seed.size());
    Wipe wipe_v(v.data(), v.size());
    Wipe wipe_k(k.data(), k.size());
    Wipe wipe_vz(v_and_zero.data(), v_and_zero.size());

    std::memcpy(seed.data() + 33, private_scalar.data(), 32);
    if (BN_bn2binpad(e.get(), seed.data() + 65, 32) != 32) openssl_failed("BIGNUM conversion failed");
    v.fill(0x01);
    k.fill(0x00);
    for (std::uint8_t separator : {std::uint8_t{0x00}, std::uint8_t{0x01}}) {
        std::memcpy(seed.data(), v.data(), 32);
        seed[32] = separator;
        k = hmac_key(k, seed);
        v = hmac_key(k, v);
    }

    BnPtr nonce = new_secret_bn();
    Es256Signature signature{};
    for (;;) {
        v = hmac_key(k, v);
        if (BN_bin2bn(v.data(), static_cast<int>(v.size()), nonce.get()) == nullptr) {
            openssl_failed("BIGNUM conversion failed");
        }
        if (!BN_is_zero(nonce.get()) && BN_cmp(nonce.get(), curve.order) < 0 &&
            sign_with_nonce(curve, ctx.get(), d.get(), e.get(), nonce.get(), signature)) {
            return signature;
        }
        std::memcpy(v_and_zero.data(), v.data(), 32);
        v_and_zero[32] = 0x00;
        k = hmac_key(k, v_and_zero);
        v = hmac_key(k, v);
    }
}

void random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) openssl_failed("RAND_bytes failed");
}

}  // namespace tolvan
