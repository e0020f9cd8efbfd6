#include "signing.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>
#include <vector>

#include "encoding.hpp"

namespace tolvan {
namespace {

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::array<std::uint8_t, 32> scalar_from_hex(std::string_view hex) {
    const std::string bytes = from_hex(hex);
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// RFC 4231 section 4. Case 5 publishes only the first 128 bits.
struct HmacCase {
    const char* name;
    std::string key;
    std::string data;
    std::string_view sha256_hex;
    std::string_view sha512_hex;
};

const std::vector<HmacCase>& rfc4231_cases() {
    static const std::vector<HmacCase> cases = {
        {"case1", std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"case2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"case3", std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
         "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {"case4", from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
         "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {"case5_truncated", std::string(20, '\x0c'), "Test With Truncation",
         "a3b6167473100ee06e0c796c2955552b", "415fad6271580a531d4179bc891d87a6"},
        {"case6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {"case7", std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
         "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    return cases;
}

TEST(Hmac, Rfc4231Vectors) {
    for (const HmacCase& c : rfc4231_cases()) {
        SCOPED_TRACE(c.name);
        const std::string raw256 = hex_encode(hmac_sha256(c.key, c.data));
        const std::string raw512 = hex_encode(hmac_sha512(c.key, c.data));
        const std::string hex256 = hmac_sha256_hex(c.key, c.data);
        const std::string hex512 = hmac_sha512_hex(c.key, c.data);
        ASSERT_EQ(hex256.size(), 64u);
        ASSERT_EQ(hex512.size(), 128u);
        EXPECT_EQ(raw256, hex256);
        EXPECT_EQ(raw512, hex512);
        EXPECT_EQ(hex256.substr(0, c.sha256_hex.size()), c.sha256_hex);
        EXPECT_EQ(hex512.substr(0, c.sha512_hex.size()), c.sha512_hex);
    }
}

TEST(Hmac, EmptyKeyAndMessage) {
    EXPECT_EQ(hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Hmac, BinancePublishedExample) {
    // The signed-endpoint example of Binance's REST documentation.
    EXPECT_EQ(hmac_sha256_hex("NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                              "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1"
                              "&recvWindow=5000&timestamp=1499827319559"),
              "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

TEST(Hmac, Sha256Base64IsPaddedDigest) {
    EXPECT_EQ(hmac_sha256_base64("Jefe", "what do ya want for nothing?"),
              "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
    for (const HmacCase& c : rfc4231_cases()) {
        SCOPED_TRACE(c.name);
        const std::string text = hmac_sha256_base64(c.key, c.data);
        ASSERT_EQ(text.size(), 44u);
        EXPECT_EQ(text.find('='), 43u);
        EXPECT_EQ(base64_decode(text), from_hex(hmac_sha256_hex(c.key, c.data)));
    }
}

TEST(Digest, Fips180Examples) {
    struct Case {
        std::string_view input, sha256_hex, sha512_hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(hex_encode(sha256(c.input)), c.sha256_hex);
        EXPECT_EQ(hex_encode(sha512(c.input)), c.sha512_hex);
    }
}

// base64("Jefe") keys RFC 4231 case 2, so the digest is the published one.
constexpr std::string_view kJefeSecret = "SmVmZQ==";
constexpr std::string_view kJefeMessage = "what do ya want for nothing?";
constexpr std::string_view kJefeSha512Base64 =
    "Fkt6e/z4GeLjlfvnO1bgo4e9ZCIugx/WECcM1+olBVSXWL91wFqZSm0DT2X48Ob9yuqxo01Ka0tjbgcKOLznNw==";

TEST(Base64Secret, AcceptsStrictBase64WithWhiteSpaceAround) {
    const std::string secrets[] = {
        std::string(kJefeSecret),
        "  " + std::string(kJefeSecret) + "  ",
        std::string(kJefeSecret) + "\n",
        "\t" + std::string(kJefeSecret) + "\r\n",
        "\xC2\xA0" + std::string(kJefeSecret) + "\xE3\x80\x80",  // no-break and ideographic spaces
    };
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret);
        const Result<std::string> signature = hmac_sha512_b64_secret(secret, kJefeMessage);
        ASSERT_TRUE(signature.has_value());
        EXPECT_EQ(*signature, kJefeSha512Base64);
    }
}

TEST(Base64Secret, KrakenPublishedExample) {
    // Kraken's REST authentication example: HMAC-SHA512 keyed with the decoded
    // secret over the URI path followed by SHA-256(nonce + POST data).
    const std::string post = "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25";
    const Sha256Digest inner = sha256("1616492376594" + post);
    const std::string message =
        "/0/private/AddOrder" + std::string(reinterpret_cast<const char*>(inner.data()), inner.size());
    const Result<std::string> signature = hmac_sha512_b64_secret(
        "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==", message);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(*signature, "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==");
}

TEST(Base64Secret, RefusesAnythingButStrictBase64) {
    const std::string_view secrets[] = {
        "SmVmZQ",        // padding missing
        "SmVmZQ=",       // padding short
        "SmVmZQ===",     // padding too long
        "SmVm ZQ==",     // white space inside
        "SmVm\nZQ==",    // line break inside
        "SmVm-Q==",      // URL-safe alphabet
        "SmVm_Q==",      // URL-safe alphabet
        "SmVmZR==",      // unused trailing bits not zero
        "QR==",          // unused trailing bits not zero
        "SmVmZh=",       // wrong length
        "Sm=mZQ==",      // padding inside
        "SmVmZQ==SmVm",  // data after padding
        "SmVm\xC3\xA9Q=",
    };
    for (std::string_view secret : secrets) {
        SCOPED_TRACE(secret);
        const Result<std::string> signature = hmac_sha512_b64_secret(secret, kJefeMessage);
        ASSERT_FALSE(signature.has_value());
        EXPECT_EQ(signature.error().kind(), ExchangeError::Kind::InvalidCredentials);
        EXPECT_EQ(signature.error().text(), "api secret must be valid base64");
    }
}

// RFC 6979 appendix A.2.5: P-256 key and its SHA-256 signatures.
constexpr std::string_view kRfcKey = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr std::string_view kRfcPublic =
    "04"
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
constexpr std::string_view kOrder = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
constexpr std::string_view kOrderMinusOne = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550";

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Builds an OpenSSL key pair from the scalar and a claimed public point;
// null unless OpenSSL itself finds that the point belongs to the scalar.
PkeyPtr openssl_key_pair(const std::array<std::uint8_t, 32>& scalar, const P256PublicPoint& point) {
    std::unique_ptr<BIGNUM, decltype(&BN_free)> priv(BN_bin2bn(scalar.data(), 32, nullptr), BN_free);
    std::array<unsigned char, 32> priv_native{};
    BN_bn2nativepad(priv.get(), priv_native.data(), priv_native.size());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, priv_native.data(), priv_native.size()),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()),
                                          point.size()),
        OSSL_PARAM_construct_end(),
    };
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params) != 1) {
        return nullptr;
    }
    PkeyPtr key(raw);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    if (EVP_PKEY_pairwise_check(check.get()) != 1) return nullptr;
    return key;
}

// OpenSSL's own ECDSA verifier over SHA-256, fed the DER form of r||s.
bool openssl_verifies(EVP_PKEY* key, const Es256Signature& signature, std::string_view message) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int der_len = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool ok = der_len > 0 &&
                    EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
                    EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_len),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

