#include "widgets/rename_rows.h"

#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "jobs/object_mailbox.h"
#include "jobs/rename_targets.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMovie>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace zev {

namespace {

const QString kBusyLoadingChinese = QStringLiteral("文件加载中...");
const QString kBusyLoadingEnglish = QStringLiteral("File loading...");
const QString kRetryingText = QStringLiteral("重试中!...");

QString baseNameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QPixmap checkMark()
{
    const QPixmap mark(renameRowImagePath(QStringLiteral("对勾.png")));
    return mark.isNull() ? mark : mark.scaled(15, 15, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QString renameRowImagePath(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/images/") + name;
}

// --- shared layout ---

RenameRowBase::RenameRowBase(const QString& filePath, QListWidget* list, QWidget* parent)
    : QWidget(parent), m_filePath(filePath), m_list(list)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: transparent;"));
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(3, 3, 30, 3);
    m_textLayout = new QVBoxLayout();
    m_textLayout->setSpacing(8);
    name_label = new QLabel(baseNameOf(filePath), this);
    name_label->setTextFormat(Qt::PlainText);
    name_label->setStyleSheet(QStringLiteral("color: #ADADAD; font-size: 16px;"));
    name_label->setMinimumHeight(30);
    detail_label = new QLabel(filePath, this);
    detail_label->setTextFormat(Qt::PlainText);
    detail_label->setStyleSheet(QStringLiteral("color: #565656; font-size: 14px;"));
    detail_label->setMinimumHeight(30);
    m_textLayout->addWidget(name_label);
    m_textLayout->addWidget(detail_label);
    m_layout->addLayout(m_textLayout);
    m_layout->addStretch(1);
}

QPushButton* RenameRowBase::addIconButton(const QString& imageName)
{
    auto* button = new QPushButton(this);
    button->setFixedSize(30, 30);
    button->setIcon(QIcon(renameRowImagePath(imageName)));
    button->setIconSize(QSize(24, 24));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->hide();
    m_layout->addWidget(button);
    return button;
}

bool RenameRowBase::takeOwnItem()
{
    if (!m_list)
        return false;
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        if (m_list->itemWidget(item) == this) {
            delete m_list->takeItem(row);
            return true;
        }
    }
    return false;
}

int RenameRowBase::remainingRows() const
{
    return m_list ? m_list->count() : 0;
}

// --- choose-list row ---

page1ItemWidget::page1ItemWidget(const QString& file_path, QListWidget* list, QLabel* count_label,
                                 const QString& /*language*/, QWidget* parent)
    : RenameRowBase(file_path, list, parent), m_countLabel(count_label)
{
    delete_button = addIconButton(QStringLiteral("垃圾桶.svg"));
    connect(delete_button, &QPushButton::clicked, this, &page1ItemWidget::delete_file);
}

void page1ItemWidget::enterEvent(QEnterEvent* event)
{
    if (m_list && m_list->property("hover_enabled").toBool())
        delete_button->show();
    QWidget::enterEvent(event);
}

void page1ItemWidget::leaveEvent(QEvent* event)
{
    delete_button->hide();
    QWidget::leaveEvent(event);
}

void page1ItemWidget::delete_file()
{
    logger().info(QStringLiteral("🗑️ [文件删除] 文件=") + m_filePath);
    const QString path = m_filePath;
    QLabel* countLabel = m_countLabel;
    takeOwnItem();
    const int remaining = remainingRows();
    if (countLabel)
        countLabel->setText(QStringLiteral("已加载 ") + QString::number(remaining) + QStringLiteral(" 个文件"));
    Q_EMIT file_deleted(path, remaining);
}

void page1ItemWidget::update_texts()
{
    delete_button->setToolTip(zev::tr(QStringLiteral("delete")));
}

// --- naming row ---

page2ItemWidget::page2ItemWidget(const QString& file_path, QListWidget* list, QLabel* count_label,
                                 const QString& language, QWidget* main_window, bool auto_start_loading,
                                 RenameRetryStarter retry_starter, QWidget* parent)
    : RenameRowBase(file_path, list, parent)
    , m_language(language)
    , m_mainWindow(main_window)
    , m_countLabel(count_label)
    , m_retryStarter(std::move(retry_starter))
    , m_mailbox(std::make_shared<ObjectMailbox<page2ItemWidget>>(this))
{
    icon_label = new QLabel(this);
    icon_label->setFixedSize(30, 30);
    m_layout->insertWidget(0, icon_label);
    file_path_label = detail_label;
    refresh_button = addIconButton(QStringLiteral("刷新.svg"));
    delete_button = addIconButton(QStringLiteral("垃圾桶.svg"));
    connect(refresh_button, &QPushButton::clicked, this, &page2ItemWidget::refresh_file);
    connect(delete_button, &QPushButton::clicked, this, &page2ItemWidget::delete_file);
    if (auto_start_loading)
        set_loading(true, isChinese() ? kBusyLoadingChinese : kBusyLoadingEnglish);
}

page2ItemWidget::~page2ItemWidget()
{
    m_mailbox->close();
}

bool page2ItemWidget::isChinese() const
{
    return m_language == QLatin1String("chinese");
}

QString page2ItemWidget::status_text() const
{
    return file_path_label->text();
}

void page2ItemWidget::enterEvent(QEnterEvent* event)
{
    refresh_button->show();
    delete_button->show();
    QWidget::enterEvent(event);
}

void page2ItemWidget::leaveEvent(QEvent* event)
{
    refresh_button->hide();
    delete_button->hide();
    QWidget::leaveEvent(event);
}

void page2ItemWidget::startSpinner()
{
    stopSpinner();
    icon_label->setStyleSheet(QString());
    icon_label->setFixedSize(30, 30);
    m_movie = new QMovie(renameRowImagePath(QStringLiteral("rotating_icon.gif")), QByteArray(), this);
    m_movie->setScaledSize(QSize(30, 30));
    icon_label->setMovie(m_movie);
    // Restarted whenever it finishes, so it turns without end; queued, and only for an animation that
    // loaded, so a missing or broken file can never restart itself in a loop.
    if (!m_movie->isValid())
        return;
    connect(m_movie, &QMovie::finished, m_movie, &QMovie::start, Qt::QueuedConnection);
    m_movie->start();
}

void page2ItemWidget::stopSpinner()
{
    if (!m_movie)
        return;
    m_movie->stop();
    icon_label->setMovie(nullptr);
    m_movie->deleteLater();
    m_movie = nullptr;
}

void page2ItemWidget::set_loading(bool busy, const QString& text)
{
    if (busy) {
        m_isComplete = false;
        m_failed = false;
        startSpinner();
        file_path_label->setText(text);
        return;
    }
    stopSpinner();
    icon_label->clear();
    icon_label->setFixedSize(15, 15); // the texts of final rows stand in one column
    m_isComplete = true;
    // No name came back: the row says so and keeps its retry; it never gets the check mark.
    m_failed = text == QString::fromUtf8(kRenameFailureMarker);
    if (m_failed) {
        file_path_label->setText(translation_manager().get_text_in(text, m_language));
        file_path_label->setStyleSheet(QStringLiteral("color: #dc3545; font-size: 14px;"));
        return;
    }
    file_path_label->setText(clean_display_name(text));
    file_path_label->setStyleSheet(QStringLiteral("color: #2867EE; font-size: 14px;"));
    icon_label->setPixmap(checkMark());
}

void page2ItemWidget::refresh_name(const QString& name)
{
    if (m_removed)
        return;
    // The file's own name means the model kept it: no change, which is not a failure.
    const QString shown = name == baseNameOf(m_filePath) ? translation_manager().get_text_in(QStringLiteral("未更改"), m_language)
                                                         : name;
    set_loading(false, shown);
    Q_EMIT retry_answered(m_filePath, name);
}

void page2ItemWidget::refresh_file()
{
    if (m_removed)
        return;
    // A failure text is no name the model proposed, so it is not one to avoid.
    if (!m_failed)
        m_deprename[m_filePath].append(status_text());
    const bool wasFailed = m_failed;
    const bool wasComplete = m_isComplete;
    const bool wasBusy = is_busy();
    const QString shownBefore = status_text();
    const quint64 retry = ++m_retrySerial;
    startSpinner();
    file_path_label->setText(kRetryingText);
    m_isComplete = wasComplete; // a row retried after its answer still counts as complete

    RenameRetryRequest request;
    request.file_path = m_filePath;
    request.names_to_avoid = names_to_avoid(m_deprename.value(m_filePath));
    std::shared_ptr<ObjectMailbox<page2ItemWidget>> mailbox = m_mailbox;
    request.reply.answer = [mailbox](const QString& name) {
        mailbox->post([name](page2ItemWidget& row) { row.refresh_name(name); });
    };
    const QString before = wasFailed ? QString::fromUtf8(kRenameFailureMarker) : shownBefore;
    request.reply.error = [mailbox, retry, wasComplete, wasBusy, before](const QString& message) {
        mailbox->post([=](page2ItemWidget& row) {
            row.end_failed_retry(retry, wasComplete, wasBusy, before);
            Q_EMIT row.error_msg(message);
        });
    };
    if (!m_retryStarter) {
        logger().warning(QStringLiteral("重试操作出错: ") + QStringLiteral("没有可用的重命名服务"));
        return;
    }
    try {
        m_retryStarter(request);
    } catch (...) {
        logger().error(QStringLiteral("重试操作出错: ") + QStringLiteral("无法启动重试"));
    }
}

void page2ItemWidget::end_failed_retry(quint64 retry, bool wasComplete, bool wasBusy, const QString& shownBefore)
{
    // Only the latest retry, and only while nothing else has answered for the row since it began.
    if (m_removed || retry != m_retrySerial || file_path_label->text() != kRetryingText)
        return;
    if (wasComplete) {
        set_loading(false, shownBefore);
        return;
    }
    if (wasBusy) {
        set_loading(true, shownBefore);
        return;
    }
    stopSpinner();
    icon_label->clear();
    file_path_label->setText(shownBefore);
}

void page2ItemWidget::delete_file()
{
    m_removed = true;
    stopSpinner();
    const QString path = m_filePath;
    takeOwnItem();
    Q_EMIT file_deleted(path);
}

void page2ItemWidget::update_texts()
{
    delete_button->setToolTip(zev::tr(QStringLiteral("delete")));
    refresh_button->setToolTip(zev::tr(QStringLiteral("refresh")));
    update_status_messages();
}

void page2ItemWidget::update_status_messages()
{
    if (file_path_label->text() == kRetryingText)
        file_path_label->setText(zev::tr(QStringLiteral("retry")));
}

// --- done row ---

page3ItemWidget::page3ItemWidget(const QString& file_path, QListWidget* list, const QString& outcome, bool renamed,
                                 QWidget* parent)
    : RenameRowBase(file_path, list, parent)
    , m_renamed(renamed)
{
    QString text = outcome;
    if (text.isEmpty())
        text = zev::tr(renamed ? QStringLiteral("重命名完成") : QStringLiteral("未重命名"));
    const bool failed = !renamed && text == QString::fromUtf8(kRenameFailureMarker);
    if (failed)
        text = zev::tr(text);
    m_textLayout->removeWidget(detail_label);
    auto* outcomeRow = new QHBoxLayout();
    check_label = new QLabel(this);
    check_label->setFixedSize(15, 15);
    if (renamed)
        check_label->setPixmap(checkMark());
    outcomeRow->addWidget(check_label, 0, Qt::AlignBottom);
    outcome_label = detail_label;
    outcome_label->setText(clean_display_name(text));
    outcome_label->setStyleSheet(renamed  ? QStringLiteral("color: #2867EE; font-size: 14px;")
                                 : failed ? QStringLiteral("color: #dc3545; font-size: 14px;")
                                          : QStringLiteral("color: #929292; font-size: 14px;"));
    outcome_label->setMinimumHeight(30);
    outcomeRow->addWidget(outcome_label, 1, Qt::AlignBottom);
    m_textLayout->addLayout(outcomeRow);
}

// --- unused dialog ---

RenameDialog::RenameDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("智能重命名"));
    setModal(true);
    setFixedSize(800, 600);
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #1e1e1e; color: white; }"
        "QLabel { color: white; font-size: 14px; }"
        "QPushButton { background-color: #19AF39; color: white; border: none; border-radius: 4px; padding: 6px 12px; }"
        "QPushButton:hover { background-color: #16973a; }"
        "QPushButton:pressed { background-color: #148231; }"
        "QPushButton:disabled { background-color: #666666; color: #999999; }"));
}

} // namespace zev
