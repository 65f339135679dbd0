#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <span>
#include <utility>

namespace lumacor::platform {

// Pictures, icons and strings are referred to by their resource numbers. Pictures and icons
// live in the Qt resource system under fixed paths; strings are registered once at start-up
// by the resources layer.
//
//   picture n:  ":/lumacor/pictures/<n>.png"
//   icon n:     ":/lumacor/icons/<n>-<size>.png" for each size in kIconSizes

inline constexpr int kIconSizes[] = {16, 32, 48, 256};

QString PicturePath(int id);
QString IconPath(int id, int size);

// A null pixmap when the picture does not exist.
QPixmap LoadPicture(int id);
// Every size of the icon that exists; a null icon when none does.
QIcon LoadIcon(int id);

using StringEntry = std::pair<int, const char*>;  // id, UTF-8 text

// Adds the entries to the string table; an id registered again takes the new text.
void RegisterStrings(std::span<const StringEntry> entries);
// The registered text, or an empty one when the id is not in the table.
QString LoadString(int id);

}  // namespace lumacor::platform
