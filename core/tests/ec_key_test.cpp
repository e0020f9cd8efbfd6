// The P-256 private key reader: both key file forms of one key, every
// element of the key table, and the texts that must be refused. Every key
// text here was written by Python's cryptography package, or assembled octet
// by octet (DER) where a refused form is one no key library writes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "encoding.hpp"
#include "signing.hpp"
#include "support/coinbase_rest.hpp"

namespace tolvan {
namespace {

using testing::kCoinbasePkcs8;
using testing::kCoinbaseSec1;

constexpr std::string_view kP384 =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDDWpFkSr6CTzocsG81n\n"
    "15z8kIBPt69fzMwIkg6ieYBzyGkb6ttKWsE7P6xhZWItU+6hZANiAASkjDJR/e73\n"
    "6Py802WldIkT2KpTIUmD2UO6KfupF2bsRvz2+okb/Mr24TxAewwQsbbgdKzxAmcy\n"
    "NPldbKMVMWL6KOY5qn3X8KW5mFtVfOD5wZhZdn+0/euioOS1N95pBpQ=\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kRsa =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBAPGdWcrDsciw2YCR\n"
    "1XpIR47lN5W9fZYhWU61F9I7lH2X4gRENBXA+INCxEaev6ZqXyrXy5szA77r9ZNw\n"
    "hI9ZI014zyqjRNKqTPHYXNICAG/ws7l3YmhoP74zFKYLRw6EWkRcaB3zT2BsKyJV\n"
    "342BAQ2udwzgycTy0fPjYewQ0kb/AgMBAAECgYEAmQbz6/xuCZIY79ltv/kveU2s\n"
    "GubdN8z/Z15DLCAYOEOOHu2jn3OM8nXDIodBEwGkLNpoVm/FG5MPAsbs7m2icR/b\n"
    "9Inzic4Uv5jAEBesYg4AaANh5SS5mk6v7eN6pQonJ004XTqYi5f3j94qgrFX0ObU\n"
    "jX4pD8hCakuOLlNHQIECQQD6DPkK2pcitMxgi1QoNYGPSh3X0FMl1otaXVxaL8RY\n"
    "ci9opkdhOwC+SHsa9wl8qNLNM86hJK2psmC2XBctUyLvAkEA91z+w3aq7dwzTHNe\n"
    "3e8vcfNtK8638QhTYmjoa/y3jZktq02572tx9N2yEwCWmCbHEBoXebPB8bRFAmPi\n"
    "8Qfc8QJBAMhVAGn7uz5pD50Bw4j7ZTOBs+sl0pfsDXV2evkeb/ZUdTsojOOPPAc3\n"
    "VrnB1e3z6//PU+qy0he0+9reaQs9Ii0CQF3JVI6nn4cvxgNmesGKvmJl+S5y4irx\n"
    "DSxyuiy3VKDLQxWAEs9D3aEJrUqnHnHxwefI/L2X+iC6SK/vT0wzvwECQBPMdAk9\n"
    "hX756cZ0VuXPtMNwMNfGJZzjYID3wh8BL7cqkYNooMSaMBgUmWCYyMrIvSNlfuQV\n"
    "hTaaLvv5QJKe6CI=\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kEd25519 =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIGyjyb8P1Q9+ObgBa6cnbZsI3Pe2Vdl9vvB/KihFjQ0i\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kSec1WithoutCurve =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MGsCAQEEIMmvqdhFunUWa1whV2ex1pNOUMPbNuibEnuKYisSD2choUQDQgAEYP7U\n"
    "uiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Z5A/4QCLi8maQa6elWKLxk8vGy\n"
    "DC1+n1F3o8KU1EYimQ==\n"
    "-----END EC PRIVATE KEY-----\n";
constexpr std::string_view kOctets31 =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGGAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBGwwagIBAQQfr6nYRbp1FmtcIVdn\n"
    "sdaTTlDD2zbomxJ7imIrEg9nIaFEA0IABDUQJ3ElFgHZvn76Ke+3akh/MoOqrjVt\n"
    "CN3g+3Rmk6QJyZkuVgNEcEw42ZZkWaJsq8EnzcY9ycd/WSNFB9WsUFU=\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kOctets24 =
    "-----BEGIN PRIVATE KEY-----\n"
    "MDkCAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEHzAdAgEBBBhrXCFXZ7HWk05Qw9s2\n"
    "6JsSe4piKxIPZyE=\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kOctets23 =
    "-----BEGIN PRIVATE KEY-----\n"
    "MDgCAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEHjAcAgEBBBdcIVdnsdaTTlDD2zbo\n"
    "mxJ7imIrEg9nIQ==\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kScalarZero =
    "-----BEGIN PRIVATE KEY-----\n"
    "MEECAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEJzAlAgEBBCAAAAAAAAAAAAAAAAAA\n"
    "AAAAAAAAAAAAAAAAAAAAAAAAAA==\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kScalarOrder =
    "-----BEGIN PRIVATE KEY-----\n"
    "MEECAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEJzAlAgEBBCD/////AAAAAP//////\n"
    "////vOb6racXnoTzucrC/GMlUQ==\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kScalarOrderLess1 =
    "-----BEGIN PRIVATE KEY-----\n"
    "MEECAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEJzAlAgEBBCD/////AAAAAP//////\n"
    "////vOb6racXnoTzucrC/GMlUA==\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kWrongPublicKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQgya+p2EW6dRZrXCFX\n"
    "Z7HWk05Qw9s26JsSe4piKxIPZyGgCgYIKoZIzj0DAQehRANCAAQVeXrlfFdK/c/N\n"
    "H+SEglEr+BNKAzjxTgN0pUJYVHf9cClqlrP1zxTmOVKqdF+SSdPV1djblGUakwcP\n"
    "U1E9wVJx\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kCompressedPublicKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MHMCAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEWTBXAgEBBCDJr6nYRbp1FmtcIVdn\n"
    "sdaTTlDD2zbomxJ7imIrEg9nIaAKBggqhkjOPQMBB6EkAyIAA2D+1LolWp0xyWHr\n"
    "dMY1bWjASbiSO2H6bOZpYi5g8p+2\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kInnerP384Parameters =
    "-----BEGIN PRIVATE KEY-----\n"
    "MEoCAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEMDAuAgEBBCDJr6nYRbp1FmtcIVdn\n"
    "sdaTTlDD2zbomxJ7imIrEg9nIaAHBgUrgQQAIg==\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kTrailingOctet =
    "-----BEGIN PRIVATE KEY-----\n"
    "MEECAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEJzAlAgEBBCDJr6nYRbp1FmtcIVdn\n"
    "sdaTTlDD2zbomxJ7imIrEg9nIQA=\n"
    "-----END PRIVATE KEY-----\n";

constexpr std::string_view kRfcScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";

std::string base64_body(std::string_view pem) {
    std::string body;
    for (std::string_view rest = pem; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.starts_with("-----")) body.append(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return body;
}

std::string relabelled(std::string_view pem, std::string_view label) {
    return "-----BEGIN " + std::string(label) + "-----\n" + base64_body(pem) + "\n-----END " + std::string(label) +
           "-----\n";
}

TEST(P256KeyReader, ReadsTheScalarOrRefusesTheKey) {
    struct Case {
        std::string name;
        std::string pem;
        std::string_view scalar;  // lower-case hex; empty: refused
    };
    const std::string pkcs8(kCoinbasePkcs8);
    const Case cases[] = {
        {"PKCS #8", pkcs8, kRfcScalar},
        {"SEC1", std::string(kCoinbaseSec1), kRfcScalar},
        {"a compressed public key", std::string(kCompressedPublicKey), kRfcScalar},
        {"31 private octets, padded", std::string(kOctets31),
         "00afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721"},
        {"24 private octets, padded", std::string(kOctets24),
         "00000000000000006b5c215767b1d6934e50c3db36e89b127b8a622b120f6721"},
        {"the largest scalar, n - 1", std::string(kScalarOrderLess1),
         "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550"},
        {"white space around the block and CRLF line ends", " \r\n" + relabelled(pkcs8, "PRIVATE KEY") + "\r\n\t",
         kRfcScalar},
        {"the body on one line", "-----BEGIN PRIVATE KEY-----" + base64_body(pkcs8) + "-----END PRIVATE KEY-----",
         kRfcScalar},
        {"empty text", "", ""},
        {"RSA in PKCS #8", std::string(kRsa), ""},
        {"P-384 in PKCS #8", std::string(kP384), ""},
        {"Ed25519 in PKCS #8", std::string(kEd25519), ""},
        {"P-384 parameters inside a P-256 PrivateKeyInfo", std::string(kInnerP384Parameters), ""},
        {"SEC1 without its curve", std::string(kSec1WithoutCurve), ""},
        {"23 private octets", std::string(kOctets23), ""},
        {"scalar zero", std::string(kScalarZero), ""},
        {"scalar n", std::string(kScalarOrder), ""},
        {"a public key of another scalar", std::string(kWrongPublicKey), ""},
        {"an octet after the DER", std::string(kTrailingOctet), ""},
        {"SEC1 under the PKCS #8 label", relabelled(kCoinbaseSec1, "PRIVATE KEY"), ""},
        {"PKCS #8 under the SEC1 label", relabelled(pkcs8, "EC PRIVATE KEY"), ""},
        {"another label", relabelled(pkcs8, "ENCRYPTED PRIVATE KEY"), ""},
        {"an end line naming another label",
         "-----BEGIN PRIVATE KEY-----\n" + base64_body(pkcs8) + "\n-----END EC PRIVATE KEY-----\n", ""},
        {"an encryption header",
         "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n" + base64_body(kCoinbaseSec1) +
             "\n-----END EC PRIVATE KEY-----\n",
         ""},
        {"text after the block", pkcs8 + "x", ""},
        {"base64 cut short", "-----BEGIN PRIVATE KEY-----\n" + base64_body(pkcs8).substr(1) + "\n-----END PRIVATE KEY-----",
         ""},
        {"the bare base64 without its lines", base64_body(pkcs8), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<P256PrivateKey> key = read_p256_private_key(c.pem);
        if (c.scalar.empty()) {
            EXPECT_FALSE(key.has_value());
        } else {
            ASSERT_TRUE(key.has_value());
            EXPECT_EQ(hex_encode(key->scalar()), c.scalar);
        }
    }
}

}  // namespace
}  // namespace tolvan

