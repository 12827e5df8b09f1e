#include "dialogs/ffmpeg_download_dialog.h"

#include "dialogs/modal_seam.h"

#include "extract/failure_text.h"
#include "foundation/logger.h"
#include "widgets/screen_fit.h"

#include <QFileInfo>
#include <QLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace zev {

namespace {

const char* const kDialogStyle = R"(
QDialog { background-color: #1e1e1e; color: white; }
QLabel { color: white; font-size: 13px; }
QPushButton { background-color: #19AF39; color: white; border: none; padding: 10px 20px; border-radius: 4px;
              font-size: 14px; font-weight: bold; }
QPushButton:hover { background-color: #16973a; }
QPushButton:disabled { background-color: #666666; color: #999999; }
QProgressBar { background-color: #2a2a2a; border: 1px solid #3a3a3a; border-radius: 4px; text-align: center; color: white; }
QProgressBar::chunk { background-color: #19AF39; }
QPlainTextEdit { background-color: #2a2a2a; color: white; font-family: Consolas, 'Courier New', monospace; font-size: 12px; }
)";

const char* const kInfoHtml = "FFmpeg是一个强大的开源视频处理工具，用于提取视频关键帧。<br><br>"
                              "<b>功能说明：</b><br>"
                              "• 自动提取视频关键帧（最多5帧）<br>"
                              "• 结合多模态AI识别视频内容<br>"
                              "• 实现智能视频文件分类<br><br>"
                              "<b>安装方式：</b><br>"
                              "• Windows：点击下载按钮自动安装<br>"
                              "• macOS：使用 <code>brew install ffmpeg</code><br>"
                              "• Linux：使用 <code>sudo apt install ffmpeg</code>";

const QString kGreen = QStringLiteral("color: #19AF39; font-size: %1px;");
const QString kRed = QStringLiteral("color: #ff6b6b; font-size: 14px;");

} // namespace

FFmpegDownloadThread::FFmpegDownloadThread(FFmpegManagerSettings settings, QObject* parent)
    : QThread(parent)
    , m_settings(std::move(settings))
{
}

void FFmpegDownloadThread::run()
{
    try {
        const FFmpegManager manager(m_settings);
        const auto [success, message]
            = manager.download_ffmpeg([this](int percent, const QString& text) { Q_EMIT progress_updated(percent, text); });
        Q_EMIT download_finished(success, message);
    } catch (...) {
        const QString message = QStringLiteral("下载过程出错: ") + failureText(std::current_exception());
        try {
            logger().error(message);
        } catch (...) {
        }
        Q_EMIT download_finished(false, message);
    }
}

FFmpegDownloadDialog::FFmpegDownloadDialog(QWidget* parent, std::shared_ptr<ModalSeam> modal, FFmpegManagerSettings settings)
    : QDialog(parent)
    , m_modal(std::move(modal))
    , m_settings(std::move(settings))
{
    setWindowTitle(QStringLiteral("视频处理插件下载"));
    setModal(true);
    setFixedSize(600, 400);
    setStyleSheet(QString::fromUtf8(kDialogStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);

    auto* title = new QLabel(QStringLiteral("🎬 视频分类插件 - FFmpeg"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: #19AF39;"));
    layout->addWidget(title);

    auto* info = new QLabel(QString::fromUtf8(kInfoHtml), this);
    info->setTextFormat(Qt::RichText);
    info->setWordWrap(true);
    info->setStyleSheet(QStringLiteral("color: #cccccc; background-color: #2a2a2a; border-radius: 8px; padding: 10px;"));
    layout->addWidget(info);

    status_label = new QLabel(QStringLiteral("正在检查安装状态..."), this);
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setTextFormat(Qt::PlainText); // paths and errors are shown as they are
    status_label->setStyleSheet(QStringLiteral("font-size: 14px;"));
    layout->addWidget(status_label);

    progress_bar = new QProgressBar(this);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setVisible(false);
    layout->addWidget(progress_bar);

    log_text = new QPlainTextEdit(this);
    log_text->setReadOnly(true);
    log_text->setMaximumHeight(150);
    log_text->setVisible(false);
    layout->addWidget(log_text);

    auto* buttons = new QHBoxLayout;
    download_btn = new QPushButton(QStringLiteral("📥 下载安装 FFmpeg"), this);
    connect(download_btn, &QPushButton::clicked, this, &FFmpegDownloadDialog::start_download);
    buttons->addWidget(download_btn);
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    close_btn->setStyleSheet(QStringLiteral("QPushButton { background-color: #6c757d; } QPushButton:hover { background-color: #5a6268; }"));
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);

    check_installation();
    fitHeight();

    fitIntoScreen(this, parent);
}

FFmpegDownloadDialog::~FFmpegDownloadDialog()
{
    // A download still running (the window closing) keeps going on its own and deletes itself at its end.
    if (m_thread)
        m_thread->disconnect(this);
}

void FFmpegDownloadDialog::check_installation()
{
    try {
        const FFmpegManager manager(m_settings);
        if (manager.is_installed()) {
            const QString path = manager.get_ffmpeg_executable().value_or(QString());
            if (QFileInfo::exists(manager.ownCopyPath()))
                status_label->setText(QStringLiteral("✅ FFmpeg已安装（应用专属）\n路径: ") + path);
            else
                status_label->setText(QStringLiteral("✅ 检测到系统FFmpeg\n路径: ") + path + QStringLiteral("\n来源: 系统环境（无需重复安装）"));
            status_label->setStyleSheet(kGreen.arg(13));
            download_btn->setEnabled(false);
            download_btn->setText(QStringLiteral("已安装"));
        } else {
            status_label->setText(QStringLiteral("❌ FFmpeg未安装\n视频分类功能不可用"));
            status_label->setStyleSheet(kRed);
            download_btn->setEnabled(true);
        }
    } catch (...) {
        const QString reason = failureText(std::current_exception());
        logger().error(QStringLiteral("检查FFmpeg安装状态失败: ") + reason);
        status_label->setText(QStringLiteral("检查状态失败: ") + reason);
    }
}

void FFmpegDownloadDialog::start_download()
{
    if (m_settings.hostOs == HostOs::MacOS) {
        m_modal->inform(this, QStringLiteral("提示"), QStringLiteral("macOS用户请使用Homebrew安装：\n\nbrew install ffmpeg"));
        return;
    }
    if (m_settings.hostOs != HostOs::Windows) {
        m_modal->inform(this, QStringLiteral("提示"), QStringLiteral("Linux用户请使用包管理器安装：\n\nsudo apt install ffmpeg"));
        return;
    }
    if (m_thread)
        return; // one download per dialog; the manager allows one per process
    download_btn->setEnabled(false);
    progress_bar->setVisible(true);
    log_text->setVisible(true);
    appendLog(QStringLiteral("开始下载FFmpeg..."));
    fitHeight();
    m_thread = new FFmpegDownloadThread(m_settings);
    connect(m_thread, &FFmpegDownloadThread::progress_updated, this, &FFmpegDownloadDialog::on_progress, Qt::QueuedConnection);
    connect(m_thread, &FFmpegDownloadThread::download_finished, this, &FFmpegDownloadDialog::on_finished, Qt::QueuedConnection);
    connect(m_thread, &QThread::finished, this, &FFmpegDownloadDialog::on_thread_ended, Qt::QueuedConnection);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
}

void FFmpegDownloadDialog::on_progress(int percent, const QString& message)
{
    progress_bar->setValue(percent);
    appendLog(message);
}

void FFmpegDownloadDialog::on_finished(bool success, const QString& message)
{
    appendLog(QString());
    appendLog(QString(50, QLatin1Char('=')));
    appendLog(message);
    QWidget* boxParent = isVisible() ? static_cast<QWidget*>(this) : parentWidget();
    if (success) {
        status_label->setText(QStringLiteral("✅ FFmpeg安装成功！"));
        status_label->setStyleSheet(kGreen.arg(14));
        download_btn->setText(QStringLiteral("已安装"));
        m_modal->inform(boxParent, QStringLiteral("成功"), QStringLiteral("FFmpeg安装成功！\n现在可以使用视频分类功能了。"));
    } else {
        status_label->setText(QStringLiteral("❌ 安装失败\n") + message);
        status_label->setStyleSheet(kRed);
        m_modal->warn(boxParent, QStringLiteral("失败"), QStringLiteral("FFmpeg安装失败：\n") + message);
    }
}

void FFmpegDownloadDialog::on_thread_ended()
{
    // The thread has finished (it deletes itself); only now may a new attempt start or the dialog go.
    m_thread = nullptr;
    if (download_btn->text() != QStringLiteral("已安装"))
        download_btn->setEnabled(true);
    if (m_closed)
        deleteLater();
}

void FFmpegDownloadDialog::done(int result)
{
    m_closed = true;
    QDialog::done(result);
    if (!m_thread)
        deleteLater();
}

void FFmpegDownloadDialog::fitHeight()
{
    // 600 x 400 unless the texts need more height: a fixed 400 px would clip the information panel.
    setFixedSize(600, std::max(400, layout()->sizeHint().height()));
}

void FFmpegDownloadDialog::appendLog(const QString& line)
{
    log_text->appendPlainText(line);
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

} // namespace zev
