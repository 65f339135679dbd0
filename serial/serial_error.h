#pragma once

#include <QString>
#include <stdexcept>

namespace lumacor {

// An error of the serial facility. Thrown by CMSComm; caught at the edge of every handler,
// which shows the description in one stop-icon box.
class SerialError : public std::runtime_error {
  public:
    // What a caller may act on besides showing the description.
    enum class Cause {
        kOther,
        kDeviceHeld,  // the device is there, held by another program or port
    };

    explicit SerialError(const QString& description, Cause cause = Cause::kOther)
        : std::runtime_error(description.toStdString()), description_(description), cause_(cause) {}
    const QString& Description() const { return description_; }
    Cause WhatCaused() const { return cause_; }

  private:
    QString description_;
    Cause cause_;
};

}  // namespace lumacor
