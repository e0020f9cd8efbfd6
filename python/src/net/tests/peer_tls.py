"""The TLS side of the loopback peers: a fresh test authority per run."""
import ssl


def server_context(ca_path):
    """A server context with a certificate for 127.0.0.1, issued by a new
    authority whose certificate is written to ca_path for the client."""
    import trustme

    ca = trustme.CA()
    ca.cert_pem.write_to_path(ca_path)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ca.issue_cert("127.0.0.1").configure_cert(context)
    return context
