/*
 * Keeps at most one visible message box for the central store, opening it on a fault and rewriting
 * it while it stays open.
 */
#include "app/central_store_box.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/message_box.h"

namespace lumacor {

CentralStoreBox::~CentralStoreBox() {
    // The pointer is null once the box has deleted itself, and deleting null does nothing.
    delete box_.data();
}

bool CentralStoreBox::Open() const {
    return box_ && box_->isVisible();  // a box closed with OK is hidden before it goes
}

void CentralStoreBox::ShowFault(const QString& text) {
    if (!Open()) {
        // Replaces the pointer to a box already closed, which still deletes itself through
        // WA_DeleteOnClose.
        box_ = new QMessageBox(QMessageBox::Warning, platform::MessageBoxCaption(), text,
                               QMessageBox::Ok, QApplication::activeWindow());
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setModal(false);
        box_->setDefaultButton(QMessageBox::Ok);
        box_->show();
        return;
    }
    box_->setIcon(QMessageBox::Warning);
    box_->setText(text);
}

void CentralStoreBox::ShowRestored(const QString& text) {
    if (Open()) {
        box_->setIcon(QMessageBox::Information);
        box_->setText(text);
    }
}

}  // namespace lumacor