TEST(Es256, Rfc6979Vectors) {
    const auto key = scalar_from_hex(kRfcKey);
    struct Case {
        std::string_view message, r, s;
    };
    const Case cases[] = {
        {"sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {"test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    };
    const std::optional<P256PublicPoint> point = p256_public_point(key);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(hex_encode(*point), hex_encode(from_hex(kRfcPublic)));
    const PkeyPtr openssl_key = openssl_key_pair(key, *point);
    ASSERT_TRUE(openssl_key);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::optional<Es256Signature> signature = es256_sign(key, c.message);
        ASSERT_TRUE(signature.has_value());
        EXPECT_EQ(hex_encode(*signature), hex_encode(from_hex(std::string(c.r) + std::string(c.s))));
        EXPECT_TRUE(openssl_verifies(openssl_key.get(), *signature, c.message));
        EXPECT_FALSE(openssl_verifies(openssl_key.get(), *signature, "other"));
    }
}

TEST(Es256, SignaturesVerifyWithOpenSsl) {
    // Edge scalars (smallest, largest, leading zero bytes) and many messages,
    // so that r or s below 2^248 (written with leading zero bytes) occurs.
    const std::string_view scalars[] = {
        "0000000000000000000000000000000000000000000000000000000000000001",
        kOrderMinusOne,
        "00000000000000000000000000000000000000000000000000000000DEADBEEF",
        "00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF",
        kRfcKey,
    };
    bool saw_short_r = false;
    bool saw_short_s = false;
    for (std::string_view scalar_hex : scalars) {
        SCOPED_TRACE(scalar_hex);
        const auto key = scalar_from_hex(scalar_hex);
        const std::optional<P256PublicPoint> point = p256_public_point(key);
        ASSERT_TRUE(point.has_value());
        const PkeyPtr openssl_key = openssl_key_pair(key, *point);
        ASSERT_TRUE(openssl_key) << "public point does not match the scalar";
        for (int i = 0; i < 128; ++i) {
            const std::string message = "eyJhbGciOiJFUzI1NiJ9.payload-" + std::to_string(i);
            const std::optional<Es256Signature> signature = es256_sign(key, message);
            ASSERT_TRUE(signature.has_value());
            ASSERT_TRUE(openssl_verifies(openssl_key.get(), *signature, message)) << message;
            EXPECT_EQ(es256_sign(key, message), signature) << "signing must be deterministic";
            saw_short_r = saw_short_r || (*signature)[0] == 0;
            saw_short_s = saw_short_s || (*signature)[32] == 0;
        }
    }
    EXPECT_TRUE(saw_short_r);
    EXPECT_TRUE(saw_short_s);
}

TEST(Es256, RefusesScalarsOutsideTheGroup) {
    const std::string_view scalars[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        kOrder,
        "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632552",
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
    };
    for (std::string_view scalar_hex : scalars) {
        SCOPED_TRACE(scalar_hex);
        const auto key = scalar_from_hex(scalar_hex);
        EXPECT_FALSE(es256_sign(key, "sample").has_value());
        EXPECT_FALSE(p256_public_point(key).has_value());
    }
}

}  // namespace
}  // namespace tolvan
