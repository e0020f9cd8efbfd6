// What the five connect methods share: the real transports, the option
// texts, and running a venue factory on a copy of the caller's credentials.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "classes.hpp"
#include "connect_options.hpp"
#include "errors.hpp"
#include "exchanges/factories.hpp"

namespace tolvan_py {

// The network transports every client made from Python talks through.
const tolvan::TransportBuilder& network_transports();

// parse_connect_options with its refusal raised as ValueError (no argument
// note: the texts name the option themselves).
bool parse_options(bool testnet, const std::string& market, const std::string& margin_mode,
                   const std::string& position_mode, tolvan::ConnectOptions& out);

// A venue factory's signature.
template <class Interface>
using Factory = tolvan::Result<std::unique_ptr<Interface>> (*)(std::string_view, tolvan::Credentials,
                                                               const tolvan::ConnectOptions&,
                                                               const tolvan::TransportBuilder&);

// Runs the factory on a copy of the credentials (the Python object keeps its
// own; the factory wipes the copy on failure). Null with the factory's error
// raised as ValueError.
template <class Interface>
std::unique_ptr<Interface> connect_client(Factory<Interface> factory, const std::string& name,
                                          const Held<tolvan::Credentials>& credentials,
                                          const tolvan::ConnectOptions& options) {
    auto built = factory(name, credentials.get(), options, network_transports());
    if (!built) {
        raise_exchange_error(built.error());
        return nullptr;
    }
    return std::move(*built);
}

}  // namespace tolvan_py
