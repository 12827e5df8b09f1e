#include "extract/document_loader.h"

#include "extract/older_document_loader.h"
#include "extract/failure_text.h"
#include "foundation/common.h"
#include "foundation/logger.h"

#include <QFileInfo>

#include <mutex>

namespace zev {

namespace {

std::mutex g_installedMutex;
std::shared_ptr<DocumentLoader> g_installed; // guarded by g_installedMutex; null: the default

} // namespace

std::shared_ptr<DocumentLoader> DocumentLoader::installed()
{
    std::lock_guard lock(g_installedMutex);
    if (!g_installed)
        g_installed = std::make_shared<OlderDocumentLoader>();
    return g_installed;
}

void DocumentLoader::install(std::shared_ptr<DocumentLoader> loader)
{
    std::lock_guard lock(g_installedMutex);
    g_installed = std::move(loader);
}

QString documentRecordHeader(const QString& file_path)
{
    const QString name = QFileInfo(file_path).fileName();
    const QString stem = name.left(name.size() - file_extension(name).size());
    return QStringLiteral("文件名：") + stem + QStringLiteral("\n\n");
}

} // namespace zev
