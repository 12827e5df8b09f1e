#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace zev {

// The rename page's drop area: drops hand their local paths (an empty text for a URL that is not a local
// file) to the page, a click asks for a folder (no paths). Installed on the drop area by the window. GUI
// thread only.
class DragEventFilter final : public QObject {
    Q_OBJECT
public:
    using Chooser = std::function<void(const QStringList& dropped_files)>;

    DragEventFilter(QObject* parent, Chooser choose);
    bool eventFilter(QObject* obj, QEvent* event) override;
    bool is_dragging() const { return m_dragging; }

private:
    Chooser m_choose;
    bool m_dragging = false;
};

} // namespace zev
