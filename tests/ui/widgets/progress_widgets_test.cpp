/*
 * Checks the duration and size texts, the modal progress dialog, the metrics strip and the file
 * list that fills in batches. No test waits for real time: the dialog gets its clock as a
 * function, and the batches are driven by direct calls to process_pending_files(). Results are
 * read mostly from the widgets' public labels, so the exact wording and rounding are pinned.
 */
#include "ui/widgets/progress_widgets.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

TEST(ProgressDurationTest, FormatsAndRoundsHalvesToEven)
{
    // Halves go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. Seconds are
    // rounded after the minutes are split off, so 119.7 is 1 minute and 59.7 seconds and shows as
    // 1分60秒. From 3600 on the seconds are dropped, and hours run past 24 with no days: 90061 gives
    // 25时1分.
    const std::pair<double, const char*> cases[] = {
        { 0.0, "0秒" },      { 0.5, "0秒" },      { 1.5, "2秒" },      { 2.5, "2秒" },    { 42.0, "42秒" },
        { 59.7, "60秒" },    { 60.0, "1分0秒" },  { 125.0, "2分5秒" }, { 119.7, "1分60秒" }, { 62.5, "1分2秒" },
        { 3599.0, "59分59秒" }, { 3600.0, "1时0分" }, { 3725.0, "1时2分" }, { 5400.0, "1时30分" }, { 90061.0, "25时1分" },
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(formatProgressDuration(seconds), QString::fromUtf8(expected)) << seconds;
}

TEST(SmartProgressDialogTest, ProgressTextsUseTheInjectedClock)
{
    double now = 100.0;
    // The lambda captures now by reference, so assigning to now moves the dialog's clock. The
    // variable is declared first so that it outlives the dialog.
    SmartProgressDialog dialog(QStringLiteral("扫描文件中"), nullptr, [&] { return now; });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("扫描文件中"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.size(), QSize(500, 300));
    EXPECT_EQ(dialog.main_label->text(), QStringLiteral("正在处理文件..."));
    EXPECT_EQ(dialog.detail_label->text(), QStringLiteral("准备中..."));
    const QString initialStats = QStringLiteral("已处理: 0 | 成功: 0 | 失败: 0 | 剩余时间: --");
    EXPECT_EQ(dialog.stats_label->text(), initialStats);

    dialog.update_progress(0, 10);
    EXPECT_EQ(dialog.progress_bar->value(), 0);
    EXPECT_EQ(dialog.main_label->text(), QStringLiteral("正在处理文件 (0/10)"));
    EXPECT_EQ(dialog.stats_label->text(), initialStats);

    now = 110.0;
    // Five files in the 10 seconds since 100.0 make 2 seconds each, so the 5 that are left need
    // another 10.
    dialog.update_progress(5, 10, QStringLiteral("C:/a/b.txt"));
    EXPECT_EQ(dialog.progress_bar->value(), 50);
    EXPECT_EQ(dialog.detail_label->text(), QStringLiteral("当前文件: b.txt"));
    EXPECT_EQ(dialog.stats_label->text(), QStringLiteral("已处理: 5 | 总计: 10 | 剩余时间: 10秒"));

    dialog.update_progress(1, 3); // 33.3 is cut, the detail line stays
    EXPECT_EQ(dialog.progress_bar->value(), 33);
    EXPECT_EQ(dialog.detail_label->text(), QStringLiteral("当前文件: b.txt"));

    // A total of 0 leaves the display alone: the label still shows the counts of the call before.
    dialog.update_progress(3, 0);
    EXPECT_EQ(dialog.main_label->text(), QStringLiteral("正在处理文件 (1/3)"));

    now = 100.0 + 3725.0;
    // Here the line ends with the time elapsed, not the time left: 3725 seconds are 1 hour, 2
    // minutes and 5 seconds, and the 5 are dropped.
    dialog.update_stats(7, 6, 1);
    EXPECT_EQ(dialog.stats_label->text(), QStringLiteral("已处理: 7 | 成功: 6 | 失败: 1 | 用时: 1时2分"));

    QSignalSpy cancel(&dialog, &SmartProgressDialog::cancel_requested);
    dialog.cancel_button->click();
    EXPECT_EQ(cancel.count(), 1);
}

TEST(PerformanceIndicatorTest, ErrorRateColourThresholds)
{
    PerformanceIndicator strip;
    EXPECT_EQ(strip.cpu_label->text(), QStringLiteral("CPU: 0%"));
    EXPECT_EQ(strip.error_label->text(), QStringLiteral("错误率: 0%"));
    struct Case {
        double rate;
        const char* text;
        const char* colour;
    };
    // The rate is a fraction and the text a percentage. Each limit belongs to the higher band:
    // 0.049 is still green, 0.05 already yellow, and 0.15 already red.
    const Case cases[] = {
        { 0.0, "错误率: 0.0%", "#19AF39" },   { 0.049, "错误率: 4.9%", "#19AF39" }, { 0.05, "错误率: 5.0%", "#ffc107" },
        { 0.149, "错误率: 14.9%", "#ffc107" }, { 0.15, "错误率: 15.0%", "#dc3545" }, { 1.0, "错误率: 100.0%", "#dc3545" },
    };
    for (const Case& c : cases) {
        strip.update_metrics({ { QStringLiteral("error_rate"), c.rate } });
        EXPECT_EQ(strip.error_label->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(strip.error_label->styleSheet().contains(QLatin1String(c.colour))) << c.rate;
    }
    strip.update_metrics({ { QStringLiteral("cpu_percent"), 12.34 }, { QStringLiteral("processing_rate"), 3 },
                           { QStringLiteral("total_files"), 9 } });
    EXPECT_EQ(strip.cpu_label->text(), QStringLiteral("CPU: 12.3%"));
    EXPECT_EQ(strip.memory_label->text(), QStringLiteral("内存: 0.0%")); // missing in the passed map
    EXPECT_EQ(strip.speed_label->text(), QStringLiteral("速度: 3.0 文件/秒"));
    // The 1.0 is left from the last row of the loop, as the call above passed no error_rate.
    EXPECT_EQ(strip.metrics().value(QStringLiteral("error_rate")).toDouble(), 1.0); // merged, kept
    EXPECT_EQ(strip.metrics().value(QStringLiteral("total_files")).toInt(), 9);
}

TEST(VirtualFileListTest, ModelSizesAndBatchedAdding)
{
    // The unit changes exactly at a power of 1024. One byte below a megabyte is 1023.999 KB, which
    // rounds to 1024.0 KB and does not move up to MB.
    const std::pair<qint64, const char*> sizes[] = {
        { 0, "0 B" }, { 1023, "1023 B" }, { 1024, "1.0 KB" }, { 1048575, "1024.0 KB" }, { 1048576, "1.0 MB" },
        { 1073741824, "1.0 GB" },
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(formatFileListSize(bytes), QString::fromUtf8(text));

    VirtualFileListModel model;
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("状态"));
    model.set_file_data({ { { QStringLiteral("file_name"), QStringLiteral("a.txt") }, { QStringLiteral("file_size"), 2048 } } });
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("2.0 KB"));
    // The row was given no status, so the model fills in this text.
    EXPECT_EQ(model.data(model.index(0, 3)).toString(), QStringLiteral("待处理"));
    EXPECT_FALSE(model.index(1, 0).isValid());
    EXPECT_FALSE(model.index(0, 0).parent().isValid());
    // The model is a flat table: a row has neither a parent nor children, and a view would
    // otherwise try to descend into it.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);

    OptimizedFileListWidget widget;
    EXPECT_EQ(widget.state_label->text(), QStringLiteral("无文件"));
    QList<QVariantMap> many;
    for (int i = 0; i < 250; ++i)
        many.append({ { QStringLiteral("file_name"), QStringLiteral("f%1").arg(i) }, { QStringLiteral("file_size"), 1 } });
    // Only queues the files and starts the timer. No event loop runs in this test, so the timer
    // cannot fire between the calls below.
    widget.add_files_async(many);
    EXPECT_TRUE(widget.batch_timer->isActive());
    // Each call moves at most 100 files, so 250 need three: 100, 200, 250. The third empties the
    // queue, and the timer is stopped.
    widget.process_pending_files();
    EXPECT_EQ(widget.model()->rowCount(), 100);
    widget.process_pending_files();
    widget.process_pending_files();
    EXPECT_EQ(widget.model()->rowCount(), 250);
    EXPECT_FALSE(widget.batch_timer->isActive());
    EXPECT_EQ(widget.count_label->text(), QStringLiteral("文件数量: 250"));
    EXPECT_EQ(widget.size_label->text(), QStringLiteral("总大小: 250 B"));
    EXPECT_EQ(widget.state_label->text(), QStringLiteral("就绪"));
    widget.clear_button->click();
    EXPECT_EQ(widget.model()->rowCount(), 0);
    EXPECT_EQ(widget.state_label->text(), QStringLiteral("无文件"));
}

} // namespace
} // namespace zev::test
