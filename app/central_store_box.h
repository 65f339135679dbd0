#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QMessageBox>

// The one box of the central store. Its first fault opens it; a fault with another reason
// replaces its text; the store's return turns it into the notice of that return (a box the
// operator has closed stays closed). Never modal: polling and recording go on behind it.
namespace lumacor {

class CentralStoreBox : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    ~CentralStoreBox() override;

    void ShowFault(const QString& text);
    void ShowRestored(const QString& text);

  private:
    bool Open() const;

    QPointer<QMessageBox> box_;
};

}  // namespace lumacor
