"""Coinbase request tokens, checked by an independent verifier.

The C++ suites (core/tests/coinbase_client_test.cpp for requests,
core/tests/coinbase_streams_test.cpp for a stream subscription) prove the
client makes exactly these token texts from this key at this clock reading;
here PyJWT and
the cryptography package, which share no code with ours, verify them.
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
HEADER = ("eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMDAxOGNj"
          "ODIwZGIyZSIsInR5cCI6IkpXVCJ9")
TOKENS = {
    "api.coinbase.com": HEADER + ".eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViIjoib3JnYW5p"
    "emF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIGFwaS5jb2luYmFzZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9hY2NvdW50cy"
    "J9.iGUk15cYXd11Lpzkyn09n84Vi3T5xnE9pUl1_6zJ6iiY76CO_d3AzkddpGVCis_PLME6Z19tprU4nwcC0HWE2w",
    "rest.example.com": HEADER + ".eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViIjoib3JnYW5p"
    "emF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIHJlc3QuZXhhbXBsZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9hY2NvdW50cy"
    "J9.X76N7mLAPOvaJParDAKXIVG_esglTZgNJ6YZJGNltXAVeKIehblaHTrH7VcIjhuXC7ompRCb_RmZ49NxjOUuFg",
}

# A stream subscription's token at the same clock reading: no request line.
SUBSCRIPTION_TOKEN = (HEADER + ".eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViIjoib3JnYW5p"
                      "emF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIn0.H4qD6j7ptcSuPBLg79qykjVx7XJ4d4odbie0Hb8ts8n4vH6BlRvM8YrL60"
                      "h_unR29XkPfn6ygzuD5Elg5WhXlg")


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
    assert jwt.get_unverified_header(token) == {"alg": "ES256", "kid": KEY_NAME, "nonce": "0000018cc820db2e",
                                                "typ": "JWT"}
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
