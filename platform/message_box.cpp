/*
 * Shows modal message boxes, or hands them to an interceptor when one is installed. Both public
 * show functions meet in Show, which consults a single process-wide interceptor; the scoped
 * recorder installs itself there and puts the previous one back when it ends.
 */
#include "platform/message_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace lumacor::platform {
namespace {

MessageBoxInterceptor& Interceptor() {
    static MessageBoxInterceptor interceptor;
    return interceptor;
}

void Show(QWidget* parent, MessageIcon icon, const QString& text) {
    const QString caption = MessageBoxCaption();
    if (Interceptor()) {
        // A copy, so that an interceptor that replaces itself does not destroy the running one.
        const MessageBoxInterceptor interceptor = Interceptor();
        interceptor(icon, caption, text);
        // No box opens when intercepted, so the caller continues without waiting for a user.
        return;
    }
    const QMessageBox::Icon shown =
        icon == MessageIcon::kStop ? QMessageBox::Critical : QMessageBox::Warning;
    QMessageBox box(shown, caption, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace

QString MessageBoxCaption() {
    // Only the last suffix is dropped: panel.v2.exe gives panel.v2.
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void ShowExclamation(QWidget* parent, const QString& text) {
    Show(parent, MessageIcon::kExclamation, text);
}

void ShowStop(QWidget* parent, const QString& text) {
    Show(parent, MessageIcon::kStop, text);
}

// Hands back the replaced interceptor so that the caller can restore it; an empty one brings back
// real boxes.
MessageBoxInterceptor SetMessageBoxInterceptor(MessageBoxInterceptor interceptor) {
    MessageBoxInterceptor previous = std::move(Interceptor());
    Interceptor() = std::move(interceptor);
    return previous;
}

ScopedMessageBoxRecorder::ScopedMessageBoxRecorder(
    std::function<void(const RecordedMessageBox&)> onBox)
    : onBox_(std::move(onBox)) {
    // The lambda holds this, so the recorder must stay at its address while installed. Each box is
    // stored before onBox_ runs, so the callback already finds it in the list.
    previous_ = SetMessageBoxInterceptor(
        [this](MessageIcon icon, const QString& caption, const QString& text) {
            boxes_.append({icon, caption, text});
            if (onBox_) {
                onBox_(boxes_.constLast());
            }
        });
}

ScopedMessageBoxRecorder::~ScopedMessageBoxRecorder() {
    // Nested recorders must end in reverse order, or an older interceptor would replace one still
    // in use.
    SetMessageBoxInterceptor(std::move(previous_));
}

QStringList ScopedMessageBoxRecorder::Texts() const {
    QStringList texts;
    for (const RecordedMessageBox& box : boxes_) {
        texts.append(box.text);
    }
    return texts;
}

}  // namespace lumacor::platform
