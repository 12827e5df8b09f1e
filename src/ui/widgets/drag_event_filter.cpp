/*
 * Turns drags, drops and clicks on the watched object into calls of m_choose. An enter event with
 * URLs sets m_dragging, moves are accepted while it is set, and a leave or a drop clears it. Other
 * events go on to the base filter, which lets the watched object handle them.
 */
#include "widgets/drag_event_filter.h"

#include "foundation/logger.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace zev {

DragEventFilter::DragEventFilter(QObject* parent, Chooser choose) : QObject(parent), m_choose(std::move(choose)) {}

bool DragEventFilter::eventFilter(QObject* obj, QEvent* event)
{
    try {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (drag->mimeData() && drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                m_dragging = true;
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::DragMove: {
            auto* move = static_cast<QDragMoveEvent*>(event);
            if (m_dragging && move->mimeData() && move->mimeData()->hasUrls()) {
                move->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::DragLeave:
            m_dragging = false;
            event->accept();
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Cleared before m_choose runs, so is_dragging() is already false inside the callback.
            m_dragging = false;
            drop->acceptProposedAction();
            QStringList paths;
            if (drop->mimeData()) {
                for (const QUrl& url : drop->mimeData()->urls())
                    paths.append(url.toLocalFile());
            }
            // An empty list is what a click sends, so a drop without URLs must not reach m_choose.
            if (!paths.isEmpty() && m_choose)
                m_choose(paths);
            return true;
        }
        case QEvent::MouseButtonPress:
            if (m_choose)
                m_choose({});
            return true;
        default:
            break;
        }
    } catch (...) {
        // An exception from the callback ends here, since it must not unwind into Qt's event loop;
        // the event counts as handled.
        logger().error(QStringLiteral("重命名页拖拽处理失败: ") + QStringLiteral("未知错误"));
        return true;
    }
    return QObject::eventFilter(obj, event);
}

} // namespace zev
