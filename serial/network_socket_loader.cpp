/*
 * Turns the network module's exported function into sockets the caller owns. One static variant
 * holds either that function or the text saying why it is absent, and each request for a socket
 * reads it.
 */
#include <variant>

#include "modules/module_loading.h"
#include "serial/network_socket.h"

namespace lumacor {

namespace {

// The module's entry point, or why it could not be had; looked for once.
const std::variant<MakeNetworkSocketFunction, QString>& NetworkModule() {
    // A failed lookup is kept as well: later calls return the same text without trying again until
    // the program restarts.
    static const std::variant<MakeNetworkSocketFunction, QString> module =
        []() -> std::variant<MakeNetworkSocketFunction, QString> {
        auto found = modules::ResolveModuleFunction(modules::ModuleDirectory(), u"lumacor-network",
                                                    kMakeNetworkSocketSymbol);
        if (const auto* function = std::get_if<modules::ModuleFunction>(&found)) {
            // The cast checks nothing, so the exported function must have exactly this signature.
            return reinterpret_cast<MakeNetworkSocketFunction>(*function);
        }
        return std::get<QString>(found);
    }();
    return module;
}

}  // namespace

std::unique_ptr<NetworkSocket> MakeNetworkSocket(NetworkSocketEvents events, QString* why) {
    const auto& module = NetworkModule();
    if (const auto* make = std::get_if<MakeNetworkSocketFunction>(&module)) {
        return std::unique_ptr<NetworkSocket>((*make)(std::move(events)));
    }
    *why = std::get<QString>(module);
    return nullptr;
}

}  // namespace lumacor
