#pragma once

#include <QString>
#include <stdexcept>

namespace lumacor {

// An error of the serial facility. Thrown by CMSComm; caught at the edge of every handler,
// which shows the description in one stop-icon box.
class SerialError : public std::runtime_error {
  public:
    explicit SerialError(const QString& description)
        : std::runtime_error(description.toStdString()), description_(description) {}
    const QString& Description() const { return description_; }

  private:
    QString description_;
};

}  // namespace lumacor
