#pragma once

#include <QString>
#include <QThread>

namespace zev {

class LocalModel;
class LocalVisionModel;

// The start-up reload of the built-in models: the last text model, then the last vision model, one after
// the other. Not owned by the window: it deletes itself after its end, and a reload still running when
// the program ends is left to the immediate process end (a load cannot be interrupted).
class AutoLoadModelThread final : public QThread {
    Q_OBJECT
public:
    AutoLoadModelThread(LocalModel& text, LocalVisionModel& vision);

Q_SIGNALS:
    void text_model_loaded(const QString& path);
    void vision_model_loaded(const QString& path);
    void status_message(const QString& text);

protected:
    void run() override;

private:
    LocalModel& m_text;
    LocalVisionModel& m_vision;
};

} // namespace zev
