#pragma once

#include <string>
#include <vector>

namespace lumacor {

// A decoder's write to one display text: the control it belongs to and its new text
// (UTF-8; an empty text empties the field). Texts a decoder does not list keep their value.
struct FieldText {
    int controlId;
    std::string text;

    bool operator==(const FieldText&) const = default;
};

using FieldTexts = std::vector<FieldText>;

}  // namespace lumacor
