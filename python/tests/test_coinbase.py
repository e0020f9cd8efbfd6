"""Coinbase request tokens, checked by an independent verifier.

The C++ suites (core/tests/coinbase_client_test.cpp for requests,
core/tests/coinbase_streams_test.cpp for a stream subscription) prove the
client makes exactly these token texts from this key at this clock reading
with these nonces; here PyJWT and the cryptography package, which share no
code with ours, verify them.
"""

import base64
import json

import jwt
import pytest
from cryptography.hazmat.primitives import serialization

KEY_NAME = "organizations/org-1/apiKeys/key-1"
# The P-256 key of RFC 6979 A.2.5 in both key file forms.
PKCS8 = b"""-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgya+p2EW6dRZrXCFX
Z7HWk05Qw9s26JsSe4piKxIPZyGhRANCAARg/tS6JVqdMclh63TGNW1owEm4kjth
+mzmaWIuYPKftnkD/hAIuLyZpBrp6VYovGTy8bIMLX6fUXejwpTURiKZ
-----END PRIVATE KEY-----
"""
SEC1 = b"""-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIMmvqdhFunUWa1whV2ex1pNOUMPbNuibEnuKYisSD2choAoGCCqGSM49
AwEHoUQDQgAEYP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Z5A/4QCLi8
maQa6elWKLxk8vGyDC1+n1F3o8KU1EYimQ==
-----END EC PRIVATE KEY-----
"""
# The header of a token whose nonce is the bytes 00 to 0f.
HEADER = ("eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMTAyMDMw"
          "NDA1MDYwNzA4MDkwYTBiMGMwZDBlMGYiLCJ0eXAiOiJKV1QifQ")
TOKENS = {
    "api.coinbase.com": HEADER + "." + (
        "eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViIjoib3JnYW5pemF0aW9ucy9vcmctMS9h"
        "cGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIGFwaS5jb2luYmFzZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9hY2NvdW50cyJ9.dY04Y9-"
        "1nUrB4k-ibpxmg2Amfb7rMelt8JPayVvAcIpmPV_X3FF0rkvMuRSc0G7A1Ag91AMAevYTxtTfpTlMdw"),
    "rest.example.com": HEADER + "." + (
        "eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViIjoib3JnYW5pemF0aW9ucy9vcmctMS9h"
        "cGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIHJlc3QuZXhhbXBsZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9hY2NvdW50cyJ9.16gUu0-"
        "AWlOTM9LacnkgEasVDNECCmiMab2ygKPoT2IQLyKFqzXM3WZHbTglIsDebC-c2qBR22ObvLRG3o7nOg"),
}

# A stream subscription's token at the same clock reading: no request line.
SUBSCRIPTION_TOKEN = HEADER + "." + (
    "eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViIjoib3JnYW5pemF0aW9ucy9vcmctMS9h"
    "cGlLZXlzL2tleS0xIn0.VrUt94-hdqLcibNacpNsJeynKQdlPcvs9SQ4rczO2WOuTVpI7nup41hOCXmHP5aVayMBJH9umV4b7Sc5"
    "j4Erkw")

# The same request at the same clock reading, with the nonces 1 and 2: each
# token takes a nonce of its own, so the two differ.
SAME_INSTANT = [
    ("eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMDAwMDAw"
     "MDAwMDAwMDAwMDAwMDAwMDAwMDAwMDEiLCJ0eXAiOiJKV1QifQ.eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6M"
     "TcwNDE2NDY0NSwic3ViIjoib3JnYW5pemF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIGFwaS5jb2luYmFzZ"
     "S5jb20vYXBpL3YzL2Jyb2tlcmFnZS9hY2NvdW50cyJ9.0gU2-lFjqykn1L-1HL0sV47oYIvJM3JeTUDqTB2Z5Zmwuko14j4TQkKR"
     "6MRhTzPQVE6TVS3ZX9z7PYcbDo1_iw"),
    ("eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMDAwMDAw"
     "MDAwMDAwMDAwMDAwMDAwMDAwMDAwMDIiLCJ0eXAiOiJKV1QifQ.eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6M"
     "TcwNDE2NDY0NSwic3ViIjoib3JnYW5pemF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIGFwaS5jb2luYmFzZ"
     "S5jb20vYXBpL3YzL2Jyb2tlcmFnZS9hY2NvdW50cyJ9.J4cH-81-pQMk3YUmj9Gxgyv7a1-OiQ8AkcBqfMThO1oA5ZAN9Lxgcf1x"
     "Wr9h0jDj6kk6s9WJ1s1PbFDp2U98EQ"),
]


def part(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


@pytest.mark.parametrize("pem", [PKCS8, SEC1], ids=["pkcs8", "sec1"])
@pytest.mark.parametrize("host", sorted(TOKENS))
def test_tokens_verify_with_the_keys_public_half(pem, host):
    public = serialization.load_pem_private_key(pem, None).public_key()
    token = TOKENS[host]
    claims = jwt.decode(token, public, algorithms=["ES256"], options={"verify_exp": False, "verify_nbf": False})
    assert claims == {"exp": 1704164765, "iss": "cdp", "nbf": 1704164645, "sub": KEY_NAME,
                      "uri": f"GET {host}/api/v3/brokerage/accounts"}
    assert jwt.get_unverified_header(token) == {"alg": "ES256", "kid": KEY_NAME,
                                                "nonce": "000102030405060708090a0b0c0d0e0f", "typ": "JWT"}
    # Compact, keys in order, "/" unescaped: the exact texts that were signed.
    header, body, signature = token.split(".")
    assert part(header) == json.dumps(jwt.get_unverified_header(token), separators=(",", ":")).encode()
    assert part(body) == json.dumps(claims, separators=(",", ":")).encode()
    assert len(part(signature)) == 64


def test_a_changed_token_does_not_verify():
    public = serialization.load_pem_private_key(PKCS8, None).public_key()
    header, body, signature = TOKENS["api.coinbase.com"].split(".")
    other_body = TOKENS["rest.example.com"].split(".")[1]
    with pytest.raises(jwt.InvalidSignatureError):
        jwt.decode(f"{header}.{other_body}.{signature}", public, algorithms=["ES256"],
                   options={"verify_exp": False, "verify_nbf": False})


def test_a_subscription_token_verifies_and_names_no_request():
    public = serialization.load_pem_private_key(PKCS8, None).public_key()
    claims = jwt.decode(SUBSCRIPTION_TOKEN, public, algorithms=["ES256"],
                        options={"verify_exp": False, "verify_nbf": False})
    assert claims == {"exp": 1704164765, "iss": "cdp", "nbf": 1704164645, "sub": KEY_NAME}
    assert part(SUBSCRIPTION_TOKEN.split(".")[1]) == json.dumps(claims, separators=(",", ":")).encode()


def test_two_tokens_of_one_instant_differ_by_their_nonce_and_both_verify():
    public = serialization.load_pem_private_key(PKCS8, None).public_key()
    first, second = SAME_INSTANT
    assert first != second
    for token, nonce in zip(SAME_INSTANT, ["0" * 31 + "1", "0" * 31 + "2"]):
        claims = jwt.decode(token, public, algorithms=["ES256"], options={"verify_exp": False, "verify_nbf": False})
        assert claims == {"exp": 1704164765, "iss": "cdp", "nbf": 1704164645, "sub": KEY_NAME,
                          "uri": "GET api.coinbase.com/api/v3/brokerage/accounts"}
        assert jwt.get_unverified_header(token) == {"alg": "ES256", "kid": KEY_NAME, "nonce": nonce, "typ": "JWT"}
