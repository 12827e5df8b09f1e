#pragma once

#include "ui/forms/completion_box_form.h"

#include <QMainWindow>
#include <QPoint>

#include <functional>
#include <memory>
#include <optional>

namespace zev {

class ModalSeam;

// The frameless completion box over the completion-box form: a text and a button that opens the folder of
// a file (or the folder itself) in the file manager. GUI thread only.
class Message_box final : public QMainWindow, public ui2::Ui_MainWindow {
    Q_OBJECT
public:
    // Starts the file manager on a folder without waiting; false with the reason in `error`.
    using FolderOpener = std::function<bool(const QString& folder, QString* error)>;

    Message_box(const QString& text, const QString& path, const QString& language, int x, int y, int width, int height,
                std::shared_ptr<ModalSeam> modal = {}, FolderOpener opener = {});

    void open_folder();

Q_SIGNALS:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString m_path;
    bool m_chinese;
    std::shared_ptr<ModalSeam> m_modal;
    FolderOpener m_opener;
    std::optional<QPoint> m_dragOffset;
};

} // namespace zev
