/*
 * Builds the About form's version line, for given numbers or for this build's, and moves the
 * banner's scroll position one step per tick.
 */
#include "info/aboutinfo.h"

#include "talmeno_version.h"

QString aboutVersionLine(const QString &description, int major, int minor, int revision)
{
    return QStringLiteral("%1 - Version %2.%3.%4")
        .arg(description, QString::number(major), QString::number(minor),
             QString::number(revision));
}

QString programVersionLine()
{
    return aboutVersionLine(QString::fromUtf8(talmeno::version::fileDescription),
                            talmeno::version::major, talmeno::version::minor,
                            talmeno::version::revision);
}

void BannerScroll::tick()
{
    m_left -= kStep;
    // Starting from kStart, the 775th tick reaches -12005, which is below the limit, so the banner
    // jumps back to kRestart.
    if (m_left < kLimit)
        m_left = kRestart;
}
