/*
 * One fade tick: the level grows by 12.8, rounded. Opacity is the level when fading in and 256
 * minus it when fading out, at most 200. Reaching 256 ends the fade.
 */
#include "services/notify/popupfade.h"

#include <QtGlobal>

namespace {
constexpr double kFadeIncrement = 12.8;
constexpr double kFullLevel = 256;
} // namespace

FadeStep nextFadeStep(int level, FadeMode mode)
{
    const double next = level + kFadeIncrement;
    if (next >= kFullLevel)
        return {0, mode == FadeMode::In ? kPopupOpacity : 0, true};
    const int stored = qRound(next);
    const int opacity = mode == FadeMode::In ? stored : 256 - stored;
    return {stored, qMin(opacity, kPopupOpacity), false};
}
