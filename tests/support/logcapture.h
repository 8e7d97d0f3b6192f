#pragma once

#include <QLoggingCategory>
#include <QStringList>
#include <QtGlobal>

// The diagnostic messages written while it lives: of one logging category,
// or of all when none is named. With everything on, the program's debug
// lines are caught too (for checks that something never reaches the log).
class LogCapture
{
public:
    enum Levels { AsConfigured, Everything };

    explicit LogCapture(const char *category = nullptr, Levels levels = AsConfigured)
        : m_everything(levels == Everything)
    {
        s_category = category;
        s_messages.clear();
        if (m_everything)
            QLoggingCategory::setFilterRules(QStringLiteral("talmeno.*=true"));
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        if (m_everything)
            QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const { return s_messages; }
    QString text() const { return s_messages.join(u'\n'); }

private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (!s_category || (context.category && qstrcmp(context.category, s_category) == 0))
            s_messages << message;
    }
    static inline const char *s_category = nullptr;
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
    bool m_everything;
};
