#include "ui/widgets/progress_widgets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace zev {

namespace {

// Round to nearest, halves to even (the default floating-point rounding mode).
long long roundHalfEven(double value)
{
    return static_cast<long long>(std::nearbyint(value));
}

double monotonicSeconds()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

} // namespace

QString formatProgressDuration(double s)
{
    if (s < 60)
        return QString::number(roundHalfEven(s)) + QStringLiteral("秒");
    if (s < 3600) {
        const double minutes = std::floor(s / 60);
        return QString::number(static_cast<long long>(minutes)) + QStringLiteral("分")
            + QString::number(roundHalfEven(std::fmod(s, 60))) + QStringLiteral("秒");
    }
    const double hours = std::floor(s / 3600);
    const double minutes = std::floor(std::fmod(s, 3600) / 60);
    return QString::number(static_cast<long long>(hours)) + QStringLiteral("时")
        + QString::number(static_cast<long long>(minutes)) + QStringLiteral("分");
}

QString formatFileListSize(qint64 n)
{
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    if (n < 1048576)
        return oneDecimal(static_cast<double>(n) / 1024) + QStringLiteral(" KB");
    if (n < 1073741824)
        return oneDecimal(static_cast<double>(n) / 1048576) + QStringLiteral(" MB");
    return oneDecimal(static_cast<double>(n) / 1073741824) + QStringLiteral(" GB");
}

// ---------------------------------------------------------------------------------------------------------

PerformanceIndicator::PerformanceIndicator(QWidget* parent)
    : QWidget(parent)
{
    m_metrics = { { QStringLiteral("cpu_percent"), 0 }, { QStringLiteral("memory_percent"), 0 },
                  { QStringLiteral("processing_rate"), 0 }, { QStringLiteral("error_rate"), 0 } };
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    const auto makeLabel = [this](const QString& text, const QString& colour) {
        auto* label = new QLabel(text, this);
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colour));
        return label;
    };
    cpu_label = makeLabel(QStringLiteral("CPU: 0%"), QStringLiteral("#ffffff"));
    memory_label = makeLabel(QStringLiteral("内存: 0%"), QStringLiteral("#ffffff"));
    speed_label = makeLabel(QStringLiteral("速度: 0 文件/秒"), QStringLiteral("#ffffff"));
    error_label = makeLabel(QStringLiteral("错误率: 0%"), QStringLiteral("#19AF39"));
    const QList<QLabel*> labels { cpu_label, memory_label, speed_label, error_label };
    for (int i = 0; i < labels.size(); ++i) {
        if (i > 0)
            layout->addWidget(new QLabel(QStringLiteral("|"), this));
        layout->addWidget(labels[i]);
    }
    layout->addStretch();
}

void PerformanceIndicator::update_metrics(const QVariantMap& metrics)
{
    for (auto it = metrics.cbegin(); it != metrics.cend(); ++it)
        m_metrics.insert(it.key(), it.value());
    const auto value = [&metrics](const char* key) { return metrics.value(QLatin1String(key), 0).toDouble(); };
    cpu_label->setText(QStringLiteral("CPU: ") + oneDecimal(value("cpu_percent")) + QStringLiteral("%"));
    memory_label->setText(QStringLiteral("内存: ") + oneDecimal(value("memory_percent")) + QStringLiteral("%"));
    speed_label->setText(QStringLiteral("速度: ") + oneDecimal(value("processing_rate")) + QStringLiteral(" 文件/秒"));
    const double rate = value("error_rate") * 100;
    const QString colour = rate < 5 ? QStringLiteral("#19AF39") : rate < 15 ? QStringLiteral("#ffc107") : QStringLiteral("#dc3545");
    error_label->setText(QStringLiteral("错误率: ") + oneDecimal(rate) + QStringLiteral("%"));
    error_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colour));
}

// ---------------------------------------------------------------------------------------------------------

