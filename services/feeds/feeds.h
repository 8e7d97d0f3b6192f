#pragma once

#include <QString>

// The weather of the installation's city (AppParams ciucli) into talclima.
// True when a reading was stored.
bool FetchWeather();

// The news item that follows AppParams fecrss into talrss, and fecrss moved
// on to its date. False when there was nothing new or the request failed.
bool FetchNews();

// The background picture name from the web service into backgnd. True when
// the picture was stored.
bool FetchBackground(const QString &name);

// One tick of a feed's timer: counts, and on the every-th tick runs fetch and
// starts counting again. While a SOAP call waits, the fetch waits for a later
// tick rather than start a call inside that one.
void FeedTick(qint16 &ticks, qint16 every, bool (*fetch)());

inline constexpr qint16 kWeatherEveryTicks = 15; // Clima: every 15 minutes
inline constexpr qint16 kNewsEveryTicks = 5; // RSS: every 5 minutes

inline void ClimaTick(qint16 &weatherTicks)
{
    FeedTick(weatherTicks, kWeatherEveryTicks, FetchWeather);
}

inline void RssTick(qint16 &newsTicks)
{
    FeedTick(newsTicks, kNewsEveryTicks, FetchNews);
}
