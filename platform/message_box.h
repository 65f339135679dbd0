#pragma once

#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace lumacor::platform {

enum class MessageIcon {
    kExclamation,  // the system's own messages
    kStop,         // errors of the serial facility
};

// Every box is captioned with the program file's name without its extension.
QString MessageBoxCaption();

// Modal box with one OK button; returns once the operator has dismissed it.
void ShowExclamation(QWidget* parent, const QString& text);
void ShowStop(QWidget* parent, const QString& text);

// While an interceptor is set, boxes are handed to it instead of being shown, so that tests
// can see what the operator would have seen without a modal loop. An empty function restores
// the real boxes. Returns the interceptor that was set before.
using MessageBoxInterceptor =
    std::function<void(MessageIcon icon, const QString& caption, const QString& text)>;
MessageBoxInterceptor SetMessageBoxInterceptor(MessageBoxInterceptor interceptor);

struct RecordedMessageBox {
    MessageIcon icon;
    QString caption;
    QString text;

    bool operator==(const RecordedMessageBox&) const = default;
};

// Records every box shown during its lifetime, in order; the previous interceptor comes back
// when it ends. `onBox`, when given, runs for each box after it is recorded (a test can look
// at the window as it stands while the box would be open).
class ScopedMessageBoxRecorder {
  public:
    explicit ScopedMessageBoxRecorder(std::function<void(const RecordedMessageBox&)> onBox = {});
    ~ScopedMessageBoxRecorder();
    ScopedMessageBoxRecorder(const ScopedMessageBoxRecorder&) = delete;
    ScopedMessageBoxRecorder& operator=(const ScopedMessageBoxRecorder&) = delete;

    const QList<RecordedMessageBox>& Boxes() const { return boxes_; }
    QStringList Texts() const;
    void Clear() { boxes_.clear(); }

  private:
    QList<RecordedMessageBox> boxes_;
    std::function<void(const RecordedMessageBox&)> onBox_;
    MessageBoxInterceptor previous_;
};

}  // namespace lumacor::platform