SmartProgressDialog::SmartProgressDialog(const QString& title, QWidget* parent, Clock clock)
    : QDialog(parent)
    , m_clock(clock ? std::move(clock) : Clock(&monotonicSeconds))
{
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    resize(500, 300);

    auto* layout = new QVBoxLayout(this);
    main_label = new QLabel(QStringLiteral("正在处理文件..."), this);
    main_label->setStyleSheet(QStringLiteral("font-size: 16px; color: #ffffff; padding: 10px;"));
    layout->addWidget(main_label);

    progress_bar = new QProgressBar(this);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 2px solid #3a3a3a; border-radius: 8px; background-color: #1e1e1e; "
        "text-align: center; font-size: 14px; color: #ffffff; } "
        "QProgressBar::chunk { background-color: #19AF39; border-radius: 6px; }"));
    layout->addWidget(progress_bar);

    detail_label = new QLabel(QStringLiteral("准备中..."), this);
    detail_label->setStyleSheet(QStringLiteral("font-size: 14px; color: #cccccc; padding: 5px;"));
    layout->addWidget(detail_label);

    performance_indicator = new PerformanceIndicator(this);
    layout->addWidget(performance_indicator);

    stats_label = new QLabel(QStringLiteral("已处理: 0 | 成功: 0 | 失败: 0 | 剩余时间: --"), this);
    stats_label->setStyleSheet(QStringLiteral("font-size: 12px; color: #999999; padding: 5px;"));
    layout->addWidget(stats_label);

    auto* buttonFrame = new QFrame(this);
    auto* buttonRow = new QHBoxLayout(buttonFrame);
    buttonRow->addStretch();
    cancel_button = new QPushButton(QStringLiteral("取消"), buttonFrame);
    cancel_button->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #dc3545; color: white; font-size: 14px; border: none; "
        "padding: 10px 20px; border-radius: 4px; } QPushButton:hover { background-color: #c82333; }"));
    buttonRow->addWidget(cancel_button);
    layout->addWidget(buttonFrame);
    connect(cancel_button, &QPushButton::clicked, this, &SmartProgressDialog::cancel_requested);

    m_startTime = m_clock();
    center_on_screen();
}

void SmartProgressDialog::update_progress(int current, int total, const QString& current_file)
{
    if (total <= 0)
        return;
    progress_bar->setValue(static_cast<int>(static_cast<double>(current) / total * 100));
    main_label->setText(QStringLiteral("正在处理文件 (%1/%2)").arg(current).arg(total));
    if (!current_file.isEmpty())
        detail_label->setText(QStringLiteral("当前文件: ") + QFileInfo(current_file).fileName());
    const double elapsed = m_clock() - m_startTime;
    if (current > 0) {
        const double left = elapsed / current * (total - current);
        stats_label->setText(QStringLiteral("已处理: %1 | 总计: %2 | 剩余时间: ").arg(current).arg(total)
                             + formatProgressDuration(left));
    }
}

void SmartProgressDialog::update_stats(int processed, int success, int failed)
{
    stats_label->setText(QStringLiteral("已处理: %1 | 成功: %2 | 失败: %3 | 用时: ").arg(processed).arg(success).arg(failed)
                         + formatProgressDuration(m_clock() - m_startTime));
}

void SmartProgressDialog::center_on_screen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move((area.width() - width()) / 2, (area.height() - height()) / 2);
}

// ---------------------------------------------------------------------------------------------------------

VirtualFileListModel::VirtualFileListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int VirtualFileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_files.size());
}

int VirtualFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 4;
}

QModelIndex VirtualFileListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= m_files.size() || column < 0 || column >= 4)
        return {};
    return createIndex(row, column);
}

QVariant VirtualFileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_files.size())
        return {};
    const QVariantMap& file = m_files.at(index.row());
    if (role == Qt::UserRole)
        return file;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return file.value(QStringLiteral("file_name"));
    case 1:
        return formatFileListSize(file.value(QStringLiteral("file_size"), 0).toLongLong());
    case 2:
        return file.value(QStringLiteral("file_type"));
    case 3:
        return file.value(QStringLiteral("status"), QStringLiteral("待处理"));
    default:
        return {};
    }
}

QVariant VirtualFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList headers { QStringLiteral("文件名"), QStringLiteral("大小"), QStringLiteral("类型"),
                                       QStringLiteral("状态") };
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers.size())
        return headers.at(section);
    return {};
}

void VirtualFileListModel::set_file_data(const QList<QVariantMap>& files)
{
    beginResetModel();
    m_files = files;
    endResetModel();
}

void VirtualFileListModel::add_files_batch(const QList<QVariantMap>& files)
{
    if (files.isEmpty())
        return;
    const int first = static_cast<int>(m_files.size());
    beginInsertRows({}, first, first + static_cast<int>(files.size()) - 1);
    m_files.append(files);
    endInsertRows();
}

