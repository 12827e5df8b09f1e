/*
 * Shows a frameless box with a text and two buttons, placed over the area its caller passes in.
 * The view button resolves the stored path to a folder and hands it to the opener function, and
 * failures come back as boxes through the modal seam. With no title bar to grab, the mouse
 * handlers move the window themselves, sharing one drag offset from press to release.
 */
#include "app/message_box.h"

#include "app/app_constants.h"
#include "foundation/translation_manager.h"
#include "ui/dialogs/modal_seam.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QProcess>

namespace zev {

namespace {

// The bold text face: the first family of the font file beside the program, or the default family when the
// file is not there (it is a third-party font the program does not ship).
QFont boldTextFont(const QFont& fallback)
{
    QFont font = fallback;
    const QString file = get_resource_path(QStringLiteral("ui/Alibaba-PuHuiTi-Bold.ttf"));
    // A missing or unreadable font file is not an error: addApplicationFont gives -1, the family
    // list stays empty and the fallback's family is kept, still set to bold below.
    if (QFileInfo::exists(file)) {
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!families.isEmpty())
            font.setFamily(families.front());
    }
    font.setBold(true);
    return font;
}

// True means only that the program started; it runs detached, so a later failure inside it is not
// seen here. The folder is passed as one list argument without a shell, so spaces in it need no
// quoting.
bool openWithFileManager(const QString& folder, QString* error)
{
#if defined(Q_OS_MACOS)
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    if (QProcess::startDetached(program, { folder }))
        return true;
    if (error)
        *error = program + QStringLiteral(" 无法启动");
    return false;
}

} // namespace

Message_box::Message_box(const QString& text, const QString& path, const QString& language, int x, int y, int width,
                         int height, std::shared_ptr<ModalSeam> modal, FolderOpener opener)
    : m_path(path)
    , m_chinese(language == TranslationManager::kChinese)
    , m_modal(modal ? std::move(modal) : std::make_shared<WidgetModalSeam>())
    , m_opener(opener ? std::move(opener) : FolderOpener(&openWithFileManager))
{
    // Must come first: it creates the labels and buttons used below, and the final move reads the
    // box's size. With x 100, width 1000 and a box 401 wide, the left edge is 100 + 299.5 + 140 =
    // 539.5, cut to 539.
    setupUi(this);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setAttribute(Qt::WA_TranslucentBackground);

    label_text->setFont(boldTextFont(label_text->font()));
    label_text->setText(text);
    if (m_chinese) {
        setWindowTitle(zev::tr(QStringLiteral("file_processed")));
        btn_view->setText(zev::tr(QStringLiteral("open_folder")));
        btn_cancel->setText(zev::tr(QStringLiteral("cancel")));
    } else {
        setWindowTitle(QStringLiteral("File Processed"));
        btn_view->setText(QStringLiteral("View"));
        btn_cancel->setText(QStringLiteral("Cancel"));
    }
    connect(btn_view, &QPushButton::clicked, this, &Message_box::open_folder);

    // Integer division of the halves, then the shift to the right of the navigation column.
    move(static_cast<int>(x + (width - this->width()) / 2.0 + 140), static_cast<int>(y + (height - this->height()) / 2.0));
}

void Message_box::open_folder()
{
    const QString title = m_chinese ? zev::tr(QStringLiteral("error")) : QStringLiteral("Error");
    const QFileInfo info(m_path);
    // Tested at each click, since the file may have been moved or deleted while the box was open.
    if (!info.exists()) {
        m_modal->critical(this, title, m_chinese ? QStringLiteral("文件或目录不存在") : QStringLiteral("File or directory not found"));
        return;
    }
    // A folder opens itself, a file its parent: /a/b/c.txt gives /a/b.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QString error;
    if (!m_opener(folder, &error))
        m_modal->critical(this, title, (m_chinese ? QStringLiteral("无法打开文件夹: ") : QStringLiteral("Could not open folder: ")) + error);
}

void Message_box::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !isMaximized()) {
        // The offset keeps the grabbed point under the cursor: a press at (500, 300) on a window
        // at (440, 280) stores (60, 20), and moving to (510, 305) puts the window at (450, 285).
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        setCursor(Qt::OpenHandCursor);
        event->accept();
    }
}

void Message_box::mouseMoveEvent(QMouseEvent* event)
{
    // Without a stored offset no drag began here, so the move is ignored.
    if (m_dragOffset && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragOffset);
        event->accept();
    }
}

void Message_box::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragOffset.reset();
        setCursor(Qt::ArrowCursor);
        event->accept();
    }
}

void Message_box::closeEvent(QCloseEvent* event)
{
    // Directly connected receivers run before the base class handles the close.
    Q_EMIT closed();
    QMainWindow::closeEvent(event);
}

} // namespace zev
