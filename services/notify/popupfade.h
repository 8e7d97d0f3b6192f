#pragma once

// The pop-up fades in and out in steps of 20 ms; each step raises the level
// by 12.8 (a twentieth of 256), stored as the nearest whole number.
enum class FadeMode { In, Out };

// A faded-in pop-up stays at this opacity (of 255).
inline constexpr int kPopupOpacity = 200;
inline constexpr int kFadeStepMs = 20;

struct FadeStep
{
    int level = 0; // the level to store for the next step
    int opacity = 0; // 0 to 255; not used when a fade-out finishes
    bool finished = false; // the fade is over: stop the timer (and unload after a fade-out)
};

FadeStep nextFadeStep(int level, FadeMode mode);
