/*
 * Reloads the saved text and vision models on a worker thread, and reports progress and loaded
 * paths through signals emitted from that thread.
 */
#include "app/auto_load_model_thread.h"

#include "common/error.h"
#include "foundation/logger.h"
#include "models/local_model.h"
#include "models/local_vision_model.h"

namespace zev {

AutoLoadModelThread::AutoLoadModelThread(LocalModel& text, LocalVisionModel& vision)
    : m_text(text)
    , m_vision(vision)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void AutoLoadModelThread::run()
{
    try {
        if (m_text.auto_load_last_model([this](const QString& text) { Q_EMIT status_message(QStringLiteral("🤖 文本模型: ") + text); })) {
            if (const std::optional<QString> path = m_text.get_model_path())
                Q_EMIT text_model_loaded(*path);
        }
        if (m_vision.auto_load_last_vision_model(
                [this](const QString& text) { Q_EMIT status_message(QStringLiteral("👁 视觉模型: ") + text); })) {
            // Unlike the text branch, a missing path is still announced here, as an empty string.
            Q_EMIT vision_model_loaded(m_vision.get_model_path().value_or(QString()));
        }
    } catch (...) {
        // One handler covers both loads, so an exception in the text load skips the vision load
        // too.
        logger().warning(QStringLiteral("自动加载模型异常: ") + Error::fromCurrentException().text());
    }
}

} // namespace zev
