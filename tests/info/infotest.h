#pragma once

#include "core/session.h"
#include "tests/support/logcapture.h"
#include "tests/support/sessionfixture.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace infotest {

// A signed-in session of a full installation on a demo database of its own.
class InfoFixture : public SessionFixture
{
protected:
    InfoFixture()
        : SessionFixture(QStringLiteral("info"))
    {
    }

    void SetUp() override
    {
        SessionFixture::SetUp();
        if (HasFatalFailure())
            return;
        testsession::useWorkstation(QStringLiteral("marta"), QStringLiteral("CAJA01"),
                                    QStringLiteral("192.168.1.20"));
        SysInfo.userid = QStringLiteral("ADMIN");
        SysInfo.codcia = QStringLiteral("01");
        SysInfo.DbTip1 = QStringLiteral("127.0.0.1");
        SysInfo.DbTip2 = QString::number(TestDatabase::port());
        SysInfo.DbTip3 = db.name();
        SysInfo.DbTip4 = QStringLiteral("root");
    }
};

using testenv::waitUntil;

// Runs work on the next modal window of type T once it is up. Modal forms run
// their own event loop, so the work comes from a timer inside that loop.
template<typename T> class OnModal
{
public:
    explicit OnModal(std::function<void(T *)> work)
    {
        m_timer = new QTimer(qApp);
        m_timer->setInterval(20);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this, work] {
            auto *form = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!form || !form->isVisible())
                return;
            m_timer->stop();
            seen = true;
            work(form);
        });
        m_timer->start();
    }
    ~OnModal() { delete m_timer; }
    OnModal(const OnModal &) = delete;
    OnModal &operator=(const OnModal &) = delete;

    bool seen = false;

private:
    QPointer<QTimer> m_timer;
};

} // namespace infotest
