#pragma once

#include <span>
#include <utility>

// The program's string table.
namespace lumacor {

// One string resource: its number and its UTF-8 text (the shape platform::StringEntry has, so
// the table can be handed to platform::RegisterStrings as it is).
using StringResource = std::pair<int, const char*>;

// Every string of the table.
std::span<const StringResource> StringTableEntries();

// The UTF-8 text of string resource `id`; an empty text for a number the table does not hold,
// just as loading a missing string yields nothing. Never nullptr.
const char* ResourceString(int id);

}  // namespace lumacor