// ---------------------------------------------------------------------------------------------------------

OptimizedFileListWidget::OptimizedFileListWidget(QWidget* parent)
    : QWidget(parent)
    , m_model(new VirtualFileListModel(this))
{
    auto* layout = new QVBoxLayout(this);

    auto* infoBar = new QFrame(this);
    infoBar->setStyleSheet(QStringLiteral("QFrame { background-color: #2a2a2a; border-radius: 4px; padding: 8px; }"));
    auto* infoRow = new QHBoxLayout(infoBar);
    count_label = new QLabel(infoBar);
    size_label = new QLabel(infoBar);
    state_label = new QLabel(infoBar);
    for (QLabel* label : { count_label, size_label })
        label->setStyleSheet(QStringLiteral("font-size: 14px;"));
    infoRow->addWidget(count_label);
    infoRow->addWidget(size_label);
    infoRow->addStretch();
    infoRow->addWidget(state_label);
    layout->addWidget(infoBar);

    list_view = new QListView(this);
    list_view->setModel(m_model);
    list_view->setAlternatingRowColors(true);
    list_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_view->setStyleSheet(QStringLiteral(
        "QListView { background-color: #1e1e1e; border: 1px solid #3a3a3a; } "
        "QListView::item { padding: 8px; border-bottom: 1px solid #3a3a3a; } "
        "QListView::item:selected { background-color: #19AF39; }"));
    layout->addWidget(list_view);

    auto* buttons = new QHBoxLayout;
    clear_button = new QPushButton(QStringLiteral("清空列表"), this);
    clear_button->setStyleSheet(QStringLiteral("QPushButton { background-color: #dc3545; } "
                                               "QPushButton:hover { background-color: #c82333; }"));
    select_all_button = new QPushButton(QStringLiteral("全选"), this);
    select_all_button->setStyleSheet(QStringLiteral("QPushButton { background-color: #6c757d; } "
                                                    "QPushButton:hover { background-color: #5a6268; }"));
    buttons->addWidget(clear_button);
    buttons->addWidget(select_all_button);
    layout->addLayout(buttons);

    connect(clear_button, &QPushButton::clicked, this, [this] {
        m_model->set_file_data({});
        update_info_bar();
    });
    connect(select_all_button, &QPushButton::clicked, list_view, &QListView::selectAll);

    batch_timer = new QTimer(this);
    batch_timer->setInterval(200);
    connect(batch_timer, &QTimer::timeout, this, &OptimizedFileListWidget::process_pending_files);
    update_info_bar();
}

void OptimizedFileListWidget::add_files_async(const QList<QVariantMap>& files)
{
    {
        QMutexLocker lock(&m_pendingMutex);
        m_pending.append(files);
    }
    // The timer lives on the widget's thread; start it there.
    QMetaObject::invokeMethod(this, [this] {
        if (!batch_timer->isActive())
            batch_timer->start();
    }, QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void OptimizedFileListWidget::process_pending_files()
{
    QList<QVariantMap> batch;
    bool more = false;
    {
        QMutexLocker lock(&m_pendingMutex);
        const qsizetype take = std::min<qsizetype>(100, m_pending.size());
        batch = m_pending.mid(0, take);
        m_pending.remove(0, take);
        more = !m_pending.isEmpty();
    }
    m_model->add_files_batch(batch);
    update_info_bar();
    if (!more)
        batch_timer->stop();
}

void OptimizedFileListWidget::update_info_bar()
{
    const auto& files = m_model->files();
    qint64 total = 0;
    for (const QVariantMap& file : files)
        total += file.value(QStringLiteral("file_size"), 0).toLongLong();
    count_label->setText(QStringLiteral("文件数量: %1").arg(files.size()));
    size_label->setText(QStringLiteral("总大小: ") + formatFileListSize(total));
    if (files.isEmpty()) {
        state_label->setText(QStringLiteral("无文件"));
        state_label->setStyleSheet(QStringLiteral("color: #6c757d; font-size: 14px;"));
    } else {
        state_label->setText(QStringLiteral("就绪"));
        state_label->setStyleSheet(QStringLiteral("color: #19AF39; font-size: 14px;"));
    }
}

} // namespace zev
