#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace zev {

// The text-extraction page's drop area: a drop with URLs hands the local paths of those that are existing
// files (folders and other URLs left out) to the page, when there is at least one. Drags and drops without
// URLs, and every other event, pass on untouched. GUI thread only; never throws out of the filter.
class ExtractDropFilter final : public QObject {
    Q_OBJECT
public:
    using Adder = std::function<void(const QStringList& file_paths)>;

    ExtractDropFilter(QObject* parent, Adder add);
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    Adder m_add;
};

} // namespace zev
