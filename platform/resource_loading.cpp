#include "platform/resource_loading.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <map>

namespace lumacor::platform {
namespace {

// Built on first use, so registration works even from a static initialiser elsewhere.
QHash<int, QString>& StringTable() {
    static QHash<int, QString> table;
    return table;
}

// A PNG of the resources, read as the PNG it is: left to find the reader itself, Qt's image
// reader loads every image plug-in it has (GIF, ICO, JPEG) to ask each, while the window is
// being built; for a missing file it tries each format's suffix as well.
QPixmap ReadPng(const QString& path) {
    if (!QFile::exists(path)) {
        return {};
    }
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImageReader(&reader);
}

// The icon's files by size, each read when a size near it is first drawn, as QIcon::addFile
// would, but by ReadPng.
class PngIconEngine final : public QIconEngine {
  public:
    explicit PngIconEngine(std::map<int, QString> files) : files_(std::move(files)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = SideFor(size);
        QPixmap& read = read_[side];
        if (read.isNull()) {
            read = ReadPng(files_.at(side));
        }
        return read.size() == size
                   ? read
                   : read.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = SideFor(size);
        return QSize(side, side).scaled(size, Qt::KeepAspectRatio).boundedTo(QSize(side, side));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const auto& entry : files_) {
            sizes << QSize(entry.first, entry.first);
        }
        return sizes;
    }
    QIconEngine* clone() const override { return new PngIconEngine(files_); }
    QString key() const override { return QStringLiteral("lumacor-png"); }

  private:
    // The smallest file at least as large as `size`, else the largest.
    int SideFor(const QSize& size) const {
        const auto file = files_.lower_bound(std::max(size.width(), size.height()));
        return file == files_.end() ? files_.rbegin()->first : file->first;
    }

    const std::map<int, QString> files_;
    std::map<int, QPixmap> read_;
};

}  // namespace

QString PicturePath(int id) {
    return QStringLiteral(":/lumacor/pictures/%1.png").arg(id);
}

QString IconPath(int id, int size) {
    return QStringLiteral(":/lumacor/icons/%1-%2.png").arg(id).arg(size);
}

QPixmap LoadPicture(int id) {
    return ReadPng(PicturePath(id));
}

QIcon LoadIcon(int id) {
    std::map<int, QString> files;
    for (const int size : kIconSizes) {
        const QString path = IconPath(id, size);
        if (QFile::exists(path)) {
            files.emplace(size, path);
        }
    }
    return files.empty() ? QIcon() : QIcon(new PngIconEngine(std::move(files)));
}

void RegisterStrings(std::span<const StringEntry> entries) {
    for (const auto& [id, text] : entries) {
        StringTable().insert(id, QString::fromUtf8(text));
    }
}

QString LoadString(int id) {
    // value() gives an empty text for an unknown id without inserting it, as operator[] would.
    return StringTable().value(id);
}

}  // namespace lumacor::platform
