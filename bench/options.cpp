/*
 * Looks options up by a linear search of the arguments, where the first match counts and a name
 * with nothing after it yields the fallback.
 */
#include "bench/options.h"

#include <algorithm>

namespace lumacor::bench {

std::string Options::Text(const std::string& name, const std::string& fallback) const {
    const auto found = std::find(arguments_.begin(), arguments_.end(), name);
    return found != arguments_.end() && found + 1 != arguments_.end() ? *(found + 1) : fallback;
}

int Options::Number(const std::string& name, int fallback) const {
    const std::string text = Text(name, "");
    // Text without a leading number makes std::stoi throw.
    return text.empty() ? fallback : std::stoi(text);
}

bool Options::Flag(const std::string& name) const {
    return std::find(arguments_.begin(), arguments_.end(), name) != arguments_.end();
}

}  // namespace lumacor::bench
