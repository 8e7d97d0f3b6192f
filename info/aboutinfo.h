#pragma once

#include <QString>

// "<description> - Version major.minor.revision", the numbers without padding.
QString aboutVersionLine(const QString &description, int major, int minor, int revision);

// The version line of this build.
QString programVersionLine();

// Where the About banner stands, in twips from the left of its clipping
// frame. Each tick moves it left; once it has gone further left than the
// limit it comes back at the restart position, not at the first one.
class BannerScroll
{
public:
    static constexpr int kStart = 3495;
    static constexpr int kStep = 20;
    static constexpr int kLimit = -12000;
    static constexpr int kRestart = 1410;
    static constexpr int kIntervalMs = 25;

    int left() const { return m_left; }
    void tick();

private:
    int m_left = kStart;
};
