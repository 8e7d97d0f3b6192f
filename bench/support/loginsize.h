#pragma once

// The login form's fixed size on a 96 dpi display (7980 x 4905 twips); the
// reference dialog takes the same size so that both paint the same area.
namespace bench {
constexpr int kLoginWidth = 532;
constexpr int kLoginHeight = 327;
} // namespace bench
