#pragma once

#include <QString>
#include <QStringView>
#include <variant>

namespace lumacor::modules {

// The program's modules: parts built as libraries of their own and loaded only when first
// used, so that a run that never uses them does not load the libraries they need. They live
// in the program's module folder: beside the executable on Windows, lib/lumacor (or the
// system's library folder's lumacor) beside the executable's bin folder elsewhere.
QString ModuleDirectory();

// The function `symbol` of module `name` (its file name without suffix, "lumacor-trend-chart")
// in `directory`, the module loaded and kept loaded; or, when it cannot be loaded or lacks the
// function, a sentence for the operator that names the file and says why.
using ModuleFunction = void (*)();
std::variant<ModuleFunction, QString> ResolveModuleFunction(const QString& directory,
                                                            QStringView name, const char* symbol);

}  // namespace lumacor::modules
