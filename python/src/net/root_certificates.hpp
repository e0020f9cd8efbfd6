// The public root certificates shared by the HTTPS and WebSocket sides.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvan::net {

extern const unsigned char kRootCertificatesPem[];
extern const std::size_t kRootCertificatesPemSize;

inline std::string_view root_certificates_pem() {
    return {reinterpret_cast<const char*>(kRootCertificatesPem), kRootCertificatesPemSize};
}

}  // namespace tolvan::net
