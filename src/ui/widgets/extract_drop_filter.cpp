/*
 * Filters drag and drop events for the object it is installed on. Enter and move events with URLs
 * are accepted so that a drop can follow; the drop is reduced to existing local files, which reach
 * m_add in one call. What is not consumed here goes to the base filter, which lets the watched
 * object handle it.
 */
#include "widgets/extract_drop_filter.h"

#include "common/error.h"
#include "foundation/logger.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace zev {

namespace {

// Drag enter and move events derive from QDropEvent, so one check serves all three cases.
bool hasUrls(const QDropEvent* event)
{
    return event->mimeData() && event->mimeData()->hasUrls();
}

} // namespace

ExtractDropFilter::ExtractDropFilter(QObject* parent, Adder add)
    : QObject(parent)
    , m_add(std::move(add))
{
}

bool ExtractDropFilter::eventFilter(QObject* obj, QEvent* event)
{
    try {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (hasUrls(drag))
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::DragMove: {
            auto* move = static_cast<QDragMoveEvent*>(event);
            if (!hasUrls(move))
                break;
            move->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!hasUrls(drop))
                break;
            QStringList files;
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (!url.isLocalFile())
                    continue;
                const QString path = url.toLocalFile();
                // isFile() is false for folders and missing paths: a file, a folder and a web link
                // dropped together give a list of one.
                if (QFileInfo(path).isFile())
                    files.append(path);
            }
            // Accepted even when no file is left; m_add is then not called.
            drop->acceptProposedAction();
            if (!files.isEmpty() && m_add)
                m_add(files);
            return true;
        }
        default:
            break;
        }
    } catch (...) {
        logger().error(QStringLiteral("[TextExtract] 处理拖放时出错: ") + Error::fromCurrentException().text());
        return true;
    }
    return QObject::eventFilter(obj, event);
}

} // namespace zev
