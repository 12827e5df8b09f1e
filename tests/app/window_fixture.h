#pragma once

#include "app/main_window.h"

#include "foundation/common.h"
#include "older/cache_manager.h"
#include "support/gui_scripted_modal.h"
#include "support/scoped_environment.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace zev::test {

// A window on a temporary home with scripted boxes; drops are delivered as real events.
class PageWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        modal = std::make_shared<ScriptedModalSeam>();
        cache = std::make_unique<CacheManager>(env.path(QStringLiteral("home/.zevorurud/cache")));
    }

    std::unique_ptr<MyWindow2> makeWindow(WindowOptions options = {})
    {
        options.modal = modal;
        options.searchIndexPath = env.path(QStringLiteral("index/file_search_index.db"));
        options.cache = cache.get();
        if (!options.waitForThread)
            options.waitForThread = [](QThread*, int) { return false; };
        return std::make_unique<MyWindow2>(options);
    }

    static void drop(QWidget* target, const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls.append(p.isEmpty() ? QUrl(QStringLiteral("https://example.invalid/x")) : QUrl::fromLocalFile(p));
        data.setUrls(urls);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the handler: the platform drag machinery never ran for a synthetic drop.
        static_cast<QObject*>(target)->event(&event);
    }

    QStringList shownTexts() const
    {
        QStringList out;
        for (const auto& s : modal->shown())
            out << s.title + QStringLiteral("|") + s.text;
        return out;
    }

    ScopedTestEnvironment env;
    std::shared_ptr<ScriptedModalSeam> modal;
    std::unique_ptr<CacheManager> cache;
};

} // namespace zev::test
