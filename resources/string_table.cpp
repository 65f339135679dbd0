/*
 * Keeps the numbered texts in one constexpr array, which can be handed out whole or searched by
 * number.
 */
#include "resources/string_table.h"

#include "resources/resource_ids.h"

namespace lumacor {
namespace {

constexpr StringResource kStrings[] = {
    {ids::kAboutMenuString, "关于 Lumacor"},
};

}  // namespace

std::span<const StringResource> StringTableEntries() {
    // The span views the static array; nothing is copied.
    return kStrings;
}

const char* ResourceString(int id) {
    for (const auto& [number, text] : kStrings) {
        if (number == id) {
            return text;
        }
    }
    return "";
}

}  // namespace lumacor
