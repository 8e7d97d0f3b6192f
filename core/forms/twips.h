#pragma once

// The suite's forms were laid out in twips; 15 of them make a pixel at 96 dpi.
constexpr int twipsToPixels(int twips)
{
    return (twips + 7) / 15;
}
