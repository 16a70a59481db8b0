#include "HelpBrowser.h"

#include <filesystem>

#include <QDir>
#include <QTextBrowser>
#include <QUrl>

#include "win/files.h"
#include "win/text.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kOffsetFromOwner = 40;

// Follows links to files inside its folder only; anything else (other folders, the network) is not loaded.
class FolderBrowser : public QTextBrowser {
public:
    void setFolder(const QString& folder) { folder_ = QDir::cleanPath(folder) + '/'; }

    // An empty resource, not a null one: the document would read a local file itself for a null one.
    QVariant loadResource(int type, const QUrl& name) override {
        return inFolder(name) ? QTextBrowser::loadResource(type, name) : QVariant(QByteArray());
    }

    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override {
        if (inFolder(name)) QTextBrowser::doSetSource(name, type);
    }

private:
    bool inFolder(const QUrl& name) const {
        const QUrl resolved = source().resolved(name);
        return resolved.isLocalFile() && QDir::cleanPath(resolved.toLocalFile()).startsWith(folder_);
    }

    QString folder_;
};

}  // namespace

long long HelpBrowser::show(const std::string& file, QWidget* owner) {
    auto host = win::hostPath(win::toUtf16(file));
    std::error_code ec;
    if (!host || !std::filesystem::is_regular_file(*host, ec)) return 0;
    if (!window_) {
        window_ = new FolderBrowser;
        window_->setOpenExternalLinks(false);
        window_->resize(kWidth, kHeight);
        if (owner) window_->move(owner->pos() + QPoint(kOffsetFromOwner, kOffsetFromOwner));
    }
    const QString path = QString::fromStdString(host->string());
    static_cast<FolderBrowser*>(window_)->setFolder(QString::fromStdString(host->parent_path().string()));
    window_->setSource(QUrl::fromLocalFile(path));
    window_->setWindowTitle(window_->documentTitle());
    window_->show();
    window_->raise();
    window_->activateWindow();
    return static_cast<long long>(window_->winId());
}
